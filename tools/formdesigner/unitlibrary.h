// Component unit libraries: shared libraries that export a C function
// `Register`, which puts the unit's components on the palette and binds its
// property editors. The host provides the platform layer (see
// sample_unit_host in sonvue/sample/CMakeLists.txt).
#pragma once

#include <string>
#include <vector>

namespace designer {

// Loads the library at Path and calls its Register once. A relative path
// names a file below the current directory, never a library search path. A
// library loaded before (the same file) is not registered again. Loaded units
// stay loaded until the program ends: their classes and editors live on in
// the registries. Throws EInOutError naming the file when it cannot be loaded
// (with the loader's reason) or exports no Register; what Register raises
// passes on with the file named.
void LoadComponentUnit(const std::string& Path);

// The absolute paths of the units loaded so far, in loading order.
const std::vector<std::string>& LoadedUnits();

}  // namespace designer
