// Sound files for tests, written byte by byte from the format's definition so
// that a reader is checked against the format itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_audio {

// Writes a RIFF WAVE file of PCM samples: Interleaved holds frames ×
// channels values, 8-bit as -128..127 (stored unsigned), 16- or 24-bit signed.
inline void WriteWav(const std::string& path, int rate, int channels, int bits,
                     const std::vector<int>& interleaved) {
    const int width = bits / 8;
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * width);
    std::string out;
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&out](std::uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    out += "RIFF";
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * width));
    u16(static_cast<std::uint16_t>(channels * width));
    u16(static_cast<std::uint16_t>(bits));
    out += "data";
    u32(dataBytes);
    for (int v : interleaved) {
        if (bits == 8) {
            out += static_cast<char>(v + 128);
        } else {
            for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
}

}  // namespace testing_audio
