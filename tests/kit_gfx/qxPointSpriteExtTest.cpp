// Software point sprites on the recording context: the quads around each
// centre, the texture corners, the matrices swapped while sprites are built,
// and particle arrays drawn through the extension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxParticleCounters.h"
#include "qxRecordingVisualContext.h"
#include "qxVertexArray.h"

namespace {

// Owns the context and the vertex array. The extension is looked up in the context and is not
// released here, so ext must not be used once the context is gone.
struct Sprites {
    Sprites()
    {
        context = qxRecordingVisualContext::instantiateFromPool(nullptr);
        // Null if the context has no such extension or it is of another type.
        ext = dynamic_cast<qxPointSpriteExt*>(context->getExtension("qxPointSpriteExt"));
        array = qxVertexArray::instantiateFromPool(nullptr);
    }
    ~Sprites()
    {
        array->unref();
        context->unref();
    }
    qxRecordingVisualContext* context;
    qxPointSpriteExt* ext;
    qxVertexArray* array;
};

qxVec3f vec(float x, float y, float z)
{
    qxVec3f v;
    v.set(x, y, z);
    return v;
}

}  // namespace

TEST(qxPointSpriteExt, QuadsAroundTheCentresInWorldSpace)
{
    Sprites s;
    ASSERT_NE(s.ext, nullptr);
    EXPECT_EQ(s.ext->_context, s.context);
    using namespace qxVertexFormat;
    // No texture set is asked for; createQuadVertexArray has to add one for the sprite corners.
    const uint32_t format = make(kPosition | kColor, 0, 0, 0, 0);
    uint32_t bytes = s.ext->createQuadVertexArray(s.array, &format, 3, 0);
    EXPECT_GT(bytes, 3u * 12);
    EXPECT_EQ(s.array->getVertexCount(), 18u) << "six vertices a sprite";
    EXPECT_EQ(texCoordCount(s.array->getVertexFormat()), 1u) << "a texture set is added";
    float corner[2];
    // The corner number comes before the sprite number. Corner 1 of sprite 2 reads (1, 1) although
    // nothing has set it.
    s.ext->getSpriteTexCoord(1, 2, corner);
    EXPECT_EQ(corner[0], 1.0f);
    EXPECT_EQ(corner[1], 1.0f);

    // Corners (0.25, 0.5) and (0.75, 1): the six vertices share their coordinates.
    const float c0[2] = {0.25f, 0.5f}, c1[2] = {0.75f, 1};
    s.ext->setSpriteTexCoord(0, 1, c0);
    s.ext->setSpriteTexCoord(1, 1, c1);
    // Two triangles that share a diagonal: vertices 1 and 5 are the same corner, and so are 2 and
    // 4. With corners (u0, v0) and (u1, v1) the order is u0v0, u0v1, u1v0, u1v1, u1v0, u0v1.
    const float expected[6][2] = {{0.25f, 0.5f}, {0.25f, 1}, {0.75f, 0.5f}, {0.75f, 1}, {0.75f, 0.5f}, {0.25f, 1}};
    for (int v = 0; v < 6; ++v) {
        qxVec2f t;
        // Each sprite owns six vertices in a row, so sprite 1 has 6 to 11.
        s.array->getTextureCoord(0, uint32_t(6 + v), &t);
        EXPECT_EQ(t.x, expected[v][0]) << v;
        EXPECT_EQ(t.y, expected[v][1]) << v;
    }

    // A sprite of size 2 at camera-space centre (0, 0, -5): corners (±1, ±1, -5).
    s.ext->setSpriteSizeValue(2);
    s.ext->setSpriteSizeSpace(QX_GFX_SPRITE_SIZE_WORLD_COORDINATE);
    s.ext->setSpritePosition(1, vec(0, 0, -5));
    s.ext->setSpriteColorPacked(1, 0x11223344u);
    EXPECT_EQ(s.ext->getSpriteColorPacked(1), 0x11223344u);
    EXPECT_EQ(s.array->getColorPacked(11), 0x11223344u) << "all six vertices";
    // A model-view translation moves the centre; the context draws with the identity meanwhile.
    qxMatrix44f modelview;
    modelview.makeTranslation(vec(10, 0, 0));
    s.context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, modelview);
    // The array is made the context's vertex stream before beginSoftwareSprites, and no
    // holdVertexArray call is made for this build.
    s.context->setVertexStream(s.array);
    s.context->clearCalls();
    s.ext->beginSoftwareSprites();
    qxMatrix44f during;
    s.context->getMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, during);
    // The centres are moved by the model-view while the quads are built. If the context still
    // applied the matrix when drawing, the translation would count twice and the centre would land
    // at x = 20 instead of 10.
    EXPECT_TRUE(during.isAlike(qxMatrix44f::identityMatrix));
    EXPECT_EQ(s.ext->buildSpriteQuads(1, 1), kSuccess);
    s.ext->endSoftwareSprites();
    // Same vertex order as the texture table above: u0 goes with the left edge and v0 with the
    // top, so v grows downwards.
    const float offsets[6][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}, {1, 1}, {-1, -1}};
    for (int v = 0; v < 6; ++v) {
        qxVec3f p;
        s.array->getPosition(uint32_t(6 + v), &p);
        EXPECT_FLOAT_EQ(p.x, 10 + offsets[v][0]) << v;
        EXPECT_FLOAT_EQ(p.y, offsets[v][1]) << v;
        EXPECT_FLOAT_EQ(p.z, -5) << v;
    }
    std::vector<std::string> draws = s.context->getCallsOf("drawPrimitives");
    ASSERT_EQ(draws.size(), 1u);
    // Triangles are primitive type 3; two of them start at vertex 6, the first vertex of sprite 1.
    EXPECT_NE(draws[0].find("(3, 2, 6)"), std::string::npos) << draws[0];
    qxMatrix44f after;
    s.context->getMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, after);
    EXPECT_TRUE(after.isAlike(modelview)) << "the model-view comes back";
    // Ending the sprites leaves the extension without an array, which is why the calls below have
    // to hold one again.
    EXPECT_EQ(s.ext->_vertexArray, nullptr);

    // Indices past the sprites held are refused.
    s.ext->holdVertexArray(s.array);
    s.ext->setSpritePosition(3, vec(1, 1, 1));
    // Starts at 7 so that a refused read shows by leaving it alone. Sprite 3 does not exist: the
    // array holds 0 to 2.
    qxVec3f centre = vec(7, 7, 7);
    s.ext->getSpritePosition(3, &centre);
    EXPECT_EQ(centre.x, 7.0f);
    // Two sprites from index 2 would need a fourth sprite.
    EXPECT_EQ(s.ext->buildSpriteQuads(2, 2), kFailure);
    s.ext->holdVertexArray(nullptr);
}

