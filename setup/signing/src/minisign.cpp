/*
 * Creates, reads and checks Ed25519 key pairs and signatures in minisign's text format, using
 * libsodium. Binary records of fixed size travel as base64 lines below comment lines, and the
 * parsers check size and algorithm tags before copying a field out. A secret key's id, key and
 * checksum can be masked with a password-derived scrypt stream, and the checksum shows whether
 * unmasking worked. Files are signed by way of a hash: FileHash produces it, MakeSignature signs
 * it, and ParseSignature followed by VerifySignature checks it against a parsed public key.
 */
#include "setup/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace setup::sign {

namespace {

// The trailing blank counts: readers match this text as a line prefix, and writers append the
// comment directly after it.
constexpr char kUntrusted[] = "untrusted comment: ";
constexpr char kTrusted[] = "trusted comment: ";
constexpr std::size_t kSaltSize = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
// Key id, secret key and checksum, 8 + 64 + 32 = 104 bytes. This is exactly the part that Crypt
// masks, so the fields before it stay readable in an encrypted file.
constexpr std::size_t kKeynumSize = 8 + crypto_sign_SECRETKEYBYTES + 32;
// sig alg, kdf alg, checksum alg, salt, operations, memory, then the keynum.
constexpr std::size_t kSecretFileSize = 2 + 2 + 2 + kSaltSize + 8 + 8 + kKeynumSize;
// Algorithm tag, key id and key: 2 + 8 + 32 = 42 bytes, which become 56 base64 characters.
constexpr std::size_t kPublicFileSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = 2 + 8 + crypto_sign_BYTES;

std::string Base64(const std::uint8_t* data, std::size_t size) {
    // The macro's length includes the terminating null that sodium_bin2base64 writes, so the
    // string is cut back to the text afterwards. For 42 bytes the buffer is 57 long and the result
    // 56.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// True only when the text decodes to exactly the expected number of bytes, so callers may use
// fixed offsets after success. An empty line decodes to nothing and is refused, which is how
// KeyLine's empty result becomes an error.
bool FromBase64(const std::string& text, std::vector<std::uint8_t>& bytes, std::size_t expected) {
    // The spare byte lets a record that is one byte too long decode and then fail the length
    // comparison; longer ones fail in the decoder for lack of room.
    bytes.assign(expected + 1, 0);
    std::size_t got = 0;
    // No characters are ignored and no end pointer is passed, so a blank or other stray character
    // in the line makes the decoding fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &got,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    bytes.resize(got);
    return got == expected;
}

// The lines of a key or signature file, without their line breaks.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A final line break adds no empty line, but blank lines in between are kept: "a\r\n\r\nb"
    // gives "a", "" and "b". Fixed line positions in ParseSignature depend on that.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

// The base64 line of a key file: the one after the untrusted comment, or the
// text itself when it is a single line.
std::string KeyLine(const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A comment with nothing after it gives an empty string, as do several lines without any
        // comment.
        if (lines[i].rfind(kUntrusted, 0) == 0) return i + 1 < lines.size() ? lines[i + 1] : "";
    }
    return lines.size() == 1 ? lines[0] : "";
}

// Writes the lowest byte first whatever the machine's byte order: 0x0102 becomes 02 01 and six
// zero bytes. Le64 reverses it by starting at the highest byte.
void PutLe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The checksum that tells a right password from a wrong one.
void Checksum(const std::uint8_t* sigAlg, const std::uint8_t* id, const std::uint8_t* secret,
              std::uint8_t* out) {
    crypto_generichash_state state;
    // An unkeyed 32-byte BLAKE2b hash. The order tag, id, key is part of the file format, and both
    // GenerateKeyPair and ParseSecretKey must feed it the same way.
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, sigAlg, 2);
    crypto_generichash_update(&state, id, 8);
    crypto_generichash_update(&state, secret, crypto_sign_SECRETKEYBYTES);
    crypto_generichash_final(&state, out, 32);
}

