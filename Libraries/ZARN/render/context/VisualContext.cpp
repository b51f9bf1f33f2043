/*
 * Runs the per-frame loop of the globe view: a scene update (camera motion, terrain, culling, data
 * cache), then rendering, then the paced swap. Unless single-threaded drawing is set, the update
 * runs on a worker thread that is started and awaited through two semaphores, and a changing scene
 * is updated while the previous one is being presented. Update, render and the end of the frame
 * share _changed and _loading, which decide whether another redraw is requested or the fetch timer
 * goes on loading data. Captures, viewport changes and the readback test use the same kit context
 * outside that loop, between frames.
 */
#include "render/context/VisualContext.h"

#include "bedrock/Setting.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/measure/GeoManagers.h"
#include "core/seams/CacheContextImpl.h"
#include "core/nav/kuMotionModel.h"
#include "core/nav/kuViewState.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/kuAtmosphere.h"
#include "render/context/kuRenderHelpers.h"
#include "render/context/kuRenderParts.h"

#include "qxDx8FrameStatistics.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMathTypes.h"
#include "qxMemory.h"
#include "qxRegistry.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <sched.h>

namespace ku::ZARN {

namespace {

constexpr int kProjection = QX_GFX_MATRIX_STACK_PROJECTION;
constexpr int kModelView = QX_GFX_MATRIX_STACK_MODELVIEW;

// Elements are copied index for index and narrowed to float, so both matrix types have to agree on
// element order.
qxMatrix44f toKit(const kuMat4d& m)
{
    qxMatrix44f out;
    for (int k = 0; k < 16; ++k)
        out.m[k] = static_cast<float>(m.m[k]);
    return out;
}

// The identity but for the last diagonal element: every vertex comes nearer
// the eye by 1 / (1 + offset) in depth.
qxMatrix44f depthPull()
{
    qxMatrix44f m;
    m.makeIdentity();
    m.m[15] = 1.0f + sDrawableOffset.get();
    return m;
}

// A missing group gives null instead of an error, so users of the result test the pointer first.
ku::Setting* findSetting(const char* group, const char* name)
{
    ku::SettingGroup* g = ku::SettingGroup::findGroup(group);
    return g ? g->getSetting(name) : nullptr;
}

// The connection settings the frame adjusts, looked up once (the group lives
// with the cache code, as long as the process).
struct ConnectionSettings {
    ku::Setting* loadTimelimit = findSetting("Connection", "loadTimelimit");
    ku::Setting* loadSetupLimit = findSetting("Connection", "loadSetupLimit");
    ku::Setting* rate = findSetting("Connection", "rate");
};
// The lookup happens on the first call and its result is kept, nulls included. The Connection
// group therefore has to be registered before the first frame or fetch timeout asks for it.
const ConnectionSettings& connection()
{
    static const ConnectionSettings s;
    return s;
}

// Compares as float because the remembered budgets have been through float: 0.1 and its float copy
// differ as doubles but match here, so an unchanged limit is not written again each frame. A null
// setting is ignored.
void setIfDifferent(ku::Setting* s, double v)
{
    if (s && static_cast<float>(s->getValue()) != static_cast<float>(v))
        s->setValue(v);
}

// The reference time of the swap step's pacing, process-wide.
std::atomic<double> gPaceReference{-1.0};
// Stops a second re-run of the scene update when the eye is below the terrain.
thread_local bool tRerunning = false;

void drawMeasureShapes()
{
    if (auto* m = GeoLineManagerImpl::getSingleton())
        m->draw();
    if (auto* m = GeoPolyLineManagerImpl::getSingleton())
        m->draw();
    if (auto* m = GeoPolygonManagerImpl::getSingleton())
        m->draw();
    if (auto* m = GeoCircleManagerImpl::getSingleton())
        m->draw();
}

} // namespace

void kuFrameWaits::waitMs(int ms)
{
    // An absolute monotonic deadline: no drift from interrupted sleeps.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    // For 1500 ms this adds 500000000 ns on top of the whole second. If the clock stood at
    // 700000000 ns the sum is 1200000000, which the carry below turns into 200000000 ns and one
    // more second. Both parts are below a second, so one carry is enough.
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    // clock_nanosleep returns its error code directly rather than through errno. A signal restarts
    // the wait for the same deadline; any other result ends it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void kuFrameWaits::yield() { sched_yield(); }

void kuFrameWaits::sleepMs(int ms)
{
    if (ms > 0)
        waitMs(ms);
}

VisualContext::VisualContext() : _fetchTimer(std::make_unique<FetchTimer>(*this))
{
    if (qxRegistry* r = qxGetCoreRegistry()) {
        r->setBool(4, "enableAlternatePNGLoad", true);
        r->setBool(4, "enableAlternateTGALoad", true);
    }
    // Started last, when the members the thread uses are constructed. It blocks on _updateStart
    // until a frame asks for an update.
    _drawThread = std::thread(&VisualContext::drawThreadMain, this);
}

// The order matters: the fetch timer goes first so that no timeout can reach a half-destroyed
// owner, then the worker is woken with _quit already set, acknowledges and is joined. Only after
// that are the image and the vertex arrays released.
VisualContext::~VisualContext()
{
    _fetchTimer.reset();
    _quit = true;
    _updateStart.release();
    _updateDone.acquire();
    _drawThread.join();
    releaseOffscreenImage();
    if (_historyLines)
        _historyLines->unref();
    if (_outline)
        _outline->unref();
}

// Answers each _updateStart with exactly one _updateDone, also when quitting or after an
// exception. frame() and the destructor block on that answer, so a path that skipped it would hang
// them.
void VisualContext::drawThreadMain()
{
    for (;;) {
        _updateStart.acquire();
        if (_quit) {
            _updateDone.release();
            return;
        }
        _waits->yield();
        try {
            update();
        } catch (...) {
            // An update that fails leaves the previous scene; the frame goes on.
        }
        _updateDone.release();
    }
}

// Chooses between three schedules. Single-threaded drawing does everything in sequence here. A
// capture, or a frame after an unchanged one, waits for a fresh update before it draws. Otherwise
// the scene prepared during the last swap is drawn at once and the next update overlaps this swap.
// In the threaded schedules each start is matched by a wait before returning, so the worker is
// idle between calls.
int VisualContext::frame(bool navigate, bool captureFrame)
{
    const bool stats = DebugOptions::sInstance.frameStatsState.get();
    _stats.uploadsAtFrameStart(qxDx8Statistics::vertexUploads());
    if (stats)
        _stats.begin(kuFrameStats::kFrame, ku::System::read_clockd());
    else if (_stats.active())
        _stats.release();
    _navigate = navigate;
    const bool single = sSingleThreadDraw.get();
    bool deferred = false;
    if (single) {
        _loading = false;
        _changed = false;
        update();
    } else if (!captureFrame && _changed) {
        // Draw what the previous update prepared; the next update runs during the swap.
        deferred = true;
        // Cleared before rendering so that only this render and the update during the swap can set
        // it again; if neither does, the motion has ended.
        _changed = false;
    } else {
        _updateStart.release();
        _updateDone.acquire();
    }
    beginScene();
    if (stats)
        _stats.begin(kuFrameStats::kRender, ku::System::read_clockd());
    _changed |= render();
    if (stats) {
        _stats.end(kuFrameStats::kRender, ku::System::read_clockd());
        _changed = true; // statistics keep frames coming
    }
    // A frame that waited for its update also starts one during the swap if something changed, and
    // so the next frame can take the overlapped path.
    deferred |= _changed;
    if (single) {
        if (sAllowFetch.get())
            _loading |= databaseParts().updateCache();
    } else if (deferred) {
        // From here until _updateDone is acquired the worker owns the scene state. Only the swap
        // may run meanwhile; rendering has to be finished.
        _updateStart.release();
    }
    if (stats)
        _stats.begin(kuFrameStats::kSwap, ku::System::read_clockd());
    swapBuffers();
    if (stats)
        _stats.end(kuFrameStats::kSwap, ku::System::read_clockd());
    if (single) {
        if (sAllowFetch.get())
            databaseParts().relockCache();
    } else if (deferred) {
        // Has to come before _changed and _loading are read below, since the running update writes
        // both.
        _updateDone.acquire();
    }
    _stats.uploadsAtFrameEnd(qxDx8Statistics::vertexUploads());
    if (stats) {
        const double now = ku::System::read_clockd();
        _stats.end(kuFrameStats::kFrame, now);
        _stats.frameDone(now);
    }
    // A capture stops here: it does not advance the time step, touch the load budgets, ask for
    // redraws or report progress.
    if (captureFrame)
        return 0;
    ku::System::updateGlobalDT(_previousChanged);
    _previousChanged = _changed;
    loadBudgets(_changed, _loading);
    // A deferred frame asks for another even when nothing changed, because the update made during
    // its swap has not been drawn yet. Only a still view with data outstanding hands over to the
    // timer, and a zero startTime makes the timer begin a new run.
    if (_changed || deferred) {
        requestRedraw();
    } else if (_loading && sAllowFetch.get()) {
        _fetchTimer->startTime = 0;
        _fetchTimer->start(0, true);
    }
    int queued = databaseParts().queuedLoads();
    // Loading may be in progress with an empty queue; reporting at least 1 keeps observers from
    // taking it as finished.
    if (_loading && queued < 1)
        queued = 1;
    CacheContextImpl::notifyProgress(queued);
    return 0;
}

void VisualContext::requestRedraw()
{
    if (RenderContextImpl* rc = RenderContextImpl::peekSingleton())
        rc->requestRedraw(3);
}

// Advances the frame number before the scene work. The terrain rerun and off-screen rendering call
// sceneUpdate directly and so stay on the current number.
void VisualContext::update()
{
    const bool stats = _stats.active();
    if (stats)
        _stats.begin(kuFrameStats::kUpdate, ku::System::read_clockd());
    ku::System::setNextFrame();
    sceneUpdate(_navigate);
    if (stats)
        _stats.end(kuFrameStats::kUpdate, ku::System::read_clockd());
}

// Brings the scene up to date for the current view: moves the camera, refreshes atmosphere,
// terrain and labels, tessellates, then culls and services the cache. If the terrain correction is
// negative the whole pass is repeated once, and the inner pass does the culling and loading for
// both.
void VisualContext::sceneUpdate(bool navigate)
{
    kuViewState* vs = kuViewState::getSingleton();
    if (navigate && vs && vs->getActiveModel())
        _changed |= vs->getActiveModel()->step();
    if (_atmosphere)
        _atmosphere->update();
    terrainParts().beginFrame();
    if (vs) {
        const kuViewRecord& r = vs->getRecord(0);
        const double altitude = r.eyeSpherical.z;
        // Labels get the altitude change since the previous pass, not the previous frame: in a
        // rerun _lastAltitude already holds the value of the outer pass.
        textParts().labelsBeginFrame(r.eyeRelativeViewMatrix, r.projection, r.renderOrigin,
                                     RenderingOptions::sInstance.sitesScale.get() * r.pixelScale,
                                     altitude - _lastAltitude, 1);
        _lastAltitude = altitude;
    }
    databaseParts().updateLevelOfDetail();
    // The inner pass of a rerun records no phases, so the terrain interval opened by the outer
    // pass covers both.
    const bool stats = _stats.active() && !tRerunning;
    if (stats)
        _stats.begin(kuFrameStats::kUpdateTerrain, ku::System::read_clockd());
    if (PlanetOptions::sInstance.planetState.get()) {
        databaseParts().tessellateTerrain();
        const double d = terrainParts().eyeCorrection();
        // Any correction makes the record's visible bounds stale, but only a negative one needs
        // the scene built again.
        if (d != 0 && vs) {
            vs->changeRecord(0, [](kuViewRecord& r) { r.updateVisibleBounds(); });
            if (d < 0 && !tRerunning) {
                tRerunning = true;
                // Passing false keeps the motion model from stepping twice in one frame. With
                // tRerunning set the inner pass cannot recurse again, so the depth is at most one.
                sceneUpdate(false);
                tRerunning = false;
                if (stats)
                    _stats.end(kuFrameStats::kUpdateTerrain, ku::System::read_clockd());
                return;
            }
        }
    }
    if (stats)
        _stats.end(kuFrameStats::kUpdateTerrain, ku::System::read_clockd());
    // When drawing is single-threaded, render() updates the drawables and culls the labels, and
    // frame() services the cache around the swap.
    if (!sSingleThreadDraw.get()) {
        if (stats)
            _stats.begin(kuFrameStats::kUpdateCull, ku::System::read_clockd());
        databaseParts().updateDrawables();
        textParts().labelsCull();
        if (stats)
            _stats.end(kuFrameStats::kUpdateCull, ku::System::read_clockd());
        if (sAllowFetch.get()) {
            const bool a = databaseParts().updateCache();
            // Both calls are made before their results are combined; writing them directly into
            // the || would skip the relock whenever the update reported loading.
            const bool b = databaseParts().relockCache();
            _loading = a || b;
        }
    }
}

void VisualContext::beginScene()
{
    if (_kit)
        _kit->beginScene();
}

// Draws back to front in fixed stages: stars, terrain, drawables, labels, fog and sky, measure
// shapes, overlays and status text. Returns true if some part needs another frame. Without a kit
// nothing is drawn, and with no database open only the clear and the stars are.
bool VisualContext::render()
{
    bool changed = false;
    if (!_kit)
        return false;
    const bool stats = _stats.active();
    // The clock is read only while statistics are active.
    auto mark = [&](kuFrameStats::Phase p, bool begin) {
        if (stats)
            begin ? _stats.begin(p, ku::System::read_clockd()) : _stats.end(p, ku::System::read_clockd());
    };
    mark(kuFrameStats::kRenderPre, true);
    qxVisualContext* vc = _kit;
    textParts().glyphsBeginFrame();
    overlayParts().fillPolysUpdate();
    const bool planet = PlanetOptions::sInstance.planetState.get();
    if (planet)
        changed = terrainParts().updateClipTexture();

    vc->setLightingEnabled(false);
    vc->setShadingMode(QX_GFX_SHADING_MODE_SMOOTH);
    // The drawables stage turns depth writing off and this method does not turn it back on, so it
    // is set again here before the clear and the terrain.
    vc->setDepthWriteEnabled(true);
    vc->setClearColor(qxVec4f(0, 0, 0, 1));
    vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);

    kuViewState* vs = kuViewState::getSingleton();
    if (!vs)
        return changed;
    const kuViewRecord& r = vs->getRecord(0);
    // The remote view looks through the record's wider projection, so the
    // outline of what the normal view sees shows inside it.
    const bool remote = DebugOptions::sInstance.remoteViewState.get();
    vc->setMatrix(kProjection, toKit(remote ? r.wideProjection : r.projection));
    vc->setMatrix(kModelView, toKit(r.viewMatrix));

    if (_atmosphere)
        _atmosphere->renderStars();
    if (!databaseParts().isOpen())
        return changed;
    if (_atmosphere) {
        _atmosphere->renderStratosphereRings();
        _atmosphere->setFog(1.0f);
    }
    // The eye-relative matrix holds for terrain, drawables and labels. The pop after the labels
    // brings back the full view matrix, which the sky, the measure shapes and the viewed-area
    // outline are drawn with.
    vc->pushMatrix(kModelView);
    vc->setMatrix(kModelView, toKit(r.eyeRelativeViewMatrix));
    mark(kuFrameStats::kRenderPre, false);
    mark(kuFrameStats::kTerrain, true);
    _stats.uploadsAtTerrainStart(qxDx8Statistics::vertexUploads());
    if (planet)
        databaseParts().drawTerrain();
    _stats.uploadsAtTerrainEnd(qxDx8Statistics::vertexUploads());
    mark(kuFrameStats::kTerrain, false);
    mark(kuFrameStats::kDrawables, true);
    // Pulls drawables and labels slightly towards the eye so that those lying on the terrain pass
    // the depth test against it. The terrain itself is drawn without the pull.
    vc->pushAndPreMultiplyMatrix(kProjection, depthPull());
    vc->setDepthTestEnabled(true);
    vc->setDepthWriteEnabled(false);
    vc->setBlendingEnabled(true);
    bindWhiteTexture();
    // This one call takes the place of drawDrawables when single-threaded, as sceneUpdate then
    // left the drawables alone.
    if (sSingleThreadDraw.get())
        databaseParts().updateDrawables();
    else
        databaseParts().drawDrawables();
    vc->popMatrix(kProjection);
    mark(kuFrameStats::kDrawables, false);
    mark(kuFrameStats::kText, true);
    if (sSingleThreadDraw.get())
        textParts().labelsCull();
    changed |= textParts().labelsDraw();
    mark(kuFrameStats::kText, false);
    vc->popMatrix(kModelView);
    if (_atmosphere) {
        _atmosphere->renderFogRing();
        _atmosphere->renderSkyGround();
        _atmosphere->fogOff();
    }
    // The sky parts above are drawn without the pull; the measure shapes need it again to show on
    // the ground.
    vc->pushAndPreMultiplyMatrix(kProjection, depthPull());
    drawMeasureShapes();
    vc->popMatrix(kProjection);
    mark(kuFrameStats::kScreenOverlays, true);
    if (sDrawScreenOverlays.get())
        overlayParts().drawScreenOverlays();
    mark(kuFrameStats::kScreenOverlays, false);
    if (remote)
        drawViewedArea(r);
    textParts().copyrightUpdate();
    changed |= textParts().copyrightDraw();
    textParts().statusUpdate();
    changed |= textParts().statusDraw();
    mark(kuFrameStats::kDebug, true);
    if (sDrawGlyphMap.get())
        textParts().drawGlyphPageMap();
    if (sDrawPolyMap.get())
        overlayParts().fillPolysDrawDebugMap();
    if (sDrawTimingHistory.get())
        drawTimingHistory();
    mark(kuFrameStats::kDebug, false);
    return changed;
}

// The outline of the viewed area: 11 points along each edge of the record's
// visible box, raised by the eye correction of the terrain.
void VisualContext::drawViewedArea(const kuViewRecord& r)
{
    if (r.visibleBox.isEmpty())
        return;
    if (!_outline) {
        _outline = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        if (!_outline)
            return;
        // 44 vertices are 4 edges of 11 points. The array is made once and refilled on each call.
        _outline->configure(qxVertexFormat::kPosition, 44, 2, _kit);
    }
    const kuBoundingBoxd& b = r.visibleBox;
    const double lift = terrainParts().eyeCorrection();
    // The fifth corner repeats the first, so that edge + 1 is valid for the last edge and the
    // outline closes.
    const double corners[5][2] = {{b.min.x, b.min.y}, {b.max.x, b.min.y}, {b.max.x, b.max.y}, {b.min.x, b.max.y},
                                  {b.min.x, b.min.y}};
    uint32_t v = 0;
    for (int edge = 0; edge < 4; ++edge)
        for (int k = 0; k < 11; ++k) {
            // Each edge is divided into ten steps so the line follows the curved surface. On an
            // edge from x = 10 to x = 20, k = 3 gives t = 0.3 and x = 13. Interpolation is done in
            // spherical coordinates and each point is converted afterwards.
            const double t = k / 10.0;
            kuVec3d p(corners[edge][0] + t * (corners[edge + 1][0] - corners[edge][0]),
                      corners[edge][1] + t * (corners[edge + 1][1] - corners[edge][1]), lift);
            p.sphericalToCartesian();
            _outline->setPosition(v++, qxVec3f(static_cast<float>(p.x), static_cast<float>(p.y),
                                               static_cast<float>(p.z)));
        }
    bindWhiteTexture();
    // White whatever colour the last shape of the frame left current.
    _kit->setColorPacked(0xFFFFFFFFu);
    _kit->setVertexStream(_outline);
    // The count is in primitives: a strip through 44 vertices has 43 segments. Where two edges
    // meet the corner appears twice, giving a segment of no length.
    _kit->drawPrimitives(QX_GFX_DRAW_LINE_STRIP, 43, 0);
    _kit->setVertexStream(nullptr);
}

// The ring drawn from the newest frame back, a column of 4 pixels per frame,
// each phase a vertical line from its start to its end, 0.1 s over the height
// of the view with time running down; lines mark whole frame periods.
void VisualContext::drawTimingHistory()
{
    static const uint32_t kColours[kuFrameStats::kPhases] = {
        0xFFFFFFFFu, 0xFF00FF00u, 0xFF0000FFu, 0xFFFF0000u, 0xFF00FFFFu, 0xFFFF00FFu,
        0xFFFFFF00u, 0xFF0080FFu, 0xFF80FF00u, 0xFFFF8000u, 0xFF808080u, 0xFF8000FFu};
    const int width = std::max(1, _kitViewport[2]);
    const int columns = std::min(width / 4, kuFrameStats::kRing - 1);
    const double period = _framePeriod > 0 ? _framePeriod : 1.0 / 60.0;
    // At 60 Hz, 0.06 / 0.01667 is 3.6, so three marks are drawn, at y = 0.667, 0.333 and 0.
    const int marks = static_cast<int>(0.06 / period); // within the upper 60 % of 0.1 s
    // Two vertices for each line that could be drawn; the loops below may use fewer but not more.
    const uint32_t need = static_cast<uint32_t>((columns * kuFrameStats::kPhases + marks) * 2);
    if (need == 0)
        return;
    if (!_historyLines || _historySize < need) {
        if (_historyLines)
            _historyLines->unref();
        _historyLines = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        // Reset with the old array gone, so a failed allocation is tried again on the next call.
        // The array only ever grows.
        _historySize = 0;
        if (!_historyLines)
            return;
        _historyLines->configure(qxVertexFormat::kPosition | qxVertexFormat::kColor, need, 2, _kit);
        _historySize = need;
    }
    uint32_t v = 0;
    auto add = [&](float x, float y, uint32_t colour) {
        _historyLines->setPosition(v, qxVec3f(x, y, 0));
        _historyLines->setColorPacked(v++, colour);
    };
    for (int c = 0; c < columns; ++c) {
        // Counting starts at 1, not 0, which is why columns is limited to kRing - 1. An entry with
        // no first start time ends the history.
        const double* pairs = _stats.pairs(c + 1);
        if (!pairs || pairs[0] == 0)
            break;
        // In a view 800 pixels wide, column 0 lies at x = 0.995, two pixels from the right edge,
        // and column 1 at 0.985, four pixels further left.
        const float x = 1.0f - (4.0f * c + 2.0f) * 2.0f / width;
        for (int p = 0; p < kuFrameStats::kPhases; ++p) {
            const double s = pairs[2 * p], e = pairs[2 * p + 1];
            // Leaves out a phase with no start time or with an end earlier than its start.
            if (s == 0 || e < s)
                continue;
            // Times count from the entry's first start: 25 ms later gives y = 0.5, and anything
            // past 0.1 s falls below -1, out of view.
            add(x, static_cast<float>(1.0 - 2.0 * (s - pairs[0]) / 0.1), kColours[p]);
            add(x, static_cast<float>(1.0 - 2.0 * (e - pairs[0]) / 0.1), kColours[p]);
        }
    }
    for (int k = 1; k <= marks; ++k) {
        const float y = static_cast<float>(1.0 - 2.0 * k * period / 0.1);
        add(-1, y, 0xFF808080u);
        add(1, y, 0xFF808080u);
    }
    if (v < 2)
        return;
    qxMatrix44f identity;
    identity.makeIdentity();
    _kit->pushMatrix(kProjection);
    // With both matrices at identity the vertices above are taken directly as clip coordinates.
    _kit->setMatrix(kProjection, identity);
    _kit->pushMatrix(kModelView);
    _kit->setMatrix(kModelView, identity);
    const bool depth = _kit->getDepthTestEnabled();
    _kit->setDepthTestEnabled(false);
    bindWhiteTexture();
    _kit->setVertexStream(_historyLines);
    _kit->drawPrimitives(QX_GFX_DRAW_LINES, static_cast<int>(v / 2), 0);
    _kit->setVertexStream(nullptr);
    _kit->setDepthTestEnabled(depth);
    _kit->popMatrix(kModelView);
    _kit->popMatrix(kProjection);
}

// Ends the frame: copies it to the off-screen image if one is wanted, waits for the frame period
// when forced sleep is on, then presents.
void VisualContext::swapBuffers()
{
    if (!_kit)
        return;
    RenderContextImpl* rc = RenderContextImpl::peekSingleton();
    // Read before presenting, while the finished frame is still in the current render destination.
    // The image's own size sets how much is read.
    if (rc && rc->isOffscreenFixedFrameRate() && _offscreenImage)
        _kit->readPixels(_kit->getCurrentRenderDestination(), _offscreenImage, _kitViewport[0], _kitViewport[1],
                         static_cast<int>(_offscreenImage->_px), static_cast<int>(_offscreenImage->_py));
    if (sForceSleep.get()) {
        double t0 = gPaceReference.load(std::memory_order_relaxed);
        const double now = ku::System::read_clockd();
        // Negative means no present has been timed yet; the first wait is then a full period less
        // the offset.
        if (t0 < 0) {
            t0 = now;
            gPaceReference.store(t0, std::memory_order_relaxed);
        }
        const double period = _framePeriod > 0 ? _framePeriod : 1.0 / 60.0;
        const double f = (now - t0) / period;
        // Waits for the next whole period after the last present. With a period of 16.67 ms, 5 ms
        // gone gives f = 0.3 and 11.67 ms left; 20 ms gone gives f = 1.2 and 13.33 ms. The sleep
        // offset is subtracted, and a result under 1 ms becomes a yield.
        const double w = (1.0 - (f - std::trunc(f))) * period * 1000.0 - sSleepOffset.get();
        const int wait = static_cast<int>(w);
        if (wait > 0)
            _waits->waitMs(wait);
        else
            _waits->yield();
        _kit->endSceneAndPresent();
        _kit->setClearColor(qxVec4f(0, 0, 0, 1));
        gPaceReference.store(ku::System::read_clockd(), std::memory_order_relaxed);
    } else {
        _kit->endSceneAndPresent();
    }
}

// Lets loading take longer per step while the view is still and data is outstanding, and restores
// the normal limits as soon as something moves.
void VisualContext::loadBudgets(bool changed, bool loading)
{
    ku::Setting* limits[3] = {connection().loadTimelimit, connection().loadSetupLimit,
                              &UnitexOptions::sInstance.loadTimeLimit};
    // The normal limits have to be read before the loop below first overwrites them. From then on
    // these remembered values are written back, replacing whatever the settings were given in
    // between.
    if (!_budgetsKnown) {
        for (int i = 0; i < 3; ++i)
            _budgets[i] = limits[i] ? static_cast<float>(limits[i]->getValue()) : 0.0f;
        _budgetsKnown = true;
    }
    for (int i = 0; i < 3; ++i)
        setIfDifferent(limits[i], !changed && loading ? sLongLoadTimeLimit.get() : _budgets[i]);
    if (ku::Setting* rate = connection().rate; rate && rate->getValue() != 0)
        rate->setValue(0);
}

// Stores the host's rectangle and, once a kit is bound, resizes the destination and the four view
// records to it. Without a kit only the rectangle is kept.
int VisualContext::setViewport(int x, int y, int width, int height)
{
    _viewport[0] = x;
    _viewport[1] = y;
    _viewport[2] = width;
    _viewport[3] = height;
    if (_kit) {
        _kit->beginScene();
        _kit->setClearColor(qxVec4f(0, 0, 0, 1));
        _kit->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
        _kit->endSceneAndPresent();
        // The destination has to reach the far corner of the viewport, offset included: 800 x 600
        // at (10, 20) needs 810 x 620.
        _kit->setRenderDestinationSize(_renderDestination, x + width, height + y);
        setKitViewport(x, y, width, height);
        if (kuViewState* vs = kuViewState::getSingleton())
            for (int i = 0; i < 4; ++i)
                vs->changeRecord(i, [&](kuViewRecord& r) { r.setViewport(width, height, 60); });
        requestRedraw();
    }
    return 0;
}

void VisualContext::getViewport(int& x, int& y, int& width, int& height) const
{
    x = _viewport[0];
    y = _viewport[1];
    width = _viewport[2];
    height = _viewport[3];
}

// Changes only the area the kit draws into. The host's rectangle in _viewport stays, so
// getViewport still answers with what the host set.
void VisualContext::setKitViewport(int x, int y, int width, int height)
{
    _kitViewport[0] = x;
    _kitViewport[1] = y;
    _kitViewport[2] = width;
    _kitViewport[3] = height;
    if (_kit)
        _kit->setViewport(x, y, width, height, 0.0f, 1.0f);
}

void VisualContext::getKitViewport(int& x, int& y, int& width, int& height) const
{
    x = _kitViewport[0];
    y = _kitViewport[1];
    width = _kitViewport[2];
    height = _kitViewport[3];
}

// Renders one orthographic view around the focus point and reads it into the image, starting at
// the kit viewport's corner and taking the image's own size. It updates the scene on the calling
// thread, so it may run only between frames, when the worker is idle. The view records keep the
// orthographic projection on return.
bool VisualContext::renderOffscreen(qxImage* image, const double focus[3], float left, float bottom, float right,
                                    float top)
{
    if (!_kit || !image)
        return false;
    kuViewState* vs = kuViewState::getSingleton();
    if (vs) {
        for (int i = 0; i < 4; ++i)
            vs->changeRecord(i, [&](kuViewRecord& r) { r.setOrtho(left, right, bottom, top, 1, -1); });
        vs->changeRecord(0, [&](kuViewRecord& r) { r.setFocusPoint(kuVec3d(focus[0], focus[1], focus[2])); });
    }
    sceneUpdate(false);
    textParts().glyphsBeginFrame();
    beginScene();
    render();
    // Has to precede swapBuffers, which presents the frame.
    const bool ok = _kit->readPixels(_kit->getCurrentRenderDestination(), image, _kitViewport[0], _kitViewport[1],
                                     static_cast<int>(image->_px), static_cast<int>(image->_py));
    databaseParts().updateCache();
    databaseParts().relockCache();
    swapBuffers();
    return ok;
}

// Clears to magenta, reads the viewport back and passes only if every pixel read has red 255,
// green 0 and blue 255.
bool VisualContext::testCaptureReadback()
{
    if (!_kit)
        return false;
    _kit->beginScene();
    _kit->setClearColor(qxVec4f(1, 0, 1, 1));
    _kit->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    qxImage* image = qxImage::instantiateFromPool(nullptr);
    bool ok = image && _kit->readPixels(_kit->getCurrentRenderDestination(), image, _kitViewport[0],
                                        _kitViewport[1], _kitViewport[2], _kitViewport[3]);
    // Painted over in black before presenting, so the test colour does not appear on screen.
    _kit->setClearColor(qxVec4f(0, 0, 0, 1));
    _kit->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    _kit->endSceneAndPresent();
    if (ok) {
        const bool bgr = image->_order == QX_GFX_IMAGE_ORDER_DX;
        for (uint32_t y = 0; ok && y < image->_py; ++y)
            for (uint32_t x = 0; ok && x < image->_px; ++x) {
                const uint8_t* p = image->getPixelAddress(static_cast<int>(x), static_cast<int>(y));
                const uint8_t r = bgr ? p[2] : p[0], b = bgr ? p[0] : p[2];
                ok = r == 255 && p[1] == 0 && b == 255;
            }
    }
    if (image)
        image->unref();
    return ok;
}

int VisualContext::createOffscreenImage()
{
    releaseOffscreenImage();
    qxImage* image = qxImage::instantiateFromPool(nullptr);
    // The width is rounded down to a multiple of 4, for example 1023 to 1020. At 3 bytes per pixel
    // a row is then 3060 bytes, itself a multiple of 4, so rows need no padding for 4-byte
    // alignment.
    const int w = _viewport[2] & ~3, h = _viewport[3];
    if (!image || w <= 0 || h <= 0) {
        if (image)
            image->unref();
        return static_cast<int>(0xC0000006u);
    }
    image->setWidth(static_cast<uint32_t>(w));
    image->setHeight(static_cast<uint32_t>(h));
    image->setFormat(QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    if (!image->allocateImageData()) {
        image->unref();
        return static_cast<int>(0xC0000006u);
    }
    // Stored only once its memory is allocated. After a failure the pointer stays null, as the old
    // image was released first, and swapBuffers skips the copy.
    _offscreenImage = image;
    return 0;
}

void VisualContext::releaseOffscreenImage()
{
    if (_offscreenImage) {
        _offscreenImage->unref();
        _offscreenImage = nullptr;
    }
}

// Loads data while the view stands still, re-arming itself until nothing is left or half a second
// has passed. Either way it then requests a redraw to show what arrived, and frame() starts a new
// run if loading is still going on.
void FetchTimer::timeout()
{
    if (startTime == 0)
        startTime = ku::System::read_clockd();
    bool loading = databaseParts().updateCache();
    ku::Setting* limit = connection().loadTimelimit;
    // The limit is in seconds, so 0.02 sleeps 20 ms between the cache update and the relock; a
    // missing setting means no sleep.
    _owner.waits().sleepMs(limit ? static_cast<int>(limit->getValue() * 1000.0) : 0);
    loading |= databaseParts().relockCache();
    if (loading && ku::System::read_clockd() - startTime < 0.5) {
        start(0, true);
    } else {
        if (RenderContextImpl* rc = RenderContextImpl::peekSingleton())
            rc->requestRedraw(3);
        startTime = 0;
    }
}

} // namespace ku::ZARN
