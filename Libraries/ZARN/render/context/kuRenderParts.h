#pragma once

// What the frame loop and the render context call of the render layer's other
// parts: the database manager, the terrain draw list, the text layer (glyphs,
// labels, status bar, copyright block) and the overlays (screen and ground
// overlays, filled polygons). Each part installs its table once, when it is
// built into the engine; a call to a part that was not built in ends the
// program with a message.
//
// Threads: with Render/singleThreadDraw off the update step's operations
// (updateCache, relockCache, updateLevelOfDetail, tessellateTerrain,
// updateDrawables, beginFrame, eyeCorrection, labelsBeginFrame, labelsCull) run
// on the draw thread, strictly between two render steps (or beside the swap):
// they prepare data and must not call the drawing device. Everything else runs
// on the main thread, which owns the device.
#include "core/IRender.h"
#include "core/geom/kuGeometry.h"

#include <QStringList>

#include <string>
#include <vector>

class qxVisualContext;

namespace ku::landbook {
class AbstractFeature;
}

namespace ku::ZARN {

struct kuDatabaseParts {
    void (*create)();
    void (*destroy)();
    bool (*isOpen)();
    // The memory cache's per-frame update; true while data is still arriving.
    bool (*updateCache)();
    bool (*relockCache)();
    // Loads queued in the memory cache.
    int (*queuedLoads)();
    void (*updateLevelOfDetail)();
    void (*tessellateTerrain)();
    void (*updateDrawables)();
    void (*drawDrawables)();
    void (*drawTerrain)();
    // The features of the drawables under the pick region, topmost first; the
    // label bounds of the first through the two trailing arguments.
    ku::landbook::AbstractFeature* (*pickFeature)(const float region[4], const kuMat4d& viewProjection,
                                                  float* labelBounds, int* labelCount);
};

struct kuTerrainParts {
    void (*create)();
    void (*destroy)();
    void (*allocateBuffers)();
    void (*freeBuffers)();
    void (*beginFrame)();
    // The clip textures' uploads of this frame; true while more are pending.
    bool (*updateClipTexture)();
    // How far the eye is below the terrain (planet radii; 0 above it).
    double (*eyeCorrection)();
    void (*setUnbounded)(bool on);
    double (*getElevation)(double latitude, double longitude, bool* found);
};

struct kuTextParts {
    void (*create)(qxVisualContext* vc);
    void (*destroy)();
    void (*glyphsBeginFrame)();
    void (*labelsBeginFrame)(const kuMat4d& originRelativeView, const kuMat4d& projection, const kuVec3d& origin,
                             double pixelScale, double altitudeChange, int flags);
    void (*labelsCull)();
    // True while labels still fade.
    bool (*labelsDraw)();
    void (*labelsSetCapture)(bool on);
    void (*labelsSetFixedFrameRate)(bool on);
    void (*drawGlyphPageMap)();
    bool (*setFont)(int palette, const char16_t* face, int size, int attributes, int flags);
    bool (*getFont)(int palette, std::u16string& face, int& size, int& attributes, int& flags);
    // Copyright block.
    void (*copyrightReset)();
    void (*copyrightUpdate)();
    bool (*copyrightDraw)();
    void (*copyrightSetLineText)(int line, const char16_t* text);
    QStringList (*copyrightStrings)();
    // Status bar.
    void (*statusReset)();
    void (*statusUpdate)();
    bool (*statusDraw)();
    bool (*statusIsVisible)();
    void (*statusSetVisible)(bool visible);
    int (*statusSetItem)(int index, const StatusItem& item);
    const StatusItem* (*statusGetItem)(int index);
    int (*statusItemCount)();
    void (*statusSetItemCount)(int n);
};

struct kuOverlayParts {
    void (*create)(qxVisualContext* vc);
    void (*destroy)();
    void (*beginDatabase)();
    void (*endDatabase)();
    void (*drawScreenOverlays)();
    void (*fillPolysUpdate)();
    void (*fillPolysDrawDebugMap)();
};

const kuDatabaseParts& databaseParts();
const kuTerrainParts& terrainParts();
const kuTextParts& textParts();
const kuOverlayParts& overlayParts();
void installDatabaseParts(const kuDatabaseParts* parts);
void installTerrainParts(const kuTerrainParts* parts);
void installTextParts(const kuTextParts* parts);
void installOverlayParts(const kuOverlayParts* parts);

} // namespace ku::ZARN
