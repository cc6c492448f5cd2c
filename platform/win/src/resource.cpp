/*
 * Keeps a process-wide table of named byte blocks and serves it through the Win32 resource calls.
 * RegisterResource fills the table; FindResourceA hands out the address of an entry, LoadResource
 * passes that same pointer on, and LockResource and SizeofResource cast it back to read the entry.
 * The table's mutex covers registration and lookup, but not the reads through a handle.
 */
#include "win/resource.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "rtl/sysutils.h"
#include "win/error.h"

namespace {

// The bytes are not copied: whoever registers them must keep them alive as long as they may be
// read.
struct Resource {
    const std::uint8_t* data;
    std::size_t size;
};

// Keyed by the upper-case name; entries are never removed, so an HRSRC (the
// address of an entry) stays valid.
struct ResourceTable {
    std::mutex mutex;
    std::map<std::string, Resource> entries;
};

ResourceTable& Table() {
    // Built on first use, so a registration that runs during static initialisation finds a
    // constructed table.
    static ResourceTable table;
    return table;
}

// The program's own module handle; never a real library handle.
char selfModule;

bool IsIntResource(LPCSTR p) { return reinterpret_cast<std::uintptr_t>(p) <= 0xFFFF; }

}  // namespace

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (lpModuleName != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(&selfModule);
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    if (hModule != nullptr && hModule != GetModuleHandleA(nullptr)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Compares the pointers, not the text they may point to.
    if (lpType != RT_RCDATA) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (lpName == nullptr || IsIntResource(lpName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(AnsiUpperCase(lpName));
    if (it == table.entries.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return hResInfo;
}

LPVOID LockResource(HGLOBAL hResData) {
    if (hResData == nullptr) return nullptr;
    return const_cast<std::uint8_t*>(static_cast<Resource*>(hResData)->data);
}

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<Resource*>(hResInfo)->size);
}

namespace win {

bool RegisterResource(const char* name, const void* data, std::size_t size) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    // Registering a name again overwrites its entry in place, so a handle found earlier then shows
    // the new data.
    table.entries[AnsiUpperCase(name)] = Resource{static_cast<const std::uint8_t*>(data), size};
    return true;
}

std::span<const std::uint8_t> ResourceBytes(const std::string& name) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(AnsiUpperCase(name));
    if (it == table.entries.end()) return {};
    return {it->second.data, it->second.size};
}

}  // namespace win
