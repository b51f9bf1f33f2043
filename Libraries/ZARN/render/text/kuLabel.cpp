/*
 * Keeps a label's text and icon as two small vertex arrays and takes them from wanted state to
 * pixels. The setters and update record what is wanted and raise rebuild bits in state; build
 * turns those bits into quads, and project finds screen size, boxes and visibility. writeTexCoords
 * then fills in where the glyphs lie in their pages, and drawText and drawIcon draw. The steps
 * depend on that order: project uses the arrays of build and may rebuild path text itself, so
 * texture coordinates have to follow it. Static switches for camera, frame rate and icon source
 * are shared by the labels.
 */
#include "render/text/kuLabel.h"

#include <algorithm>
#include <cmath>

#include "core/kuOptions.h"
#include "core/kuStatus.h"
#include "core/nav/kuViewState.h"
#include "qxGfxEnums.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"
#include "render/text/kuGlyphManager.h"
#include "render/texture/kuTexture.h"

namespace ku::ZARN {

namespace {

// While set, update asks for a text rebuild for path labels that already have geometry, whether or
// not their scale has changed.
bool sFixedFrameRate = false;
bool sCameraMoving = false;

// Icons through the icon texture manager; labels hold a reference.
class ManagerIcons : public kuLabelIconSource {
public:
    // The reference taken here is given back by release. Without a manager or texture the result
    // is null, which update treats as an icon that can't be shown.
    void* acquire(const ku::landbook::Icon& icon) override
    {
        kuIconTextureManager* m = kuIconTextureManager::getSingleton();
        kuTexture* t = m ? m->getTexture(icon, false) : nullptr;
        if (t)
            t->ref();
        return t;
    }
    void release(void* t) override { static_cast<kuTexture*>(t)->unref(); }
    bool pending(void* t) override { return static_cast<kuTexture*>(t)->status() == kuTexture::kPending; }
    bool bind(void* t, int unit) override { return static_cast<kuTexture*>(t)->bind(unit); }
    void subImageRect(void* t, const ku::landbook::Icon& icon, float out[4]) override
    {
        static_cast<kuTexture*>(t)->getSubImageRect(icon, out[0], out[1], out[2], out[3]);
    }
};
ManagerIcons sManagerIcons;
kuLabelIconSource* sIconSource = &sManagerIcons;

// Falls back to 600 by 600 when there is no view state, so size tests still have a viewport to
// work with.
void viewportSize(float& w, float& h)
{
    w = 600;
    h = 600;
    if (kuViewState* vs = kuViewState::getSingleton()) {
        w = float(vs->getRecord(0).viewportWidth);
        h = float(vs->getRecord(0).viewportHeight);
    }
}

// Takes the pointer by reference and nulls it, so a second call does nothing and later null tests
// see that the array is gone.
void unrefArray(qxVertexArray*& a)
{
    if (a)
        a->unref();
    a = nullptr;
}

// Scale goes on the diagonal and translation into elements 12 to 14, the layout kuTransformPoint
// reads. A point is therefore scaled first and then moved by the unscaled t.
qxMatrix44f scaleTranslate(float sx, float sy, float sz, const kuVec3f& t)
{
    qxMatrix44f m;
    m.makeIdentity();
    m.m[0] = sx;
    m.m[5] = sy;
    m.m[10] = sz;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

kuVec3f vertexPosition(qxVertexArray* a, uint32_t i)
{
    qxVec3f p;
    a->getPosition(i, &p);
    return kuVec3f(p.x, p.y, p.z);
}

} // namespace

// Ignores the projective elements 3, 7, 11 and 15, so it suits modelview matrices; use
// kuTransformProjective where a division by w is needed.
kuVec3f kuTransformPoint(const qxMatrix44f& m, const kuVec3f& p)
{
    return kuVec3f(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                   p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                   p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]);
}

// A w of 0 leaves the point undivided instead of producing infinities, and a w of 1 skips a
// pointless division.
kuVec3f kuTransformProjective(const qxMatrix44f& m, const kuVec3f& p)
{
    kuVec3f q = kuTransformPoint(m, p);
    float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    if (w != 0 && w != 1) {
        q.x /= w;
        q.y /= w;
        q.z /= w;
    }
    return q;
}

void kuLabel::setFixedFrameRate(bool on) { sFixedFrameRate = on; }
void kuLabel::setCameraMoving(bool moving) { sCameraMoving = moving; }
bool kuLabel::cameraMoving() { return sCameraMoving; }
// Null restores the built-in source. Labels release textures through whichever source is current
// at that moment, so switch it while no label holds an icon from the old one.
void kuLabel::setIconSource(kuLabelIconSource* source) { sIconSource = source ? source : &sManagerIcons; }

kuLabel::kuLabel() : link(this) {}

// A glyph string goes back through its manager when it has one, and is deleted directly otherwise.
// The same pattern appears wherever a label drops its string.
kuLabel::~kuLabel()
{
    link.unlink();
    releaseText();
    if (string) {
        if (kuGlyphManager* m = string->manager)
            m->freeString(string);
        else
            delete string;
    }
    string = nullptr;
    releaseIcon();
    unrefArray(pathArray);
}

// Multiplies by 5 and adds the next unit, wrapping modulo 2^32. For "ab" that gives 97 * 5 + 98 =
// 583.
uint32_t kuLabel::hashText(const char16_t* t, int length)
{
    uint32_t h = 0;
    for (int i = 0; i < length; ++i) h = h * 5 + t[i];
    return h;
}

void kuLabel::releaseText() { unrefArray(textArray); }

// Leaves the array, texture and icon reference all null, so update sees any later icon as new and
// acquires it again.
void kuLabel::releaseIcon()
{
    unrefArray(iconArray);
    if (iconTexture && sIconSource)
        sIconSource->release(iconTexture);
    iconTexture = nullptr;
    iconRef = nullptr;
}

// Stores the pointer, not a copy, so the buffer must stay alive until another text is set, because
// buildText reads it later. Returns 1 if the text changed and 0 if not.
int kuLabel::setText(const char16_t* t)
{
    int length = 0;
    if (t)
        while (t[length]) ++length;
    uint32_t hash = t ? hashText(t, length) : 0;
    if (!t && !text)
        return 0;
    // Length and hash catch a buffer rewritten in place at the same address. Equal characters at a
    // different address count as a change, which also moves the label to the new buffer.
    if (t == text && length == textLength && hash == textHash)
        return 0;
    text = t;
    textLength = length;
    textHash = hash;
    textShown = false;
    state |= kLabelRebuildText;
    // The old glyph string describes the old characters. Nulling it makes buildText lay out a new
    // one; the vertex array stays and may be reused.
    if (string) {
        if (kuGlyphManager* m = string->manager)
            m->freeString(string);
        else
            delete string;
    }
    string = nullptr;
    return 1;
}

// The origin is subtracted in double precision before narrowing to float, since a float can't hold
// a large coordinate and its small offset together. The anchor is thus relative to origin and must
// be set again if the origin moves.
void kuLabel::setWorldText(const kuVec3d& position, const char16_t* t, const kuVec3d& origin)
{
    world = true;
    worldPosition = position;
    kuVec3d c = position;
    c.sphericalToCartesian();
    anchor = kuVec3f(float(c.x - origin.x), float(c.y - origin.y), float(c.z - origin.z));
    unrefArray(pathArray);
    setText(t);
}

void kuLabel::setScreenText(const kuVec3f& position, const char16_t* t)
{
    world = false;
    worldPosition = kuVec3d();
    anchor = position;
    unrefArray(pathArray);
    setText(t);
}

void kuLabel::setPathText(qxVertexArray* path, const char16_t* t)
{
    world = false;
    worldPosition = kuVec3d();
    anchor = kuVec3f();
    // The new path is referenced before the old one is dropped. Comparison is by pointer, so a
    // path whose vertices change in place doesn't trigger a rebuild here.
    if (path != pathArray) {
        if (path)
            path->ref();
        unrefArray(pathArray);
        pathArray = path;
        // A new path needs new text geometry even for the same text.
        state |= kLabelRebuildText;
    }
    setText(t);
}

// Resets visibility from the current inputs, which project later narrows, so it has to run before
// each projection. Returns true only when a moving camera forced path text to be rebuilt at a new
// scale.
bool kuLabel::update(float scale, float iScale, uint32_t flags, uint32_t tColour, const ku::landbook::Icon* icon,
                     uint32_t iColour)
{
    style = flags;
    iconScale = iScale;
    textColour = tColour;
    iconColour = iColour;
    textShown = iconShown = true;
    // The new texture is acquired before the old one is released, so a texture shared by both
    // icons doesn't lose its last reference in between.
    if (icon != iconRef.get()) {
        void* old = iconTexture;
        iconTexture = nullptr;
        iconRef = const_cast<ku::landbook::Icon*>(icon);
        if (icon) {
            if (sIconSource)
                iconTexture = sIconSource->acquire(*icon);
        }
        if (old && sIconSource)
            sIconSource->release(old);
        state |= kLabelRebuildIcon;
    }
    // While the texture is pending the icon array is dropped. Once it has loaded, the missing
    // array raises the rebuild bit below, and buildIcon then reads the texture rectangle.
    if (!iconRef || iconScale == 0 || (iconColour >> 24) == 0 || !iconTexture ||
        (sIconSource && sIconSource->pending(iconTexture))) {
        unrefArray(iconArray);
        iconShown = false;
        state &= ~uint32_t(kLabelRebuildIcon);
    } else if (!iconArray) {
        state |= kLabelRebuildIcon;
    }
    const bool path = !world && pathArray;
    if (path)
        scale *= RenderingOptions::sInstance.streetLabelsScale.get();
    textScale = scale;
    bool rescaling = false;
    const bool isPathLabel = (style & kLabelOnPath) != 0;
    // Text that can't be shown gives up its array and its rebuild bit. When it becomes showable
    // again, the missing array is what requests the rebuild.
    if (scale == 0 || (textColour >> 24) == 0 || (style & kLabelNoText) || textLength == 0 ||
        (isPathLabel && !pathArray)) {
        releaseText();
        textShown = false;
        state &= ~uint32_t(kLabelRebuildText);
    } else if (!textArray) {
        state |= kLabelRebuildText;
    } else if (isPathLabel) {
        if (sFixedFrameRate)
            state |= kLabelRebuildText;
        // Path text has its scale baked into the vertices, so a drift of over 5% calls for new
        // geometry: built at 1.0, a scale of 1.04 is kept and 1.06 rebuilds. The huge builtScale
        // keeps this test true on later updates until a successful build records the real scale.
        if (sCameraMoving && std::fabs(textScale - builtScale) > 0.05f * builtScale) {
            builtScale = 100000.0f;
            state |= kLabelRebuildText;
            rescaling = true;
        }
    }
    // An icon unit shows text and icon together or not at all, so one missing half removes the
    // other and cancels both rebuilds.
    if ((style & kLabelIconUnit) && (!textShown || !iconShown)) {
        releaseText();
        unrefArray(iconArray);
        textShown = iconShown = false;
        state &= ~uint32_t(kLabelRebuildText | kLabelRebuildIcon);
    }
    return rescaling;
}

// A stale string is thrown away first, and the rebuild bit makes buildText lay the text out afresh
// in the same call.
void kuLabel::build(qxVisualContext* vc)
{
    if (string && string->stale) {
        if (kuGlyphManager* m = string->manager)
            m->freeString(string);
        else
            delete string;
        string = nullptr;
        state |= kLabelRebuildText;
    }
    if (state & kLabelRebuildText)
        buildText(vc);
    if (state & kLabelRebuildIcon)
        buildIcon(vc);
}

// Clears both text bits up front and raises kLabelWriteTexCoords again only after positions are
// written, so a failed build can't lead to texture coordinates being written for it.
void kuLabel::buildText(qxVisualContext* vc)
{
    kuGlyphManager* m = kuGlyphManager::getInstance();
    state &= ~uint32_t(kLabelRebuildText | kLabelWriteTexCoords);
    if (!m || !text || textLength == 0) {
        releaseText();
        return;
    }
    const bool path = (style & kLabelOnPath) != 0;
    if (!string) {
        // Layout flag 2 marks path text and flag 1 black text, judged by the colour without its
        // alpha.
        unsigned flags = (path ? 2u : 0u) | ((textColour & 0xFFFFFF) == 0 ? 1u : 0u);
        if (m->layoutString(text, textLength, flags, string) != kGlyphOk || !string) {
            string = nullptr;
            releaseText();
            return;
        }
    }
    textVertexCount = 4 * string->count;
    geometryBox.setEmpty();
    if (path) {
        buildPathText(vc);
        return;
    }
    // Flat text reuses a larger array when it can, so textVertexCount, not the array's size, tells
    // how many vertices are in use.
    if (!textArray || textArray->getVertexCount() < uint32_t(textVertexCount)) {
        unrefArray(textArray);
        textArray = kuCreateVertexArray(vc, uint32_t(textVertexCount), 1, 0);
        if (!textArray)
            return;
    }
    // Quads run from -1 to 1 in y, twice the string's height, so page widths are doubled as well.
    // With no previous C, a pageA of 0.02 and a pageB of 0.1 put the left edge at 0.04 and the
    // right edge at 0.24. Vertices go lower left, upper left, lower right, upper right, as a
    // triangle strip needs.
    float x = 0, previousC = 0;
    for (int i = 0; i < string->count; ++i) {
        const kuGlyph* g = string->cells[size_t(i)].glyph;
        if (!g)
            continue;
        x += 2 * (previousC + g->pageA);
        textArray->setPosition(uint32_t(4 * i), qxVec3f(x, -1, 0));
        textArray->setPosition(uint32_t(4 * i + 1), qxVec3f(x, 1, 0));
        if (i == 0)
            geometryBox.extend(kuVec3f(x, -1, 0));
        x += 2 * g->pageB;
        textArray->setPosition(uint32_t(4 * i + 2), qxVec3f(x, -1, 0));
        textArray->setPosition(uint32_t(4 * i + 3), qxVec3f(x, 1, 0));
        previousC = g->pageC;
    }
    geometryBox.extend(kuVec3f(x, 1, 0));
    state |= kLabelWriteTexCoords;
}

// Lays the quads centred along the path. Positions are collected first and copied to the array at
// the end, so a failure halfway leaves no half-written text.
void kuLabel::buildPathText(qxVisualContext* vc)
{
    // The centre line is the midpoints of the path's vertex pairs.
    const uint32_t n = pathArray ? pathArray->getVertexCount() / 2 : 0;
    // Dropping the array hides the text and makes the next update ask for a rebuild, so a path
    // that doesn't fit now is tried again.
    auto fail = [&] {
        releaseText();
        state &= ~uint32_t(kLabelWriteTexCoords);
    };
    if (n < 2 || !string)
        return fail();
    std::vector<kuVec3f> first(n);
    std::vector<kuVec3f> second(n);
    for (uint32_t k = 0; k < n; ++k) {
        first[k] = vertexPosition(pathArray, 2 * k);
        second[k] = vertexPosition(pathArray, 2 * k + 1);
    }
    auto mid = [&](uint32_t k) {
        return kuVec3f((first[k].x + second[k].x) / 2, (first[k].y + second[k].y) / 2, (first[k].z + second[k].z) / 2);
    };
    auto len = [](const kuVec3f& a, const kuVec3f& b) {
        return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    };
    std::vector<float> seg(n - 1);
    float total = 0;
    for (uint32_t k = 0; k + 1 < n; ++k) total += seg[k] = len(mid(k), mid(k + 1));
    if (total <= 0)
        return fail();
    // Text height follows the path's width at its first vertex pair: a width of 8 at scale 1 gives
    // 10. If the string is 20 pixels high, s is 0.5, and 200 pixels of text need J = 100 units of
    // path.
    const float w = len(first[0], second[0]);
    const float h = (textScale != 0 ? textScale : 1.0f) * w * 1.25f;
    kuGlyphManager* m = string->manager;
    const float stringHeightPx = string->height * float(m ? m->pageHeight() : 1024);
    const float stringWidthPx = string->width * float(m ? m->pageWidth() : 1024);
    if (stringHeightPx <= 0)
        return fail();
    const float s = h / stringHeightPx;
    const float J = s * stringWidthPx;
    // Half the spare length goes before the text. Up to an eighth of J may be missing at each end:
    // with J = 100, a path of 80 gives -10 and passes, while 70 gives -15 and fails.
    float start = (total - J) / 2;
    if (start < -J / 8)
        return fail();
    // The straightness test over the text's length.
    {
        // Finds the segments under the text and adds up the turns between them. The angles are
        // unsigned, so a left and a right bend don't cancel: bends of 50 degrees each way make 100
        // and fail the 90 degree limit.
        float covered = 0, angle = 0;
        uint32_t k = 0;
        float along = std::max(0.0f, start);
        while (k + 1 < n - 1 && along > seg[k]) along -= seg[k++];
        uint32_t firstSeg = k;
        float rest = J + along;
        uint32_t lastSeg = k;
        while (lastSeg + 1 < n - 1 && rest > seg[lastSeg]) rest -= seg[lastSeg++];
        for (uint32_t j = firstSeg; j < lastSeg; ++j) {
            kuVec3f a = mid(j), b = mid(j + 1), c = mid(j + 2);
            float l1 = len(a, b), l2 = len(b, c);
            if (l1 <= 0 || l2 <= 0)
                continue;
            // The clamp matters because rounding can push the cosine just past 1, where acos
            // returns NaN and the limit test below would pass.
            float dot = ((b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) + (b.z - a.z) * (c.z - b.z)) / (l1 * l2);
            angle += std::acos(std::clamp(dot, -1.0f, 1.0f));
        }
        (void)covered;
        if (angle > float(M_PI) / 2)
            return fail();
    }
    // The walk along the line of the pairs' first vertices.
    uint32_t k = 0;
    // Distance into segment k along the centre line. At the last segment k stops and dist may
    // exceed its length, so point extrapolates and the permitted overhang still gets positions.
    float dist = 0;
    auto advance = [&](float d) {
        dist += d;
        while (dist > seg[k] && k + 2 < n) {
            dist -= seg[k];
            ++k;
        }
        return seg[k] > 0;
    };
    auto point = [&](kuVec3f& p, kuVec3f& across) {
        kuVec3f a = first[k], b = first[k + 1];
        float l = len(a, b);
        if (l <= 0)
            return false;
        float t = dist / seg[k];
        p = kuVec3f(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
        kuVec3f dir((b.x - a.x) / l, (b.y - a.y) / l, (b.z - a.z) / l);
        // Removing the part of side that runs along the segment leaves a vector at right angles to
        // it, even where the vertex pair is skewed. A zero result has no direction and fails.
        kuVec3f side(second[k].x - a.x, second[k].y - a.y, second[k].z - a.z);
        float along = side.x * dir.x + side.y * dir.y + side.z * dir.z;
        across = kuVec3f(side.x - along * dir.x, side.y - along * dir.y, side.z - along * dir.z);
        float al = std::sqrt(across.x * across.x + across.y * across.y + across.z * across.z);
        if (al <= 0)
            return false;
        across = kuVec3f(across.x / al, across.y / al, across.z / al);
        return true;
    };
    kuVec3f startPoint, endPoint, nrm;
    if (!advance(std::max(0.0f, start)) || !point(startPoint, nrm))
        return fail();
    std::vector<kuVec3f> verts(static_cast<size_t>(textVertexCount));
    float previousC = 0;
    // Reversed text takes the glyphs from last to first along the path. writeTexCoords uses the
    // same mapping, and the two must agree or quads get another glyph's image.
    const bool reversed = (state & kLabelReversed) != 0;
    const float pw = float(m ? m->pageWidth() : 1024);
    for (int n2 = 0; n2 < string->count; ++n2) {
        int i = reversed ? string->count - 1 - n2 : n2;
        const kuGlyph* g = string->cells[size_t(i)].glyph;
        if (!g)
            return fail();
        kuVec3f p;
        // Page fractions times page width give pixels, and s turns those into path units: 0.01 of
        // a 1024 page at s = 0.5 is 5.12.
        if (!advance(s * (previousC + g->pageA) * pw) || !point(p, nrm))
            return fail();
        verts[size_t(4 * n2)] = kuVec3f(p.x - nrm.x * h / 2, p.y - nrm.y * h / 2, p.z - nrm.z * h / 2);
        verts[size_t(4 * n2 + 1)] = kuVec3f(p.x + nrm.x * h / 2, p.y + nrm.y * h / 2, p.z + nrm.z * h / 2);
        if (!advance(s * g->pageB * pw) || !point(p, nrm))
            return fail();
        verts[size_t(4 * n2 + 2)] = kuVec3f(p.x - nrm.x * h / 2, p.y - nrm.y * h / 2, p.z - nrm.z * h / 2);
        verts[size_t(4 * n2 + 3)] = kuVec3f(p.x + nrm.x * h / 2, p.y + nrm.y * h / 2, p.z + nrm.z * h / 2);
        previousC = g->pageC;
        endPoint = p;
    }
    // Rejects text whose ends come close together on a folded path: with J = 100, ends 25 units
    // apart or less fail.
    if (len(startPoint, endPoint) <= 0.25f * J)
        return fail();
    // An array of the right size is kept, which is what lets project rebuild with a null context
    // after it flips the reading direction.
    if (!textArray || textArray->getVertexCount() != uint32_t(textVertexCount)) {
        unrefArray(textArray);
        textArray = kuCreateVertexArray(vc, uint32_t(textVertexCount), 1, 1);
        if (!textArray)
            return;
    }
    for (int i = 0; i < textVertexCount; ++i)
        textArray->setPosition(uint32_t(i), qxVec3f(verts[size_t(i)].x, verts[size_t(i)].y, verts[size_t(i)].z));
    builtScale = textScale;
    state |= kLabelWriteTexCoords;
}

void kuLabel::buildIcon(qxVisualContext* vc)
{
    state &= ~uint32_t(kLabelRebuildIcon);
    if (!iconRef || !iconTexture || !sIconSource)
        return;
    if (!iconArray) {
        iconArray = kuCreateVertexArray(vc, 4, 1, 0);
        if (!iconArray)
            return;
        // The quad has a fixed half-size; iconScale is applied in project and drawIcon, so a
        // change of scale needs no rebuild.
        const float e = 4e-6f;
        iconArray->setPosition(0, qxVec3f(-e, -e, 0));
        iconArray->setPosition(1, qxVec3f(-e, e, 0));
        iconArray->setPosition(2, qxVec3f(e, -e, 0));
        iconArray->setPosition(3, qxVec3f(e, e, 0));
    }
    // Starts as the whole texture. The values are origin and size, so 0.25, 0.5, 0.25, 0.25 covers
    // u from 0.25 to 0.5 and v from 0.5 to 0.75.
    float r[4] = {0, 0, 1, 1};
    sIconSource->subImageRect(iconTexture, *iconRef, r);
    iconArray->setTextureCoord(0, 0, qxVec2f(r[0], r[1]));
    iconArray->setTextureCoord(0, 1, qxVec2f(r[0], r[1] + r[3]));
    iconArray->setTextureCoord(0, 2, qxVec2f(r[0] + r[2], r[1]));
    iconArray->setTextureCoord(0, 3, qxVec2f(r[0] + r[2], r[1] + r[3]));
}

// Copies each glyph's place in its page to its quad. The bit is cleared on the way, so call this
// once the glyphs have their final places; a later call does nothing until the text is rebuilt.
void kuLabel::writeTexCoords()
{
    if (!(state & kLabelWriteTexCoords) || !textArray || !string)
        return;
    pageRuns.clear();
    state &= ~uint32_t(kLabelWriteTexCoords);
    const bool reversed = (state & kLabelReversed) != 0 && (style & kLabelOnPath);
    int previousPage = -1;
    for (int n = 0; n < string->count; ++n) {
        int i = reversed ? string->count - 1 - n : n;
        const kuGlyph* g = string->cells[size_t(i)].glyph;
        int pageIndex = g && g->page ? g->page->index : 0;
        // A run starts wherever the page changes, and an end mark follows the last one. Pages 0,
        // 0, 1 give {0,0}, {1,2}, {-1,3}, so drawText binds a page once per run.
        if (pageIndex != previousPage) {
            pageRuns.push_back({int16_t(pageIndex), int16_t(n)});
            previousPage = pageIndex;
        }
        float u = g ? g->u : 0, v = g ? g->v : 0, B = g ? g->pageB : 0, h = g ? g->pageHeight : 0;
        if (g && !g->bitmap)
            B = 0;  // a blank draws nothing
        uint32_t b = uint32_t(4 * n);
        if (!reversed) {
            textArray->setTextureCoord(0, b, qxVec2f(u, v));
            textArray->setTextureCoord(0, b + 1, qxVec2f(u, v + h));
            textArray->setTextureCoord(0, b + 2, qxVec2f(u + B, v));
            textArray->setTextureCoord(0, b + 3, qxVec2f(u + B, v + h));
        } else {
            // Both u and v are swapped, which turns the glyph by 180 degrees in its quad; with the
            // reversed order the text then reads upright.
            textArray->setTextureCoord(0, b, qxVec2f(u + B, v + h));
            textArray->setTextureCoord(0, b + 1, qxVec2f(u + B, v));
            textArray->setTextureCoord(0, b + 2, qxVec2f(u, v + h));
            textArray->setTextureCoord(0, b + 3, qxVec2f(u, v));
        }
    }
    pageRuns.push_back({-1, int16_t(string->count)});
}

// Needs textXScale and textYScale from project. The quad is two units high, so an offset of one
// textYScale puts the text's lower or upper edge on the anchor. Sideways, the full width is 2 *
// width * textXScale, so centring takes half of that.
void kuLabel::placeTextBox(const qxMatrix44f& projection)
{
    textYOffset = (style & kLabelAbove) ? textYScale : (style & kLabelBelow) ? -textYScale : 0;
    const float width = string ? string->width : 0;
    if (style & kLabelLeft)
        textXOffset = -(2 * width * textXScale) - 4e-6f * textScale;
    else if (style & kLabelRight)
        textXOffset = 4e-6f * textScale;
    else
        textXOffset = -(width * textXScale);
    textBox.setEmpty();
    if (geometryBox.isEmpty())
        return;
    kuVec3f t(viewPosition.x + textXOffset, viewPosition.y + textYOffset, viewPosition.z);
    for (const kuVec3f& c : {geometryBox.min, geometryBox.max}) {
        kuVec3f p(c.x * textXScale + t.x, c.y * textYScale + t.y, t.z);
        textBox.extend(kuTransformProjective(projection, p));
    }
}

// Path text has its vertices projected directly, while other text and icons stand at the anchor in
// view space and are sized here. Falling under minSize or being over the limit hides the text.
void kuLabel::project(float xAxisScale, float yAxisScale, const qxMatrix44f& modelView, const qxMatrix44f& projection,
                      const qxMatrix44f& fullTransform, const kuVec3f& originOffset, float minSize, bool overLimit)
{
    float vw, vh;
    viewportSize(vw, vh);
    if ((style & kLabelOnPath) && pathArray) {
        viewPosition = originOffset;
        iconShown = false;
        if (!textArray || overLimit) {
            textShown = false;
            return;
        }
        // Quad corners don't depend on the reading direction, so the middle of the text shows
        // whether the path runs upside down on screen. If that disagrees with kLabelReversed, the
        // bit flips, the text is rebuilt because glyph widths now come in another order, and the
        // second pass measures the new geometry.
        for (int attempt = 0; attempt < 2; ++attempt) {
            textBox.setEmpty();
            textBox.extend(kuTransformProjective(fullTransform, vertexPosition(textArray, 0)));
            textBox.extend(kuTransformProjective(fullTransform, vertexPosition(textArray, 3)));
            // Projected coordinates span 2 across the viewport, hence the half: a box 0.2 wide in
            // 600 pixels is 60. At this point the box covers just the first glyph; the last one is
            // added after the loop.
            sizePixels = std::max((textBox.max.x - textBox.min.x) * vw, (textBox.max.y - textBox.min.y) * vh) / 2;
            textShown = sizePixels >= minSize;
            uint32_t mid = uint32_t(textVertexCount / 2) & ~1u;
            kuVec3f bottom = kuTransformProjective(fullTransform, vertexPosition(textArray, mid));
            kuVec3f top = kuTransformProjective(fullTransform, vertexPosition(textArray, mid + 1));
            bool upsideDown = top.y - bottom.y < 0;
            if (upsideDown == ((state & kLabelReversed) != 0))
                break;
            state ^= kLabelReversed;
            state |= kLabelRebuildText;
            buildText(nullptr);
            if (!textArray) {
                textShown = false;
                return;
            }
        }
        textBox.extend(kuTransformProjective(fullTransform, vertexPosition(textArray, uint32_t(textVertexCount - 2))));
        textBox.extend(kuTransformProjective(fullTransform, vertexPosition(textArray, uint32_t(textVertexCount - 1))));
        return;
    }
    viewPosition = kuTransformPoint(modelView, anchor);
    textShown = textShown && textArray && string && !overLimit;
    float m = (style & kLabelFixedScale) ? 0.5f
                                         : float(kuGlyphManager::getInstance() ? kuGlyphManager::getInstance()->pageHeight() : 1024) *
                                               sLabelScale.get() * 7.8125e-8f;
    if (style & kLabelIconUnit)
        m *= 0.8f;
    textXScale = m * textScale * xAxisScale;
    // Height enters here because the geometry's y is a plain -1 to 1, whereas its x already holds
    // the page widths.
    textYScale = m * textScale * (string ? string->height : 0) * yAxisScale;
    if (textShown) {
        placeTextBox(projection);
        sizePixels = std::min((textBox.max.x - textBox.min.x) * vw, (textBox.max.y - textBox.min.y) * vh) / 2;
        textShown = sizePixels >= minSize;
    } else {
        textBox.setEmpty();
    }
    iconShown = iconShown && iconArray && (!(style & kLabelIconUnit) || textShown);
    iconBox.setEmpty();
    if (iconShown) {
        const float e = 4e-6f * iconScale;
        for (float dx : {-e, e})
            for (float dy : {-e, e})
                iconBox.extend(kuTransformProjective(projection, kuVec3f(viewPosition.x + dx, viewPosition.y + dy, viewPosition.z)));
    }
    // Completes the pairing for icon units: the test above hides the icon when the text is hidden,
    // and this hides the text when the icon is.
    if ((style & kLabelIconUnit) && !(textShown && iconShown))
        textShown = iconShown = false;
}

// Moves the text to another side of its anchor after project, using the scales project left. It
// recomputes the box but not visibility or size.
void kuLabel::setPlacement(uint32_t flags, const qxMatrix44f& projection)
{
    uint32_t old = style;
    style = flags;
    if (flags != old && textArray)
        placeTextBox(projection);
}

// Returns 1 when the text should show but its glyphs or texture coordinates aren't ready, and 0
// when it was drawn or there was nothing to draw.
int kuLabel::drawText(qxVisualContext* vc)
{
    if (fade <= 0 || !textShown || !textArray || !string)
        return 0;
    if (string->residentCount < string->count)
        return 1;
    kuGlyphManager* m = string->manager;
    if (!m || pageRuns.empty())
        return 1;
    // Path vertices still need the current modelview, so the offset is combined with it. Other
    // labels already have a view-space position, so their matrix replaces it.
    if (style & kLabelOnPath) {
        qxMatrix44f t;
        t.makeIdentity();
        t.m[12] = viewPosition.x;
        t.m[13] = viewPosition.y;
        t.m[14] = viewPosition.z;
        vc->pushAndPreMultiplyMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, t);
    } else {
        vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
        vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW,
                      scaleTranslate(textXScale, textYScale, 1,
                                     kuVec3f(viewPosition.x + textXOffset, viewPosition.y + textYOffset, viewPosition.z)));
    }
    // Black text has no halo and no intensity: drawn white-modulated it stays black.
    if ((textColour & 0xFFFFFF) == 0)
        textColour = 0xFFFFFF | (textColour & 0xFF000000);
    // Rounds to the nearest step after fading: 255 at a fade of 0.5 becomes 128.
    uint32_t alpha = uint32_t(float(textColour >> 24) * std::clamp(fade, 0.0f, 1.0f) + 0.5f);
    // Packed as lines and polygons pack theirs (KML's aabbggrr): red low.
    vc->setColorPacked((textColour & 0xFFFFFF) | (alpha << 24));
    vc->setVertexStream(textArray);
    // Stops before the end mark, whose first value closes the last run. Each glyph is its own
    // strip of two triangles starting at vertex 4 * g.
    for (size_t r = 0; r + 1 < pageRuns.size(); ++r) {
        m->bindPage(pageRuns[r].page);
        for (int g = pageRuns[r].first; g < pageRuns[r + 1].first; ++g)
            vc->drawWithoutIndexArray(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 4 * g);
    }
    vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    return 0;
}

void kuLabel::drawIcon(qxVisualContext* vc)
{
    if (!iconShown || !iconArray || !iconTexture || !sIconSource || sIconSource->pending(iconTexture))
        return;
    uint32_t alpha = iconColour >> 24;
    // Fade applies to the icon only when it forms a unit with its text, so the two appear and
    // vanish together; other icons keep their own alpha.
    if (style & kLabelIconUnit) {
        if (fade <= 0)
            return;
        alpha = uint32_t(float(alpha) * std::min(fade, 1.0f) + 0.5f);
    }
    if (alpha == 0)
        return;
    vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, scaleTranslate(iconScale, iconScale, 1, viewPosition));
    vc->setColorPacked((iconColour & 0xFFFFFF) | (alpha << 24));
    vc->setTextureEnabled(0, true);
    sIconSource->bind(iconTexture, 0);
    vc->setVertexStream(iconArray);
    vc->drawWithoutIndexArray(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0);
    vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

} // namespace ku::ZARN
