#include "setup/folders.h"

#include "rtl/sysutils.h"
#include "win/file.h"

namespace setup {
namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool IsDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeDirPath(const std::string& path) {
    if (path.empty()) return;
    // Resolved as text first: "d/new/../x" makes d/x, never d/new.
    std::string dir = NormalizePath(path);
    if (IsDelimiter(dir.back())) dir.pop_back();
    // The root rule: "/" is empty once its delimiter is dropped, and neither it
    // nor an empty path is ever created.
    if (dir.empty() || IsDirectory(dir)) return;
    std::string parent = ExtractFilePath(dir);
    if (parent == dir) return;
    MakeDirPath(parent);
    CreateDirectoryA(dir.c_str(), nullptr);
}

}  // namespace setup
