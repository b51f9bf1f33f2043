/*
 * Exercises two services of the generic visual context: skinning a weighted vertex array on the
 * CPU into a new array without weights, and binding a stream-based array by way of a vertex array
 * converted from it. Objects are created through their meta class and held by adopting references.
 * The skinning results are worked out by hand from a palette of one identity and one translation
 * matrix.
 */
#include <gtest/gtest.h>

#include "qxDx8Classes.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxVertexStream.h"

namespace {

using namespace qxVertexFormat;

template <class T>
qxRef<T> create()
{
    return qxRef<T>::adopt(static_cast<T*>(T::getMetaObject()->createInstance(qxGetDefaultMemoryPool())));
}

// The context's software skinning: a copy without weights whose positions
// and normals carry the palette's effect.
TEST(qxVisualContext, CpuBlendedCopyMovesPositionsAndKeepsTheRest)
{
    qxRef<qxVisualContext> context = create<qxVisualContext>();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->createCpuBlendedVertexArray(nullptr), nullptr);

    qxMatrix44f palette[2];
    palette[0].makeIdentity();
    palette[1].makeIdentity();
    // Elements 12 to 14 are the translation, so this matrix takes position (1,1,1) to (2,3,4). A
    // normal is a direction and ignores translation: (0,1,0) stays as it is.
    palette[1].m[12] = 1;
    palette[1].m[13] = 2;
    palette[1].m[14] = 3;
    context->_blendMatrices = palette;
    context->_blendMatricesCount = 2;

    qxRef<qxVertexArray> source = create<qxVertexArray>();
    ASSERT_GT(source->configure(make(kPosition | kNormal | kColor, 2, 2, 1, 0), 2, 0, nullptr), 0u);
    for (uint32_t v = 0; v < 2; ++v) {
        source->setPosition(v, qxVec3f(1, 1, 1));
        source->setNormal(v, qxVec3f(0, 1, 0));
        source->setColorPacked(v, 0xFF102030u);
        source->setTextureCoord(0, v, qxVec2f(0.25f, 0.75f));
        source->setBlendWeight(0, v, 1);
        source->setBlendWeight(1, v, 0);
    }
    source->setBlendIndex(0, 0, 1);
    source->setBlendIndex(1, 0, 200);  // weight 0: never looked up
    source->setBlendIndex(0, 1, 9);   // outside the palette: adds nothing
    qxRef<qxVertexArray> out = qxRef<qxVertexArray>::adopt(context->createCpuBlendedVertexArray(source.get()));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getVertexFormat(), make(kPosition | kNormal | kColor, 0, 0, 1, 0));
    qxVec3f p, n;
    out->getPosition(0, &p);
    EXPECT_EQ(p, qxVec3f(2, 3, 4));
    out->getNormal(0, &n);
    EXPECT_NEAR(n.y, 1.0f, 1e-6);
    EXPECT_NEAR(n.x, 0.0f, 1e-6);
    // Vertex 1 has its full weight on index 9, past the two matrices. Its position comes out as it
    // went in, not as zero.
    out->getPosition(1, &p);
    EXPECT_EQ(p, qxVec3f(1, 1, 1));
    EXPECT_EQ(out->getColorPacked(1), 0xFF102030u);
    qxVec2f t;
    out->getTextureCoord(0, 1, &t);
    EXPECT_EQ(t.y, 0.75f);
    // The palette is declared after the context and so is destroyed before it. Clearing the
    // pointer and the count keeps the context from holding a dangling address while it is
    // released.
    context->_blendMatrices = nullptr;
    context->_blendMatricesCount = 0;
}

// Binding a stream-based array binds its converted vertex array as stream 0.
TEST(qxVisualContext, VertexArray2IsBoundThroughItsConvertedArray)
{
    qxRef<qxVisualContext> context = create<qxVisualContext>();
    qxRef<qxVertexArray2Helper> helper = create<qxVertexArray2Helper>();
    ASSERT_EQ(helper->configure(make(kPosition | kColor, 0, 0, 0, 0), 3, 0, 0), 3u);
    helper->setColorPacked(2, 0x11223344u);
    qxVertexArray2* array = helper->_vertexArray;
    // The Direct3D array's own conversion builds a stream; the generic one a vertex array.
    ASSERT_TRUE(array->qxVertexArray2::buildVertexArray(0, 0, 0, nullptr));
    context->setVertexArray2(array, 0);
    EXPECT_EQ(context->_vertexArray2[0], array);
    ASSERT_NE(array->_internalBuffer, nullptr);
    qxVertexArray* bound = context->getVertexStream();
    ASSERT_EQ(bound, array->_internalBuffer);
    EXPECT_EQ(bound->getColorPacked(2), 0x11223344u);
    context->setVertexArray2(nullptr, 0);
    context->setVertexStream(nullptr);
}

}  // namespace