// XORs the keynum part of a secret key file with the scrypt stream.
bool Crypt(std::uint8_t* keynum, const std::string& password, const std::uint8_t* salt,
           std::uint64_t operations, std::uint64_t memory) {
    // The stream is as long as the masked part, one key byte for each data byte. XOR undoes
    // itself, so the same call encrypts and decrypts; on failure keynum is left unchanged.
    std::uint8_t stream[kKeynumSize];
    if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password.data(), password.size(),
                                           salt, operations, memory) != 0)
        return false;
    for (std::size_t i = 0; i < kKeynumSize; ++i) keynum[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
    return true;
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
    char text[17];
    // Prints the id from its last byte to its first, so bytes 01 02 ... 08 read
    // "0807060504030201". Each call also writes a null that the next one overwrites; the last
    // lands in text[16].
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", id[7 - i]);
    return text;
}

// Erases the key however the object goes out of scope, including the early error returns.
// sodium_memzero is used because a compiler may drop a plain memset on memory about to be
// released.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

KdfCost KdfCost::Default() {
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

// A sixteenth of libsodium's interactive limits, so deriving the stream is far quicker than with
// Default. The cost is stored in the key file, so ParseSecretKey needs no hint about which one was
// used.
KdfCost KdfCost::Low() {
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE / 16,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE / 16};
}

// sodium_init returns 1 when the library is already running, so repeated calls count as success.
bool Initialise() { return sodium_init() >= 0; }

bool GenerateKeyPair(const std::optional<std::string>& password, KeyFiles& files,
                     std::string& error, KdfCost cost) {
    if (!Initialise()) {
        error = "the cryptography library cannot start";
        return false;
    }
    PublicKey pub;
    SecretKey sec;
    randombytes_buf(pub.id.data(), pub.id.size());
    sec.id = pub.id;
    crypto_sign_keypair(pub.key.data(), sec.key.data());

    // Starting from zeros matters without a password: salt, operations and memory are then not
    // written and stay zero in the file.
    std::uint8_t file[kSecretFileSize] = {};
    std::uint8_t* p = file;
    std::memcpy(p, "Ed", 2);
    // The tag follows from whether a password is present, not from its length: an empty password
    // still encrypts.
    std::memcpy(p + 2, password ? "Sc" : "\0\0", 2);
    std::memcpy(p + 4, "B2", 2);
    std::uint8_t* salt = p + 6;
    // The 16 bytes skipped after the salt hold the two cost numbers, so keynum begins at 6 + 32 +
    // 16 = 54.
    std::uint8_t* keynum = salt + kSaltSize + 16;
    if (password) {
        randombytes_buf(salt, kSaltSize);
        PutLe64(salt + kSaltSize, cost.operations);
        PutLe64(salt + kSaltSize + 8, cost.memory);
    }
    std::memcpy(keynum, sec.id.data(), 8);
    std::memcpy(keynum + 8, sec.key.data(), sec.key.size());
    // The checksum is taken over the plain id and key and must be in place before Crypt, which
    // masks it together with them.
    Checksum(file, sec.id.data(), sec.key.data(), keynum + 8 + sec.key.size());
    if (password && !Crypt(keynum, *password, salt, cost.operations, cost.memory)) {
        // The buffer already holds the plain key here, so it is wiped before returning; files has
        // not been touched yet.
        sodium_memzero(file, sizeof file);
        error = "not enough memory to encrypt the secret key";
        return false;
    }
    files.secretText = std::string(kUntrusted) +
                       (password ? "minisign encrypted secret key" : "minisign secret key") + "\n" +
                       Base64(file, sizeof file) + "\n";
    sodium_memzero(file, sizeof file);

    std::uint8_t pubFile[kPublicFileSize];
    std::memcpy(pubFile, "Ed", 2);
    std::memcpy(pubFile + 2, pub.id.data(), 8);
    std::memcpy(pubFile + 10, pub.key.data(), pub.key.size());
    files.publicText = std::string(kUntrusted) + "minisign public key " + KeyIdText(pub.id) + "\n" +
                       Base64(pubFile, sizeof pubFile) + "\n";
    return true;
}

