// Library loading over dlopen. A name ending in ".dll" is looked for as ".so".
#pragma once

#include "BaseTypes.h"

#include <string>

namespace win32 {

using HMODULE = void*;

// Loads with RTLD_NOW | RTLD_LOCAL; null on failure (see lastLibraryError).
HMODULE LoadLibraryA(const char* fileName);
void* GetProcAddress(HMODULE module, const char* symbol);
BOOL FreeLibrary(HMODULE module);

// The text of the last failure of the calling thread ("" when none).
const char* lastLibraryError();

// "name.dll" -> "name.so"; backslashes become slashes.
std::string libraryFileName(const char* fileName);

}  // namespace win32
