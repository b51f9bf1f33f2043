/*
 * Turns a settings text into registry entries, makes a context with a double-buffered destination,
 * and reads single back-buffer pixels for colour checks within a tolerance. The fixtures set the
 * settings first, then make the context and start its device, because pixelAt gives -1 in each
 * channel while there is no device. The context comes back as a plain pointer that the caller must
 * unref.
 */
#include "kitDx8TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxRegistry.h"

void setGfxSettings(const char* text)
{
    qxRegistry* registry = qxGetCoreRegistry();
    ASSERT_NE(registry, nullptr);
    // Only the keys given; every other key absent.
    registry->clear();
    if (!text)
        return;
    std::string all(text);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            auto trim = [](std::string s) {
                while (!s.empty() && s.front() == ' ')
                    s.erase(s.begin());
                while (!s.empty() && s.back() == ' ')
                    s.pop_back();
                return s;
            };
            // The line is split at its first '=', so "a = b=c" stores "b=c" under "a"; a line
            // without '=' is skipped.
            registry->setString(4, trim(line.substr(0, eq)).c_str(), trim(line.substr(eq + 1)).c_str());
        }
        start = end + 1;
    }
}

qxDxVisualContext* makeContext(int width, int height, int depthBits, int stencilBits)
{
    qxVisualContext::registerClass();
    qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
    if (!meta)
        return nullptr;
    auto* context = dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr));
    if (!context)
        return nullptr;
    qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, width, height, 24, 0,
                                    depthBits, stencilBits, -1.0f};
    context->createRenderDestination(desc);
    return context;
}

Rgb pixelAt(qxDxVisualContext* context, int x, int y)
{
    d3d8::IDirect3DSurface8* surface = nullptr;
    if (!context->getDxDevice() ||
        d3d8::FAILED(context->getDxDevice()->GetBackBuffer(0, d3d8::D3DBACKBUFFER_TYPE_MONO, &surface)))
        return {-1, -1, -1};
    d3d8::D3DLOCKED_RECT locked{};
    Rgb out{-1, -1, -1};
    if (d3d8::SUCCEEDED(surface->LockRect(&locked, nullptr, d3d8::D3DLOCK_READONLY))) {
        // Rows are stepped by Pitch, which may be larger than width * 4. The bytes of a pixel lie
        // as blue, green, red, so p[2] is red.
        const auto* p = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4;
        out = {p[2], p[1], p[0]};
        surface->UnlockRect();
    }
    // GetBackBuffer added a reference, which has to go whether or not the lock succeeded.
    surface->Release();
    return out;
}

bool near(const Rgb& p, int r, int g, int b, int tolerance)
{
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}