bool ParsePublicKey(const std::string& text, PublicKey& key, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!FromBase64(KeyLine(text), bytes, kPublicFileSize)) {
        error = "it is not a public key";
        return false;
    }
    // Reading at fixed offsets is possible from here on because FromBase64 has confirmed all 42
    // bytes. The key is filled only after both checks.
    if (std::memcmp(bytes.data(), "Ed", 2) != 0) {
        error = "it is a public key of an algorithm other than Ed25519";
        return false;
    }
    std::memcpy(key.id.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
    return true;
}

// False also covers text that is no secret key at all, so it does not by itself mean that the key
// is unencrypted.
bool SecretKeyIsEncrypted(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    return FromBase64(KeyLine(text), bytes, kSecretFileSize) &&
           std::memcmp(bytes.data() + 2, "Sc", 2) == 0;
}

bool ParseSecretKey(const std::string& text,
                    const std::function<std::optional<std::string>()>& password, SecretKey& key,
                    std::string& error) {
    if (!Initialise()) {
        error = "the cryptography library cannot start";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!FromBase64(KeyLine(text), bytes, kSecretFileSize)) {
        error = "it is not a secret key";
        return false;
    }
    // Declared after bytes and therefore destroyed first, so the decrypted key is erased on each
    // later return while the vector still owns its memory.
    struct Wipe {
        std::vector<std::uint8_t>& b;
        ~Wipe() { sodium_memzero(b.data(), b.size()); }
    } wipe{bytes};
    std::uint8_t* p = bytes.data();
    if (std::memcmp(p, "Ed", 2) != 0 || std::memcmp(p + 4, "B2", 2) != 0) {
        error = "it is a secret key of an algorithm other than Ed25519";
        return false;
    }
    // Two tags are accepted, "Sc" for scrypt and two zero bytes for no encryption; others are
    // refused before a password is asked for.
    const bool encrypted = std::memcmp(p + 2, "Sc", 2) == 0;
    if (!encrypted && std::memcmp(p + 2, "\0\0", 2) != 0) {
        error = "its key is encrypted in a way this program does not know";
        return false;
    }
    const std::uint8_t* salt = p + 6;
    std::uint8_t* keynum = p + 6 + kSaltSize + 16;
    if (encrypted) {
        // The callback runs only for an encrypted key whose format has been accepted. A missing
        // callback and one that returns nothing end in the same error.
        std::optional<std::string> typed = password ? password() : std::nullopt;
        if (!typed) {
            error = "it is encrypted and no password was given";
            return false;
        }
        // Decrypts in place inside bytes with the salt and costs stored in the file. A wrong
        // password succeeds here too, leaving garbage that the checksum below detects.
        const bool crypted =
            Crypt(keynum, *typed, salt, Le64(salt + kSaltSize), Le64(salt + kSaltSize + 8));
        sodium_memzero(typed->data(), typed->size());
        if (!crypted) {
            error = "not enough memory to decrypt it";
            return false;
        }
    }
    std::uint8_t chk[32];
    Checksum(p, keynum, keynum + 8, chk);
    // Unencrypted keys of some minisign versions carry no checksum.
    const std::uint8_t zero[32] = {};
    // Offset 72 is 8 for the id plus 64 for the key. Only an unencrypted key may go without a
    // checksum; for an encrypted one it is always compared.
    const bool unchecked = !encrypted && std::memcmp(keynum + 72, zero, 32) == 0;
    if (!unchecked && sodium_memcmp(chk, keynum + 72, 32) != 0) {
        error = encrypted ? "wrong password for that key" : "its checksum does not match";
        return false;
    }
    std::memcpy(key.id.data(), keynum, 8);
    std::memcpy(key.key.data(), keynum + 8, key.key.size());
    return true;
}

struct FileHash::State {
    crypto_generichash_state hash;
};

