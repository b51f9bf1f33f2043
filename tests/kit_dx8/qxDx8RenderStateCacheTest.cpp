/*
 * Drives a render state cache against a test device and compares the number of sends per state
 * with what the cache reports as pending or flushed. The single test runs as one sequence: each
 * stage starts from the values and send counts the stage before it left, so its steps cannot be
 * reordered or dropped alone.
 */
#include <gtest/gtest.h>

#include "D3D8TestDevice.h"
#include "qxDx8RenderStateCache.h"

using namespace d3d8;

using Device = D3D8TestDevice;

TEST(qxDx8RenderStateCache, EachChangeReachesTheDeviceOnceAndNothingElse)
{
    Device d;
    ASSERT_NE(d.dev, nullptr);
    qxDx8RenderStateCache cache;
    cache.attach(d.dev);
    testhooks::resetCounters(d.dev);
    cache.set(D3DRS_ALPHAREF, 5);
    cache.set(D3DRS_ALPHAREF, 6);
    cache.set(D3DRS_ALPHAREF, 7);
    cache.set(D3DRS_ZFUNC, D3DCMP_LESS);
    // Three writes to ALPHAREF leave one pending entry, so with ZFUNC the count is 2, not 4.
    EXPECT_EQ(cache.pendingCount(), 2u);
    EXPECT_EQ(cache.flush(), 2u);
    EXPECT_EQ(testhooks::renderStateSends(d.dev, D3DRS_ALPHAREF), 1u);
    EXPECT_EQ(testhooks::renderStateSends(d.dev, D3DRS_ZFUNC), 1u);
    DWORD v = 0;
    d.dev->GetRenderState(D3DRS_ALPHAREF, &v);
    EXPECT_EQ(v, 7u);
    // Unchanged values, and a change undone before the flush, send nothing.
    cache.set(D3DRS_ALPHAREF, 7);
    cache.set(D3DRS_ZFUNC, D3DCMP_GREATER);
    cache.set(D3DRS_ZFUNC, D3DCMP_LESS);
    EXPECT_FALSE(cache.isPending(D3DRS_ZFUNC));
    EXPECT_EQ(cache.flush(), 0u);
    EXPECT_EQ(testhooks::renderStateSends(d.dev, D3DRS_ALPHAREF), 1u);
    EXPECT_EQ(testhooks::renderStateSends(d.dev, D3DRS_ZFUNC), 1u);
    // After a reset every state set so far goes again, once.
    cache.invalidate();
    EXPECT_TRUE(cache.isPending(D3DRS_ALPHAREF));
    EXPECT_EQ(cache.flush(), 2u);
    EXPECT_EQ(testhooks::renderStateSends(d.dev, D3DRS_ALPHAREF), 2u);
    EXPECT_EQ(cache.flush(), 0u);
    // Out of range is ignored; without a device states wait.
    cache.set(static_cast<D3DRENDERSTATETYPE>(kRenderStateCount), 1);
    EXPECT_EQ(cache.get(static_cast<D3DRENDERSTATETYPE>(kRenderStateCount)), 0u);
    cache.attach(nullptr);
    cache.set(D3DRS_ALPHAREF, 9);
    EXPECT_EQ(cache.flush(), 0u);
    EXPECT_TRUE(cache.isPending(D3DRS_ALPHAREF));
    cache.attach(d.dev);
    // Only ALPHAREF was written since the last flush, yet two states go: the change of device
    // makes ZFUNC pending again too.
    EXPECT_EQ(cache.flush(), 2u);
    EXPECT_EQ(cache.get(D3DRS_ALPHAREF), 9u);
}
