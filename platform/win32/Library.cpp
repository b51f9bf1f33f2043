/*
 * Maps the Windows calls for loading libraries onto dlopen, dlsym and dlclose. Failures from the
 * loader leave their text in a per-thread string, which lastLibraryError hands out.
 */
#include "Library.h"

#include <dlfcn.h>
#include <strings.h>

namespace win32 {

namespace {

thread_local std::string tLastError;

// Reading dlerror also clears it, so the text is copied at once.
void rememberError(const char* fallback)
{
    const char* text = dlerror();
    tLastError = text ? text : fallback;
}

}  // namespace

// "plugins\Foo.DLL" becomes "plugins/Foo.so"; other endings are kept, and null gives an empty
// name.
std::string libraryFileName(const char* fileName)
{
    std::string name = fileName ? fileName : "";
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0)
        name.replace(name.size() - 4, 4, ".so");
    return name;
}

HMODULE LoadLibraryA(const char* fileName)
{
    if (!fileName || !fileName[0]) {
        tLastError = "no library name given";
        return nullptr;
    }
    std::string name = libraryFileName(fileName);
    // Discards an older error, so that rememberError picks up only the one from this call.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        rememberError("the library could not be loaded");
    else
        tLastError.clear();
    return handle;
}

void* GetProcAddress(HMODULE module, const char* symbol)
{
    if (!module || !symbol)
        return nullptr;
    dlerror();
    void* address = dlsym(module, symbol);
    if (!address)
        rememberError("symbol not found");
    return address;
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module)
        return FALSE;
    if (dlclose(module) != 0) {
        rememberError("the library could not be unloaded");
        return FALSE;
    }
    return TRUE;
}

// The pointer is good only until the calling thread's stored text next changes.
const char* lastLibraryError()
{
    return tLastError.c_str();
}

}  // namespace win32
