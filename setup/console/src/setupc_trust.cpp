/*
 * Makes minisign key pairs, signs packages and stores the public keys this machine trusts. The
 * three commands share one course: parse the words, answer --help, check the operand count, do the
 * work, then print one line and return 0. Sign joins LoadSecretKey, which hands ReadPassword to
 * the key parser as a callback, with SignPackage, which hashes the package and writes the
 * signature files. Files are written through win::ReplaceFileContents, and names are passed
 * through Shown when they are put into a message.
 */
#include "setupc_trust.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "rtl/sysutils.h"
#include "setup/messagetext.h"
#include "setup/packagetrust.h"
#include "setupc_console.h"
#include "setupc_options.h"
#include "win/machine.h"
#include "win/replacefile.h"

namespace setupc {

namespace {

// New files made while it lives are private to their owner (0600).
class PrivateFiles {
public:
    // Masking 077 turns a creation mode of 0666 into 0600. The mask belongs to the whole process,
    // so files other threads create meanwhile are affected too; keep the object's scope short.
    PrivateFiles() : previous_(::umask(077)) {}
    ~PrivateFiles() { ::umask(previous_); }
    PrivateFiles(const PrivateFiles&) = delete;
    PrivateFiles& operator=(const PrivateFiles&) = delete;

private:
    mode_t previous_;
};

// Anything but Missing counts, so a directory of that name also stops keygen.
bool Exists(const std::string& path) { return win::KindOfFile(path) != win::FileKind::Missing; }

std::string Shown(const std::string& text) { return setup::VisibleText(text); }

}  // namespace

std::optional<std::string> ReadPassword(const char* prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    // The prompt goes to standard error, which leaves standard output to the command's result.
    // Piped input gets no prompt and no change of terminal settings.
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off the typed newline would not show either; ECHONL brings it back, so the
        // next output starts on its own line.
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return std::nullopt;
    }
    std::string password;
    bool ended = false;
    // c is an int so that EOF stays distinct from a byte of value 255. Reading stops after one
    // line, so with piped input a second call gets the next line, as keygen's repeat needs.
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c == '\n') {
            ended = true;
            break;
        }
        password += static_cast<char>(c);
    }
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // End of input before any character means no password, while an empty line gives an empty one.
    // A last line without its newline still counts.
    if (!ended && password.empty()) return std::nullopt;
    // Input with CRLF line ends leaves a '\r' behind: "abc\r\n" becomes "abc".
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int Keygen(const std::vector<std::string>& words) {
    Arguments args;
    if (std::string error; !ParseArguments(words, {{"no-password", 0, nullptr}}, args, error))
        return UsageError(error);
    if (args.help) return PrintHelp();
    if (args.operands.size() != 1) return UsageError("keygen takes one name, of the key pair");
    const std::string& name = args.operands[0];
    const bool noPassword = args.Has("no-password");
    const std::string pubFile = name + ".pub", keyFile = name + ".key";
    // Both names are checked before the password is asked for and before either file is written,
    // so a leftover .pub alone is enough to refuse.
    for (const std::string& file : {pubFile, keyFile})
        if (Exists(file)) return Fail(Shown(file) + " exists already; nothing was written");

    // An unset password means an unencrypted key, from GenerateKeyPair to the closing message. An
    // empty one typed at the prompt is refused, so that state is reached only through
    // --no-password.
    std::optional<std::string> password;
    if (!noPassword) {
        password = ReadPassword("Password for the new secret key: ");
        if (!password || password->empty())
            return Fail("no password given (use --no-password for a key without one)");
        const std::optional<std::string> again = ReadPassword("The same password again: ");
        if (!again || *again != *password) return Fail("the passwords differ; nothing was written");
    }
    setup::sign::KeyFiles files;
    std::string error;
    if (!setup::sign::GenerateKeyPair(password, files, error))
        return Fail("no key pair was made: " + error);
    {
        // The block ends the restricted mask before the public key is written, which others may
        // need to read.
        PrivateFiles privateFiles;
        if (!win::ReplaceFileContents(keyFile, files.secretText.data(), files.secretText.size(),
                                      error))
            return Fail("Unable to write " + Shown(keyFile) + ": " + error);
    }
    if (!win::ReplaceFileContents(pubFile, files.publicText.data(), files.publicText.size(), error))
        return Fail("Unable to write " + Shown(pubFile) + ": " + error);
    setup::sign::PublicKey key;
    // The public text is parsed again because the message shows the key's id, which is taken from
    // a PublicKey.
    setup::sign::ParsePublicKey(files.publicText, key, error);
    std::printf("Key %s: public key %s, secret key %s%s\n", setup::sign::KeyIdText(key.id).c_str(),
                Shown(pubFile).c_str(), Shown(keyFile).c_str(), password ? "" : " (not encrypted)");
    return 0;
}

