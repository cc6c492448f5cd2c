// Writes COUNT string values PREFIX-i = "PREFIX data i" into
// HKEY_CURRENT_USER\KEY, one transaction each, so that two of these running at
// once show whether concurrent writers lose anything.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/registry.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: reg_writer KEY PREFIX COUNT\n");
        return 2;
    }
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, argv[1], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 1;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        std::string name = std::string(argv[2]) + "-" + std::to_string(i);
        std::string data = std::string(argv[2]) + " data " + std::to_string(i);
        LSTATUS r = RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>(data.size() + 1));
        if (r != ERROR_SUCCESS) {
            std::fprintf(stderr, "reg_writer: %s failed with %d\n", name.c_str(), r);
            return 1;
        }
    }
    RegCloseKey(key);
    return 0;
}