// Starts the library itself, so hashing may be the first thing a program does here. The digest
// length set at this point must equal the one that Final asks for.
FileHash::FileHash() : state_(new State) {
    Initialise();
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

FileHash::~FileHash() { delete state_; }

void FileHash::Update(const void* data, std::size_t size) {
    crypto_generichash_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

// Closes the hash: call Update as often as needed, in file order, then Final once. Another file
// needs a new FileHash.
Hash FileHash::Final() {
    Hash hash{};
    crypto_generichash_final(&state_->hash, hash.data(), hash.size());
    return hash;
}

// Makes two signatures, one of the file's hash and one that ties the trusted comment to it. The
// comment must hold no line break, since ParseSignature reads it from a single line.
std::string MakeSignature(const SecretKey& key, const Hash& hash,
                          const std::string& trustedComment) {
    std::uint8_t sig[kSignatureSize];
    // Capital "ED" marks a signature of the hash, while "Ed" marks one of the file's own bytes.
    // The keys use "Ed", so the two tags must not be mixed up.
    std::memcpy(sig, "ED", 2);
    std::memcpy(sig + 2, key.id.data(), 8);
    crypto_sign_detached(sig + 10, nullptr, hash.data(), hash.size(), key.key.data());
    // The second signature covers the 64 raw signature bytes followed by the comment without its
    // prefix. VerifySignature must join the same bytes in the same order.
    std::vector<std::uint8_t> global(sig + 10, sig + 10 + crypto_sign_BYTES);
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    std::uint8_t globalSig[crypto_sign_BYTES];
    crypto_sign_detached(globalSig, nullptr, global.data(), global.size(), key.key.data());
    return std::string(kUntrusted) + "signature from setupc secret key\n" +
           Base64(sig, sizeof sig) + "\n" + kTrusted + trustedComment + "\n" +
           Base64(globalSig, sizeof globalSig) + "\n";
}

bool ParseSignature(const std::string& text, Signature& signature, std::string& error) {
    const std::vector<std::string> lines = Lines(text);
    std::vector<std::uint8_t> sig, global;
    // The line count is tested first because the other conditions index up to lines[3]. Lines
    // after the fourth are ignored.
    if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 ||
        lines[2].rfind(kTrusted, 0) != 0 || !FromBase64(lines[1], sig, kSignatureSize) ||
        !FromBase64(lines[3], global, crypto_sign_BYTES)) {
        error = "it is not a signature file";
        return false;
    }
    if (std::memcmp(sig.data(), "Ed", 2) == 0) {
        error = "it is a legacy signature of the whole file, which is not accepted";
        return false;
    }
    if (std::memcmp(sig.data(), "ED", 2) != 0) {
        error = "it is a signature of an unknown algorithm";
        return false;
    }
    std::memcpy(signature.id.data(), sig.data() + 2, 8);
    std::memcpy(signature.signature.data(), sig.data() + 10, crypto_sign_BYTES);
    // Drops the prefix only, so "trusted comment: file:a" yields "file:a", the same text that was
    // signed.
    signature.trustedComment = lines[2].substr(std::strlen(kTrusted));
    std::memcpy(signature.globalSignature.data(), global.data(), crypto_sign_BYTES);
    return true;
}

bool VerifySignature(const Signature& signature, const PublicKey& key, const Hash& hash,
                     std::string& error) {
    if (!Initialise()) {
        error = "the cryptography library cannot start";
        return false;
    }
    // Neither signature covers the id. Comparing it first gives a message naming both keys instead
    // of a plain mismatch; the checks below decide whether the signature holds.
    if (signature.id != key.id) {
        error = "it was made with key " + KeyIdText(signature.id) + ", not " + KeyIdText(key.id);
        return false;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                    key.key.data()) != 0) {
        error = "it does not match the file";
        return false;
    }
    // Rebuilds what the second signature covers. The comment may be relied on only after this
    // check too, since the first one says nothing about it.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        error = "its trusted comment was changed";
        return false;
    }
    return true;
}

}  // namespace setup::sign