TEST(qxPointSpriteExt, PerSpriteSizesAndTexturedFormats)
{
    Sprites s;
    using namespace qxVertexFormat;
    // A caller's texture set stays (0, 0) everywhere.
    const uint32_t textured = make(kPosition, 0, 0, 1, 2);
    ASSERT_GT(s.ext->createQuadVertexArray(s.array, &textured, 2, 0), 0u);
    float corner[2] = {9, 9};
    // Here the only texture set is the caller's, so corner 1 reads (0, 0), where the added set in
    // the test above gave (1, 1). The 9s prove that the zeros were written.
    s.ext->getSpriteTexCoord(1, 1, corner);
    EXPECT_EQ(corner[0], 0.0f);
    EXPECT_EQ(corner[1], 0.0f);
    // Two sizes a sprite: a 4 × 2 rectangle.
    s.ext->setSpriteSize2(1, 4, 2);
    float pair[2];
    s.ext->getSpriteSize2(1, pair);
    EXPECT_EQ(pair[0], 4.0f);
    s.ext->setSpritePosition(1, vec(0, 0, -1));
    s.context->setVertexStream(s.array);
    s.ext->beginSoftwareSprites();
    EXPECT_EQ(s.ext->buildSpriteQuads(1, 1), kSuccess);
    s.ext->endSoftwareSprites();
    qxVec3f p;
    // Vertex 9 is the fourth of sprite 1, the right bottom corner: half of 4 to the right and half
    // of 2 down, (2, -1).
    s.array->getPosition(6 + 3, &p);
    EXPECT_FLOAT_EQ(p.x, 2);
    EXPECT_FLOAT_EQ(p.y, -1);
    // Refused: a count that does not fit, no array.
    qxVertexArray* other = qxVertexArray::instantiateFromPool(nullptr);
    EXPECT_EQ(s.ext->createQuadVertexArray(other, &textured, 0, 0), 0u);
    // Six vertices for each of 0x7FFFFFFF sprites is more than 32 bits can count.
    EXPECT_EQ(s.ext->createQuadVertexArray(other, &textured, 0x7FFFFFFF, 0), 0u);
    other->unref();
    EXPECT_EQ(s.ext->createQuadVertexArray(nullptr, &textured, 2, 0), 0u);
}

