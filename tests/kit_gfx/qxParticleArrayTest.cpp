// Particle arrays on the recording context: the polynomials each update
// writes, the life window, the draw each primitive type makes, and what is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxRecordingVisualContext.h"

namespace {

// The coefficients of one particle as the flat array that addParticle and setParticle take. Floats
// 27 and 28 are the near texture corner and 29 and 30 the far one, so a default record spans the
// whole texture from (0, 0) to (1, 1).
struct Record {
    float f[kQxParticleFloats] = {};
    Record() { f[29] = f[30] = 1; }
};

// Particle i: p0 = (i, 2i, 3i), p1 = (1, 0, -1), p2 = (0.5, 0, 0);
// colour c0 = (0.2, 0.4, 0.6, 1), c1 = (0.1, 0, 0, -0.1), c2 = (0, 0.05, 0, 0).
Record particle(int i)
{
    Record r;
    // Fills floats 0 to 20: three position coefficients of three floats at 0, 3 and 6, then three
    // colour coefficients of four floats at 9, 13 and 17. The rest keep the Record defaults.
    const float values[] = {float(i), 2.0f * i, 3.0f * i, 1, 0, -1, 0.5f, 0, 0,
                            0.2f, 0.4f, 0.6f, 1, 0.1f, 0, 0, -0.1f, 0, 0.05f, 0, 0};
    std::copy(std::begin(values), std::end(values), r.f);
    return r;
}

// Owns one reference to each object. The array is not configured yet: a test first sets the
// coordinate kinds in format, then calls configure with the capacity, the life start and the life
// end.
struct Fixture {
    Fixture()
    {
        context = qxRecordingVisualContext::instantiateFromPool(nullptr);
        format = qxParticleFormat::instantiateFromPool(nullptr);
        array = qxParticleArray::instantiateFromPool(nullptr);
        format->_spriteType = QX_GFX_SPRITE_TYPE_NONE;
    }
    ~Fixture()
    {
        // The array goes first, before the format and context it was configured with.
        array->unref();
        format->unref();
        context->unref();
    }
    qxRecordingVisualContext* context;
    qxParticleFormat* format;
    qxParticleArray* array;
};

uint32_t rgba(float r, float g, float b, float a)
{
    // Expected colours are packed by the library's own packColor, so they can be compared as exact
    // integers instead of channel by channel.
    qxVec4f c;
    c.set(r, g, b, a);
    return c.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA);
}

}  // namespace

