// Runs setupc or regtool as a user would, with the fault shim preloaded and
// configured, on a machine of the test's own (scratch directory as the current
// directory, machine root and temporary directory).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "package_builder.h"

namespace faults {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The text of a full disk, as the programs write it.
inline const std::string kDiskFull =
    "There is not enough space on the disk. Free some space on the disk, then try again.";

struct Result {
    int status = -1;
    Lines lines;     // standard output and standard error, as they came
    Lines injected;  // what the shim did, one line per fault met
};

class FaultTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return machine.dir / name; }
    std::string Temp() const { return machine.dir / "tmp"; }
    void Write(const std::string& name, const std::string& bytes) const {
        fs::create_directories(fs::path(Path(name)).parent_path());
        pkg::WriteFile(Path(name), bytes);
    }
    std::string Read(const std::string& name) const { return pkg::ReadFile(Path(name)); }

    // Runs `program` with `args` (each quoted) in the scratch directory, the
    // shim preloaded and set by `faults` (FAULT_... variables).
    Result Run(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& faults = {},
               const std::map<std::string, std::string>& env = {}) const {
        const std::string report = Path("injected.log");
        std::error_code ec;
        fs::remove(report, ec);
        // A sanitized program insists on its runtime coming first otherwise.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string command =
            "env LD_PRELOAD=" + fixture::Quote(FAULT_SHIM) + " ASAN_OPTIONS=" +
            fixture::Quote(std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0") +
            " FAULT_REPORT=" + fixture::Quote(report);
        for (const auto& [name, value] : faults)
            command += " " + name + "=" + fixture::Quote(value);
        for (const auto& [name, value] : env) command += " " + name + "=" + fixture::Quote(value);
        command += " " + fixture::Quote(program);
        for (const std::string& a : args) command += " " + fixture::Quote(a);
        const fixture::Output out = fixture::Run(command, true);
        Result r;
        r.status = out.status;
        r.lines = fixture::Lines(out.out);
        // Qt's note about its runtime directory is no concern of these tests.
        std::erase_if(r.lines,
                      [](const std::string& l) { return l.starts_with("QStandardPaths: "); });
        if (fs::exists(report)) r.injected = fixture::Lines(pkg::ReadFile(report));
        return r;
    }

    // Files in the scratch directory whose name ends with `suffix` (the
    // shim's report aside).
    Lines FilesEndingWith(const std::string& directory, const std::string& suffix) const {
        Lines found;
        for (const std::string& name : fixture::Machine::FilesBelow(directory))
            if (name.ends_with(suffix) && name != "injected.log") found.push_back(name);
        return found;
    }

    static bool Has(const Lines& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool HasPrefix(const Lines& lines, const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    }
    static std::string Joined(const Lines& lines) {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }

    fixture::Machine machine;
};

}  // namespace faults
