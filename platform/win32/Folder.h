// Folder listing in the shape of FindFirstFile / FindNextFile, over opendir.
#pragma once

#include "BaseTypes.h"

namespace win32 {

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr int MAX_PATH = 260;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    char cFileName[MAX_PATH];
};

struct FindState;
using HANDLE = FindState*;
#define INVALID_HANDLE_VALUE (static_cast<::win32::HANDLE>(nullptr))

// pattern: a folder, a "/" or "\" and a wild-card name ("*.*" and "*" match
// every entry, "." and ".." included). Names longer than MAX_PATH-1 are skipped.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

}  // namespace win32
