/*
 * Counts drawing work in atomics and reports it as averages per frame. Drawing code adds to live
 * counters; beginFrame latches four of them together, and get divides the difference between the
 * last two latches by the frames in the same period. Byte totals are read live, and particle
 * figures come from qxGfxParticleCounters at the time of the call. Averages therefore change only
 * after beginFrame, except for the particle ones.
 */
#include "qxDx8FrameStatistics.h"

#include "qxGfxEnums.h"
#include "qxParticleCounters.h"

#include <atomic>

namespace qxDx8Statistics {

namespace {
// Drawing happens on one thread, but buffer and texture objects may be
// released elsewhere: the counters are atomic and cheap.
struct Latched {
    std::atomic<uint64_t> live{0};
    // Plain fields, unlike the live count, so latching, reading and resetting belong on one
    // thread.
    uint64_t latched = 0, previous = 0;
    void latch()
    {
        // The old latch must be saved before it is overwritten, or each period would come out as
        // 0.
        previous = latched;
        latched = live.load(std::memory_order_relaxed);
    }
    uint64_t period() const { return latched - previous; }
};
Latched gFrames, gPrimitives, gDrawCalls, gTextureBinds;
std::atomic<int64_t> gTextureBytes{0}, gVertexBufferBytes{0};
std::atomic<uint64_t> gVertexUploads{0};

// If 5000 primitives and 2 frames fell into the period, the answer is 2500.
float perFrame(uint64_t amount)
{
    const uint64_t f = gFrames.period();
    return f ? static_cast<float>(static_cast<double>(amount) / static_cast<double>(f)) : 0.0f;
}
} // namespace

void addFrame() { gFrames.live.fetch_add(1, std::memory_order_relaxed); }
void addPrimitives(uint64_t count) { gPrimitives.live.fetch_add(count, std::memory_order_relaxed); }
void addDrawCall() { gDrawCalls.live.fetch_add(1, std::memory_order_relaxed); }
void addTextureBind() { gTextureBinds.live.fetch_add(1, std::memory_order_relaxed); }
void addParticleUpdate(uint64_t particles)
{
    qxGfxParticleCounters::addUpdate();
    qxGfxParticleCounters::addParticles(particles);
}
void addVertexUpload() { gVertexUploads.fetch_add(1, std::memory_order_relaxed); }
uint64_t vertexUploads() { return gVertexUploads.load(std::memory_order_relaxed); }
void changeTextureBytes(int64_t delta) { gTextureBytes.fetch_add(delta, std::memory_order_relaxed); }
void changeVertexBufferBytes(int64_t delta) { gVertexBufferBytes.fetch_add(delta, std::memory_order_relaxed); }
uint64_t frames() { return gFrames.live.load(std::memory_order_relaxed); }

bool isSupported(int s)
{
    switch (s) {
    case QX_GFX_STATISTIC_TRIANGLE_COUNT:
    case QX_GFX_STATISTIC_TEXTURE_COUNT:
    case QX_GFX_STATISTIC_TEXTURE_ALLOCATED:
    case QX_GFX_STATISTIC_FRAME_COUNT:
    case QX_GFX_STATISTIC_VERTEX_BUFFER_SIZE:
    case QX_GFX_STATISTIC_DRAW_CALL_COUNT:
    case QX_GFX_STATISTIC_PARTICLE_UPDATE_COUNT:
    case QX_GFX_STATISTIC_PARTICLE_COUNT:
        return true;
    default:
        return false;
    }
}

void beginFrame()
{
    gFrames.latch();
    gPrimitives.latch();
    gDrawCalls.latch();
    gTextureBinds.latch();
}

float get(int s)
{
    switch (s) {
    case QX_GFX_STATISTIC_TRIANGLE_COUNT: return perFrame(gPrimitives.period());
    case QX_GFX_STATISTIC_TEXTURE_COUNT: return perFrame(gTextureBinds.period());
    case QX_GFX_STATISTIC_TEXTURE_ALLOCATED: return static_cast<float>(gTextureBytes.load());
    case QX_GFX_STATISTIC_FRAME_COUNT: return static_cast<float>(gFrames.period());
    case QX_GFX_STATISTIC_VERTEX_BUFFER_SIZE: return static_cast<float>(gVertexBufferBytes.load());
    case QX_GFX_STATISTIC_DRAW_CALL_COUNT: return perFrame(gDrawCalls.period());
    case QX_GFX_STATISTIC_TRANSFORM_COUNT: return 0.0f;
    case QX_GFX_STATISTIC_PARTICLE_UPDATE_COUNT: return perFrame(qxGfxParticleCounters::takeUpdates());
    case QX_GFX_STATISTIC_PARTICLE_COUNT: return perFrame(qxGfxParticleCounters::takeParticles());
    default: return -1.0f;
    }
}

void reset()
{
    // All three values are cleared together. If only the live count went to 0, the next latch
    // would lie below the previous one and the unsigned difference would wrap to a huge number.
    for (Latched* l : {&gFrames, &gPrimitives, &gDrawCalls, &gTextureBinds}) {
        l->live = 0;
        l->latched = l->previous = 0;
    }
    qxGfxParticleCounters::reset();
    gTextureBytes = 0;
    gVertexBufferBytes = 0;
    gVertexUploads = 0;
}

} // namespace qxDx8Statistics
