// The Windows registry calls the kit makes, over a small key store in files
// under $XDG_CONFIG_HOME/solvane/registry (one file per root key). Every change
// rewrites the file through a temporary file and a rename, so a crash leaves
// either the old or the new store, never a torn one.
#pragma once

#include "BaseTypes.h"

#include <string>

namespace win32 {

struct RegistryKey;
using HKEY = RegistryKey*;

// Root keys; only these two are stored.
HKEY hkeyCurrentUser();
HKEY hkeyLocalMachine();
#define HKEY_CURRENT_USER (::win32::hkeyCurrentUser())
#define HKEY_LOCAL_MACHINE (::win32::hkeyLocalMachine())

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Values larger than this are refused (the store is for small settings).
constexpr DWORD kMaxRegistryValueSize = 1u << 20;

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, const char* keyClass, DWORD options,
                     REGSAM access, void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// As on Windows: with data null only the type and size are returned; a buffer
// too small gives ERROR_MORE_DATA and the needed size.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueA(HKEY key, const char* name);
// Name of the sub-key / value at index; nameSize is the buffer size on entry and
// the name's length on return.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize);

// The folder the store lives in (for tests and diagnostics).
std::string registryStoreFolder();

}  // namespace win32
