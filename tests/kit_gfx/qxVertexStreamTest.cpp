/*
 * Checks vertex arrays that keep each component in a typed list of its own, and the helper that
 * reads, writes and builds them. Entries carry a component type and index, and a list counts as
 * data only if its element type suits the component. The helper is either attached to an existing
 * array, from whose entries it derives a format word, or configured from such a word to create the
 * entries. Copied vertices then go through buildVertexArray into an interleaved array, which is
 * compared with the source. The last test covers who owns a list handed to a stream.
 */
#include <gtest/gtest.h>

#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxVertexStream.h"

namespace {

using namespace qxVertexFormat;

template <class T>
qxRef<T> create()
{
    // The reference that comes with the new object is adopted, so callers need no unref.
    return qxRef<T>::adopt(static_cast<T*>(T::getMetaObject()->createInstance(qxGetDefaultMemoryPool())));
}

// Adds an entry of type/index holding a fresh list of n elements.
template <class L>
L* addEntry(qxVertexArray2* a, int type, uint32_t index, int n, uint32_t size = 1)
{
    qxRef<qxVertexData> d = create<qxVertexData>();
    L* list = static_cast<L*>(L::getMetaObject()->createInstance(qxGetDefaultMemoryPool()));
    list->setCount(n);
    // The list is a plain pointer whose creating reference passes to the entry. The caller must
    // not unref what this function returns.
    d->_data = list;
    d->_componentType = type;
    d->_componentIndex = index;
    d->_componentSize = size;
    // The array has to hold the entry itself, since d gives up its reference on return while the
    // tests go on using the list.
    a->addVertexData(d.get());
    return list;
}

TEST(qxVertexArray2, CountsAndCollectsOnlyAcceptedLists)
{
    qxRef<qxVertexArray2> a = create<qxVertexArray2>();
    addEntry<qxFloatList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 0, 5);
    EXPECT_EQ(a->getVertexCount(0), 0u);  // a position list of floats is not one
    addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 1, 7);
    EXPECT_EQ(a->getVertexCount(1), 7u);
    // Three floats are not an accepted colour, while the four-byte list in the next entry is.
    addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_COLOR, 0, 7);     // skipped
    addEntry<qxVec4ucList>(a.get(), QX_VERTEX_COMPONENT_COLOR, 1, 7);    // kept
    addEntry<qxVec2fList>(a.get(), QX_VERTEX_COMPONENT_TEXCOORD, 0, 7);  // kept
    qxRef<qxVertexDataList> out = create<qxVertexDataList>();
    a->collectVertexData(out.get());
    // Three of the five entries pass, in the order they were added: position 1, colour 1 and
    // texture set 0.
    ASSERT_EQ(out->getCount(), 3);
    EXPECT_EQ(out->entryAt(0)->_componentIndex, 1u);
    EXPECT_EQ(out->entryAt(1)->_componentType, QX_VERTEX_COMPONENT_COLOR);
    EXPECT_EQ(out->find(QX_VERTEX_COMPONENT_TEXCOORD, 0), out->entryAt(2));
    EXPECT_EQ(out->find(QX_VERTEX_COMPONENT_TEXCOORD, 0, 3), nullptr);
    EXPECT_EQ(a->findVertexData(QX_VERTEX_COMPONENT_NORMAL, 0), nullptr);
}

TEST(qxVertexArray2Helper, ComputesTheFormatOfTheEntries)
{
    qxRef<qxVertexArray2Helper> h = create<qxVertexArray2Helper>();
    qxRef<qxVertexArray2> a = create<qxVertexArray2>();
    addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 0, 4);
    addEntry<qxVec2fList>(a.get(), QX_VERTEX_COMPONENT_TEXCOORD, 0, 4);
    addEntry<qxVec2fList>(a.get(), QX_VERTEX_COMPONENT_TEXCOORD, 2, 4);
    addEntry<qxVec3ucList>(a.get(), QX_VERTEX_COMPONENT_INDEX, 0, 4);
    addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_WEIGHT, 0, 4);
    addEntry<qxFloatList>(a.get(), QX_VERTEX_COMPONENT_SIZE, 0, 4);
    h->attach(a.get());
    uint32_t f = 0;
    // Weight and index counts come from the width of the list elements, three each here. Texture
    // set 2 does not count because set 1 is missing before it.
    EXPECT_EQ(h->computeFormat(&f), make(kPosition, 3, 3, 1, 1));  // sets 0 and 2: one set
    EXPECT_EQ(f, h->computeFormat(nullptr));
    // Accessors on a missing entry do nothing.
    h->setNormal(0, qxVec3f(1, 2, 3));
    EXPECT_EQ(h->getNormalPointer(0), nullptr);
    EXPECT_EQ(h->getColorPacked(0), 0u);
    EXPECT_EQ(h->getBlendIndex(3, 0), 0);  // only three indices a vertex
    // The component number comes first and the vertex second, so this writes the third index of
    // the last vertex.
    h->setBlendIndex(2, 3, 9);
    EXPECT_EQ(h->getBlendIndex(2, 3), 9);
    EXPECT_EQ(h->getBlendWeight(0, 4), 0.0f);  // past the end
}

