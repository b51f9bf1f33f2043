/*
 * Brings up the kit's device for a window or an off-screen surface and gives drawing code access
 * to it. init creates the kit, describes the surface and initialises the device; only then can it
 * check the depth bits and build the atmosphere, whose arrays are configured with the kit. With a
 * window it ends by timing presents, which sets the frame period and may turn on pacing by sleep.
 * The free functions find the same kit through the render context singleton and set up untextured
 * drawing.
 */
#include "render/context/VisualContextX.h"

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/kuAtmosphere.h"
#include "render/context/kuRenderHelpers.h"

#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxRegistry.h"
#include "qxVisualContext.h"

#include <cmath>

namespace ku::ZARN {

namespace {
int gWhiteTexture = -1;
}

VisualContextX::~VisualContextX()
{
    // The atmosphere goes first because its vertex arrays were configured with the kit; left to
    // the base destructor, it would be destroyed after the kit's reference is dropped.
    _atmosphere.reset();
    if (_kit) {
        _kit->unref();
        _kit = nullptr;
    }
}

int VisualContextX::init(const InitInfoX& info)
{
    if (!_kit)
        _kit = qxVisualContext::instantiateFromPool(nullptr);
    if (!_kit)
        return kNoDevice;
    int w = 0, h = 0, x = 0, y = 0;
    getViewport(x, y, w, h);
    qxGfxRenderDestinationDesc desc{1, w, h, -1, 8, -1, -1, -1.0f};
    if (!info.window) {
        // Off screen the surface is the size asked for; a window gives its own.
        desc.width = info.width > 0 ? info.width : 1;
        desc.height = info.height > 0 ? info.height : 1;
    }
    _renderDestination = _kit->createRenderDestination(desc);
    _kit->setWindow(reinterpret_cast<void*>(info.window));
    _kit->setDeviceContext(nullptr);
    qxGfxVideoMode mode{};
    _kit->setVideoMode(mode);
    if (_kit->initializeDevice() != qxResult(0))
        return kNoDevice;
    if (_kit->getRenderDestinationDepthBits(_kit->getCurrentRenderDestination()) == 0)
        return kNoDepthBuffer;
    _kit->setMatrixStackCapacity(QX_GFX_MATRIX_STACK_PROJECTION, 16);
    _kit->setMatrixStackCapacity(QX_GFX_MATRIX_STACK_MODELVIEW, 16);
    _kit->setTextureMatrixEnabled(0, true);
    _kit->setClearColorPacked(0);
    if (!_atmosphere) {
        _atmosphere = std::make_unique<kuAtmosphere>();
        _atmosphere->init(_kit);
    }
    if (info.window)
        measureRefreshRate();
    // An off-screen surface has no display to wait for: frames keep the
    // nominal period and are never paced.
    return kReady;
}

double VisualContextX::framePeriodForRate(double rate, bool* paceBySleeping)
{
    if (paceBySleeping)
        *paceBySleeping = rate > 120;
    // Written as a negation so that NaN also falls back to 1/60. Examples: 144 gives 1/60 with
    // pacing, 110 gives 1/100, and 73.5 lies 1.5 from both 72 and 75, where the strict comparison
    // keeps 72.
    if (!(rate >= 60 && rate <= 120))
        return 1.0 / 60.0;
    static const double kRates[] = {60, 70, 72, 75, 80, 85, 90, 100};
    double best = kRates[0];
    for (double r : kRates)
        if (std::fabs(r - rate) < std::fabs(best - rate))
            best = r;
    return 1.0 / best;
}

void VisualContextX::measureRefreshRate()
{
    // One present is finished before the clock starts, so earlier queued work is not counted.
    // Fifteen presents in 0.25 s give 60 Hz; a zero interval counts as 1e9 Hz and so selects
    // pacing.
    _kit->endSceneAndPresent();
    _kit->finish();
    const double start = ku::System::read_clockd();
    for (int i = 0; i < 15; ++i) {
        _kit->endSceneAndPresent();
        _kit->finish();
    }
    const double elapsed = ku::System::read_clockd() - start;
    const double rate = elapsed > 0 ? 15.0 / elapsed : 1e9;
    bool pace = false;
    setFramePeriod(framePeriodForRate(rate, &pace));
    if (pace) {
        bool stored = false;
        qxRegistry* reg = qxGetCoreRegistry();
        // A stored Render/forceSleep setting wins; the measurement supplies a value only when the
        // lookup fails.
        if (!reg || !reg->getBool(4, "Render/forceSleep", &stored, false, false)) {
            sForceSleep.setValue(1);
            sSleepOffset.setValue(0);
        }
    }
}

qxVisualContext* getQxVisualContext()
{
    RenderContextImpl* rc = RenderContextImpl::peekSingleton();
    VisualContextX* v = rc ? rc->visualContext() : nullptr;
    return v ? v->kit() : nullptr;
}

void bindWhiteTexture()
{
    qxVisualContext* vc = getQxVisualContext();
    if (!vc)
        return;
    if (!RenderingOptions::sInstance.noTexturingWorkaround.get()) {
        vc->setTextureEnabled(0, false);
        return;
    }
    // The one-texel texture is made on first use and its id kept for later calls. A failed
    // creation leaves the id at -1, so the next call tries again.
    if (gWhiteTexture < 0) {
        qxImage* image = qxImage::instantiateFromPool(qxGetDefaultMemoryPool());
        if (!image)
            return;
        const uint32_t white = 0xFFFFFFFFu;
        image->setup(&white, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, QX_GFX_IMAGE_ORDER_DEFAULT, 1, 1);
        const int id = vc->createTexture(1, 1, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 0, 0);
        if (id >= 0) {
            vc->loadTextureImageNoFlags(id, image);
            vc->setTextureWrap(id, QX_GFX_TEXTURE_WRAP_REPEAT, QX_GFX_TEXTURE_WRAP_REPEAT);
            gWhiteTexture = id;
        }
        image->unref();
        if (gWhiteTexture < 0)
            return;
    }
    vc->setTextureEnabled(0, true);
    vc->bindTexture(gWhiteTexture, 0);
}

void setLineWidth(float) {}
void ignoreFloatState(float) {}

} // namespace ku::ZARN
