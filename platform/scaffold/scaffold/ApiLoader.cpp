/*
 * Binds the engine library at run time and holds at most one use of its API object per loader.
 * Call open, then loadAPI; releaseAPI and close undo them, and the destructor does both. The
 * render target is separate: one choice for the process, shared by all loaders, with the user's
 * saved setting behind it.
 */
#include "scaffold/ApiLoader.h"

#include <QSettings>

#include <cstdint>
#include <dlfcn.h>
#include <limits.h>
#include <optional>
#include <stdlib.h>
#include <unistd.h>

namespace ku::ZARN {

namespace {

using LoadFn = int32_t (*)(API**);
using ReleaseFn = int32_t (*)();

std::optional<ApiLoader::RenderTarget> gRunTarget;

const char* const kTargetKey = "renderTarget";

std::string programDirectory()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    // readlink writes no terminating zero, so the length it returned bounds the string;
    // "/opt/app/bin/run" gives "/opt/app/bin".
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool exists(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0;
}

}  // namespace

ApiLoader::~ApiLoader()
{
    releaseAPI();
    close();
}

std::string ApiLoader::libraryPath()
{
    const std::string dir = programDirectory();
    const std::string beside = dir + "/libzarn_dx.so";
    if (exists(beside))
        return beside;
    const std::string buildTree = dir + "/../lib/libzarn_dx.so";
    // With neither file there, the path beside the program is returned, so the error from open
    // names it.
    return exists(buildTree) ? buildTree : beside;
}

bool ApiLoader::open()
{
    if (handle)
        return true;
    error.clear();
    const std::string path = libraryPath();
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot bind the engine library " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    if (!dlsym(handle, "loadAPI") || !dlsym(handle, "releaseAPI")) {
        error = "the engine library " + path + " lacks loadAPI or releaseAPI";
        // Unbinding here keeps isOpen false and lets a later open try again.
        dlclose(handle);
        handle = nullptr;
        return false;
    }
    return true;
}

bool ApiLoader::loadAPI(API*& out)
{
    out = nullptr;
    if (!handle) {
        error = "the engine library is not bound";
        return false;
    }
    // A repeated call hands out the same object and counts no further use, so one releaseAPI is
    // enough.
    if (holdsUse) {
        out = api;
        return api != nullptr;
    }
    auto load = reinterpret_cast<LoadFn>(dlsym(handle, "loadAPI"));
    API* got = nullptr;
    if (load(&got) != 0 || !got) {
        error = "the engine could not make its API object";
        return false;
    }
    api = got;
    holdsUse = true;
    out = api;
    return true;
}

void ApiLoader::releaseAPI()
{
    if (!holdsUse || !handle)
        return;
    auto release = reinterpret_cast<ReleaseFn>(dlsym(handle, "releaseAPI"));
    release();
    holdsUse = false;
    api = nullptr;
}

bool ApiLoader::close()
{
    if (!handle)
        return false;
    // The release function lives in the library, so the use goes back before dlclose.
    releaseAPI();
    const bool ok = dlclose(handle) == 0;
    handle = nullptr;
    return ok;
}

void ApiLoader::setRenderTarget(RenderTarget target, bool persistent)
{
    gRunTarget = target;
    if (persistent) {
        QSettings settings(QSettings::UserScope, "Solvane", "Solvane");
        settings.setValue(kTargetKey, target == DirectX ? "DirectX" : "OpenGL");
        settings.sync();
    }
}

ApiLoader::RenderTarget ApiLoader::getRenderTarget()
{
    // A choice made in this run wins over the saved one.
    if (gRunTarget)
        return *gRunTarget;
    QSettings settings(QSettings::UserScope, "Solvane", "Solvane");
    // Any other saved text, or none, means OpenGL.
    return settings.value(kTargetKey).toString() == "DirectX" ? DirectX : OpenGL;
}

}  // namespace ku::ZARN
