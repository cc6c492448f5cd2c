// The version resource reader on arbitrary bytes as a PE image: the block it
// builds, the values VerQueryValueA hands out from it, and the same bytes read
// from a file, which must give the same block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "scratch.h"
#include "win/version.h"

namespace {

// Looks up `path`; whatever is found must lie inside the block. A text comes
// from the UTF-8 copies after the stored resource and ends at its terminator;
// a value that a damaged file stores as binary is handed out as its bytes.
void Query(const std::vector<std::uint8_t>& block, const std::string& path) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length)) return;
    const auto* p = static_cast<const std::uint8_t*>(value);
    FUZZ_CHECK(p >= block.data() && p <= block.data() + block.size());
    FUZZ_CHECK(length <= static_cast<std::size_t>(block.data() + block.size() - p));
    const std::size_t stored = block.size() >= 2 ? block[0] | block[1] << 8 : 0;
    if (p >= block.data() + stored) FUZZ_CHECK(length > 0 && p[length - 1] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> block;
    const bool found = win::VersionInfoFromImage(data, size, block);

    // The file reader must agree with the memory reader.
    static const std::string file = fuzz::ScratchDirectory() + "/image.dll";
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
        FUZZ_CHECK(std::fclose(f) == 0 && written);
        DWORD handle = 1;
        const DWORD needed = GetFileVersionInfoSizeA(file.c_str(), &handle);
        FUZZ_CHECK(handle == 0);
        FUZZ_CHECK(found ? needed == block.size() : needed == 0);
        if (found) {
            std::vector<std::uint8_t> fromFile(needed);
            FUZZ_CHECK(GetFileVersionInfoA(file.c_str(), 0, needed, fromFile.data()));
            FUZZ_CHECK(fromFile == block);
        }
    }
    if (!found) return 0;

    Query(block, "\\");
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length)) {
        Query(block, "\\VarFileInfo\\Translation");
        std::vector<std::uint8_t> translations(static_cast<const std::uint8_t*>(value),
                                               static_cast<const std::uint8_t*>(value) + length);
        for (std::size_t i = 0; i + 4 <= translations.size() && i < 64; i += 4) {
            const std::uint32_t t = translations[i] | translations[i + 1] << 8 |
                                    translations[i + 2] << 16 |
                                    static_cast<std::uint32_t>(translations[i + 3]) << 24;
            char key[64];
            std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion",
                          static_cast<unsigned>(t & 0xFFFF), static_cast<unsigned>(t >> 16));
            Query(block, key);
        }
    }
    Query(block, "\\StringFileInfo\\040904b0\\FileVersion");
    Query(block, "\\StringFileInfo\\040904E4\\ProductName");
    return 0;
}
