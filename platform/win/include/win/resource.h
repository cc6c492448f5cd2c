// The program's own resources: byte blocks embedded at build time and found by
// name.
//
// A program embeds a file with target_add_resource(TARGET NAME FILE) in CMake;
// generated code registers it under NAME before main runs. All resources have
// the type RT_RCDATA. Names are compared without regard to ASCII letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "win/types.h"

#define MAKEINTRESOURCEA(i) \
    (reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define RT_RCDATA MAKEINTRESOURCEA(10)

// nullptr gives the program itself (the module whose resources FindResourceA
// searches); any other name gives nullptr and ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// hModule: nullptr or GetModuleHandleA(nullptr). lpType must be RT_RCDATA
// (else ERROR_RESOURCE_TYPE_NOT_FOUND). nullptr with
// ERROR_RESOURCE_NAME_NOT_FOUND when no resource has that name.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// The resource's bytes stay valid for the whole life of the program; nothing
// needs freeing.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

namespace win {

// Registers `size` bytes at `data` under `name`; used by the generated code.
// The bytes must stay valid for the life of the program. A later registration
// of the same name replaces the earlier one. Returns true.
bool RegisterResource(const char* name, const void* data, std::size_t size);
// The bytes registered under `name`; empty when there are none.
std::span<const std::uint8_t> ResourceBytes(const std::string& name);

}  // namespace win
