// The particle emitters: where they place particles and which coefficients
// they change, with the random vector chosen so that the results are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxRecordingVisualContext.h"

namespace {

struct Emitter {
    Emitter()
    {
        context = qxRecordingVisualContext::instantiateFromPool(nullptr);
        format = qxParticleFormat::instantiateFromPool(nullptr);
        format->_spriteType = QX_GFX_SPRITE_TYPE_NONE;
        format->_position = QX_GFX_PARTICLE_COORD_LINEAR;
        array = qxParticleArray::instantiateFromPool(nullptr);
        EXPECT_GT(array->configure(format, 8, 0, 1, context), 0u);
        helper = qxParticleArrayHelper::instantiateFromPool(nullptr);
        helper->setParticleArray(array);
        std::srand(7);
    }
    ~Emitter()
    {
        helper->unref();
        array->unref();
        format->unref();
        context->unref();
    }
    void randomVector(float x, float y, float z, float w) { helper->_randomVector.set(x, y, z, w); }
    const float* at(uint32_t i) { return array->getParticle(i); }
    qxRecordingVisualContext* context;
    qxParticleFormat* format;
    qxParticleArray* array;
    qxParticleArrayHelper* helper;
};

float length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

TEST(qxParticleArrayHelper, PlacementsLieOnTheirShapes)
{
    Emitter e;
    e.randomVector(0, 1, 1, 1);
    e.helper->placeOnSphere(qxVec3f(1, 2, 3), 2);
    ASSERT_EQ(e.array->_arrayIndex, 8u) << "fresh records for every particle";
    EXPECT_FALSE(e.array->_setConstant);
    for (uint32_t i = 0; i < 8; ++i) {
        const float* f = e.at(i);
        EXPECT_NEAR(length(f[0] - 1, f[1] - 2, f[2] - 3), 2, 1e-4) << i;
        EXPECT_EQ(f[29], 1.0f) << "a fresh record's far texture corner";
    }
    // A disc across the x axis at radius 3, no height: the plane x = 0.
    e.randomVector(0, 0, 1, 1);
    e.helper->placeOnDisc(qxVec3f(0, 0, 0), qxVec3f(5, 0, 0), 3);
    for (uint32_t i = 0; i < 8; ++i) {
        const float* f = e.at(i);
        EXPECT_NEAR(f[0], 0, 1e-5) << i;
        EXPECT_NEAR(length(0, f[1], f[2]), 3, 1e-4) << i;
    }
    // A cone of half angle 30° about +y (and about +z, the half turn): on its surface.
    for (const qxVec3f& axis : {qxVec3f(0, 1, 0), qxVec3f(0, 0, 1), qxVec3f(0, 0, -1)}) {
        e.randomVector(1, 1, 0, 1);
        e.helper->placeInCone(qxVec3f(0, 0, 0), axis, 30);
        for (uint32_t i = 0; i < 8; ++i) {
            const float* f = e.at(i);
            float l = length(f[0], f[1], f[2]);
            if (l < 1e-3f) continue;
            float along = f[0] * axis.x + f[1] * axis.y + f[2] * axis.z;
            EXPECT_NEAR(along / l, std::cos(30 * 3.14159265f / 180), 1e-4) << i;
        }
    }
    // Velocities of the direction's length, 45° off it.
    e.helper->setConeVelocity(qxVec3f(0, 0, -2), 45);
    for (uint32_t i = 0; i < 8; ++i) {
        const float* f = e.at(i);
        EXPECT_NEAR(length(f[3], f[4], f[5]), 2, 1e-4) << i;
        EXPECT_NEAR(-f[5] / 2, std::cos(3.14159265f / 4), 1e-4) << i;
    }
}

TEST(qxParticleArrayHelper, CoefficientsAddedAndVelocitiesPushed)
{
    Emitter e;
    e.randomVector(0, 0, 0, 0);
    e.helper->offsetPositions(qxVec3f(1, 0, 0), qxVec3f(5, 5, 5));
    e.helper->addToComponent(QX_GFX_PARTICLE_ARRAY_HELPER_COLOR, qxVec4f(0.5f, 0.25f, 0, 1));
    e.helper->addToComponentRate(QX_GFX_PARTICLE_ARRAY_HELPER_SIZE, qxVec4f(1, 2, 3, 4));
    e.helper->addToComponentQuadratic(QX_GFX_PARTICLE_ARRAY_HELPER_POSITION, qxVec4f(0, -1, 0, 9));
    e.helper->addToComponent(7, qxVec4f(1, 1, 1, 1));   // no such component: nothing
    const float* f = e.at(3);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[9], 0.5f);
    EXPECT_EQ(f[12], 1.0f);
    EXPECT_EQ(f[23], 1.0f);
    EXPECT_EQ(f[24], 2.0f);
    EXPECT_EQ(f[25], 0.0f) << "size has two values";
    EXPECT_EQ(f[7], -1.0f);

    // Within radius 3 of (0, 0, 0) at distance 1: pushed out by 2 along x.
    e.helper->repelWithin(qxVec3f(0, 0, 0), 3);
    EXPECT_FLOAT_EQ(e.at(0)[3], 2);
    e.helper->repelWithin(qxVec3f(-5, 0, 0), 3);
    EXPECT_FLOAT_EQ(e.at(0)[3], 2) << "outside the radius: untouched";
    // Radial velocity of length w.
    e.randomVector(0, 0, 0, 2);
    e.helper->addRadialVelocity(qxVec3f(1, -1, 0));
    EXPECT_FLOAT_EQ(e.at(0)[4], 2);
    // The random part scales with the random vector, in [0, 1] of it.
    e.randomVector(1, 1, 1, 1);
    e.helper->offsetPositions(qxVec3f(0, 0, 0), qxVec3f(1, 1, 1));
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_GE(e.at(i)[1], 0.0f);
        EXPECT_LE(e.at(i)[1], 1.0f);
    }
}
