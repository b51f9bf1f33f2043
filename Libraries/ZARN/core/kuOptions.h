/*
 * Declares five groups of typed settings, each a class with one static instance, plus standalone
 * settings that join some of the same groups. A setting is built from its group, a name and a
 * default, and in a few cases a member function to call on a change. In UnitexOptions those
 * handlers write two atomics, a flag that applyPendingChanges consumes and a texture format code;
 * in PlanetOptions the handler resets the terrain directly. The instances must be built before the
 * standalone settings, which take them by reference.
 */
#pragma once

// The engine core's option groups and the settings declared beside them.
#include "core/kuTypedSetting.h"

#include <atomic>
#include <cstdint>

namespace ku::ZARN {

using ku::TypedSetting;

class DebugOptions : public ku::SettingGroup {
public:
    // The base class is complete before the members are built, so the settings below can take
    // *this as their group.
    DebugOptions() : SettingGroup("Debug") {}
    static DebugOptions sInstance;

    TypedSetting<bool> textBboxesState{*this, "textBboxesState", false};
    TypedSetting<bool> wireframeState{*this, "wireframeState", false};
    TypedSetting<bool> texturingState{*this, "texturingState", true};
    TypedSetting<bool> remoteViewState{*this, "remoteViewState", false};
    TypedSetting<bool> gridifyState{*this, "gridifyState", false};
    TypedSetting<bool> depthComplexityState{*this, "depthComplexityState", false};
    TypedSetting<bool> frameStatsState{*this, "frameStatsState", false};
    TypedSetting<bool> displayListState{*this, "displayListState", false};
    TypedSetting<bool> isDxContext{*this, "isDxContext", true};
};

// Imagery texture settings whose changes are gathered and applied later. Only texFormat,
// detailAreaSize, anisotropyEnable and mipMapEnable have a callback; a change to one of the
// others, such as loadTimeLimit, does not raise the flag.
class UnitexOptions : public ku::SettingGroup {
public:
    UnitexOptions() : SettingGroup("Unitex") {}
    static UnitexOptions sInstance;

    // Applies pending imagery-texture changes when a database is open.
    void applyPendingChanges();
    // Only raises the flag and leaves the cache alone, so a run of changes stays cheap until
    // applyPendingChanges is called.
    void markChanged();
    void textureFormatChanged();

    // Atomic, so the handlers and applyPendingChanges may run on different threads. The accesses
    // are relaxed: seeing the flag raised says nothing about the order of other writes. It stands
    // before the settings so that it exists before the ones that can raise it are built.
    std::atomic<bool> changed{false};
    // What the imagery texture code reads; starts as the code of the default
    // "texFormat".
    std::atomic<int32_t> textureFormat{5};

    // The handler maps 16, 24 and 32 but not the default 5, which is why textureFormat carries its
    // own starting value instead of relying on the callback.
    TypedSetting<int> texFormat{*this, "texFormat", 5, static_cast<Setting::ChangeCallback>(&UnitexOptions::textureFormatChanged)};
    // The cast fits a member of this class to the callback type that settings share, so the
    // handler must be called on a UnitexOptions object, here the group passed as *this.
    TypedSetting<int> detailAreaSize{*this, "detailAreaSize", 512, static_cast<Setting::ChangeCallback>(&UnitexOptions::markChanged)};
    TypedSetting<float> loadTimeLimit{*this, "loadTimeLimit", 0.002f};
    TypedSetting<bool> anisotropyEnable{*this, "anisotropyEnable", false, static_cast<Setting::ChangeCallback>(&UnitexOptions::markChanged)};
    TypedSetting<float> anisotropy{*this, "anisotropy", 0.0f};
    TypedSetting<bool> mipMapEnable{*this, "mipMapEnable", true, static_cast<Setting::ChangeCallback>(&UnitexOptions::markChanged)};
    TypedSetting<int> minNOffset{*this, "minNOffset", 3};
    TypedSetting<int> minTOffset{*this, "minTOffset", 9};
    TypedSetting<int> borderWidth{*this, "borderWidth", 0};
};

class PlanetOptions : public ku::SettingGroup {
public:
    PlanetOptions() : SettingGroup("Planet") {}
    static PlanetOptions sInstance;

    // Throws away loaded terrain so it is rebuilt with the new exaggeration.
    void terrainReset();

    TypedSetting<bool> atmosphereState{*this, "atmosphereState", true};
    TypedSetting<bool> planetState{*this, "planetState", true};
    // Each callback empties the cache by itself, with no flag to merge several changes, so moving
    // this value in small steps repeats the whole reset.
    TypedSetting<float> terrainExaggeration{*this, "terrainExaggeration", 1.0f, static_cast<Setting::ChangeCallback>(&PlanetOptions::terrainReset)};
    // Whether the open database's "terrain" layer is shown; no setting.
    std::atomic<bool> terrainEnabled{false};
};

// Uses the setting names anisotropyEnable, anisotropy and mipMapEnable again, as RenderingOptions
// does; the group tells them apart. Here they have no callback, so changing them does not mark the
// imagery textures as changed.
class GlyphOptions : public ku::SettingGroup {
public:
    GlyphOptions() : SettingGroup("Glyph") {}
    static GlyphOptions sInstance;

