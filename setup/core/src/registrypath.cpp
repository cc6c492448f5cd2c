/*
 * Splits a registry path written as one string into a root handle, a key path and a value name.
 * RegistryKeyPath and RegistryValueName both look for the last double backslash, so the text
 * before it and the text after it never overlap.
 */
#include "setup/registrypath.h"

#include <cstring>

#include "win/registry.h"

namespace setup {
namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

HKEY RegistryRoot(const std::string& path) {
    if (StartsWith(path, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (StartsWith(path, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (StartsWith(path, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (StartsWith(path, "HKEY_USERS")) return HKEY_USERS;
    return HKEY_CURRENT_USER;
}

std::string RootKeyName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return "HKEY_USERS";
    return "HKEY_???";
}

std::string RegistryKeyPath(const std::string& path) {
    std::string key = path;
    // Each prefix is tried on what the earlier ones left, so the single backslash comes last.
    // HKEY_USERS\S\\V first becomes S\\V and then, cut at the double backslash, S.
    for (const char* prefix : {"HKEY_CURRENT_USER\\", "HKEY_LOCAL_MACHINE\\", "HKEY_CLASSES_ROOT\\",
                               "HKEY_USERS\\", "\\"})
        if (StartsWith(key, prefix)) key.erase(0, std::strlen(prefix));
    auto pair = key.rfind("\\\\");
    if (pair != std::string::npos) key.erase(pair);
    return key;
}

std::string RegistryValueName(const std::string& path) {
    auto pair = path.rfind("\\\\");
    return pair == std::string::npos ? std::string() : path.substr(pair + 2);
}

}  // namespace setup
