#pragma once

#include <string>

namespace ku::ZARN {

class API;

// Binds the engine library and holds one use of its API object. Several
// loaders may be open at once; each loadAPI counts one more use.
class ApiLoader {
public:
    enum RenderTarget { DirectX = 0, OpenGL = 1 };

    ApiLoader() = default;
    ~ApiLoader(); // gives back a use still held and ends the binding
    ApiLoader(const ApiLoader&) = delete;
    ApiLoader& operator=(const ApiLoader&) = delete;

    // Binds the engine library ("libzarn_dx.so" beside the program, or in
    // ../lib of the program's folder in a build tree). False with a reason
    // in lastError() when it is missing or lacks the exports.
    bool open();
    // True when the engine stored its API object; api receives it (or null).
    bool loadAPI(API*& api);
    // Gives this loader's use back; nothing when it holds none.
    void releaseAPI();
    bool close();

    API* getApi() const { return api; }
    bool isOpen() const { return handle != nullptr; }
    const std::string& lastError() const { return error; }

    // The renderer for this run, or (persistent) also for later runs.
    // On Linux both targets run the OpenGL back end.
    static void setRenderTarget(RenderTarget target, bool persistent);
    static RenderTarget getRenderTarget();

    // The file the loader binds.
    static std::string libraryPath();

private:
    void* handle = nullptr;
    API* api = nullptr;
    bool holdsUse = false;
    std::string error;
};

}  // namespace ku::ZARN