TEST(qxPointSpriteExt, ParticlesDrawnAsSprites)
{
    qxRecordingVisualContext* context = qxRecordingVisualContext::instantiateFromPool(nullptr);
    qxParticleFormat* format = qxParticleFormat::instantiateFromPool(nullptr);
    qxParticleArray* array = qxParticleArray::instantiateFromPool(nullptr);
    format->_position = QX_GFX_PARTICLE_COORD_LINEAR;
    format->_color = QX_GFX_PARTICLE_COORD_CONSTANT;
    format->_width = QX_GFX_PARTICLE_COORD_LINEAR;
    format->_textureCoord = QX_GFX_PARTICLE_COORD_CONSTANT;
    format->_spriteType = QX_GFX_SPRITE_TYPE_POINTS;
    ASSERT_GT(array->configure(format, 4, 0, 10, context), 0u);
    ASSERT_NE(array->_pointSpriteInterface, nullptr);
    qxVertexArray* vertices = array->_internalVertexArray;
    // Storage follows the capacity, not the records added: 4 particles of 6 vertices.
    EXPECT_EQ(vertices->getVertexCount(), 24u);
    float record[kQxParticleFloats] = {};
    record[0] = 1, record[3] = 2;           // x = 1 + 2t
    record[9] = 1, record[12] = 1;          // red
    record[21] = 2, record[23] = 1;         // width 2 + t
    record[27] = 0.5f, record[28] = 0.25f, record[29] = 1, record[30] = 1;
    array->addParticle(record);
    int state;
    // The counters are static and so outlive a test; counts left by earlier ones must not reach
    // the checks below.
    qxGfxParticleCounters::reset();
    // Time 20 is past the life end of 10, yet update still succeeds and only reports the particles
    // as dead.
    ASSERT_TRUE(array->update(20, 1, 0, &state));
    EXPECT_EQ(state, QX_GFX_PARTICLE_ARRAY_DEAD);
    EXPECT_EQ(qxGfxParticleCounters::takeUpdates(), 0u) << "only live updates count";
    ASSERT_TRUE(array->update(2, 1, 0, &state));
    EXPECT_EQ(qxGfxParticleCounters::takeUpdates(), 1u);
    EXPECT_EQ(state, QX_GFX_PARTICLE_ARRAY_ACTIVE);
    qxPointSpriteExt* ext = array->_pointSpriteInterface;
    // The sprite getters read the array that the extension holds, so it is held for these checks
    // and let go before draw.
    ext->holdVertexArray(vertices);
    qxVec3f centre;
    ext->getSpritePosition(0, &centre);
    // At time 2 the centre is 1 + 2 * 2 = 5 and the width 2 + 1 * 2 = 4.
    EXPECT_FLOAT_EQ(centre.x, 5);
    EXPECT_FLOAT_EQ(ext->getSpriteSize(0), 4);
    float corner[2];
    ext->getSpriteTexCoord(0, 0, corner);
    EXPECT_EQ(corner[0], 0.5f);
    EXPECT_EQ(vertices->getColorPacked(5) & 0xFF, 0xFFu);
    ext->holdVertexArray(nullptr);
    // With the identity, camera space equals the particle's own space, so the corner checked at
    // the end follows from the centre alone.
    context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, qxMatrix44f::identityMatrix);
    context->clearCalls();
    array->draw();
    std::vector<std::string> draws = context->getCallsOf("drawPrimitives");
    ASSERT_EQ(draws.size(), 1u);
    // One particle was updated, so only two triangles from vertex 0 are drawn, although the array
    // has room for four sprites.
    EXPECT_NE(draws[0].find("(3, 2, 0)"), std::string::npos) << draws[0];
    EXPECT_EQ(qxGfxParticleCounters::takeParticles(), 1u);
    qxVec3f corner0;
    vertices->getPosition(0, &corner0);
    // Half the width of 4 is 2, so the first vertex is the left top corner, (5 - 2, 0 + 2). The
    // test sets a width only, and the quad comes out square.
    EXPECT_FLOAT_EQ(corner0.x, 5 - 2);
    EXPECT_FLOAT_EQ(corner0.y, 2);
    array->unref();
    format->unref();
    context->unref();
}
