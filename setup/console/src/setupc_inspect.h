// The list and verify commands of setupc: a package looked into without
// installing anything.
#pragma once

#include <string>
#include <vector>

// What `setupc --help` says about them.
#define SETUPC_INSPECT_USAGE                                                            \
    "  list PACKAGE.dat\n"                                                              \
    "      Shows what the package holds, writing nothing: the script's title, then\n"   \
    "      one line per file line of the script, in their order: the destination as\n"  \
    "      the script writes it, the size, the packed size, the modification time,\n"   \
    "      the version (- when the file has none) and the mode; then the registry\n"    \
    "      values it sets. Exit status: 0, 1 the package is damaged (the problems on\n" \
    "      standard error), 2 usage or unreadable.\n"                                   \
    "\n"                                                                                \
    "  verify PACKAGE.dat [--key KEY.pub]\n"                                            \
    "      Checks the package as an installation does before it writes anything\n"      \
    "      (every record, every archive's headers, records paired with file lines),\n"  \
    "      then unpacks every file in memory and compares its CRC-32, then checks\n"    \
    "      PACKAGE.dat.sig when there is one (against the trusted keys and --key).\n"   \
    "      One line per problem, and a last line that says whether the package is\n"    \
    "      sound. Exit status: 0 sound, 1 damaged or a bad signature, 2 usage or\n"     \
    "      unreadable.\n"

namespace setupc {

// Takes the words after "list" and returns the exit status. A file line without a record is
// printed with a note and does not by itself set the status, which is 1 only when the walk is not
// sound. Asking for help gives 0.
int List(const std::vector<std::string>& args);
// Takes the words after "verify" and returns the exit status. Unlike List, it prints the problems
// on standard output, as they are its result, and it goes on after a damaged file so that one run
// reports them all. A missing signature is not counted as a problem.
int Verify(const std::vector<std::string>& args);

}  // namespace setupc
