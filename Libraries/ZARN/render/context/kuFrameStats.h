#pragma once

// Frame statistics (Debug/frameStatsState): the start and end of each phase of
// the last 1200 frames, and per-phase averages written once a second to the
// copyright block's lines.
#include <cstdint>
#include <memory>

namespace ku::ZARN {

class kuFrameStats {
public:
    enum Phase {
        kFrame, kUpdate, kRender, kSwap,          // the four of the simple line
        kRenderPre, kTerrain, kDrawables, kText, // inside the render step
        kScreenOverlays, kDebug, kUpdateCull, kUpdateTerrain,
        kPhases = 12
    };
    static constexpr int kRing = 1200;

    void begin(Phase p, double now);
    void end(Phase p, double now);
    // After each frame: averages go out once more than a second has gathered.
    void frameDone(double now);
    // Frees the ring (statistics turned off).
    void release();
    bool active() const { return _ring != nullptr; }
    int framesGathered() const { return _count; }
    // The 12 start and end pairs of the frame back frames before the one now
    // being gathered (1: the last finished); null beyond the ring.
    const double* pairs(int back) const
    {
        if (!_ring || back < 1 || back >= kRing)
            return nullptr;
        return &_ring[size_t((_slot - back + kRing) % kRing) * kPhases * 2];
    }
    // The texts last written, for tests.
    const char16_t* line(int i) const { return _lines[i]; }

    // Vertex uploads (buffers refilled, draws handing their vertices over),
    // counted in every frame whether or not the timings are kept: the caller
    // passes the running count at the frame's and the terrain phase's ends.
    void uploadsAtFrameStart(uint64_t count) { _frameStart = count; }
    void uploadsAtTerrainStart(uint64_t count) { _terrainStart = count; }
    void uploadsAtTerrainEnd(uint64_t count) { _terrain = count - _terrainStart; }
    void uploadsAtFrameEnd(uint64_t count)
    {
        _lastFrameUploads = count - _frameStart;
        _lastTerrainUploads = _terrain;
        _terrain = 0;
    }
    // Those of the last finished frame, and of its terrain draw.
    uint64_t frameVertexUploads() const { return _lastFrameUploads; }
    uint64_t terrainVertexUploads() const { return _lastTerrainUploads; }

private:
    void publish();
    std::unique_ptr<double[]> _ring;
    int _slot = 0;
    double _totals[kPhases] = {};
    int _count = 0;
    double _since = -1;
    char16_t _lines[4][256] = {};
    uint64_t _frameStart = 0, _terrainStart = 0, _terrain = 0;
    uint64_t _lastFrameUploads = 0, _lastTerrainUploads = 0;
};

} // namespace ku::ZARN
