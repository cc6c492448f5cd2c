/*
 * Undoes a recorded installation, or lists the recorded ones. Uninstall leaves the work to a
 * setup::UninstallRun, which a ConsoleHost drives, and derives the exit status from the run
 * afterwards. Installed loads the record files one by one and prints a line for each that can be
 * read.
 */
#include "setupc_uninstall.h"

#include <cstdio>

#include "setup/messagetext.h"
#include "setup/uninstallation.h"
#include "setup/uninstallrecord.h"
#include "setupc_console.h"
#include "setupc_options.h"

namespace setupc {

int Uninstall(const std::vector<std::string>& words) {
    Arguments args;
    if (std::string error; !ParseArguments(words, {}, args, error)) return UsageError(error);
    if (args.help) return PrintHelp();
    // An empty name, as from `uninstall ""`, is refused like a missing one.
    if (args.operands.size() != 1 || args.operands[0].empty())
        return UsageError("uninstall takes one package name (setupc installed lists them)");
    // The run is built on the host, so the host is declared first and destroyed last.
    ConsoleHost host;
    setup::UninstallRun run(host, args.operands[0]);
    host.Drive(run);
    return ExitStatus(run);
}

int Installed(const std::vector<std::string>& words) {
    Arguments args;
    if (std::string error; !ParseArguments(words, {}, args, error)) return UsageError(error);
    if (args.help) return PrintHelp();
    if (!args.operands.empty()) return UsageError("installed takes no arguments");
    int status = 0, listed = 0;
    for (const std::string& file : setup::RecordFiles()) {
        setup::UninstallRecord record;
        std::string error;
        // A record that cannot be loaded is reported and sets status 1, but the others are still
        // listed.
        if (setup::LoadRecordFile(file, record, error) != setup::LoadResult::Loaded) {
            Fail(error);
            status = 1;
            continue;
        }
        // back() on an empty vector is undefined, so a record without installs shows a default
        // event.
        const setup::InstallEvent latest =
            record.installs.empty() ? setup::InstallEvent{} : record.installs.back();
        const int files = record.FileCount();
        std::printf("%s  %s  %d file%s  %s\n", setup::VisibleText(record.name).c_str(),
                    latest.date.c_str(), files, files == 1 ? "" : "s",
                    setup::VisibleText(latest.destination).c_str());
        ++listed;
    }
    // If the only record failed to load, this message would be wrong, so status is tested too.
    if (listed == 0 && status == 0) std::printf("No installation is recorded.\n");
    return status;
}

}  // namespace setupc