    TypedSetting<bool> anisotropyEnable{*this, "anisotropyEnable", false};
    TypedSetting<float> anisotropy{*this, "anisotropy", 0.0f};
    TypedSetting<float> labelLayerOffset{*this, "labelLayerOffset", 0.03f};
    TypedSetting<bool> mipMapEnable{*this, "mipMapEnable", true};
};

class RenderingOptions : public ku::SettingGroup {
public:
    // The group is named "Render", not after the class, so code that looks for it by name must use
    // this string.
    RenderingOptions() : SettingGroup("Render") {}
    static RenderingOptions sInstance;

    TypedSetting<int> frameTileSize{*this, "frameTileSize", 100};
    TypedSetting<int> frameTileLOD{*this, "frameTileLOD", 0};
    TypedSetting<float> sitesScale{*this, "sitesScale", 1.0f};
    TypedSetting<float> streetsScale{*this, "streetsScale", 1.0f};
    TypedSetting<float> streetLabelsScale{*this, "streetLabelsScale", 1.0f};
    TypedSetting<float> copyrightScale{*this, "copyrightScale", 1.0f};
    TypedSetting<float> printCopyrightScale{*this, "printCopyrightScale", 1.0f};
    // The position and justify defaults equal those that kuRoot::initKeys gives the keys of the
    // same names under "view", where 1 is named center for X and 0 is named bottom for Y. Change
    // both places together to keep them equal.
    TypedSetting<float> copyrightPosX{*this, "copyrightPosX", 0.0f};
    TypedSetting<float> copyrightPosY{*this, "copyrightPosY", -1.0f};
    TypedSetting<int> copyrightJustifyX{*this, "copyrightJustifyX", 1};
    TypedSetting<int> copyrightJustifyY{*this, "copyrightJustifyY", 0};
    TypedSetting<bool> mipMapEnable{*this, "mipMapEnable", true};
    TypedSetting<int> maxTextureSize{*this, "maxTextureSize", 0};
    TypedSetting<bool> anisotropyEnable{*this, "anisotropyEnable", false};
    TypedSetting<float> anisotropy{*this, "anisotropy", 0.0f};
    TypedSetting<bool> fillPolysEnable{*this, "fillPolysEnable", true};
    TypedSetting<int> fillPolysMaxTex{*this, "fillPolysMaxTex", 1024};
    TypedSetting<bool> fillPolysAlphaDisabled{*this, "fillPolysAlphaDisabled", false};
    TypedSetting<bool> noTexturingWorkaround{*this, "noTexturingWorkaround", false};
    TypedSetting<bool> olayEdgeTransparency{*this, "olayEdgeTransparency", true};
    TypedSetting<bool> olay2EdgeTransparency{*this, "olay2EdgeTransparency", false};
    TypedSetting<bool> forceSquareTextures{*this, "forceSquareTextures", false};
};

// Settings of these groups read by the cache and render code.
extern TypedSetting<bool> sDrawStatusBar;
// Group, setting name and default are fixed by the definitions in kuOptions.cpp; only type and
// variable name are repeated here. A new standalone setting needs a line in both files.
extern TypedSetting<bool> sPruneUniqueLabels;
extern TypedSetting<bool> sHideUniqueLabels;
extern TypedSetting<float> sLongLoadTimeLimit;
extern TypedSetting<double> sFetchTimeLimit;
extern TypedSetting<bool> sDrawScreenOverlays;
extern TypedSetting<bool> sDrawTimingHistory;
extern TypedSetting<int> sSleepOffset;
extern TypedSetting<int> sNoisy;
extern TypedSetting<bool> sSimpleFrameStats;
extern TypedSetting<bool> sAllowFetch;
extern TypedSetting<bool> sDrawGlyphMap;
extern TypedSetting<bool> sDrawPolyMap;
extern TypedSetting<bool> sFalseColorUnitexMip;
extern TypedSetting<bool> sDrawTerrainSkirts;
extern TypedSetting<bool> sDrawTerrainTiles;
extern TypedSetting<bool> sCullBoundaries;

// These join PlanetOptions but are reached through their variables, not as members of
// PlanetOptions::sInstance.
extern TypedSetting<bool> sDrawFogRing;
extern TypedSetting<bool> sApplyFog;
extern TypedSetting<bool> sDrawSkyGround;
extern TypedSetting<bool> sDrawStratosphereRing;

// These join RenderingOptions. UnitexOptions and GlyphOptions have no standalone settings.
extern TypedSetting<int> sMaxLabels;
extern TypedSetting<double> sLabelCullBoxBloat;
extern TypedSetting<bool> sForceSleep;
extern TypedSetting<bool> sLineSmoothEnable;
extern TypedSetting<float> sDrawableOffset;
extern TypedSetting<bool> sSingleThreadDraw;
extern TypedSetting<float> sLabelScale;
extern TypedSetting<float> sMaxPoleLodReduction;
extern TypedSetting<float> sPoleLodReductionLat;
extern TypedSetting<float> sMinCosineCorrectionLevel;
extern TypedSetting<float> sCosineLodReductionThreshold;
extern TypedSetting<bool> sLineStripStreets;

} // namespace ku::ZARN
