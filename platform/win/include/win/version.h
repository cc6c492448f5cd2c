// Version resources of program files (PE images: ".exe", ".dll").
//
// The VS_VERSIONINFO resource is read from the file's resource section; any
// other file, and any file whose headers, resource tree or version block are
// damaged (offsets outside the file, sizes that do not fit), has none. Nothing
// is ever read outside the file or the block.
//
// The block that GetFileVersionInfoA fills holds the resource as stored
// (UTF-16 texts) followed by a UTF-8 copy of every text, which VerQueryValueA
// hands out for string values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/types.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The size of the buffer GetFileVersionInfoA needs; 0 when the file has no
// version resource (ERROR_RESOURCE_TYPE_NOT_FOUND, or ERROR_FILE_NOT_FOUND
// and the like when it cannot be read). *lpdwHandle (when given) is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
// Fills lpData (dwLen bytes) with the block; dwHandle is ignored. FALSE with
// ERROR_INSUFFICIENT_BUFFER when dwLen is smaller than the size above.
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Looks up a value in a block filled by GetFileVersionInfoA. lpSubBlock:
// "\" for the VS_FIXEDFILEINFO (*puLen bytes); "\VarFileInfo\Translation" for
// the translation array (*puLen bytes; each 32-bit entry holds the language in
// its low and the code page in its high 16 bits);
// "\StringFileInfo\<lang><codepage>\<name>" for a string (zero-terminated
// UTF-8; *puLen characters, the terminator included). Key names compare
// without regard to ASCII letter case. FALSE when there is no such value.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

namespace win {

// The block GetFileVersionInfoA would give for a file holding exactly these
// bytes; false when they hold no usable version resource. Never reads outside
// [data, data + size).
bool VersionInfoFromImage(const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& block);

}  // namespace win
