/*
 * Sorts a package into trusted, not signed or refused, from a signature file beside it and a set
 * of public keys. CheckPackageTrust finds the signature, gathers keys from the trusted folder and
 * from the options, picks the one whose id the signature carries and verifies it against a hash of
 * the whole package. Each refusal comes back as a state with a message. A package without a
 * signature is let through unless the options or a marker file on the machine demand one.
 */
#include "setup/packagetrust.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "setup/messagetext.h"
#include "setup/minisign.h"
#include "win/error.h"
#include "win/file.h"
#include "win/handles.h"
#include "win/machine.h"
#include "win/replacefile.h"

namespace setup {

namespace {

// The public keys in the trusted folder, in name order; files that are not
// keys are passed over.
std::vector<sign::PublicKey> MachineKeys() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TrustedKeysDirectory(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0)
            files.push_back(entry.path().string());
    }
    // Directory iteration has no set order, so sorting makes the choice repeatable when two files
    // hold a key with the same id: CheckPackageTrust takes the first match.
    std::sort(files.begin(), files.end());
    std::vector<sign::PublicKey> keys;
    for (const std::string& file : files) {
        std::string text, error;
        sign::PublicKey key;
        if (win::ReadInputFile(file, text, error) && sign::ParsePublicKey(text, key, error))
            keys.push_back(key);
    }
    return keys;
}

}  // namespace

// CheckPackageTrust sets keyId before the signature is verified, so the id is shown for the
// Trusted state alone.
std::string PackageTrust::SummaryLine() const {
    return state == State::Trusted ? "Signed by " + keyId + " (trusted)" : "Not signed";
}

std::string TrustedKeysDirectory() { return win::MachineRoot() + "/trusted"; }

// The marker counts by being there: its content is not read, so an empty file is enough.
bool MachineRequiresSignature() {
    return win::KindOfFile(TrustedKeysDirectory() + "/require-signature") != win::FileKind::Missing;
}

bool HashWholeFile(const std::string& path, std::array<std::uint8_t, 64>& hash,
                   std::string& error) {
    win::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        error = "Unable to read " + path + ": " + LastErrorText();
        return false;
    }
    sign::FileHash hasher;
    constexpr DWORD kPiece = 1 << 20;
    auto buffer = std::make_unique<std::uint8_t[]>(kPiece);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer.get(), kPiece, &got, nullptr)) {
            error = "Unable to read " + path + ": " + LastErrorText();
            return false;
        }
        // A read that succeeds with zero bytes is the end of the file. A package of 2.5 MiB gives
        // pieces of 1, 1 and 0.5 MiB, then this.
        if (got == 0) break;
        hasher.Update(buffer.get(), got);
    }
    hash = hasher.Final();
    return true;
}

// The extension is added to the full name, so demo.pkg leads to demo.pkg.sig. When both files
// exist .sig wins; an empty result means there is neither.
std::string SignatureFileOf(const std::string& package) {
    for (const char* extension : {".sig", ".minisig"})
        if (win::KindOfFile(package + extension) != win::FileKind::Missing)
            return package + extension;
    return {};
}

PackageTrust CheckPackageTrust(const std::string& package, const TrustOptions& options) {
    PackageTrust trust;
    const std::string sigFile = SignatureFileOf(package);
    // Returns a copy of trust, so a refusal after the signature was parsed carries its key id too.
    auto refuse = [&](const std::string& why) {
        trust.state = PackageTrust::State::Refused;
        trust.message = "Package " + package + " is refused: " + why;
        return trust;
    };
    if (sigFile.empty()) {
        if (options.requireSignature || MachineRequiresSignature())
            return refuse("it is not signed (no " + package +
                          ".sig beside it), and a signature is required");
        return trust;
    }
    std::string text, error;
    // From here on a signature exists, and one that cannot be read or verified refuses the package
    // even where none is required.
    if (!win::ReadInputFile(sigFile, text, error)) return refuse(error);
    sign::Signature signature;
    if (!sign::ParseSignature(text, signature, error))
        return refuse("its signature " + sigFile + " cannot be read: " + error);
    trust.keyId = sign::KeyIdText(signature.id);

    std::vector<sign::PublicKey> keys = MachineKeys();
    for (const std::string& file : options.keyFiles) {
        sign::PublicKey key;
        // A key file named in the options must be readable, unlike those in the trusted folder,
        // which MachineKeys skips.
        if (!win::ReadInputFile(file, text, error)) return refuse(error);
        if (!sign::ParsePublicKey(text, key, error))
            return refuse("the key " + file + " cannot be read: " + error);
        keys.push_back(key);
    }
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const sign::PublicKey& k) { return k.id == signature.id; });
    if (key == keys.end())
        return refuse("it is signed by key " + trust.keyId +
                      ", which this machine does not trust (add its public key with setupc "
                      "trust, or give it with --key)");
    // Hashing comes after the key lookup, so an unknown key is refused without reading the whole
    // package.
    sign::Hash hash;
    if (!HashWholeFile(package, hash, error)) return refuse(error);
    if (!sign::VerifySignature(signature, *key, hash, error))
        return refuse("its signature " + sigFile + " by key " + trust.keyId +
                      " is not valid: " + error);
    trust.state = PackageTrust::State::Trusted;
    return trust;
}

}  // namespace setup
