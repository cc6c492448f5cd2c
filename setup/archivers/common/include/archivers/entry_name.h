// The name that zip32 gives an archive entry for a source path, shared with
// the installer, which checks that a record holds the file its line names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace archiver {

// The source name as given, '\' read as '/', without a leading '/' and without
// empty, "." or ".." components (so that unpacking can never leave the target
// directory), or only its last component when directories are junked.
inline std::string EntryName(std::string_view source, bool junkDirs = false) {
    std::string slashed(source);
    for (char& c : slashed)
        if (c == '\\') c = '/';
    std::vector<std::string_view> parts;
    std::string_view rest = slashed;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }
    if (parts.empty()) return {};
    if (junkDirs) return std::string(parts.back());
    std::string name;
    for (std::string_view part : parts) {
        if (!name.empty()) name += '/';
        name += part;
    }
    return name;
}

}  // namespace archiver
