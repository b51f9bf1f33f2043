/*
 * Takes labels through listing, de-cluttering, fading and drawing, frame by frame. beginFrame sets
 * matrices and limits, setOrigin shifts the model-view for the labels that follow, submit projects
 * a label and appends it to the unique, text or icon list, cull hides or moves overlapping texts,
 * and draw steps the fades and renders. The calls belong in that order: cull tests the boxes
 * submit left behind, and draw clears the visible flag that submit set. The lists carry over
 * between frames, which lets a label that is no longer submitted fade out before it leaves.
 */
#include "render/text/kuLabelManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "qxGfxEnums.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"
#include "render/text/kuGlyphManager.h"
#include "render/texture/kuTexture.h"

namespace ku::ZARN {

namespace {

kuLabelManager* sMain = nullptr;
bool sCapture = false;

// The next placement around the anchor, by the low 4 style bits.
constexpr uint32_t kNextPlacement[16] = {1, 9, 6, 1, 5, 1, 4, 1, 10, 8, 2, 1, 1, 1, 1, 1};

// The comparisons are inclusive, so boxes that merely touch count as overlapping: one ending at x
// = 0.2 meets one starting at 0.2.
bool boxesOverlap(const kuBoundingBoxf& a, const kuBoundingBoxf& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}

} // namespace

// Only the first call builds the manager; later calls return the same one and ignore their vc.
// After destroy() the next call builds a new one.
kuLabelManager* kuLabelManager::create(qxVisualContext* vc)
{
    if (!sMain)
        sMain = new kuLabelManager(vc, true);
    return sMain;
}

kuLabelManager* kuLabelManager::getInstance() { return sMain; }

void kuLabelManager::destroy()
{
    delete sMain;
    sMain = nullptr;
}

void kuLabelManager::setCaptureRunning(bool running)
{
    const bool changed = sCapture != running;
    sCapture = running;
    // A capture keeps its labels shown from tile to tile, sized for its own
    // image: they must not outlive it, nor may the screen's enter it. Every
    // label leaves, and the next frame or tile lists what it submits.
    if (changed && sMain)
        sMain->dropAll();
}

// Clearing the flag and the fade along with the link makes a label that is submitted again fade in
// from the start. The loop ends because leaveList unlinks the head's next label on every pass.
void kuLabelManager::dropAll()
{
    for (kuDLink* head : {&_text, &_icon, &_unique})
        while (!head->empty()) {
            kuLabel* label = head->next->ownerAs<kuLabel>();
            label->state &= ~uint32_t(kLabelVisible);
            label->fade = 0;
            leaveList(label);
        }
}
bool kuLabelManager::captureRunning() { return sCapture; }

kuLabelManager::kuLabelManager(qxVisualContext* vc, bool main) : _main(main), _vc(vc)
{
    _labelModelView.makeIdentity();
    _viewMatrix.makeIdentity();
    _fullTransform.makeIdentity();
    _labelProjection.makeIdentity();
}

kuLabelManager::~kuLabelManager()
{
    // Labels belong to their owners: they only leave the lists.
    for (kuDLink* head : {&_text, &_icon, &_unique})
        while (!head->empty()) head->next->unlink();
}

kuLabel* kuLabelManager::createLabel() { return new kuLabel(); }

void kuLabelManager::destroyLabel(kuLabel* label)
{
    if (!label)
        return;
    // Must precede the delete: the list would otherwise keep a link into freed memory, and its
    // count would stay one too high.
    leaveList(label);
    delete label;
}

// listId says which count to lower, and it is meaningful only while the label is linked; an
// unlinked label returns early so that no count drops twice.
void kuLabelManager::leaveList(kuLabel* label)
{
    if (!label->link.linked())
        return;
    switch (label->listId) {
    case 0: --_uniqueCount; break;
    case 1: --_textCount; break;
    default: --_iconCount; break;
    }
    label->link.unlink();
}

void kuLabelManager::append(kuLabel* label, int list)
{
    // Leaves the old list before listId is overwritten, since leaveList needs the old value to
    // lower the right count. A label is thus in one list at a time, and a resubmitted one moves to
    // the end.
    leaveList(label);
    label->listId = list;
    switch (list) {
    case 0: _unique.pushBack(&label->link); ++_uniqueCount; break;
    case 1: _text.pushBack(&label->link); ++_textCount; break;
    default: _icon.pushBack(&label->link); ++_iconCount; break;
    }
}

void kuLabelManager::beginFrame(const qxMatrix44f& viewMatrix, const qxMatrix44f& projection, const kuVec3d& viewOrigin,
                                float scale, float, bool applyLayerOffset)
{
    qxMatrix44f bias;
    bias.makeIdentity();
    // Scales the w that enters the projection. Under a perspective projection the point keeps its
    // place on screen but gets the depth of one nearer the eye: an offset of 0.01 gives w = 1.02,
    // the depth of a point at 1/1.02 of the distance.
    if (applyLayerOffset)
        bias.m[15] = 1 + 2 * GlyphOptions::sInstance.labelLayerOffset.get();
    _labelProjection.multiply(bias, projection);
    _viewMatrix = viewMatrix;
    _labelModelView = viewMatrix;
    // The lengths of the matrix's first two rows are the scales it applies to the x and y axes;
    // project() receives them for each label.
    _xAxisScale = std::sqrt(viewMatrix.m[0] * viewMatrix.m[0] + viewMatrix.m[1] * viewMatrix.m[1] +
                            viewMatrix.m[2] * viewMatrix.m[2]);
    _yAxisScale = std::sqrt(viewMatrix.m[4] * viewMatrix.m[4] + viewMatrix.m[5] * viewMatrix.m[5] +
                            viewMatrix.m[6] * viewMatrix.m[6]);
    _frameScale = scale;
    _minTextSize = _main ? 12 * RenderingOptions::sInstance.sitesScale.get() : 0;
    _viewOrigin = viewOrigin;
    _origin = viewOrigin;
    _originOffset = kuVec3f();
    _fullTransform.multiply(_labelModelView, _labelProjection);
    _cullBox.setEmpty();
    if (kuViewState* vs = kuViewState::getSingleton()) {
        _cullBox = vs->getRecord(0).visibleBox;
        // Widens the visible box on each side by a share of its size, clamped to x in -1..1 and y
        // in -0.5..0.5. With a bloat of 0.5, an x range of 0.2..0.4 becomes 0.1..0.5. A box
        // without extent is left as it is.
        double bloat = sLabelCullBoxBloat.get();
        double w = bloat * (_cullBox.max.x - _cullBox.min.x);
        if (w > 0) {
            _cullBox.min.x = std::max(-1.0, _cullBox.min.x - w);
            _cullBox.max.x = std::min(1.0, _cullBox.max.x + w);
        }
        double h = bloat * (_cullBox.max.y - _cullBox.min.y);
        if (h > 0) {
            _cullBox.min.y = std::max(-0.5, _cullBox.min.y - h);
            _cullBox.max.y = std::min(0.5, _cullBox.max.y + h);
        }
    }
    // This frame's count is unknown until the last submit, so the limit is judged by the previous
    // frame's. Being over it matters only while the camera moves, and it requests another frame so
    // that the labels are judged again.
    _previousTextLabels = _frameTextLabels;
    _overLimit = _previousTextLabels > sMaxLabels.get() && kuLabel::cameraMoving();
    _redrawNeeded = _overLimit;
    _frameTextLabels = 0;
}

// Applies to the labels submitted after it, until the next call or the next beginFrame. beginFrame
// has to come first, as both the view origin and the view matrix are taken from it.
void kuLabelManager::setOrigin(const kuVec3d& origin)
{
    _origin = origin;
    // Subtracts in double and narrows only the difference: two large, close coordinates would lose
    // their small distance if each became a float first.
    _originOffset = kuVec3f(float(origin.x - _viewOrigin.x), float(origin.y - _viewOrigin.y),
                            float(origin.z - _viewOrigin.z));
    qxMatrix44f t;
    t.makeIdentity();
    t.m[12] = _originOffset.x;
    t.m[13] = _originOffset.y;
    t.m[14] = _originOffset.z;
    // Row vectors: the translation comes first, then the view.
    _labelModelView.multiply(t, _viewMatrix);
    _fullTransform.multiply(_labelModelView, _labelProjection);
}

// Returns true when the label was listed for this frame. Most early exits leave a label from an
// earlier frame in its list without setting the visible flag again, so outside a capture it fades
// out instead of vanishing.
bool kuLabelManager::submit(kuLabel* label, float textScale, float iconScale, const ku::landbook::Icon* iconRef,
                            uint32_t textColour, uint32_t iconColour, uint32_t style)
{
    const bool unique = (label->state & kLabelUnique) != 0;
    if (unique && sHideUniqueLabels.get())
        return false;
    // A true result from update() puts the label off to a later frame, hence the redraw request.
    if (label->update(textScale * _frameScale, iconScale * _frameScale, style, textColour, iconRef, iconColour)) {
        _redrawNeeded = true;
        return false;
    }
    if (label->world) {
        const kuVec3d& p = label->worldPosition;
        if (!(_cullBox.min.x < p.x && p.x < _cullBox.max.x && _cullBox.min.y < p.y && p.y < _cullBox.max.y))
            return false;
    }
    label->build(_vc);
    if (!label->textArray && !label->iconArray)
        return false;
    if (unique && sPruneUniqueLabels.get()) {
        // Compares with whatever is already in the unique list, so the first of several equal
        // labels wins. Hash and length are checked first to spare most of the memcmp calls; two
        // labels without text count as equal.
        for (kuDLink* l = _unique.next; l != &_unique; l = l->next) {
            const kuLabel* other = l->ownerAs<kuLabel>();
            if (other == label)
                continue;
            bool same = (!other->text && !label->text) ||
                        (other->text && label->text && other->textHash == label->textHash &&
                         other->textLength == label->textLength &&
                         std::memcmp(other->text, label->text, size_t(label->textLength) * 2) == 0);
            if (same)
                return false;
        }
    }
    label->project(_xAxisScale, _yAxisScale, _labelModelView, _labelProjection, _fullTransform, _originOffset,
                   _minTextSize, _overLimit);
    // Counts labels that have text geometry even if project() did not show them; the next
    // beginFrame compares this number with the limit.
    if (label->textArray)
        ++_frameTextLabels;
    if (label->textShown || label->iconShown) {
        if (!sCapture) {
            const kuBoundingBoxf& b = label->iconShown ? label->iconBox : label->textBox;
            // The screen spans -1..1, with a margin of 0.05: a box starting at x = 1.02 is kept,
            // one starting at 1.06 is not. A label outside leaves its list at once, since its
            // fade-out could not be seen.
            bool reaches = b.max.x >= -1.05f && b.min.x <= 1.05f && b.max.y >= -1.05f && b.min.y <= 1.05f;
            if (!reaches) {
                leaveList(label);
                return false;
            }
        }
    } else if (!(unique && !_overLimit)) {
        return false;
    }
    label->state |= kLabelVisible;
    append(label, unique ? 0 : label->textShown ? 1 : 2);
    return true;
}

// Looks at visible labels of the text and unique lists, including those cull has not reached yet.
// Of two overlapping fixed texts the earlier one therefore gives way, and the later one, no longer
// meeting a visible rival, stays. Labels of the icon list are not considered.
bool kuLabelManager::overlaps(const kuLabel* label) const
{
    for (const kuDLink* head : {&_text, &_unique})
        for (kuDLink* l = head->next; l != head; l = l->next) {
            const kuLabel* o = l->ownerAs<kuLabel>();
            if (o == label || !(o->state & kLabelVisible))
                continue;
            if (o->textShown && boxesOverlap(label->textBox, o->textBox))
                return true;
            if (o->iconShown && boxesOverlap(label->textBox, o->iconBox))
                return true;
        }
    return false;
}

bool kuLabelManager::accept(kuLabel* label)
{
    if (label->string) {
        kuGlyphManager* m = label->string->manager;
        // The clamp comes before the cast because converting a float outside the int16_t range is
        // undefined.
        uint32_t status = m ? m->requestString(label->string, int16_t(std::clamp(label->priority, -32768.0f, 32767.0f)))
                            : kGlyphFailed;
        // Newly placed glyphs have new texture positions, so the label is flagged before
        // writeTexCoords() runs below.
        if (status == kGlyphJustPlaced)
            label->state |= kLabelWriteTexCoords;
        else if (status != kGlyphOk && status != kGlyphNotYet)
            return false;
        // The glyphs are still on their way; another frame is needed to pick them up.
        if (status == kGlyphNotYet)
            _redrawNeeded = true;
        label->writeTexCoords();
    }
    label->fade = std::max(label->fade, 0.1f);
    return true;
}

void kuLabelManager::cull()
{
    // Unique labels first: texts of the text list avoid them.
    for (kuDLink* l = _unique.next; l != &_unique;) {
        kuLabel* label = l->ownerAs<kuLabel>();
        // Steps on before the label can be unlinked, as leaveList would break the walk from its
        // link. The other loops over the lists do the same.
        l = l->next;
        if (!(label->state & kLabelVisible) || (!label->textShown && !label->iconShown)) {
            // Not submitted again: it fades out, then leaves.
            if (label->fade <= 0)
                leaveList(label);
            continue;
        }
        // A unique label has no other placement to try: its text is either free or hidden. One
        // that shows only an icon is accepted without a test.
        if (!label->textShown || !overlaps(label))
            accept(label);
        else
            label->state &= ~uint32_t(kLabelVisible);
    }
    const int maxLabels = sMaxLabels.get();
    for (kuDLink* l = _text.next; l != &_text;) {
        kuLabel* label = l->ownerAs<kuLabel>();
        l = l->next;
        if (!(label->state & kLabelVisible)) {
            if (label->fade <= 0)
                leaveList(label);
            continue;
        }
        // These skip the overlap test themselves, yet they stay visible and so still push other
        // texts away.
        if (!label->textShown || (label->style & kLabelNeverHidden) || sCapture) {
            accept(label);
            continue;
        }
        const uint32_t original = label->style;
        int tried = 0;
        bool hidden = false;
        while (overlaps(label)) {
            // The placement table forms a ring of eight: 1, 9, 8, 10, 2, 6, 4, 5 and back to 1.
            // Eight tries visit every side and corner once and return to the start, after which
            // the label is hidden. Above the label limit no placement is tried.
            if ((label->style & kLabelAutoPlace) && tried < 8 && _frameTextLabels <= maxLabels) {
                uint32_t next = kNextPlacement[label->style & 0xF];
                label->setPlacement((label->style & ~uint32_t(0x1F)) | next, _labelProjection);
                ++tried;
            } else {
                // Clearing the flag here, during the walk, also frees the space for labels tested
                // later in this pass.
                label->state &= ~uint32_t(kLabelVisible);
                hidden = true;
                break;
            }
        }
        if (hidden)
            continue;
        if (label->style == original)
            accept(label);
        else {
            // Moved: shown at the new place from the next frame on.
            label->state &= ~uint32_t(kLabelVisible);
            _redrawNeeded = true;
        }
    }
    // Icon labels are not de-cluttered; this only removes those that have faded out.
    for (kuDLink* l = _icon.next; l != &_icon;) {
        kuLabel* label = l->ownerAs<kuLabel>();
        l = l->next;
        if (!(label->state & kLabelVisible) && label->fade <= 0)
            leaveList(label);
    }
}

// Moves the fade one step and returns true while it is still changing. Fading out is five times as
// fast as fading in: with a dt of 0.02 the steps are 0.2 down and 0.04 up, so a full fade-out
// takes about five frames and a rise from 0.1 to 1 takes 23.
bool kuLabelManager::fadeStep(kuLabel* label)
{
    bool more = false;
    const float dt = float(ku::System::getGlobalDT());
    const bool visible = (label->state & kLabelVisible) != 0;
    if (label->style & kLabelNoFade) {
        label->fade = 1;
    } else if (sCapture) {
        label->fade = visible ? 1.0f : 0.0f;
    } else if (!visible && label->fade > 0) {
        label->fade -= 10 * dt;
        more = true;
    } else if (visible && label->fade < 1) {
        label->fade = std::clamp(label->fade + 2 * dt, 0.1f, 1.0f);
        more = true;
    }
    // Uses up the flag, so a label has to be submitted again each frame to stay. A capture keeps
    // it, which holds labels across tiles.
    if (!sCapture)
        label->state &= ~uint32_t(kLabelVisible);
    return more;
}

// Returns true when another frame is wanted: a fade is running, glyphs or updates are pending, or
// a drawText call reported a non-zero result.
bool kuLabelManager::draw()
{
    if (!_vc)
        return false;
    bool more = _redrawNeeded;
    qxVisualContext* vc = _vc;
    vc->pushMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    qxMatrix44f projection = _labelProjection;
    if (DebugOptions::sInstance.remoteViewState.get())
        if (kuViewState* vs = kuViewState::getSingleton()) {
            // Changes the drawing only; the label boxes were already computed with
            // _labelProjection.
            kuMat4f remote(vs->getRecord(0).wideProjection);
            std::memcpy(projection.m, remote.m, sizeof remote.m);
        }
    vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, projection);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    // The plain view matrix, without setOrigin's shift: labels submitted under different origins
    // are all drawn with this one matrix.
    vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, _viewMatrix);
    vc->setTextureEnabled(0, true);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
    qxMatrix44f identity;
    identity.makeIdentity();
    vc->setMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0, identity);

    auto stepList = [&](kuDLink& head, bool immediate) {
        for (kuDLink* l = head.next; l != &head;) {
            kuLabel* label = l->ownerAs<kuLabel>();
            l = l->next;
            // fadeStep stands on the left so that it runs for every label; with more first, the
            // short circuit would skip it. The drawText calls are ordered the same way.
            more = fadeStep(label) || more;
            if (immediate) {
                label->drawIcon(vc);
                more = label->drawText(vc) != 0 || more;
            } else {
                // Text labels are collected because their icons and texts are drawn in separate
                // passes. One that leaves the list just below stays in the vector, which is fine
                // as leaving does not delete it.
                _drawVector.push_back(label);
            }
            if (label->fade <= 0)
                leaveList(label);
        }
    };
    _drawVector.clear();
    // The order sets what covers what: icon labels, icons of text labels, unique labels complete,
    // and the texts last, so that no icon is painted over them.
    stepList(_icon, true);
    stepList(_text, false);
    for (kuLabel* label : _drawVector) label->drawIcon(vc);
    stepList(_unique, true);
    for (kuLabel* label : _drawVector) more = label->drawText(vc) != 0 || more;
    vc->setTextureEnabled(0, false);
    _origin = kuVec3d();

    if (DebugOptions::sInstance.textBboxesState.get()) {
        // The boxes are already in screen coordinates of -1..1, so both matrices become identity.
        vc->pushMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
        vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, identity);
        vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
        vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, identity);
        vc->setDepthTestEnabled(false);
        vc->setDepthWriteEnabled(false);
        vc->setLightingEnabled(false);
        vc->setFogEnabled(false);
        vc->setColorPacked(0xFF0000FF);
        if (qxVertexArray* box = kuCreateVertexArray(vc, 5, 0, 1)) {
            for (kuLabel* label : _drawVector) {
                if (label->fade <= 0 || label->textBox.isEmpty())
                    continue;
                const kuBoundingBoxf& b = label->textBox;
                // Five corners, the first repeated at the end, so that the strip of 4 lines closes
                // the rectangle.
                const float xs[5] = {b.min.x, b.max.x, b.max.x, b.min.x, b.min.x};
                const float ys[5] = {b.min.y, b.min.y, b.max.y, b.max.y, b.min.y};
                for (uint32_t i = 0; i < 5; ++i) box->setPosition(i, qxVec3f(xs[i], ys[i], 0.5f));
                vc->setVertexStream(box);
                vc->drawWithoutIndexArray(QX_GFX_DRAW_LINE_STRIP, 4, 0);
            }
            box->unref();
        }
        vc->setDepthTestEnabled(true);
        vc->setDepthWriteEnabled(true);
        vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
        vc->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    }
    vc->popMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
    vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    vc->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    _drawVector.clear();
    return more;
}

} // namespace ku::ZARN
