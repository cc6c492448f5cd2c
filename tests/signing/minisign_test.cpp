/*
 * Checks the signing library twice: against itself, and against the minisign program as an
 * independent implementation. Key pairs are generated as text and parsed back, so the tests use
 * keys that went through the library's own parsers. File contents are hashed first, and signing
 * and verifying work on that hash rather than on the bytes. The tests that run the program
 * exchange keys, data and signatures with it as files in a scratch directory, and are skipped
 * where it is not installed.
 */
#include "setup/minisign.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_dir.h"

namespace {

namespace sign = setup::sign;

sign::Hash HashOf(const std::string& bytes) {
    sign::FileHash h;
    h.Update(bytes.data(), bytes.size());
    return h.Final();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and a program
// started next reads the full text. An existing file is replaced.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct KeyPair {
    sign::KeyFiles files;
    sign::PublicKey pub;
    sign::SecretKey sec;
};

// A key pair made by the library; encrypted with `password` when given, at a
// low derivation cost so the test stays quick.
void Make(KeyPair& k, const std::optional<std::string>& password = std::nullopt) {
    // The ASSERT macros need a function returning void, which is why the pair comes back through
    // `k`.
    std::string error;
    ASSERT_TRUE(sign::GenerateKeyPair(password, k.files, error, sign::KdfCost::Low())) << error;
    ASSERT_TRUE(sign::ParsePublicKey(k.files.publicText, k.pub, error)) << error;
    ASSERT_TRUE(sign::ParseSecretKey(
        k.files.secretText, [&] { return password; }, k.sec, error))
        << error;
}

// Parsing comes first and a failure there skips the verification, so `error` holds the reason from
// whichever step refused.
bool Verifies(const std::string& sigText, const sign::PublicKey& key, const std::string& file,
              std::string& error) {
    sign::Signature s;
    return sign::ParseSignature(sigText, s, error) &&
           sign::VerifySignature(s, key, HashOf(file), error);
}

TEST(Minisign, SignedFileVerifiesAndEveryChangeIsCaught) {
    KeyPair k, other;
    Make(k);
    Make(other);
    const std::string file = "the package's bytes";
    const std::string sig =
        sign::MakeSignature(k.sec, HashOf(file), "timestamp:1\tfile:p.dat\thashed");
    std::string error;
    EXPECT_TRUE(Verifies(sig, k.pub, file, error)) << error;

    EXPECT_FALSE(Verifies(sig, k.pub, file + "x", error));
    EXPECT_EQ(error, "it does not match the file");
    EXPECT_FALSE(Verifies(sig, other.pub, file, error));
    // The message names the signature's key first and the key offered for checking second.
    EXPECT_EQ(error, "it was made with key " + sign::KeyIdText(k.pub.id) + ", not " +
                         sign::KeyIdText(other.pub.id));
    std::string changedComment = sig;
    // Both texts are 10 characters long, so only the comment's content changes and the signature's
    // line structure stays intact.
    changedComment.replace(changedComment.find("file:p.dat"), 10, "file:q.dat");
    EXPECT_FALSE(Verifies(changedComment, k.pub, file, error));
    EXPECT_EQ(error, "its trusted comment was changed");
    EXPECT_FALSE(Verifies("untrusted comment: x\nnot base64\n", k.pub, file, error));
    EXPECT_EQ(error, "it is not a signature file");
}

TEST(Minisign, SecretKeyNeedsItsPassword) {
    KeyPair k;
    Make(k, std::string("right horse"));
    EXPECT_TRUE(sign::SecretKeyIsEncrypted(k.files.secretText));
    EXPECT_NE(k.files.secretText.find("minisign encrypted secret key"), std::string::npos);
    // An empty `error` marks the case that must succeed.
    struct Case {
        const char* what;
        std::optional<std::string> password;
        const char* error;
    } cases[] = {
        {"wrong password", "wrong horse", "wrong password for that key"},
        {"no password", std::nullopt, "it is encrypted and no password was given"},
        {"right password", "right horse", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sign::SecretKey key;
        // Declared inside the loop so that no message from a failing case is left over when the
        // right password is expected to leave it empty.
        std::string error;
        const bool ok = sign::ParseSecretKey(
            k.files.secretText, [&] { return c.password; }, key, error);
        EXPECT_EQ(ok, std::string(c.error).empty());
        EXPECT_EQ(error, c.error);
        if (ok) EXPECT_EQ(key.key, k.sec.key);
    }
}

TEST(Minisign, UnencryptedKeyAsksNoPassword) {
    KeyPair k;
    Make(k);
    EXPECT_FALSE(sign::SecretKeyIsEncrypted(k.files.secretText));
    sign::SecretKey key;
    std::string error;
    bool asked = false;
    EXPECT_TRUE(sign::ParseSecretKey(
        k.files.secretText,
        [&] {
            asked = true;
            return std::optional<std::string>();
        },
        key, error));
    EXPECT_FALSE(asked);
    EXPECT_EQ(key.id, k.pub.id);
    // A damaged key is told apart from a good one by its checksum.
    std::string damaged = k.files.secretText;
    // This is the 120th character after the line break, well inside the encoded key and past the
    // comment line.
    const std::size_t at = damaged.find('\n') + 120;
    // Choosing between two letters guarantees a real change, even where the character is already
    // 'A'.
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(sign::ParseSecretKey(damaged, {}, key, error));
}

// ---- Both ways with the minisign program ------------------------------------------------

class MinisignProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v minisign >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the minisign program is not installed (Debian package minisign)";
    }
    // Turns the wait status into the exit code: a raw status of 256 gives 1. A command that did
    // not exit normally gives -1, so it never passes for success.
    static int Run(const std::string& command) {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string At(const std::string& name) const { return dir / name; }

    // GoogleTest builds a new fixture object for each test, so this member is constructed anew
    // before each SetUp.
    scratch::Dir dir{"minisign"};
};

TEST_F(MinisignProgram, ChecksWhatThisLibrarySigned) {
    KeyPair k;
    Make(k, std::string("pw"));
    WriteAll(At("k.pub"), k.files.publicText);
    const std::string file = std::string(100000, 'p') + "end";
    WriteAll(At("p.dat"), file);
    // minisign looks for the signature beside the file, under the file's name plus ".minisig", so
    // no option has to name it.
    WriteAll(At("p.dat.minisig"),
             sign::MakeSignature(k.sec, HashOf(file), "timestamp:1\tfile:p.dat\thashed"));
    EXPECT_EQ(Run("minisign -Vm " + At("p.dat") + " -p " + At("k.pub")), 0);
    // The signature stays as it was; only the data grows, from 100003 to 100004 bytes.
    WriteAll(At("p.dat"), file + "!");
    EXPECT_NE(Run("minisign -Vm " + At("p.dat") + " -p " + At("k.pub")), 0);
}

TEST_F(MinisignProgram, SignsWhatThisLibraryChecks) {
    // -W creates the key without a password, so neither the signing command nor the parse below
    // has to supply one.
    ASSERT_EQ(Run("minisign -G -W -p " + At("m.pub") + " -s " + At("m.key")), 0);
    const std::string file = "signed by minisign";
    WriteAll(At("f"), file);
    ASSERT_EQ(Run("minisign -Sm " + At("f") + " -s " + At("m.key") + " -t 'made elsewhere'"), 0);
    sign::PublicKey key;
    std::string error;
    ASSERT_TRUE(sign::ParsePublicKey(ReadAll(At("m.pub")), key, error)) << error;
    const std::string sig = ReadAll(At("f.minisig"));
    EXPECT_TRUE(Verifies(sig, key, file, error)) << error;
    EXPECT_FALSE(Verifies(sig, key, file + " and changed", error));
    // Its secret key signs here too, and minisign checks the result.
    sign::SecretKey sec;
    ASSERT_TRUE(sign::ParseSecretKey(ReadAll(At("m.key")), {}, sec, error)) << error;
    EXPECT_EQ(sec.id, key.id);
    // Replaces the signature minisign wrote, so the last check judges the one made here.
    WriteAll(At("f.minisig"), sign::MakeSignature(sec, HashOf(file), "again"));
    EXPECT_EQ(Run("minisign -Vm " + At("f") + " -p " + At("m.pub")), 0);
}

}  // namespace
