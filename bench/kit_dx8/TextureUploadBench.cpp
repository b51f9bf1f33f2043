// An imagery tile (256 x 256, 16-bit 565) uploaded into its texture through
// the context, beside the same bytes written straight into the device
// texture through the Direct3D 8 layer (lock, copy, unlock). And a 24-bit
// imagery tile copied into a 512 x 512 level of the clip texture stack as the
// stack does it, beside glTexSubImage2D of the same bytes into a GL texture of
// that size, each finished (glFinish) before the clock stops.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <cstring>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

using namespace d3d8;

namespace {

// Two fixtures feed two pairs of timings: kit() holds the context, a filled image and its texture,
// and clipLevel() builds on kit() with a 24-bit tile and a second texture in the same context.
// Both are function-local statics, so their set-up runs once, on first use, outside the timed
// loops, and both timings of a pair read the same source image. A set-up step that fails leaves
// ready false, which the benchmarks test before they touch an image or texture.
constexpr int kSide = 256;

struct Kit {
    Kit()
    {
        qxDx8InstallBackEnd();
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        qxVisualContext::registerClass();
        qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
        // The context is created by class name, so its type is checked by the cast: an unknown
        // class or an object of another type gives null, and ready stays false.
        context = meta ? dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr)) : nullptr;
        if (!context)
            return;
        qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 64, 64, 24, 0, 24, 8, -1.0f};
        context->createRenderDestination(desc);
        // A device that fails to start ends the set-up before image is created, so image may be
        // null whenever ready is false.
        if (context->initializeDevice() != qxResult(0))
            return;
        image = qxCreateImage(nullptr);
        image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGB_565_16, kSide, kSide);
        // The sum is cut to a byte. The shifted term moves the pattern on by one every 256 bytes:
        // byte 0 is 0, while byte 256 is 37 * 256 + 1, which leaves 1.
        for (int32_t i = 0; i < image->_imageSize; ++i) image->_pImage[i] = uint8_t(i * 37 + (i >> 8));
        id = context->createTexture(kSide, kSide, QX_GFX_TEXTURE_FORMAT_RGB_565_16, 0, 0);
        // The image has to load before the texture is realised, and a result other than 1 from
        // realizeTexture counts as failure.
        ready = context->loadTextureImage(id, image, 0) && context->realizeTexture(id) == 1;
    }
    qxDxVisualContext* context = nullptr;
    qxImage* image = nullptr;
    int id = -1;
    bool ready = false;
};

Kit& kit()
{
    static Kit k;
    return k;
}

void ThroughTheContext(benchmark::State& state)
{
    Kit& k = kit();
    if (!k.ready) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(k.context->loadTextureImage(k.id, k.image, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * k.image->_imageSize);
}
BENCHMARK(ThroughTheContext);

void StraightIntoTheDeviceTexture(benchmark::State& state)
{
    Kit& k = kit();
    IDirect3DTexture8* texture = k.ready ? k.context->getDeviceTexture(k.id) : nullptr;
    if (!texture) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        // Rows are copied one by one because the locked pitch may be wider than the 512 bytes of
        // pixels in a row; source and destination each advance by their own stride.
        for (int y = 0; y < kSide; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                        k.image->_pImage + y * k.image->_bytesPerRow, kSide * 2);
        texture->UnlockRect(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k.image->_imageSize);
}
BENCHMARK(StraightIntoTheDeviceTexture);

constexpr int kLevelSide = 512;

struct ClipLevel {
    ClipLevel()
    {
        // Calling kit() here brings the device up even when a clip level benchmark is the first or
        // only one run.
        Kit& k = kit();
        if (!k.ready)
            return;
        tile = qxCreateImage(nullptr);
        tile->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGB_888_24, kSide, kSide);
        tile->setOrder(QX_GFX_IMAGE_ORDER_DX);
        for (int32_t i = 0; i < tile->_imageSize; ++i) tile->_pImage[i] = uint8_t(i * 53 + (i >> 9));
        // As the stack makes a level: a zero-filled image realised into a sub-image texture.
        qxImage* zero = qxCreateImage(nullptr);
        zero->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGB_888_24, kLevelSide, kLevelSide);
        zero->setOrder(QX_GFX_IMAGE_ORDER_DX);
        std::memset(zero->_pImage, 0, size_t(zero->_imageSize));
        id = k.context->createMipmappedTexture(kLevelSide, kLevelSide, QX_GFX_TEXTURE_FORMAT_RGB_888_24,
                                               QX_GFX_TEXTURE_SOURCE_IMAGE, QX_GFX_TEXTURE_MODE_SUB_IMAGE, 1);
        // The tests run left to right, so a negative id is never loaded, and the texture is
        // realised only once it has its zero image.
        ready = id >= 0 && k.context->loadTextureImageNoFlags(id, zero) && k.context->realizeTexture(id) == 1;
        zero->unref();
    }
    qxImage* tile = nullptr;
    int id = -1;
    bool ready = false;
};

ClipLevel& clipLevel()
{
    static ClipLevel c;
    return c;
}

void TileIntoClipLevelThroughTheKit(benchmark::State& state)
{
    Kit& k = kit();
    ClipLevel& c = clipLevel();
    if (!c.ready) {
        state.SkipWithError("no clip level texture");
        return;
    }
    // The low bit of slot picks the column and the next bit the row: slots 0 to 3 give (0, 0),
    // (256, 0), (0, 256) and (256, 256), and slot 4 starts again at (0, 0).
    int slot = 0;
    for (auto _ : state) {
        // The four tile places of the level in turn.
        const int x = (slot & 1) * kSide, y = ((slot >> 1) & 1) * kSide;
        ++slot;
        if (!k.context->copyImageToTexture(c.tile, 0, 0, kSide, kSide, c.id, x, y)) {
            state.SkipWithError("the copy into the texture failed");
            return;
        }
        // GL may queue an upload and return early; without the wait the loop could time the
        // queuing alone.
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * c.tile->_imageSize);
}
BENCHMARK(TileIntoClipLevelThroughTheKit);

void TileIntoClipLevelGlTexSubImage2D(benchmark::State& state)
{
    ClipLevel& c = clipLevel();
    if (!c.ready) {
        state.SkipWithError("no clip level texture");
        return;
    }
    // The kit's device holds the context current on this thread.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // This texture has level 0 alone. Limiting the chain to it keeps the texture complete under
    // the default mipmapping filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // A null pointer reserves storage without uploading, so the timed calls replace pixels in a
    // texture that already has its full size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kLevelSide, kLevelSide, 0, GL_BGR, GL_UNSIGNED_BYTE, nullptr);
    // Rows of the tile are 256 * 3 = 768 bytes, read with no padding between them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        state.SkipWithError("no GL texture");
        return;
    }
    int slot = 0;
    for (auto _ : state) {
        const int x = (slot & 1) * kSide, y = ((slot >> 1) & 1) * kSide;
        ++slot;
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, kSide, kSide, GL_BGR, GL_UNSIGNED_BYTE, c.tile->_pImage);
        glFinish();
    }
    // GL keeps an error flag until it is read, so one check after the loop still catches a failed
    // upload from an earlier iteration without adding to the time.
    const bool failed = glGetError() != GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
    if (failed)
        state.SkipWithError("glTexSubImage2D failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * c.tile->_imageSize);
}
BENCHMARK(TileIntoClipLevelGlTexSubImage2D);

}  // namespace
