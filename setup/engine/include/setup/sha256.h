// SHA-256 of a stream of bytes, for telling whether a file still holds what
// was written to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace setup {

class Sha256 {
public:
    // Which code computes the blocks: the processor's SHA instructions when it
    // has them (Best), or portable C++ always (Portable; for comparing the two).
    enum class Engine { Best, Portable };

    explicit Sha256(Engine engine = Engine::Best);
    void Update(const void* data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits. Ends the stream: call
    // once, after the last Update.
    std::string HexDigest();

private:
    // Runs `count` whole blocks of 64 bytes through the state.
    using BlocksFunction = void (*)(std::uint32_t* state, const std::uint8_t* data,
                                    std::size_t count);

    BlocksFunction blocks_;

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace setup
