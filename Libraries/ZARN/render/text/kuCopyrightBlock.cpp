/*
 * Shows up to four lines of attribution text and publishes the same texts as a string list. update
 * chooses the providers, works out the place and scale, fills the labels and submits them to the
 * label manager; draw then renders what was submitted, so update comes first in a frame. A line
 * belongs either to a provider, by its id, or to a fixed text from setLineText, and is free when
 * it has neither.
 */
#include "render/text/kuCopyrightBlock.h"

#include <algorithm>
#include <cstring>

#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "qxVisualContext.h"
#include "render/text/kuGlyphManager.h"
#include "render/text/kuStatusBar.h"

namespace ku::ZARN {

namespace {
kuCopyrightBlock* sInstance = nullptr;
QStringList sStrings;
} // namespace

// A null constant is set before any dynamic initializer runs, so a hook installed by another
// file's static object is not overwritten here.
void (*kuCopyrightBlock::sAdoptOpenDatabase)(kuCopyrightBlock*) = nullptr;

// The context counts only in the call that makes the block; later calls return the existing one
// and ignore the argument.
kuCopyrightBlock* kuCopyrightBlock::create(qxVisualContext* vc)
{
    if (!sInstance) {
        sInstance = new kuCopyrightBlock(vc);
        if (sAdoptOpenDatabase)
            sAdoptOpenDatabase(sInstance);
    }
    return sInstance;
}
kuCopyrightBlock* kuCopyrightBlock::getInstance() { return sInstance; }
void kuCopyrightBlock::destroy()
{
    delete sInstance;
    sInstance = nullptr;
}

kuCopyrightBlock::kuCopyrightBlock(qxVisualContext* vc) : _vc(vc), _labels(std::make_unique<kuLabelManager>(vc, false)) {}

// The labels go back to their manager here, while it still exists; the members are destroyed after
// this body.
kuCopyrightBlock::~kuCopyrightBlock()
{
    for (Line& l : _lines) clearLine(l);
}

void kuCopyrightBlock::clearLine(Line& l)
{
    l.providerId = -1;
    l.text.clear();
    if (l.label && _labels)
        _labels->destroyLabel(l.label);
    l.label = nullptr;
}

void kuCopyrightBlock::reset()
{
    // The labels belong to the old manager, so they must be released before it is replaced.
    for (Line& l : _lines) clearLine(l);
    _labels = std::make_unique<kuLabelManager>(_vc, false);
    _labels->setOrigin(kuVec3d());
}

void kuCopyrightBlock::setLineText(int index, const char16_t* text)
{
    if (index < 0 || index > 3)
        return;
    Line& l = _lines[index];
    l.text = text ? std::u16string(text) : std::u16string();
    l.providerId = -1;
    // The label points into shown, so it has to be given the pointer again once shown has changed.
    if (l.label) {
        l.shown = l.text;
        l.label->setText(nullptr);
        l.label->setText(l.shown.c_str());
    }
}

QStringList kuCopyrightBlock::getCopyrightStrings() { return sStrings; }

void kuCopyrightBlock::pickProviders()
{
    if (DebugOptions::sInstance.frameStatsState.get() || !_stats)
        return;
    std::vector<kuCopyrightProviders::Visible> seen = _stats->getVisibleProviders();
    // With nothing seen the lines keep their providers, so the last attributions stay up.
    if (seen.empty())
        return;
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [](const auto& v) { return v.providerId == 0 || v.copyright.empty(); }),
               seen.end());
    // Lower priority values come first, and among equals the provider seen more often. Priority 1
    // seen 3 times, 0 seen once and 1 seen 9 times come out as 0, 1 (9), 1 (3).
    std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.seenCount > b.seenCount;
    });
    if (seen.size() > 4)
        seen.resize(4);
    std::vector<bool> used(seen.size(), false);
    // A provider still among the chosen keeps its line, so texts don't jump between lines; the
    // others free theirs. Lines with a fixed text have id -1 and are left alone, which can leave
    // fewer than four for providers.
    for (Line& l : _lines) {
        bool kept = false;
        for (size_t i = 0; i < seen.size(); ++i)
            if (l.providerId != -1 && seen[i].providerId == l.providerId) {
                used[i] = true;
                kept = true;
            }
        if (!kept && l.providerId != -1)
            clearLine(l);
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        if (used[i])
            continue;
        for (Line& l : _lines)
            if (l.providerId == -1 && l.text.empty()) {
                l.providerId = seen[i].providerId;
                l.text.clear();
                break;
            }
    }
    _stats->markDisplayed();
    _stats->update();
}

