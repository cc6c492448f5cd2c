// Who made a package: the detached signature PACKAGE.dat.sig beside it,
// checked against the keys this machine trusts (the public keys in
// <machine root>/trusted/, and any given for one run).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace setup {

// What a run is told to trust beyond the machine's keys.
struct TrustOptions {
    // Public key files (minisign format) trusted for this run.
    std::vector<std::string> keyFiles;
    // Refuse a package without a signature. The machine's setting (a file
    // named require-signature in the trusted folder) asks the same.
    bool requireSignature = false;
};

struct PackageTrust {
    enum class State {
        NotSigned,  // no signature beside the package, and none required
        Trusted,    // signed by a trusted key, the signature matching
        Refused,    // a signature that does not match, an untrusted key, none when required
    };
    State state = State::NotSigned;
    // The signing key's id (16 hex digits) when there is a signature.
    std::string keyId;
    // Refused: the message naming the package and why.
    std::string message;

    // The first line of the summary: "Signed by KEYID (trusted)" or "Not signed".
    std::string SummaryLine() const;
};

// <machine root>/trusted, and the file whose presence requires signatures.
std::string TrustedKeysDirectory();
bool MachineRequiresSignature();

// The signature file of `package`: PACKAGE.dat.sig, or minisign's own name
// PACKAGE.dat.minisig when only that one exists; empty when there is none.
std::string SignatureFileOf(const std::string& package);

// Checks `package` (PACKAGE.dat) against its signature file when there is one.
// Reads the whole package once to hash it (only when it is signed).
PackageTrust CheckPackageTrust(const std::string& package, const TrustOptions& options);

// The BLAKE2b-512 hash of a file, read through the layer; false with `error`.
bool HashWholeFile(const std::string& path, std::array<std::uint8_t, 64>& hash, std::string& error);

}  // namespace setup
