// Detached signatures of packages in the minisign format, so that anyone can
// check a package with the `minisign` program and packages signed with it
// can be checked here. Ed25519 over the BLAKE2b-512 hash of the file, the
// trusted comment signed as well; secret keys encrypted with a key derived
// from a password by scrypt. Every primitive is libsodium's.
//
// Files (text, one item a line):
//   NAME.pub   "untrusted comment: ..." then base64("Ed" key-id public-key)
//   NAME.key   "untrusted comment: ..." then base64("Ed" kdf "B2" salt ops mem
//              [key-id secret-key checksum], the bracket XORed with the
//              scrypt stream when kdf is "Sc", plain when it is two zeros)
//   FILE.sig   "untrusted comment: ..." base64("ED" key-id signature)
//              "trusted comment: TEXT" base64(signature over signature+TEXT)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace setup::sign {

using KeyId = std::array<std::uint8_t, 8>;
using Hash = std::array<std::uint8_t, 64>;

// The key id as minisign prints it: 16 upper-case hex digits.
std::string KeyIdText(const KeyId& id);

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

// Wiped when it goes.
struct SecretKey {
    KeyId id{};
    std::array<std::uint8_t, 64> key{};
    ~SecretKey();
};

// The cost of deriving the key that encrypts a secret key; stored in the key
// file, so a key made with any cost can be read. The default is minisign's.
struct KdfCost {
    std::uint64_t operations;
    std::uint64_t memory;
    static KdfCost Default();
    // Quick, for tests.
    static KdfCost Low();
};

// Makes the library ready; false when libsodium cannot start.
bool Initialise();

struct KeyFiles {
    std::string publicText;
    std::string secretText;
};
// A new key pair. With a password the secret key is encrypted, without one it
// is stored plain. False (with `error`) when the key could not be made.
bool GenerateKeyPair(const std::optional<std::string>& password, KeyFiles& files,
                     std::string& error, KdfCost cost = KdfCost::Default());

// Reads a public key from a key file's text, or from its base64 line alone.
bool ParsePublicKey(const std::string& text, PublicKey& key, std::string& error);

// Whether the secret key in `text` is encrypted (needs a password).
bool SecretKeyIsEncrypted(const std::string& text);
// Reads a secret key; `password` is asked only for an encrypted one and may
// return nothing to give up. A wrong password is told apart from a damaged
// file by the key's checksum.
bool ParseSecretKey(const std::string& text,
                    const std::function<std::optional<std::string>()>& password, SecretKey& key,
                    std::string& error);

// BLAKE2b-512 of a file's bytes, fed in pieces.
class FileHash {
public:
    FileHash();
    ~FileHash();
    FileHash(const FileHash&) = delete;
    FileHash& operator=(const FileHash&) = delete;
    void Update(const void* data, std::size_t size);
    Hash Final();

private:
    struct State;
    State* state_;
};

// The text of a signature file for the file of hash `hash`. The trusted
// comment must be one line.
std::string MakeSignature(const SecretKey& key, const Hash& hash,
                          const std::string& trustedComment);

struct Signature {
    KeyId id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};
// Reads a signature file; false (with `error`) when it is not one this
// library can check (including the legacy kind that signs the whole file).
bool ParseSignature(const std::string& text, Signature& signature, std::string& error);

// Whether `signature` of the file of hash `hash` was made with `key`, the
// trusted comment included. False (with `error`) when it was not.
bool VerifySignature(const Signature& signature, const PublicKey& key, const Hash& hash,
                     std::string& error);

}  // namespace setup::sign