std::string LoadSecretKey(const std::string& keyFile, setup::sign::SecretKey& key) {
    std::string text, error;
    if (!win::ReadInputFile(keyFile, text, error)) return error;
    const bool encrypted = setup::sign::SecretKeyIsEncrypted(text);
    const bool ok = setup::sign::ParseSecretKey(
        text, [&]() { return ReadPassword(("Password for " + Shown(keyFile) + ": ").c_str()); },
        key, error);
    std::fill(text.begin(), text.end(), '\0');
    // The error carries the file name as given; Sign passes the whole text through Shown once, so
    // it is not done here.
    if (!ok) return "Unable to use the secret key " + keyFile + ": " + error;
    (void)encrypted;
    return {};
}

std::string SignPackage(const setup::sign::SecretKey& key, const std::string& package) {
    setup::sign::Hash hash;
    std::string error;
    if (!setup::HashWholeFile(package, hash, error)) return error;
    // The comment's three fields are separated by tabs, and the package's name goes in without its
    // directory.
    const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) +
                                "\tfile:" + ExtractFileName(package) + "\thashed";
    const std::string text = setup::sign::MakeSignature(key, hash, comment);
    // The same signature under minisign's own name, so that `minisign -Vm
    // PACKAGE` finds it without being told where.
    for (const char* extension : {".sig", ".minisig"}) {
        // For app.dat these are app.dat.sig and app.dat.minisig, with identical contents. If the
        // second write fails, the first file stays.
        const std::string sigFile = package + extension;
        if (!win::ReplaceFileContents(sigFile, text.data(), text.size(), error))
            return "Unable to write " + sigFile + ": " + error;
    }
    return {};
}

int Sign(const std::vector<std::string>& words) {
    Arguments args;
    if (std::string error; !ParseArguments(words, {{"key", 0, "secret key file"}}, args, error))
        return UsageError(error);
    if (args.help) return PrintHelp();
    if (args.operands.size() != 1) return UsageError("sign takes one package");
    const std::string& package = args.operands[0];
    const std::optional<std::string> keyFile = args.Value("key");
    // ParseArguments knows no required options, so a missing --key is caught here; an empty one
    // was refused there already.
    if (!keyFile) return UsageError("sign needs the secret key: --key NAME.key");
    // The package is checked before the key is loaded, so a mistyped name is reported without
    // asking for a password first.
    if (const std::string problem = win::CheckInputFile(package); !problem.empty())
        return Fail("File " + Shown(problem));
    setup::sign::SecretKey key;
    if (std::string error = LoadSecretKey(*keyFile, key); !error.empty()) return Fail(Shown(error));
    if (std::string error = SignPackage(key, package); !error.empty()) return Fail(Shown(error));
    std::printf("Signed %s with key %s: %s.sig (and .minisig)\n", Shown(package).c_str(),
                setup::sign::KeyIdText(key.id).c_str(), Shown(package).c_str());
    return 0;
}

int Trust(const std::vector<std::string>& words) {
    Arguments args;
    if (std::string error; !ParseArguments(words, {}, args, error)) return UsageError(error);
    if (args.help) return PrintHelp();
    if (args.operands.size() != 1) return UsageError("trust takes one public key file");
    const std::string& keyFile = args.operands[0];
    std::string text, error;
    if (!win::ReadInputFile(keyFile, text, error)) return Fail(Shown(error));
    setup::sign::PublicKey key;
    // Parsing comes before any directory is made, so a file that is no public key changes nothing
    // on the machine.
    if (!setup::sign::ParsePublicKey(text, key, error))
        return Fail("Unable to use " + Shown(keyFile) + ": " + error);
    const std::string directory = setup::TrustedKeysDirectory();
    if (!win::EnsureMachineRoot() || !win::EnsureDirectory(directory, 0755))
        return Fail("Unable to create " + Shown(directory));
    const std::string id = setup::sign::KeyIdText(key.id);
    // The name comes from the key's id, not from the file given, so trusting the same key again
    // replaces its file instead of adding a second.
    const std::string target = directory + "/" + id + ".pub";
    if (!win::ReplaceFileContents(target, text.data(), text.size(), error))
        return Fail("Unable to write " + Shown(target) + ": " + error);
    std::printf("Trusted key %s (%s)\n", id.c_str(), Shown(target).c_str());
    return 0;
}

}  // namespace setupc
