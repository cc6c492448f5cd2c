// The install command of setupc: a package installed without a window, the
// options standing in for the wizard's choices.
#pragma once

#include <string>
#include <vector>

// What `setupc --help` says about the install command: a string literal, so
// that it joins the text of the whole help.
#define SETUPC_INSTALL_USAGE                                                             \
    "  install PACKAGE.dat [--dest DIR] [--app DIR] [--registry-only]\n"                 \
    "          [--key KEY.pub] [--require-signature] [--jobs N]\n"                       \
    "      Installs the package as the wizard of `setup PACKAGE.dat` would, without\n"   \
    "      asking: --dest is the destination directory, --app the directory of the\n"    \
    "      application the package extends, --registry-only writes the registry keys\n"  \
    "      and values and leaves directories and files alone (the destination\n"         \
    "      directory itself is still created). Without --dest or --app the script's\n"   \
    "      suggestions are taken (sugg; reqappsugg, or the registry value that\n"        \
    "      reqappsuggkey names); a directory the script requires that stays empty is\n"  \
    "      an error. Only choices the wizard offers for this package are taken:\n"       \
    "      --dest needs a req(dst) line in the script, --app a req(app) line and\n"      \
    "      --registry-only at least one val line; otherwise nothing is installed\n"      \
    "      and the exit status is 2. The wizard's summary (files to replace and to\n"    \
    "      create, registry values to set) is printed first, then the log of the\n"      \
    "      run. Each file is written beside its destination and renamed into\n"          \
    "      place, so an interrupted install never leaves a half-written file.\n"         \
    "      Installed again to the destination of an earlier installation, the\n"         \
    "      package removes at the end the files that one made there and it no\n"         \
    "      longer installs, while they hold what was installed, then their\n"            \
    "      folders once empty; the summary lists them first (\"Files to remove:\").\n"   \
    "      Ctrl-C (SIGINT or SIGTERM) cancels the run between two files; what was\n"     \
    "      done stays done. --jobs N (-j N) lets N threads work on the files at\n"       \
    "      once (default: one per processor core; 1: all on one).\n"                     \
    "\n"                                                                                 \
    "      Before anything is written the whole package is checked (every record,\n"     \
    "      every archive's headers, every record paired with its file line), and\n"      \
    "      PACKAGE.dat.sig, when it lies beside the package, is checked against the\n"   \
    "      keys the machine trusts (setupc trust) and those given with --key. A\n"       \
    "      damaged package, a signature that does not match or a key that is not\n"      \
    "      trusted installs nothing (exit status 2). --require-signature refuses a\n"    \
    "      package without a signature too. The summary starts with \"Signed by\n"       \
    "      KEYID (trusted)\" or \"Not signed\".\n"                                       \
    "\n"                                                                                 \
    "      Exit status:\n"                                                               \
    "        0  finished, every line succeeded\n"                                        \
    "        1  finished, but some line failed (its message is in the log)\n"            \
    "        2  nothing was installed: bad arguments, an option the package does\n"      \
    "           not offer, the package is missing or unreadable, or a required\n"        \
    "           directory was not given\n"                                               \
    "        3  cancelled\n"                                                             \
    "\n"                                                                                 \
    "      Files go below the machine root ($SETUP_ROOT, else\n"                         \
    "      $XDG_DATA_HOME/setup-machine) for <win> and <sys>, and the registry is the\n" \
    "      database there; read it back with regtool.\n"

namespace setupc {

// Runs `setupc install ARGUMENTS...`; `words` holds the words after "install".
// Returns the exit status: 0 finished with every line done, 1 finished with
// failed lines, 2 not started (bad arguments, missing or unreadable package, a
// required directory left empty), 3 cancelled by SIGINT or SIGTERM.
int Install(const std::vector<std::string>& words);

}  // namespace setupc
