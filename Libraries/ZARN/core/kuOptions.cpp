/*
 * Builds the core's option groups and the single settings that join them, and does the work that
 * some setting changes call for. Texture settings only raise a flag when they change;
 * applyPendingChanges later takes the flag down and rebuilds once for all of them. A new terrain
 * exaggeration skips the flag and empties the cache inside its own change handler. Both paths
 * leave the cache alone when there is no net loader, and both switch the loader thread off before
 * they empty it.
 */
#include "core/kuOptions.h"

#include "core/seams/kuDataSide.h"

namespace ku::ZARN {

// One translation unit: the single settings below join these groups, so the
// groups must be built first.
DebugOptions DebugOptions::sInstance;
UnitexOptions UnitexOptions::sInstance;
PlanetOptions PlanetOptions::sInstance;
GlyphOptions GlyphOptions::sInstance;
RenderingOptions RenderingOptions::sInstance;

// Objects in one translation unit are built in the order written, but the order between
// translation units is not fixed. Static initializers in other files must therefore not read these
// settings or the groups above.
TypedSetting<bool> sDrawStatusBar(DebugOptions::sInstance, "drawStatusBar", true);
TypedSetting<bool> sPruneUniqueLabels(DebugOptions::sInstance, "pruneUniqueLabels", true);
TypedSetting<bool> sHideUniqueLabels(DebugOptions::sInstance, "hideUniqueLabels", false);
TypedSetting<float> sLongLoadTimeLimit(DebugOptions::sInstance, "longLoadTimeLimit", 0.1f);
TypedSetting<double> sFetchTimeLimit(DebugOptions::sInstance, "fetchTimeLimit", 0.01);
TypedSetting<bool> sDrawScreenOverlays(DebugOptions::sInstance, "drawScreenOverlays", true);
TypedSetting<bool> sDrawTimingHistory(DebugOptions::sInstance, "drawTimingHistory", false);
TypedSetting<int> sSleepOffset(DebugOptions::sInstance, "sleepOffset", 1);
TypedSetting<int> sNoisy(DebugOptions::sInstance, "noisy", -1);
TypedSetting<bool> sSimpleFrameStats(DebugOptions::sInstance, "simpleFrameStats", true);
TypedSetting<bool> sAllowFetch(DebugOptions::sInstance, "allowFetch", true);
TypedSetting<bool> sDrawGlyphMap(DebugOptions::sInstance, "drawGlyphMap", false);
TypedSetting<bool> sDrawPolyMap(DebugOptions::sInstance, "drawPolyMap", false);
TypedSetting<bool> sFalseColorUnitexMip(DebugOptions::sInstance, "falseColorUnitexMip", false);
TypedSetting<bool> sDrawTerrainSkirts(DebugOptions::sInstance, "drawTerrainSkirts", true);
TypedSetting<bool> sDrawTerrainTiles(DebugOptions::sInstance, "drawTerrainTiles", true);
TypedSetting<bool> sCullBoundaries(DebugOptions::sInstance, "cullBoundaries", true);

TypedSetting<bool> sDrawFogRing(PlanetOptions::sInstance, "drawFogRing", true);
TypedSetting<bool> sApplyFog(PlanetOptions::sInstance, "applyFog", true);
TypedSetting<bool> sDrawSkyGround(PlanetOptions::sInstance, "drawSkyGround", true);
TypedSetting<bool> sDrawStratosphereRing(PlanetOptions::sInstance, "drawStratosphereRing", true);

TypedSetting<int> sMaxLabels(RenderingOptions::sInstance, "maxLabels", 200);
TypedSetting<double> sLabelCullBoxBloat(RenderingOptions::sInstance, "labelCullBoxBloat", 0.02);
TypedSetting<bool> sForceSleep(RenderingOptions::sInstance, "forceSleep", false);
TypedSetting<bool> sLineSmoothEnable(RenderingOptions::sInstance, "lineSmoothEnable", true);
TypedSetting<float> sDrawableOffset(RenderingOptions::sInstance, "drawableOffset", 0.05f);
TypedSetting<bool> sSingleThreadDraw(RenderingOptions::sInstance, "singleThreadDraw", true);
TypedSetting<float> sLabelScale(RenderingOptions::sInstance, "labelScale", 1.5f);
TypedSetting<float> sMaxPoleLodReduction(RenderingOptions::sInstance, "maxPoleLodReduction", 2.0f);
TypedSetting<float> sPoleLodReductionLat(RenderingOptions::sInstance, "poleLodReductionLat", 0.33f);
TypedSetting<float> sMinCosineCorrectionLevel(RenderingOptions::sInstance, "minCosineCorrectionLevel", 10.0f);
TypedSetting<float> sCosineLodReductionThreshold(RenderingOptions::sInstance, "cosineLodReductionThreshold", 0.1f);
TypedSetting<bool> sLineStripStreets(RenderingOptions::sInstance, "lineStripStreets", false);

void UnitexOptions::markChanged()
{
    changed.store(true, std::memory_order_relaxed);
}

// Turns texFormat into the code kept in textureFormat: 16 gives 8, while 24 and 32 both give 5.
// Any other number leaves the code and the flag as they were.
void UnitexOptions::textureFormatChanged()
{
    const int f = texFormat.get();
    if (f == 16) {
        changed.store(true, std::memory_order_relaxed);
        textureFormat.store(8, std::memory_order_relaxed);
    } else if (f == 24 || f == 32) {
        changed.store(true, std::memory_order_relaxed);
        textureFormat.store(5, std::memory_order_relaxed);
    }
}

void UnitexOptions::applyPendingChanges()
{
    // Reading and clearing in one step means that several changes before this call cost one
    // rebuild, and that a change arriving just after it is kept for the next call.
    if (!changed.exchange(false, std::memory_order_relaxed))
        return;
    const kuDataSide& data = dataSide();
    if (!data.memoryCacheHasNetLoader())
        return;
    // No return may come between the two enableLoaderThread calls, or the loader would stay
    // switched off.
    data.enableLoaderThread(false);
    data.clearMemoryCache();
    data.allocateTerrainBuffers();
    data.enableLoaderThread(true);
}

// Runs as the change callback of terrainExaggeration. Unlike applyPendingChanges it resets the
// patch count instead of allocating terrain buffers, and it does not touch UnitexOptions::changed,
// so a pending texture change still gets its own rebuild.
void PlanetOptions::terrainReset()
{
    const kuDataSide& data = dataSide();
    if (!data.memoryCacheHasNetLoader())
        return;
    data.enableLoaderThread(false);
    data.clearMemoryCache();
    data.resetTerrainPatchCount();
    data.enableLoaderThread(true);
}

} // namespace ku::ZARN