TEST(qxParticleArray, UpdatesWriteThePolynomialsAtTheTime)
{
    const int kNone = QX_GFX_PARTICLE_COORD_NONE, kConstant = QX_GFX_PARTICLE_COORD_CONSTANT;
    const int kLinear = QX_GFX_PARTICLE_COORD_LINEAR, kQuadratic = QX_GFX_PARTICLE_COORD_QUADRATIC;
    const struct {
        int position, color;
    } kFormats[] = {{kLinear, kNone},     {kLinear, kConstant},  {kLinear, kLinear},     {kLinear, kQuadratic},
                    {kQuadratic, kNone},  {kQuadratic, kLinear}, {kQuadratic, kQuadratic}, {kConstant, kQuadratic},
                    {kConstant, kConstant}};
    // At 2 the linear and squared terms differ. For particle 1, x is 1 + 2 = 3 with a linear
    // position and 3 + 0.5 * 4 = 5 with a quadratic one.
    const float t = 2;
    for (const auto& k : kFormats) {
        SCOPED_TRACE(testing::Message() << "position " << k.position << " colour " << k.color);
        Fixture x;
        x.format->_position = k.position, x.format->_color = k.color;
        ASSERT_GT(x.array->configure(x.format, 4, 0, 10, x.context), 0u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(x.array->addParticle(particle(i).f), uint32_t(i));
        int state = -1;
        // The count comes before the first index: three particles starting at 1, so 1 to 3 of the
        // four. Time 2 lies inside the life of 0 to 10.
        ASSERT_TRUE(x.array->update(t, 3, 1, &state));
        EXPECT_EQ(state, QX_GFX_PARTICLE_ARRAY_ACTIVE);
        qxVertexArray* vertices = x.array->_internalVertexArray;
        ASSERT_NE(vertices, nullptr);
        for (int i = 1; i < 4; ++i) {
            // Without an update routine (a constant position) the whole quadratic is taken.
            bool quadratic = k.position != kLinear;
            qxVec3f p;
            vertices->getPosition(uint32_t(i), &p);
            EXPECT_FLOAT_EQ(p.x, i + t + (quadratic ? 0.5f * t * t : 0)) << i;
            EXPECT_FLOAT_EQ(p.y, 2.0f * i) << i;
            EXPECT_FLOAT_EQ(p.z, 3.0f * i - t) << i;
            if (k.color == kNone)
                continue;
            // A constant position takes the whole polynomial for the colour as well, unless the
            // colour is constant. Green is then 0.4 + 0.05 * 4 = 0.6 even for a linear colour,
            // where a linear position would leave it at 0.4.
            bool colourSquared = k.color == kQuadratic || (k.position == kConstant && k.color != kConstant);
            uint32_t expected = k.color == kConstant ? rgba(0.2f, 0.4f, 0.6f, 1)
                                                     : rgba(0.2f + 0.1f * t, 0.4f + (colourSquared ? 0.05f * t * t : 0),
                                                            0.6f, 1 - 0.1f * t);
            EXPECT_EQ(vertices->getColorPacked(uint32_t(i)), expected) << i;
        }
        // Particle 0 lies outside the updated range.
        qxVec3f untouched;
        vertices->getPosition(0, &untouched);
        // An update would have given particle 0 an x of at least 0 + 2, so 0 shows that its vertex
        // was not written.
        EXPECT_EQ(untouched.x, 0.0f);
    }
}

TEST(qxParticleArray, TheLifeWindowAndTheConstantsWrittenAgain)
{
    Fixture x;
    x.format->_position = QX_GFX_PARTICLE_COORD_LINEAR, x.format->_color = QX_GFX_PARTICLE_COORD_CONSTANT;
    // Room for two particles but only one record added, so that the last check can ask for an
    // index within the capacity that has no record. Life runs from 1 to 3.
    ASSERT_GT(x.array->configure(x.format, 2, 1, 3, x.context), 0u);
    x.array->addParticle(particle(1).f);
    int state = -1;
    // The result says whether the request was valid, not whether the particles are alive; that is
    // what state is for.
    EXPECT_TRUE(x.array->update(0.5f, 1, 0, &state));
    EXPECT_EQ(state, QX_GFX_PARTICLE_ARRAY_NOTACTIVE);
    qxVec3f p;
    x.array->_internalVertexArray->getPosition(0, &p);
    // Had the polynomial been written at time 0.5, x would be 1 + 0.5.
    EXPECT_EQ(p.x, 0.0f) << "nothing written before the life start";
    EXPECT_TRUE(x.array->update(3.5f, 1, 0, &state));
    EXPECT_EQ(state, QX_GFX_PARTICLE_ARRAY_DEAD);
    // Both ends of the life window count as alive, giving x = 2 at time 1 and x = 4 at time 3.
    for (float bound : {1.0f, 3.0f}) {
        EXPECT_TRUE(x.array->update(bound, 1, 0, &state));
        EXPECT_EQ(state, QX_GFX_PARTICLE_ARRAY_ACTIVE) << bound;
        x.array->_internalVertexArray->getPosition(0, &p);
        EXPECT_FLOAT_EQ(p.x, 1 + bound);
    }
    // A new record clears the written constants: the next update writes its colour.
    EXPECT_TRUE(x.array->_setConstant);
    Record red = particle(1);
    // Floats 9 to 11 are red, green and blue of the constant colour. Alpha in float 12 stays 1
    // from particle(1).
    red.f[9] = 1, red.f[10] = 0, red.f[11] = 0;
    x.array->setParticle(red.f, 0);
    EXPECT_FALSE(x.array->_setConstant);
    // If setParticle had left the flag set, this update would move the vertex but keep the old
    // colour, since constants are not written on each update.
    x.array->update(2, 1, 0, &state);
    EXPECT_EQ(x.array->_internalVertexArray->getColorPacked(0), rgba(1, 0, 0, 1));
    EXPECT_EQ(x.array->getParticle(1), nullptr) << "past the last record written";
}

TEST(qxParticleArray, EachPrimitiveTypeDrawsItsCount)
{
    // Ten particles give 10 points, 10 / 2 = 5 lines, 10 / 3 = 3 triangles with one vertex left
    // over, 10 - 1 = 9 strip lines and 10 - 2 = 8 strip triangles.
    const struct {
        int type;
        int strips;  // with a primitive-length array of this many strips
        // Compared with the recorded text as a whole, arguments and result included, so a change
        // in how the context words its calls breaks these rows.
        std::string call;
    } kDraws[] = {
        {QX_GFX_DRAW_POINTS, 0, "drawPrimitives(0, 10, 0) -> 0"},
        {QX_GFX_DRAW_LINES, 0, "drawPrimitives(1, 5, 0) -> 0"},
        {QX_GFX_DRAW_TRIANGLES, 0, "drawPrimitives(3, 3, 0) -> 0"},
        {QX_GFX_DRAW_LINE_STRIP, 0, "drawPrimitives(2, 9, 0) -> 0"},
        {QX_GFX_DRAW_TRIANGLE_STRIP, 0, "drawPrimitives(4, 8, 0) -> 0"},
        {QX_GFX_DRAW_TRIANGLE_FAN, 1, "drawPrimitives(5, 2, 0) -> 0"},
        {QX_GFX_DRAW_TRIANGLE_STRIP, 2, "drawMultiplePrimitives(1, 2, 0, 0) -> 0"},
    };
    for (const auto& d : kDraws) {
        SCOPED_TRACE(d.call);
        Fixture x;
        x.format->_position = QX_GFX_PARTICLE_COORD_LINEAR, x.format->_primType = d.type;
        ASSERT_GT(x.array->configure(x.format, 10, 0, 1, x.context), 0u);
        for (int i = 0; i < 10; ++i) x.array->addParticle(particle(i).f);
        qxPrimLengthArray* lengths = nullptr;
        if (d.strips) {
            lengths = qxPrimLengthArray::instantiateFromPool(nullptr);
            lengths->configure(2, 32, 0);
            // The lengths 4 and 6 add up to the ten vertices. With one strip only the first is
            // used, and a fan of 4 vertices makes 4 - 2 = 2 triangles through the plain call; two
            // strips go through the multiple call.
            lengths->setLength(0, 4), lengths->setLength(1, 6);
            x.array->setPrimLengthArray(lengths, d.strips, 0);
        }
        int state;
        ASSERT_TRUE(x.array->update(0.5f, 10, 0, &state));
        // Drops what configure and update recorded, leaving only the calls made by draw.
        x.context->clearCalls();
        x.array->draw();
        const auto& calls = x.context->getCalls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), d.call), calls.end());
        if (lengths)
            lengths->unref();
    }
}

TEST(qxParticleArray, RefusedConfigurationsAndIndices)
{
    Fixture x;
    x.format->_position = QX_GFX_PARTICLE_COORD_LINEAR;
    EXPECT_EQ(x.array->configure(x.format, 4, 0, 1, nullptr), 0u) << "no context";
    EXPECT_EQ(x.array->configure(x.format, 0, 0, 1, x.context), 0u) << "no particles";
    ASSERT_GT(x.array->configure(x.format, 4, 0, 1, x.context), 0u);
    // The capacity is 4, so the valid indices are 0 to 3.
    EXPECT_EQ(x.array->setParticle(particle(0).f, 4), 0u);
    EXPECT_EQ(x.array->_arrayIndex, 0u) << "an index at the capacity is not written";
    int state;
    // Two particles from index 3 would end at 5, past the capacity of 4.
    EXPECT_FALSE(x.array->update(0.5f, 2, 3, &state)) << "particles past the capacity";
    // 0xFFFFFFFF + 1 is 0 in 32 bits, so a check on the plain sum would let this through.
    EXPECT_FALSE(x.array->update(0.5f, 0xFFFFFFFFu, 1, &state)) << "a count that wraps";
}
