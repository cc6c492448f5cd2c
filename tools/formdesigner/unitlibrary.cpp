/*
 * Loads shared libraries and runs their Register function, using one list of absolute paths,
 * shared by both functions, to skip files already loaded.
 */
#include "unitlibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "rtl/exceptions.h"

namespace designer {

namespace {
std::vector<std::string> loaded;
}

void LoadComponentUnit(const std::string& Path) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(Path, ec);
    if (ec) throw EInOutError("Cannot load " + Path + ": " + ec.message());
    path = path.lexically_normal();
    // Resolving symbolic links gives two names of one file the same entry in the list; if that
    // fails, the plain absolute path is used.
    if (auto canonical = std::filesystem::weakly_canonical(path, ec); !ec) path = canonical;
    const std::string absolute = path.string();
    if (std::find(loaded.begin(), loaded.end(), absolute) != loaded.end()) return;

    // Never closed: the registries keep code of the unit (factories, editors).
    void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw EInOutError("Cannot load " + Path + ": " + (why ? why : "unknown error"));
    }
    dlerror();
    auto* entry = reinterpret_cast<void (*)()>(dlsym(handle, "Register"));
    if (entry == nullptr)
        throw EInOutError("Cannot load " + Path + ": it exports no Register function");
    // Listed before Register runs, so a unit whose Register throws still counts as loaded and is
    // not run again.
    loaded.push_back(absolute);
    try {
        entry();
    } catch (const Exception& e) {
        throw Exception("Registering " + Path + ": " + e.what());
    }
}

const std::vector<std::string>& LoadedUnits() { return loaded; }

}  // namespace designer
