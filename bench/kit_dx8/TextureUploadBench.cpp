// An imagery tile (256 x 256, 16-bit 565) uploaded into its texture through
// the context, beside the same bytes written straight into the device
// texture through the Direct3D 8 layer (lock, copy, unlock).
#include <benchmark/benchmark.h>

#include <cstring>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

using namespace d3d8;

namespace {

constexpr int kSide = 256;

struct Kit {
    Kit()
    {
        qxDx8InstallBackEnd();
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        qxVisualContext::registerClass();
        qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
        context = meta ? dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr)) : nullptr;
        if (!context)
            return;
        qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 64, 64, 24, 0, 24, 8, -1.0f};
        context->createRenderDestination(desc);
        if (context->initializeDevice() != qxResult(0))
            return;
        image = qxCreateImage(nullptr);
        image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGB_565_16, kSide, kSide);
        for (int32_t i = 0; i < image->_imageSize; ++i) image->_pImage[i] = uint8_t(i * 37 + (i >> 8));
        id = context->createTexture(kSide, kSide, QX_GFX_TEXTURE_FORMAT_RGB_565_16, 0, 0);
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
        for (int y = 0; y < kSide; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                        k.image->_pImage + y * k.image->_bytesPerRow, kSide * 2);
        texture->UnlockRect(0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k.image->_imageSize);
}
BENCHMARK(StraightIntoTheDeviceTexture);

}  // namespace
