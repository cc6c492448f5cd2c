// A host for the run engine that shows nothing and records everything a run
// reports, in order; and the file helpers of the engine tests. Shared by the
// engine, installation and fuzz targets.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "setup/run.h"

namespace enginetest {

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RecordingHost : public setup::RunHost {
public:
    std::vector<std::string> log;
    // "CAPTION: TEXT", in order.
    std::vector<std::string> boxes;
    // "range N", "line N", "file NAME", "close", "show", "hide", "stop",
    // "chain", "terminate", "pump", in order.
    std::vector<std::string> events;
    std::vector<std::string> exceptions;
    // Answers the wizard with these; false: the wizard was cancelled.
    bool install = true;
    setup::InstallChoices choices;
    std::vector<std::string> scriptAsked;
    // How often the wizard was asked.
    int wizardRuns = 0;
    // Whether the progress display is shown now.
    bool showing = false;
    // Called on every ProcessMessages (where a cancel click would arrive).
    std::function<void()> onPump;
    bool terminated = false;

    void AddLog(const std::string& line) override { log.push_back(line); }
    int LogLineCount() const override { return static_cast<int>(log.size()); }
    void ProgressRange(int max) override { events.push_back("range " + std::to_string(max)); }
    void ProgressPosition(int position) override {
        events.push_back("line " + std::to_string(position));
    }
    void ProgressFile(const std::string& name) override { events.push_back("file " + name); }
    void OfferClose() override { events.emplace_back("close"); }
    void MessageBox(const std::string& text, const std::string& caption) override {
        boxes.push_back(caption + ": " + text);
    }
    void Terminate() override {
        terminated = true;
        events.emplace_back("terminate");
    }
    void ShowProgress(bool visible) override {
        showing = visible;
        events.emplace_back(visible ? "show" : "hide");
    }
    void ScriptLoaded(const setup::ScriptLines&) override {}
    void ProcessMessages() override {
        events.emplace_back("pump");
        if (onPump) onPump();
    }
    bool AskInstallChoices(const setup::ScriptLines& script,
                           setup::InstallChoices& answer) override {
        ++wizardRuns;
        scriptAsked = script.Items();
        answer = choices;
        return install;
    }
    void StopTicks() override { events.emplace_back("stop"); }
    void ChainTick() override { events.emplace_back("chain"); }
    void HandleException() override {
        try {
            throw;
        } catch (const std::exception& e) {
            exceptions.emplace_back(e.what());
        }
    }

    // Ticks `run` until it stops or the program would end; the number of ticks.
    int Drive(setup::RunFrame& run, int maxTicks = 10000) {
        int ticks = 0;
        while (!run.Stopped() && !terminated && ticks < maxTicks) {
            run.Tick();
            ++ticks;
        }
        return ticks;
    }
};

// Also keeps the byte counts of the progress among the events, in order:
// "totals FILES BYTES", "bytes DONE".
class ByteProgressHost : public RecordingHost {
public:
    void ProgressTotals(std::uint64_t files, std::uint64_t bytes) override {
        events.push_back("totals " + std::to_string(files) + " " + std::to_string(bytes));
    }
    void ProgressBytes(std::uint64_t done) override {
        events.push_back("bytes " + std::to_string(done));
    }
};

}  // namespace enginetest
