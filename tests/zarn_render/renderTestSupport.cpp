#include "renderTestSupport.h"

#include "EmptyRenderParts.h"

#include "core/nav/kuViewState.h"
#include "render/context/VisualContextX.h"

#include "qxCore.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxVisualContext.h"

namespace ku::ZARN::test {

RenderContextImpl* renderContext(int width, int height)
{
    // The static runs the setup on the first call only. A failed init is kept as well: later calls
    // answer null again without another try.
    static RenderContextImpl* rc = [&] {
        // The settings text and the view state are set before init() runs on the context.
        qxCoreSetSettingsText("");
        kuViewState::createSingleton();
        RenderContextImpl* c = RenderContextImpl::getSingleton();
        InitInfoX info;
        info.width = width;
        info.height = height;
        return c->init(info) == 0 ? c : nullptr;
    }();
    return rc;
}

void lookAtGlobe(double distance)
{
    kuViewState* vs = kuViewState::getSingleton();
    // A still view: no motion model moves it.
    vs->setActiveModel(nullptr);
    kuMat4d m;
    // The last row holds the translation, so moving the world by -distance along z puts the eye at
    // z = distance.
    m.at(3, 2) = -distance;
    for (int i = 0; i < 4; ++i)
        vs->getRecord(i).setViewMatrix(m.m);
}

// The result is empty when there is no context or the read fails; without a context, width and
// height are left as they were.
std::vector<Rgb> readFrame(int& width, int& height)
{
    std::vector<Rgb> out;
    RenderContextImpl* rc = renderContext();
    qxVisualContext* vc = rc ? rc->visualContext()->kit() : nullptr;
    if (!vc)
        return out;
    int x = 0, y = 0;
    rc->visualContext()->getViewport(x, y, width, height);
    qxImage* image = qxImage::instantiateFromPool(qxGetDefaultMemoryPool());
    if (vc->readPixels(vc->getCurrentRenderDestination(), image, 0, 0, width, height)) {
        // The byte order depends on the image, so red and blue are swapped for the DX order to
        // give Rgb the same meaning in both cases.
        const bool bgr = image->_order == QX_GFX_IMAGE_ORDER_DX;
        out.resize(size_t(width) * height);
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                // Kit images run bottom-up.
                const uint8_t* p = image->getPixelAddress(col, height - 1 - row);
                out[size_t(row) * width + col] = bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
            }
    }
    // Balances the instantiation from the pool, whether or not the read succeeded.
    image->unref();
    return out;
}

namespace {
bool fOpen() { return FakeDatabase::open; }
// Answers true while loadingFrames lasts, using one up per call, so a test can set how many cache
// updates count as loading.
bool fCache()
{
    if (FakeDatabase::loadingFrames > 0) {
        --FakeDatabase::loadingFrames;
        return true;
    }
    return false;
}
bool fFalse() { return false; }
int fZero() { return 0; }
void fNothing() {}
ku::landbook::AbstractFeature* fPick(const float*, const kuMat4d&, float*, int*) { return nullptr; }
// The entries are matched by position and several share a type, so a swapped pair would still
// compile.
const kuDatabaseParts kFake{fNothing, fNothing, fOpen,    fCache,   fFalse,   fZero,
                            fNothing, fNothing, fNothing, fNothing, fNothing, fPick};
} // namespace

void FakeDatabase::install(bool isOpen)
{
    open = isOpen;
    // Cleared so that a count left by an earlier test does not make this one start in a loading
    // state.
    loadingFrames = 0;
    installDatabaseParts(&kFake);
}

void FakeDatabase::uninstall() { installDatabaseParts(&kEmptyDatabase); }

} // namespace ku::ZARN::test
