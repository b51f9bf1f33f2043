/*
 * Lays out a row of text items along the bottom of the view and draws them over a band. setItem
 * stores the items and gives each text item a label from the bar's own label manager. update
 * places these labels from left to right, culls them and collects the boxes of the shown ones into
 * _band. draw uses the top of _band for its quad and then draws the labels over it. update must
 * therefore run before draw, which does nothing while _band is empty.
 */
#include "render/text/kuStatusBar.h"

#include <cstring>
#include <stdexcept>

#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuRenderSide.h"
#include "qxGfxEnums.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"
#include "render/text/kuGlyphManager.h"
#include "render/texture/kuTexture.h"

namespace ku::ZARN {

namespace {
kuStatusBar* sInstance = nullptr;
}

kuStatusBar* kuStatusBar::create(qxVisualContext* vc)
{
    if (!sInstance)
        sInstance = new kuStatusBar(vc);
    return sInstance;
}
kuStatusBar* kuStatusBar::getInstance() { return sInstance; }
void kuStatusBar::destroy()
{
    delete sInstance;
    sInstance = nullptr;
}

kuStatusBar::kuStatusBar(qxVisualContext* vc) : _vc(vc), _labels(std::make_unique<kuLabelManager>(vc, false))
{
    // Vertices 1 and 3 are the lower corners and stay fixed; draw moves 0 and 2 to the height of
    // the text.
    _bandArray = kuCreateVertexArray(vc, 4, 0, 1);
    if (_bandArray) {
        _bandArray->setPosition(1, qxVec3f(-1, -1, 0));
        _bandArray->setPosition(3, qxVec3f(1, -1, 0));
    }
}

kuStatusBar::~kuStatusBar()
{
    // The items go before _labels, because deleteItem hands their labels back to it.
    for (kuStatusItem* item : _items) deleteItem(item);
    _items.clear();
    _labels.reset();
    if (_bandArray)
        _bandArray->unref();
}

void kuStatusBar::deleteItem(kuStatusItem* item)
{
    if (!item)
        return;
    if (item->label && _labels)
        _labels->destroyLabel(item->label);
    delete item;
}

void kuStatusBar::reset()
{
    // The old manager must still exist here to take the labels back; it is replaced afterwards.
    for (kuStatusItem* item : _items) deleteItem(item);
    _items.clear();
    _labels = std::make_unique<kuLabelManager>(_vc, false);
    _labels->setOrigin(kuVec3d());
}

void kuStatusBar::setItem(int index, const kuStatusItem& in)
{
    if (index < 0)
        return;
    // Growing leaves null in the slots between: index 4 on an empty bar makes slots 0 to 3 null.
    // update skips them and they take up no width.
    if (size_t(index) >= _items.size())
        _items.resize(size_t(index) + 1, nullptr);
    kuStatusItem*& item = _items[size_t(index)];
    if (!item) {
        item = new kuStatusItem();
        item->colour = 0xFFFFFFFF;
        item->width = in.width;
        item->text = in.text;
        item->colour = in.colour;
    } else if (item->text == in.text && item->colour == in.colour && item->width == in.width) {
        renderSide::requestRedraw(2);
        return;
    } else {
        item->text = in.text;
        item->colour = in.colour;
        item->width = in.width;
    }
    // Text items own a label and gaps do not. An item that turns into a gap gives its label back,
    // and a gap that turns into text gets a new one.
    if (item->width >= 0) {
        if (!item->label)
            item->label = _labels->createLabel();
        item->label->setText(nullptr);
        item->label->setText(item->text.c_str());
        item->label->state |= kLabelRebuildText;
    } else if (item->label) {
        _labels->destroyLabel(item->label);
        item->label = nullptr;
    }
    renderSide::requestRedraw(2);
}

// Returns null for a slot inside the range that was never set.
kuStatusItem* kuStatusBar::getItem(int index)
{
    if (index < 0 || size_t(index) >= _items.size())
        throw std::out_of_range("invalid vector<T> subscript");
    return _items[size_t(index)];
}

void kuStatusBar::setItemCount(int n)
{
    // A negative count empties the bar; a larger count than before adds null slots.
    n = std::max(0, n);
    for (size_t i = size_t(n); i < _items.size(); ++i) deleteItem(_items[i]);
    _items.resize(size_t(n), nullptr);
}

bool kuStatusBar::update()
{
    if (!_visible || !sDrawStatusBar.get())
        return false;
    kuGlyphManager* glyphs = kuGlyphManager::getInstance();
    kuViewState* vs = kuViewState::getSingleton();
    if (!glyphs || !vs)
        return false;
    const kuViewRecord& r = vs->getRecord(0);
    const double e = r.viewportWidth / 2, g = r.viewportHeight / 2;
    const float h = glyphs->glyphHeight();
    // L is pixels per label unit, so a glyph height of h comes out as 16 pixels. With a view 800
    // pixels wide and h = 32, L is 0.5, x starts at -400 / 0.5 = -800, and the matrix scales that
    // by 0.5 / 400 to -1, the left edge.
    const float L = 16 / h;
    qxMatrix44f mv;
    mv.makeIdentity();
    mv.m[0] = float(L / e);
    mv.m[5] = float(L / g);
    kuMat4f screen(r.windowMatrix);
    qxMatrix44f projection;
    std::memcpy(projection.m, screen.m, sizeof screen.m);
    _labels->beginFrame(mv, projection, kuVec3d(), 1, 1, false);
    _band.setEmpty();
    int weights = 0, fixed = 0;
    for (kuStatusItem* item : _items)
        if (item) {
            if (item->width < 0)
                weights += -item->width;
            else
                fixed += item->width;
        }
    // Gaps share by weight what the fixed items leave. In a view of 800 pixels, widths 100, -1,
    // 200 and -3 leave 500 for 4 weights, 125 each, so the gaps become 125 and 375 pixels wide.
    const int perWeight = weights >= 1 ? int((2 * e - fixed) / weights) : 0;
    float x = float(-e / L);
    const float y = float(-g / L);
    for (kuStatusItem* item : _items) {
        if (!item)
            continue;
        if (item->width < 0) {
            x += float(-item->width * perWeight) / L;
            continue;
        }
        if (item->label) {
            item->label->setScreenText(kuVec3f(x, y, 0), item->text.c_str());
            _labels->submit(item->label, 1.0f, 1.0f, nullptr, item->colour, 0xFFFFFFFF, 0x1C06);
        }
        x += float(item->width) / L;
    }
    _labels->cull();
    // Read after cull, and from shown texts alone, so a hidden text does not raise the band.
    for (kuStatusItem* item : _items)
        if (item && item->label && item->label->textShown) {
            _band.extend(item->label->textBox.min);
            _band.extend(item->label->textBox.max);
        }
    return true;
}

bool kuStatusBar::draw()
{
    if (!_visible || !sDrawStatusBar.get() || _band.isEmpty() || !_vc)
        return false;
    qxVisualContext* vc = _vc;
    vc->setColorPacked(0x80000000);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    qxMatrix44f identity;
    identity.makeIdentity();
    if (kuViewState* vs = kuViewState::getSingleton()) {
        kuMat4f screen(vs->getRecord(0).windowMatrix);
        qxMatrix44f p;
        std::memcpy(p.m, screen.m, sizeof screen.m);
        vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, p);
    }
    vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, identity);
    // With texturing off the band takes the plain packed colour.
    kuTexture::bindWhite(vc);
    const bool depthTest = vc->getDepthTestEnabled();
    const bool depthWrite = vc->getDepthWriteEnabled();
    const bool blending = vc->getBlendingEnabled();
    vc->setDepthTestEnabled(false);
    vc->setBlendingEnabled(true);
    vc->setDepthWriteEnabled(false);
    if (_bandArray) {
        _bandArray->setPosition(0, qxVec3f(-1, _band.max.y, 0));
        _bandArray->setPosition(2, qxVec3f(1, _band.max.y, 0));
        vc->setVertexStream(_bandArray);
        vc->drawWithoutIndexArray(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0);
    }
    vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    vc->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    // The matrices are already back, but depth and blend states are restored after this call, so
    // the labels start with depth test off and blending on.
    bool more = _labels->draw();
    vc->setDepthTestEnabled(depthTest);
    vc->setDepthWriteEnabled(depthWrite);
    vc->setBlendingEnabled(blending);
    return more;
}

} // namespace ku::ZARN
