// Output of the archiver libraries through the caller's print callback.
// Shared by zip32 and unzip32; everything here has internal linkage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archivers/archiver.h"

namespace archiver {
namespace {

// A name as it may appear inside a printed line: control characters, which a
// hostile name could use to break or forge lines, become '?'.
[[maybe_unused]] std::string Printable(std::string_view name) {
    std::string r(name);
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return r;
}

// Hands one line, with its line feed, to the callback (if any).
[[maybe_unused]] void PrintLine(ArchiverPrintFn print, std::string line) {
    if (print == nullptr) return;
    line += '\n';
    print(line.c_str(), static_cast<std::uint32_t>(line.size()));
}

}  // namespace
}  // namespace archiver
