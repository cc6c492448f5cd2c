// The console host of setup's runs, shared by both commands of setupc: the
// log goes to standard output as it is written, message boxes to standard
// error, and SIGINT/SIGTERM become a cancel request. No window, no event
// loop: the run is ticked until it stops.
#pragma once

#include <functional>
#include <string>

#include "setup/run.h"
#include "setupc_progress.h"

namespace setupc {

// Prints "setupc: TEXT" on standard error and returns exit status 2.
int Fail(const std::string& text);

// The exit status of a run that has stopped: 0 finished with every line
// done, 1 finished with failed lines, 3 cancelled, 2 anything else (the run
// did not start or was refused).
template <typename Run>
int ExitStatus(const Run& run) {
    using Outcome = typename Run::Outcome;
    switch (run.CurrentOutcome()) {
        case Outcome::Finished:
            return run.Failures() > 0 ? 1 : 0;
        case Outcome::Cancelled:
            return 3;
        default:
            return 2;
    }
}

class ConsoleHost : public setup::RunHost {
public:
    // How the wizard's questions are answered (install only); without it the
    // wizard counts as cancelled.
    using AskChoices =
        std::function<bool(const setup::ScriptLines& script, setup::InstallChoices& choices)>;
    explicit ConsoleHost(AskChoices ask = {});

    // Ticks `run` until it stops or asks the program to end. A signal taken
    // while it runs asks the run to cancel (at its next tick).
    void Drive(setup::RunFrame& run);
    bool Terminated() const { return terminated_; }

    void AddLog(const std::string& line) override;
    int LogLineCount() const override { return lines_; }
    void ProgressRange(int max) override { lineCount_ = max + 1; }
    void ProgressPosition(int position) override { progress_.Lines(position + 1, lineCount_); }
    void ProgressFile(const std::string& name) override {
        if (!name.empty()) progress_.NextFile();
    }
    void ProgressTotals(std::uint64_t files, std::uint64_t bytes) override {
        progress_.Totals(files, bytes);
    }
    void ProgressBytes(std::uint64_t done) override { progress_.Bytes(done); }
    void OfferClose() override {}
    // "CAPTION: TEXT" on standard error, after the log lines written before it,
    // by win::ConsoleMessageBox (the answer of a box nobody sees).
    void MessageBox(const std::string& text, const std::string& caption) override;
    void Terminate() override { terminated_ = true; }
    void ShowProgress(bool) override {}
    void ScriptLoaded(const setup::ScriptLines&) override {}
    // Writes out the log so far and takes a pending signal as a cancel request.
    void ProcessMessages() override;
    bool AskInstallChoices(const setup::ScriptLines& script,
                           setup::InstallChoices& choices) override;
    void PackageChecked(const std::string& trustLine) override { trustLine_ = trustLine; }
    // What PackageChecked was told: the summary's first line.
    const std::string& TrustLine() const { return trustLine_; }
    void StopTicks() override {}
    void ChainTick() override {}
    // "setupc: TEXT" on standard error; the run goes on with its next tick.
    void HandleException() override;

private:
    AskChoices ask_;
    setup::RunFrame* run_ = nullptr;
    int lines_ = 0;
    std::string trustLine_;
    // Standard error's progress line, when it is a terminal.
    TerminalProgress progress_;
    int lineCount_ = 0;
    bool terminated_ = false;
    void TakeSignal();
};

}  // namespace setupc
