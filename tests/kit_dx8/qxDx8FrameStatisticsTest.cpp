/*
 * Runs the statistics counters through one scripted sequence. Each beginFrame closes the period
 * since the last one, and get then gives that period's counts divided by its frames. The counters
 * outlive the test, so it resets them at both ends.
 */
#include <gtest/gtest.h>

#include "qxDx8FrameStatistics.h"
#include "qxGfxEnums.h"

TEST(qxDx8FrameStatistics, PerFrameAveragesOfTheLastPeriod)
{
    using namespace qxDx8Statistics;
    reset();
    beginFrame();
    for (int f = 0; f < 3; ++f) {
        addFrame();
        addPrimitives(200);
        addDrawCall();
        addDrawCall();
        addTextureBind();
    }
    beginFrame();
    // 3 * 200 triangles over 3 frames give 200; the frame count itself is not divided.
    EXPECT_EQ(get(QX_GFX_STATISTIC_TRIANGLE_COUNT), 200.0f);
    EXPECT_EQ(get(QX_GFX_STATISTIC_FRAME_COUNT), 3.0f);
    EXPECT_EQ(get(QX_GFX_STATISTIC_DRAW_CALL_COUNT), 2.0f);
    EXPECT_EQ(get(QX_GFX_STATISTIC_TEXTURE_COUNT), 1.0f);
    EXPECT_EQ(get(QX_GFX_STATISTIC_TRANSFORM_COUNT), 0.0f);
    changeTextureBytes(4096);
    changeTextureBytes(-1024);
    changeVertexBufferBytes(640);
    // Memory figures are running totals, free of periods: 4096 - 1024 = 3072.
    EXPECT_EQ(get(QX_GFX_STATISTIC_TEXTURE_ALLOCATED), 3072.0f);
    EXPECT_EQ(get(QX_GFX_STATISTIC_VERTEX_BUFFER_SIZE), 640.0f);
    // Particle figures reset when read.
    addParticleUpdate(30);
    addParticleUpdate(30);
    // Two updates of 30 over the period's 3 frames: 60 / 3 = 20.
    EXPECT_EQ(get(QX_GFX_STATISTIC_PARTICLE_COUNT), 20.0f);
    EXPECT_EQ(get(QX_GFX_STATISTIC_PARTICLE_COUNT), 0.0f);
    EXPECT_NEAR(get(QX_GFX_STATISTIC_PARTICLE_UPDATE_COUNT), 2.0f / 3.0f, 1e-6);
    // A statistic that is not supported reads as -1.
    EXPECT_EQ(get(QX_GFX_STATISTIC_VERTEX_COUNT), -1.0f);
    EXPECT_FALSE(isSupported(QX_GFX_STATISTIC_VERTEX_COUNT));
    EXPECT_TRUE(isSupported(QX_GFX_STATISTIC_PARTICLE_COUNT));
    // A period without frames averages to 0 rather than dividing by zero.
    beginFrame();
    addPrimitives(10);
    beginFrame();
    EXPECT_EQ(get(QX_GFX_STATISTIC_TRIANGLE_COUNT), 0.0f);
    reset();
}
