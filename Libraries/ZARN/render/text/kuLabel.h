#pragma once

// One label: a text, optionally with an icon, anchored at a point of the
// globe, of the screen, or along a path. It keeps its text geometry (one quad
// per glyph), its icon quad and the screen boxes the label manager
// de-clutters with. Created and destroyed through a label manager.
#include <cstdint>
#include <vector>

#include "core/geom/kuGeometry.h"
#include "landbook/Icon.h"
#include "qxMathTypes.h"
#include "render/text/kuDLink.h"

class qxVisualContext;
class qxVertexArray;

namespace ku::ZARN {

class kuGlyphString;

// Style flags, set by the owner every frame.
enum kuLabelStyle : uint32_t {
    kLabelLeft = 1,
    kLabelRight = 2,
    kLabelAbove = 4,
    kLabelBelow = 8,
    kLabelCentred = 0x10,
    kLabelOnPath = 0x20,
    kLabelIconUnit = 0x40,
    kLabelNoText = 0x200,
    kLabelNoFade = 0x400,
    kLabelNeverHidden = 0x800,
    kLabelFixedScale = 0x1000,
    kLabelAutoPlace = 0x4000,
};

// State flags kept by the label.
enum kuLabelState : uint32_t {
    kLabelUnique = 1,
    kLabelRebuildText = 4,
    kLabelRebuildIcon = 8,
    kLabelVisible = 0x10,
    kLabelWriteTexCoords = 0x100,
    kLabelReversed = 0x200,
};

// The icon texture a label draws with; the icon texture manager hands them out.
class kuLabelIconSource {
public:
    virtual ~kuLabelIconSource() = default;
    // Null while the texture cannot be had.
    virtual void* acquire(const ku::landbook::Icon& icon) = 0;
    virtual void release(void* texture) = 0;
    virtual bool pending(void* texture) = 0;
    virtual bool bind(void* texture, int unit) = 0;
    // u, v, width, height of the icon in its texture.
    virtual void subImageRect(void* texture, const ku::landbook::Icon& icon, float out[4]) = 0;
};

class kuLabel {
public:
    kuLabel();
    ~kuLabel();
    kuLabel(const kuLabel&) = delete;
    kuLabel& operator=(const kuLabel&) = delete;

    static uint32_t hashText(const char16_t* text, int length);

    int setText(const char16_t* text);
    void setWorldText(const kuVec3d& position, const char16_t* text, const kuVec3d& origin);
    void setScreenText(const kuVec3f& position, const char16_t* text);
    void setPathText(qxVertexArray* path, const char16_t* text);

    bool update(float textScale, float iconScale, uint32_t style, uint32_t textColour,
                const ku::landbook::Icon* iconRef, uint32_t iconColour);
    void build(qxVisualContext* vc);
    void writeTexCoords();
    void project(float xAxisScale, float yAxisScale, const qxMatrix44f& modelView, const qxMatrix44f& projection,
                 const qxMatrix44f& fullTransform, const kuVec3f& originOffset, float minSize, bool overLimit);
    void setPlacement(uint32_t style, const qxMatrix44f& projection);
    int drawText(qxVisualContext* vc);
    void drawIcon(qxVisualContext* vc);

    // Process-wide switches: the fixed frame rate (path texts rebuilt each
    // frame) and the camera's movement, and the icon source.
    static void setFixedFrameRate(bool on);
    static void setCameraMoving(bool moving);
    static bool cameraMoving();
    // Null restores the icon texture manager.
    static void setIconSource(kuLabelIconSource* source);

    struct PageRun {
        int16_t page;
        int16_t first;
    };

    kuDLink link;
    bool world = false;
    kuVec3d worldPosition;
    kuVec3f anchor;
    float fade = 0;
    float priority = 0;
    uint32_t style = 6;
    kuVec3f viewPosition;
    float textScale = 1.0f;
    float builtScale = 100000.0f;
    float iconScale = 1.0f;
    float textXScale = 1.0f, textYScale = 1.0f, textXOffset = 0, textYOffset = 0;
    uint32_t state = 0;
    uint32_t textColour = 0xFFFFFFFF, iconColour = 0xFFFFFFFF;
    bool textShown = false, iconShown = false;
    int listId = 0;
    const char16_t* text = nullptr;
    uint32_t textHash = 0;
    int textLength = 0;
    kuGlyphString* string = nullptr;
    std::vector<PageRun> pageRuns;
    int textVertexCount = 0;
    qxVertexArray* textArray = nullptr;
    qxVertexArray* pathArray = nullptr;
    qxVertexArray* iconArray = nullptr;
    kuBoundingBoxf textBox, iconBox, geometryBox;
    float sizePixels = 0;
    void* iconTexture = nullptr;
    ku::landbook::RefPtr<ku::landbook::Icon> iconRef;
    int placementsTried = 0;
    int placementFrame = -1;

private:
    void buildText(qxVisualContext* vc);
    void buildPathText(qxVisualContext* vc);
    void buildIcon(qxVisualContext* vc);
    void releaseText();
    void releaseIcon();
    void placeTextBox(const qxMatrix44f& projection);
};

// Row-vector transforms of the kit's matrices.
kuVec3f kuTransformPoint(const qxMatrix44f& m, const kuVec3f& p);
kuVec3f kuTransformProjective(const qxMatrix44f& m, const kuVec3f& p);

} // namespace ku::ZARN
