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
    Sha256();
    void Update(const void* data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits. Ends the stream: call
    // once, after the last Update.
    std::string HexDigest();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace setup
