// The text layer's operations as the frame loop and the render context call
// them: glyph and label managers, the copyright block and the status bar,
// made in the render context's order and installed when the engine loads.
#include <cstring>

#include "core/kuOptions.h"
#include "render/context/kuCamera.h"
#include "render/context/kuRenderParts.h"
#include "render/text/kuCopyrightBlock.h"
#include "render/text/kuGlyphManager.h"
#include "render/text/kuLabelManager.h"
#include "render/text/kuStatusBar.h"
#include "render/texture/kuTexture.h"

namespace ku::ZARN {

namespace {

// Kept for drawGlyphPageMap; null before create and after destroy.
qxVisualContext* sVc = nullptr;

// Narrows to float first, as the kit's matrix holds floats; the raw copy relies on both types
// storing their elements in the same order.
qxMatrix44f toKit(const kuMat4d& m)
{
    kuMat4f f(m);
    qxMatrix44f q;
    std::memcpy(q.m, f.m, sizeof f.m);
    return q;
}

void create(qxVisualContext* vc)
{
    sVc = vc;
    kuGlyphManager::create(vc, 1024, 1024, 0, 1, 0);
    kuLabelManager::create(vc);
    kuCopyrightBlock::create(vc);
    kuStatusBar::create(vc);
    kuIconTextureManager::createSingleton(vc);
}

void destroy()
{
    kuGlyphManager::destroy();
    kuLabelManager::destroy();
    kuCopyrightBlock::destroy();
    kuStatusBar::destroy();
    // Runs last: a texture whose last reference fell during the calls above is still waiting for
    // its timer tick, and this call deletes it at once instead.
    kuIconTextureManager::destroySingleton();
    sVc = nullptr;
}

void glyphsBeginFrame()
{
    if (kuGlyphManager* m = kuGlyphManager::getInstance())
        m->beginFrame();
}

void labelsBeginFrame(const kuMat4d& view, const kuMat4d& projection, const kuVec3d& origin, double scale,
                      double altitudeChange, int flags)
{
    // The moving flag is static in kuLabel, so it holds for the labels of every manager, the
    // status bar's too. It is set before beginFrame so that the frame's label work sees the
    // current state.
    kuLabel::setCameraMoving(CameraImpl::instance().isMoving());
    // The matrices and both scales drop to float while the origin stays double. Any nonzero flags
    // value turns the layer offset on.
    if (kuLabelManager* m = kuLabelManager::getInstance())
        m->beginFrame(toKit(view), toKit(projection), origin, float(scale), float(altitudeChange), flags != 0);
}

void labelsCull()
{
    if (kuLabelManager* m = kuLabelManager::getInstance())
        m->cull();
}

bool labelsDraw()
{
    kuLabelManager* m = kuLabelManager::getInstance();
    return m && m->draw();
}

void labelsSetCapture(bool on)
{
    // This flag is process-wide and needs no instance, so it is set even when there is no glyph
    // manager. The same call with false must follow a capture, or both settings stay on.
    kuLabelManager::setCaptureRunning(on);
    if (kuGlyphManager* m = kuGlyphManager::getInstance())
        m->setPlaceAllPending(on);
}
void labelsSetFixedFrameRate(bool on) { kuLabel::setFixedFrameRate(on); }

void drawGlyphPageMap()
{
    if (kuGlyphManager* m = kuGlyphManager::getInstance())
        m->drawPageMap(sVc);
}

bool setFont(int palette, const char16_t* face, int size, int attributes, int weight)
{
    kuGlyphManager* m = kuGlyphManager::getInstance();
    return m && m->setFont(palette, face, size, attributes, weight);
}

bool getFont(int palette, std::u16string& face, int& size, int& attributes, int& weight)
{
    // Without a glyph manager the result is false and the output arguments keep the caller's
    // values.
    kuGlyphManager* m = kuGlyphManager::getInstance();
    return m && m->getFont(palette, face, size, attributes, weight);
}

void copyrightReset()
{
    if (kuCopyrightBlock* b = kuCopyrightBlock::getInstance())
        b->reset();
}
void copyrightUpdate()
{
    if (kuCopyrightBlock* b = kuCopyrightBlock::getInstance())
        b->update();
}
bool copyrightDraw()
{
    kuCopyrightBlock* b = kuCopyrightBlock::getInstance();
    return b && b->draw();
}
void copyrightSetLineText(int line, const char16_t* text)
{
    if (kuCopyrightBlock* b = kuCopyrightBlock::getInstance())
        b->setLineText(line, text);
}
QStringList copyrightStrings() { return kuCopyrightBlock::getCopyrightStrings(); }

void statusReset()
{
    if (kuStatusBar* s = kuStatusBar::getInstance())
        s->reset();
}
void statusUpdate()
{
    if (kuStatusBar* s = kuStatusBar::getInstance())
        s->update();
}
bool statusDraw()
{
    kuStatusBar* s = kuStatusBar::getInstance();
    // False can mean that there is no bar, that nothing was drawn, or that the labels' draw
    // returned false.
    return s && s->draw();
}
bool statusIsVisible()
{
    kuStatusBar* s = kuStatusBar::getInstance();
    return s && s->isVisible();
}
void statusSetVisible(bool visible)
{
    if (kuStatusBar* s = kuStatusBar::getInstance())
        s->setVisible(visible);
}
// Returns 0 on success and 1 when there is no bar or the index is negative. The temporary's label
// stays null, and setItem does not read it: the bar keeps its own label for the slot.
int statusSetItem(int index, const StatusItem& item)
{
    kuStatusBar* s = kuStatusBar::getInstance();
    if (!s || index < 0)
        return 1;
    s->setItem(index, {item.text, item.width, item.color});
    return 0;
}
const StatusItem* statusGetItem(int index)
{
    // The host's record form of the item, kept per index.
    static thread_local std::vector<StatusItem> records;
    kuStatusBar* s = kuStatusBar::getInstance();
    if (!s)
        return nullptr;
    // Throws before records is touched, so an index past the end cannot make records grow.
    kuStatusItem* item = s->getItem(index);  // out_of_range past the end
    if (!item)
        return nullptr;
    // The result points into this vector. A later call on the same thread with a higher index may
    // move the records, and one with the same index overwrites its record, so a caller that holds
    // the record for 0 must copy it before asking for 5.
    if (records.size() <= size_t(index))
        records.resize(size_t(index) + 1);
    records[size_t(index)] = {item->text, item->width, item->colour};
    return &records[size_t(index)];
}
int statusItemCount()
{
    kuStatusBar* s = kuStatusBar::getInstance();
    // Counts the null slots as well as the items that were set.
    return s ? s->getItemCount() : 0;
}
void statusSetItemCount(int n)
{
    if (kuStatusBar* s = kuStatusBar::getInstance())
        s->setItemCount(n);
}

// The entries are matched by position and must follow the member order of kuTextParts. Several
// share a signature, such as statusReset and statusUpdate, so swapping those would still compile.
const kuTextParts kParts{create,          destroy,          glyphsBeginFrame, labelsBeginFrame, labelsCull,
                         labelsDraw,      labelsSetCapture, labelsSetFixedFrameRate, drawGlyphPageMap, setFont,
                         getFont,         copyrightReset,   copyrightUpdate,  copyrightDraw,    copyrightSetLineText,
                         copyrightStrings, statusReset,     statusUpdate,     statusDraw,       statusIsVisible,
                         statusSetVisible, statusSetItem,   statusGetItem,    statusItemCount,  statusSetItemCount};

struct Install {
    // Runs during static initialisation. The address of kParts is handed over, which its static
    // storage keeps valid.
    Install() { installTextParts(&kParts); }
} sInstall;

} // namespace

} // namespace ku::ZARN
