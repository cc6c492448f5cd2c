// Registry path texts as scripts write them ("HKEY_LOCAL_MACHINE\\Key\\Sub\\\\Value"):
// the root, the key path and the value name. Registry paths always use '\'.
#pragma once

#include <string>

#include "win/types.h"

namespace setup {

// The root a registry path starts with ("HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_USERS", compared exactly);
// HKEY_CURRENT_USER when it starts with none of them.
HKEY RegistryRoot(const std::string& path);
// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
// or "HKEY_???" for any other key.
std::string RootKeyName(HKEY root);
// The key path: without the root prefix and its backslash (or a lone leading
// backslash), cut before the last pair of adjacent backslashes.
std::string RegistryKeyPath(const std::string& path);
// Everything after the last pair of adjacent backslashes; empty (the key's
// default value) when there is no such pair.
std::string RegistryValueName(const std::string& path);

}  // namespace setup
