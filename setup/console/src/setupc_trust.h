// The signing commands of setupc: key pairs, signatures beside packages, and
// the keys this machine trusts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "setup/minisign.h"

// What `setupc --help` says about them.
#define SETUPC_TRUST_USAGE                                                               \
    "  keygen NAME [--no-password]\n"                                                    \
    "      Makes a key pair in the minisign format: the public key NAME.pub and the\n"   \
    "      secret key NAME.key (mode 0600), encrypted with a password read from the\n"   \
    "      terminal without echo (twice), or stored unencrypted with --no-password,\n"   \
    "      for build machines. Existing files are never replaced.\n"                     \
    "\n"                                                                                 \
    "  sign PACKAGE.dat --key NAME.key\n"                                                \
    "      Writes the signature PACKAGE.dat.sig beside the package, and the same\n"      \
    "      as PACKAGE.dat.minisig, where `minisign -Vm PACKAGE.dat -p NAME.pub` looks\n" \
    "      for it. (`generate SCRIPT.gen --sign NAME.key` signs what it makes.) An\n"    \
    "      installation checks PACKAGE.dat.sig, or PACKAGE.dat.minisig when there is\n"  \
    "      no .sig (as `minisign -Sm PACKAGE.dat` writes it).\n"                         \
    "\n"                                                                                 \
    "  trust NAME.pub\n"                                                                 \
    "      Adds a public key (made by keygen or by minisign -G) to the keys this\n"      \
    "      machine trusts: the folder trusted/ of the machine root. A file\n"            \
    "      require-signature in that folder makes every installation refuse\n"           \
    "      packages without a signature.\n"                                              \
    "\n"                                                                                 \
    "      Exit status of the three: 0 done, 2 nothing written (bad arguments, a\n"      \
    "      wrong password, a file that cannot be read or written).\n"

namespace setupc {

int Keygen(const std::vector<std::string>& args);
int Sign(const std::vector<std::string>& args);
int Trust(const std::vector<std::string>& args);

// Reads the secret key file `keyFile` into `key`, asking for its password
// when it is encrypted; an error text when that fails.
std::string LoadSecretKey(const std::string& keyFile, setup::sign::SecretKey& key);
// Writes PACKAGE.sig for `package`; an error text when that fails.
std::string SignPackage(const setup::sign::SecretKey& key, const std::string& package);

// The password from the terminal, without echo (from standard input when it
// is not a terminal); nothing when none could be read.
std::optional<std::string> ReadPassword(const char* prompt);

}  // namespace setupc
