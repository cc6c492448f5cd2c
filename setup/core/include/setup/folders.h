// Folders as both modes make them. Paths may use '/' or '\' as delimiter.
#pragma once

#include <string>

namespace setup {

// True when the path names an existing directory.
bool IsDirectory(const std::string& path);

// Creates the directory and its missing parents, "." and ".." resolved as
// text first (NormalizePath). One trailing delimiter is
// ignored; an existing directory is left alone; the recursion stops at the root
// "/" or at an empty path. Failures are not reported.
void MakeDirPath(const std::string& path);

}  // namespace setup
