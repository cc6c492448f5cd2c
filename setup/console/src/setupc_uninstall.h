// The uninstall and installed commands of setupc: what installations
// recorded, listed and undone.
#pragma once

#include <string>
#include <vector>

// What `setupc --help` says about the two commands.
#define SETUPC_UNINSTALL_USAGE                                                           \
    "  uninstall NAME\n"                                                                 \
    "      Undoes what the installations of the package NAME (its file name without\n"   \
    "      .dat; see `setupc installed`) recorded, last change first: a file is\n"       \
    "      removed only while it holds what was installed (one changed since stays,\n"   \
    "      and so does one that replaced an earlier file: no copies are kept); a\n"      \
    "      folder or registry key the installation created goes when it is empty; a\n"   \
    "      value gets back the data it held before, or goes when the installation\n"     \
    "      created it, in both cases only while it holds what was set. Each step is\n"   \
    "      one line of the log, which ends with \"Finished!\". Ctrl-C cancels between\n" \
    "      two steps; the record keeps what was not yet undone, and steps that failed\n" \
    "      stay in it, so the command may be run again.\n"                               \
    "\n"                                                                                 \
    "      Exit status:\n"                                                               \
    "        0  finished, every step succeeded\n"                                        \
    "        1  finished, but some step failed (its message is in the log)\n"            \
    "        2  nothing was changed: no record of NAME, or the record is damaged\n"      \
    "        3  cancelled\n"                                                             \
    "\n"                                                                                 \
    "  installed\n"                                                                      \
    "      Lists the recorded installations: the package name, the date of its\n"        \
    "      latest installation (UTC), the number of files and the destination.\n"        \
    "      Records are kept in the folder uninstall/ of the machine root.\n"

namespace setupc {

// `setupc uninstall ARGUMENTS...` and `setupc installed ARGUMENTS...`; `words`
// holds the words after the command. Exit statuses as the help says.
int Uninstall(const std::vector<std::string>& words);
// Unlike Uninstall, this reads the records and leaves them as they are. It takes no operands; any
// operand or unknown option is a usage error with status 2. Otherwise the status is 0 when the
// records could all be loaded, also when there are none, and 1 when at least one could not. With
// two good records and one damaged, it prints two lines on standard output, reports the third and
// returns 1. A script should therefore not take status 1 to mean an empty list: the lines printed
// are still valid.
int Installed(const std::vector<std::string>& words);

}  // namespace setupc
