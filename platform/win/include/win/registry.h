// The registry: a tree of keys holding typed, named values, kept in an SQLite
// database under the machine root (see machine.h).
//
// Four roots: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
// HKEY_USERS (separate trees). Key and value names compare without regard to
// ASCII letter case and keep the case they were created with. Names and data
// are stored literally (quotes, percent signs, SQL text included). Several
// processes and threads may read and write at once; every change is one
// transaction. In a sub-key path '\' separates levels; empty levels (a leading,
// doubled or trailing '\') are skipped. An empty or null value name is the
// key's default value.
//
// The calls return ERROR_SUCCESS or an error code (and also set the last
// error): ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_INVALID_HANDLE
// for an unknown or closed handle, ERROR_ACCESS_DENIED for an operation that
// the handle's access rights do not allow, ERROR_KEY_DELETED for a key deleted
// since it was opened, ERROR_MORE_DATA for a buffer that is too small,
// ERROR_CANTOPEN / ERROR_CANTWRITE / ERROR_BADDB when the database fails.
#pragma once

#include <cstdint>
#include <string>

#include "win/error.h"
#include "win/types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Creates the key and its missing parents, or opens it when it exists;
// *lpdwDisposition (when given) tells which. lpClass, dwOptions and
// lpSecurityAttributes are ignored (every key is kept). The handle belongs to
// the caller until RegCloseKey.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                        HKEY* phkResult, LPDWORD lpdwDisposition);
// Opens an existing key; an empty or null sub-key opens hKey itself again.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      HKEY* phkResult);
// A predefined root is accepted and nothing happens.
LSTATUS RegCloseKey(HKEY hKey);

// Stores cbData bytes as given (for strings, include the terminating zero).
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);
// With lpData null, only reports the type and the size. A string value
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) stored without its terminating zero is
// given with one added, so a buffer of the reported size always receives a
// terminated string. ERROR_MORE_DATA (with the size needed in *lpcbData) when
// the buffer is too small.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some),
// with its values. A root cannot be deleted.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes the sub-key with everything below it; with an empty sub-key, deletes
// everything below hKey (values and sub-keys) but keeps hKey.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);

// The dwIndex-th value (0 first, in the order the values were created):
// name into lpValueName (*lpcchValueName characters of room, the terminator
// included; on return the length without it), type and data as
// RegQueryValueExA. ERROR_NO_MORE_ITEMS past the last value.
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// The dwIndex-th sub-key's name (in creation order), buffer rules as the value
// name of RegEnumValueA. lpClass, lpcchClass and lpftLastWriteTime must be null.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime);

namespace win {

// The database file the registry uses now: <machine root>/registry.db.
std::string RegistryDatabasePath();
// Closes every database connection the process holds. Open key handles are
// invalid afterwards (ERROR_INVALID_HANDLE).
void CloseRegistry();

}  // namespace win
