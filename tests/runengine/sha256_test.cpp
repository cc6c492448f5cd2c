// The content hash of installed files: known digests, and the processor's SHA
// instructions giving what the portable code gives, however the bytes arrive.
#include "setup/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Hashes a string in pieces of a chosen size and returns its hex digest, which the tests hold
// against fixed digests and against the other engine's result. A call makes its own hash object,
// feeds it in order and reads it once, so no state passes between cases. The chunk must be above
// zero, or the loop would not advance.
std::string Digest(const std::string& bytes, setup::Sha256::Engine engine,
                   std::size_t chunk = std::string::npos) {
    setup::Sha256 hash(engine);
    // With the default npos, min cuts the first update to the whole string and the next offset
    // ends the loop; empty input gets no Update.
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        hash.Update(bytes.data() + at, std::min(chunk, bytes.size() - at));
    return hash.HexDigest();
}

// Gives 1027 bytes, zero and values above 127 included: 16 whole 64-byte blocks and a tail of 3.
std::string Ramp() {
    std::string bytes;
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + "xyz";
}

TEST(Sha256, KnownDigestsWithEitherEngine) {
    const struct {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Fills the last block to exactly where the length goes.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Ramp(), "32b377390e072c37cfeb9bb327d8825616819a76b0ad3749e16fe22e53afbdfc"},
    };
    // Chunks of 63 and 65 shift the block boundary within successive updates, while 64 keeps them
    // aligned.
    for (const auto& c : cases)
        for (auto engine : {setup::Sha256::Engine::Best, setup::Sha256::Engine::Portable})
            for (std::size_t chunk : {std::string::npos, std::size_t{1}, std::size_t{63},
                                      std::size_t{64}, std::size_t{65}, std::size_t{4096}})
                EXPECT_EQ(Digest(c.bytes, engine, chunk), c.digest)
                    << c.bytes.size() << " bytes, chunks of " << chunk << ", engine "
                    << (engine == setup::Sha256::Engine::Best ? "best" : "portable");
}

TEST(Sha256, BothEnginesAgreeOnEveryLengthAroundTheBlocks) {
    // The fixed seed makes a failing length repeatable.
    std::mt19937 random(20261216);
    std::string bytes(1000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::string part = bytes.substr(0, length);
        // Pieces of 37 bytes straddle block boundaries, so this compares buffering as well as
        // engines.
        ASSERT_EQ(Digest(part, setup::Sha256::Engine::Best, 37),
                  Digest(part, setup::Sha256::Engine::Portable))
            << length << " bytes";
    }
}

}  // namespace