bool kuCopyrightBlock::update()
{
    pickProviders();
    kuGlyphManager* glyphs = kuGlyphManager::getInstance();
    kuViewState* vs = kuViewState::getSingleton();
    if (!glyphs || !vs)
        return false;
    const kuViewRecord& r = vs->getRecord(0);
    const double e = r.viewportWidth / 2, g = r.viewportHeight / 2;
    const RenderingOptions& o = RenderingOptions::sInstance;
    const float S = std::max(o.copyrightScale.get(), 0.5f) * o.printCopyrightScale.get();
    const float h = glyphs->glyphHeight();
    // T turns label units into pixels so that a glyph is 16 * S pixels high, and A is the line
    // pitch of 15 * S pixels in label units. With S = 1 and a glyph height of 32, T is 0.5 and A
    // is 30. Positions are divided by T because the matrix below multiplies by it again.
    const float T = 16 * S / h;
    const float A = 15 * S / T;
    const float x = float(o.copyrightPosX.get() * e / T);
    float offset = 0;
    switch (o.copyrightJustifyY.get()) {
    case 0: offset = h / 2; break;
    case 1: offset = -2 * A; break;
    case 2: offset = -4 * A; break;
    default: break;
    }
    float y = float(o.copyrightPosY.get() * g / T) + offset;
    if (kuStatusBar* bar = kuStatusBar::getInstance(); bar && bar->isVisible())
        y += 4 / T + A;
    uint32_t placement = 0x10;
    switch (o.copyrightJustifyX.get()) {
    case 0: placement = 2; break;
    case 2: placement = 1; break;
    default: placement = 0x10; break;
    }
    const uint32_t style = placement | 0x1C00;
    qxMatrix44f mv;
    mv.makeIdentity();
    mv.m[0] = float(T / e);
    mv.m[5] = float(T / g);
    kuMat4f screen(r.windowMatrix);
    qxMatrix44f projection;
    std::memcpy(projection.m, screen.m, sizeof screen.m);
    _labels->beginFrame(mv, projection, kuVec3d(), 1, 1, false);
    // A list shared with the host stays the host's; this one starts afresh.
    sStrings = QStringList();
    for (int i = 0; i < 4; ++i) {
        Line& l = _lines[i];
        if (l.providerId == -1 && l.text.empty())
            continue;
        if (!l.label)
            l.label = _labels->createLabel();
        std::u16string text = l.providerId != -1 && _stats ? _stats->copyrightText(l.providerId) : l.text;
        // The label is given a pointer into shown and not into the local text, which is gone after
        // this pass.
        if (text != l.shown) {
            l.shown = text;
            l.label->setText(nullptr);
        }
        sStrings.append(QString::fromUtf16(l.shown.data(), qsizetype(l.shown.size())));
        // Texts are centred vertically on their line.
        l.label->setScreenText(kuVec3f(x, y + float(3 - i) * A, 0), l.shown.c_str());
        _labels->submit(l.label, 1.0f, 1.0f, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, style);
    }
    _labels->cull();
    return true;
}

bool kuCopyrightBlock::draw()
{
    if (!_vc)
        return false;
    // Depth testing and writing are off for the texts alone; the caller's settings are put back
    // afterwards.
    const bool depthTest = _vc->getDepthTestEnabled();
    const bool depthWrite = _vc->getDepthWriteEnabled();
    _vc->setDepthTestEnabled(false);
    _vc->setDepthWriteEnabled(false);
    bool more = _labels->draw();
    _vc->setDepthTestEnabled(depthTest);
    _vc->setDepthWriteEnabled(depthWrite);
    return more;
}

} // namespace ku::ZARN