// A helper configured from a format builds one entry per component; a vertex
// array copied in and built back out keeps every value.
TEST(qxVertexArray2Helper, ConfiguresCopiesAndBuildsAVertexArray)
{
    qxRef<qxVertexArray2Helper> h = create<qxVertexArray2Helper>();
    const uint32_t f = make(kPosition | kColor, 3, 0, 0, 0);
    EXPECT_EQ(h->configure(f, 6, 0, 0), 6u);
    ASSERT_NE(h->_vertexArray, nullptr);
    // Position, colour and one shared entry for the three weights make 3 entries, not 5.
    EXPECT_EQ(h->_vertexArray->_objList->getCount(), 3);
    EXPECT_EQ(h->getBlendWeightCount(), 3u);
    // The answer is the vertex count on success and 0 when refused.
    EXPECT_EQ(h->configure(f, 6, 0, 0), 0u);  // already attached: nothing changes
    EXPECT_EQ(h->_vertexArray->_objList->getCount(), 3);

    const uint32_t g = make(kPosition | kNormal | kColor, 2, 2, 2, 2);
    qxRef<qxVertexArray> source =
        qxRef<qxVertexArray>::adopt(static_cast<qxVertexArray*>(qxVertexArray::getMetaObject()->createInstance(
            qxGetDefaultMemoryPool())));
    ASSERT_GT(source->configure(g, 4, 0, nullptr), 0u);
    for (uint32_t v = 0; v < 4; ++v) {
        source->setPosition(v, qxVec3f(float(v), 1, 2));
        source->setNormal(v, qxVec3f(0, 1, float(v)));
        source->setColorPacked(v, 0xFF000010u + v);
        // The two weights add up to 1, so the last one reads back as 0.75 even where it is
        // completed from the first.
        source->setBlendWeight(0, v, 0.25f);
        source->setBlendWeight(1, v, 0.75f);
        source->setBlendIndex(0, v, uint8_t(v));
        source->setBlendIndex(1, v, uint8_t(v + 1));
        source->setTextureCoord(1, v, qxVec2f(0.5f, float(v)));
        source->setPointSpriteSize2(v, 2, 4 + float(v));
    }
    // A new helper is needed because h already has an array and would refuse another format.
    qxRef<qxVertexArray2Helper> g2 = create<qxVertexArray2Helper>();
    ASSERT_EQ(g2->configure(g, 4, 0, 0), 4u);
    // The usage is set before building, since the built array is expected to carry it.
    g2->setUsage(QX_GFX_USAGE_WRITE_ONLY);
    EXPECT_EQ(g2->isWriteOnly(), 1);
    for (uint32_t v = 0; v < 4; ++v)
        g2->copyVertex(v, source.get(), v, g);
    qxVertexArray2* built = g2->_vertexArray;
    // The qualified name calls this class's own version without virtual dispatch, so an override
    // cannot take over.
    ASSERT_TRUE(built->qxVertexArray2::buildVertexArray(0, 0, 0, nullptr));
    // The pointer is borrowed from the built array, which the helper keeps alive to the end of the
    // test.
    qxVertexArray* out = static_cast<qxVertexArray*>(built->_internalBuffer);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getVertexFormat(), g);
    EXPECT_EQ(out->getUsage(), uint32_t(QX_GFX_USAGE_WRITE_ONLY));
    ASSERT_EQ(out->getVertexCount(), 4u);
    for (uint32_t v = 0; v < 4; ++v) {
        qxVec3f p, q;
        out->getPosition(v, &p);
        source->getPosition(v, &q);
        EXPECT_EQ(p, q);
        out->getNormal(v, &p);
        source->getNormal(v, &q);
        EXPECT_EQ(p, q);
        EXPECT_EQ(out->getColorPacked(v), 0xFF000010u + v);
        EXPECT_EQ(out->getBlendWeight(1, v), 0.75f);
        EXPECT_EQ(out->getBlendIndex(1, v), v + 1);
        qxVec2f t;
        out->getTextureCoord(1, v, &t);
        EXPECT_EQ(t.y, float(v));
        float s[2];
        out->getPointSpriteSize2(v, s);
        EXPECT_EQ(s[1], 4 + float(v));
    }
}

TEST(qxVertexStream, TheBaseCannotCompileAndResetDropsTheList)
{
    qxRef<qxVertexStream> s = create<qxVertexStream>();
    qxVertexDataList* list = create<qxVertexDataList>().release();
    // This second reference is the one handed to configure. configure consumes it even though it
    // fails, which brings the count from 2 back to 1.
    list->ref();
    EXPECT_FALSE(s->qxVertexStream::configure(list, 0, 0, nullptr));
    EXPECT_EQ(list->getRefCount(), 1u);  // the handed reference was dropped
    // The remaining reference now moves into the stream, and the test does not release the list
    // itself. reset must therefore both drop the list and clear the flag.
    s->_vertexDataList = list;
    s->_isConfigured = true;
    s->qxVertexStream::reset();
    EXPECT_FALSE(s->_isConfigured);
    EXPECT_EQ(s->_vertexDataList, nullptr);
}

}  // namespace
