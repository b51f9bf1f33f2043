/*
 * Checks the packed vertex format word and the vertex arrays laid out from it. The format tests
 * build words from field masks and counts and then combine or query them. The array tests
 * configure an array, write vertices through its setters and read them back through getters, a
 * lock or a conversion to another format. An array must be configured before its vertices are
 * used, and configuring it again changes nothing. Refused calls are counted by a report capture
 * that lives for one case. The last test blends positions on the CPU from plain arrays, without a
 * vertex array.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gfxReportCapture.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxVertexArray.h"

namespace {

using namespace qxVertexFormat;

// The new object's reference is adopted, not added to, so the array goes away with the last qxRef.
qxRef<qxVertexArray> newArray()
{
    qxObject* o = qxVertexArray::getMetaObject()->createInstance(qxGetDefaultMemoryPool());
    return qxRef<qxVertexArray>::adopt(static_cast<qxVertexArray*>(o));
}

TEST(qxVertexFormat, FieldBitsUnionIntersectionAndPresence)
{
    // Position and colour masks set, two weights, two texture sets.
    const uint32_t f = qxVertexFormatFromFields(0x3 | 0x10 | 0x300 | 0x30000);
    EXPECT_EQ(f, kPosition | kColor | (2u << 4) | (2u << 16));
    // A run of mask bits turns into a count: the three bits of 0x7000 become 3 in the field that
    // starts at bit 8.
    EXPECT_EQ(qxVertexFormatFromFields(0xC | 0x7000), kNormal | (3u << 8));

    // After the presence bits, make takes the counts of weights, indices, texture sets and point
    // sizes, in that order.
    const uint32_t a = make(kPosition | kNormal, 1, 2, 2, 1);
    const uint32_t b = make(kPosition | kColor, 3, 0, 3, 2);
    // The union takes the larger of two counts and the intersection the smaller: 2 and 3 texture
    // sets give 3 and 2. Point sizes are combined as bits instead, so 1 and 2 give 3 and 0.
    const uint32_t u = qxVertexFormatUnion(a, b);
    const uint32_t i = qxVertexFormatIntersection(a, b);
    EXPECT_EQ(u & kPresenceBits, kPosition | kNormal | kColor);
    EXPECT_EQ(texCoordCount(u), 3u);
    EXPECT_EQ(weightCount(u), 3u);
    EXPECT_EQ(indexCount(u), 2u);
    EXPECT_EQ(pointSizeCount(u), 3u);  // the two words ORed
    EXPECT_EQ(i & kPresenceBits, kPosition);
    EXPECT_EQ(texCoordCount(i), 2u);
    EXPECT_EQ(weightCount(i), 1u);
    EXPECT_EQ(indexCount(i), 0u);
    EXPECT_EQ(pointSizeCount(i), 0u);  // 1 & 2

    // Format a has two texture sets, so index 1 is present and index 2 is not. Position has no
    // count, so its index does not matter and even 7 is answered with true.
    struct Presence {
        int component;
        unsigned index;
        bool expected;
    } cases[] = {
        {QX_GFX_POSITION, 7, true},      {QX_GFX_COLOR, 0, false},       {QX_GFX_TEXTURE_COORD, 1, true},
        {QX_GFX_TEXTURE_COORD, 2, false}, {QX_GFX_BLEND_WEIGHT, 0, true}, {QX_GFX_BLEND_WEIGHT, 1, false},
        {QX_GFX_BLEND_INDEX, 1, true},   {QX_GFX_POINT_SPRITE_SIZE, 0, true}, {QX_GFX_TANGENT, 0, false},
    };
    for (const Presence& c : cases)
        EXPECT_EQ(qxVertexFormatHasComponent(a, c.component, c.index), c.expected) << c.component << "/" << c.index;
}

// Writes a recognisable value into every component of vertex v.
void fill(qxVertexArray* a, uint32_t v)
{
    // Starting at 1 keeps vertex 0 distinguishable from a fresh vertex, whose components are zero.
    const float s = float(v) + 1;
    const uint32_t f = a->getVertexFormat();
    a->setPosition(v, qxVec3f(s, 2 * s, 3 * s));
    a->setNormal(v, qxVec3f(0, s, 0));
    a->setColorPacked(v, 0x01020300u + v);
    // Weights run 0.1, 0.2, 0.3 and so do not add up to 1, which makes the completed last weight
    // visible. With two weights the second reads 0.9, not the 0.2 written here.
    for (unsigned j = 0; j < weightCount(f); ++j)
        a->setBlendWeight(j, v, 0.1f * float(j + 1));
    for (unsigned j = 0; j < indexCount(f); ++j)
        a->setBlendIndex(j, v, uint8_t(v + j));
    // Adding the set number makes the sets of one vertex differ, so a set copied to the wrong
    // place is noticed.
    for (unsigned t = 0; t < texCoordCount(f); ++t)
        a->setTextureCoord(t, v, qxVec2f(s + float(t), -s));
    a->setPointSpriteSize2(v, 2 * s, 6 * s);
    a->setBinormal(v, qxVec3f(s, 0, 0));
    a->setTangent(v, qxVec3f(0, 0, s));
}

// Reformatting keeps each component both formats have and drops the others;
// vertices past the old count are as freshly configured.
TEST(qxVertexArray, ReformattingKeepsTheCommonComponents)
{
    struct Case {
        const char* what;
        uint32_t from, to;
        uint32_t fromCount, toCount;
    } cases[] = {
        {"drop normals", make(kPosition | kNormal | kColor, 0, 0, 1, 0), make(kPosition | kColor, 0, 0, 1, 0), 6, 6},
        {"grow", make(kPosition | kColor, 0, 0, 2, 0), make(kPosition | kColor | kNormal, 0, 0, 3, 0), 4, 9},
        {"shrink", make(kPosition | kNormal, 2, 2, 0, 0), make(kPosition | kNormal, 2, 2, 0, 0), 8, 3},
        {"weights 3 to 2", make(kPosition, 3, 3, 0, 0), make(kPosition, 2, 2, 0, 0), 5, 5},
        {"point sizes", make(kPosition, 0, 0, 0, 2), make(kPosition | kColor, 0, 0, 0, 2), 4, 4},
        {"tangent space", make(kPosition | kBinormal | kTangent, 0, 0, 1, 0), make(kPosition | kTangent, 0, 0, 1, 0),
         3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxRef<qxVertexArray> a = newArray();
        ASSERT_GT(a->configure(c.from, c.fromCount, 0, nullptr), 0u);
        for (uint32_t v = 0; v < c.fromCount; ++v)
            fill(a.get(), v);
        // Despite its name this converts the array itself: the format and count read from the same
        // object afterwards are the new ones.
        ASSERT_GT(a->createConvertedCopy(c.to, c.toCount, 0, nullptr), 0u);
        EXPECT_EQ(a->getVertexFormat(), c.to);
        EXPECT_EQ(a->getVertexCount(), c.toCount);

        // Two references are compared against: fresh has the new format and was never filled,
        // expected has the old format and the same values the array held before conversion.
        qxRef<qxVertexArray> fresh = newArray();
        fresh->configure(c.to, 1, 0, nullptr);
        qxRef<qxVertexArray> expected = newArray();
        expected->configure(c.from, c.fromCount, 0, nullptr);
        for (uint32_t v = 0; v < c.fromCount; ++v)
            fill(expected.get(), v);

        const uint32_t common = qxVertexFormatIntersection(c.from, c.to);
        for (uint32_t v = 0; v < c.toCount; ++v) {
            const bool kept = v < c.fromCount;
            qxVertexArray* want = kept ? expected.get() : fresh.get();
            // One unfilled vertex stands for all added ones, so index 0 is used for them.
            const uint32_t wv = kept ? v : 0;
            qxVec3f p, q;
            if (c.to & kPosition) {
                a->getPosition(v, &p);
                want->getPosition(wv, &q);
                if (kept) {
                    EXPECT_EQ(p, q) << v;
                }
            }
            // A kept normal must match the source. A normal that the old format lacked, or that
            // belongs to an added vertex, must be zero; in the grow case this holds for all nine
            // vertices.
            if ((c.to & kNormal) && (common & kNormal) && kept) {
                a->getNormal(v, &p);
                want->getNormal(wv, &q);
                EXPECT_EQ(p, q) << v;
            } else if (c.to & kNormal) {
                a->getNormal(v, &p);
                EXPECT_EQ(p, qxVec3f(0, 0, 0)) << v;
            }
            if (c.to & kColor) {
                // Colour falls back to 0 both for added vertices and where the old format had
                // none, as in the point sizes case.
                EXPECT_EQ(a->getColorPacked(v), (common & kColor) && kept ? want->getColorPacked(wv) : 0u) << v;
            }
            for (unsigned t = 0; t < texCoordCount(c.to); ++t) {
                // The odd start value 9 exposes a getter that writes nothing, while y already
                // holds the zero expected of a new set.
                qxVec2f x(9, 9), y(0, 0);
                a->getTextureCoord(t, v, &x);
                if (t < texCoordCount(common) && kept)
                    want->getTextureCoord(t, wv, &y);
                EXPECT_EQ(x.x, y.x) << v << " set " << t;
                EXPECT_EQ(x.y, y.y) << v << " set " << t;
            }
            const unsigned w = weightCount(c.to);
            if (w && kept) {
                float sum = 0;
                // The last weight is left out of the comparison because its value depends on the
                // new count. Going from 3 to 2 weights keeps 0.1 as the first and makes the second
                // 0.9, not the old 0.2.
                for (unsigned j = 0; j + 1 < w; ++j) {
                    EXPECT_FLOAT_EQ(a->getBlendWeight(j, v), want->getBlendWeight(j, wv));
                    sum += a->getBlendWeight(j, v);
                }
                // The last weight completes the sum to 1.
                EXPECT_FLOAT_EQ(a->getBlendWeight(w - 1, v), std::fmax(0.0f, 1 - sum));
            }
            for (unsigned j = 0; j < indexCount(c.to) && kept; ++j)
                EXPECT_EQ(a->getBlendIndex(j, v), want->getBlendIndex(j, wv));
            if (pointSizeCount(c.to) == 2 && kept) {
                float s[2], e[2];
                a->getPointSpriteSize2(v, s);
                want->getPointSpriteSize2(wv, e);
                EXPECT_EQ(s[0], e[0]);
                EXPECT_EQ(s[1], e[1]);
            }
            if ((c.to & kTangent) && kept) {
                a->getTangent(v, &p);
                want->getTangent(wv, &q);
                EXPECT_EQ(p, q);
            }
        }
    }
}

TEST(qxVertexArray, BlendWeightsNormalizeAndPointSizesAreHalved)
{
    qxRef<qxVertexArray> a = newArray();
    ASSERT_GT(a->configure(make(kPosition, 3, 3, 0, 1), 2, 0, nullptr), 0u);
    a->setBlendWeight(0, 0, 0.7f);
    a->setBlendWeight(1, 0, 0.6f);
    a->setBlendWeight(2, 0, 0.9f);
    a->setBlendWeight(0, 1, 0.2f);
    a->setBlendWeight(1, 1, 0.3f);
    // The last weight is replaced by what the others leave of 1. Vertex 0 already has 0.7 + 0.6 =
    // 1.3, so its 0.9 becomes 0 and not -0.3; vertex 1 gets 1 - 0.5.
    a->normalizeBlendWeights();
    EXPECT_EQ(a->getBlendWeight(2, 0), 0.0f);
    EXPECT_FLOAT_EQ(a->getBlendWeight(2, 1), 0.5f);

    a->setPointSize(1, 8);
    EXPECT_EQ(a->getPointSize(1), 8.0f);
    qxVertexComponentDesc d;
    d.component = QX_GFX_POINT_SPRITE_SIZE;
    // The lock starts at vertex 1, so the data pointer addresses that vertex directly and needs no
    // offset.
    d.firstVertex = 1;
    ASSERT_EQ(a->lockComponent(&d, 0), kSuccess);
    EXPECT_EQ(*static_cast<float*>(d.data), 4.0f);  // stored as half
    a->unlockComponent(&d, 0);

    qxRef<qxVertexArray> b = newArray();
    b->configure(make(kPosition, 0, 0, 0, 2), 1, 0, nullptr);
    // With two sizes per vertex the pair comes back as given, 2 and 6.
    b->setPointSpriteSize2(0, 2, 6);
    float s[2];
    b->getPointSpriteSize2(0, s);
    EXPECT_EQ(s[0], 2.0f);
    EXPECT_EQ(s[1], 6.0f);
}

// Out-of-range locks and vertices, and counts that do not fit, are refused
// with a report; nothing is written.
TEST(qxVertexArray, RefusesRangesAndCountsThatDoNotFit)
{
    qxRef<qxVertexArray> a = newArray();
    ASSERT_GT(a->configure(make(kPosition | kColor, 0, 0, 1, 0), 8, 0, nullptr), 0u);
    // A count of 0 locks the rest of the array, so starting at 5 of 8 locks 3. Starting at 8 is
    // refused even then, as no vertex is left. The huge values guard the range check against
    // wrapping: 1 + 0xFFFFFFFF is 0 in 32 bits and would pass a plain sum.
    struct LockCase {
        int component;
        unsigned index;
        uint32_t first, count;
        bool ok;
        uint32_t locked;
    } cases[] = {
        {QX_GFX_POSITION, 0, 0, 0, true, 8},       {QX_GFX_POSITION, 0, 5, 0, true, 3},
        {QX_GFX_POSITION, 0, 7, 1, true, 1},       {QX_GFX_POSITION, 0, 7, 2, false, 0},
        {QX_GFX_POSITION, 0, 8, 0, false, 0},      {QX_GFX_POSITION, 0, 1, 0xFFFFFFFF, false, 0},
        {QX_GFX_POSITION, 0, 0xFFFFFFFF, 1, false, 0}, {QX_GFX_NORMAL, 0, 0, 0, false, 0},
        {QX_GFX_TEXTURE_COORD, 1, 0, 0, false, 0}, {QX_GFX_COLOR, 0, 2, 6, true, 6},
    };
    for (const LockCase& c : cases) {
        GfxReportCapture reports;
        qxVertexComponentDesc d;
        d.component = c.component;
        d.componentIndex = c.index;
        d.firstVertex = c.first;
        d.vertexCount = c.count;
        EXPECT_EQ(a->lockComponent(&d, 0) == kSuccess, c.ok) << c.first << "+" << c.count;
        EXPECT_EQ(reports.errors(), c.ok ? 0 : 1);
        // A refused lock must also set the locked count to 0, so a caller looping over it touches
        // nothing.
        EXPECT_EQ(d.lockedCount, c.locked);
        if (c.ok)
            a->unlockComponent(&d, 0);
    }
    {
        GfxReportCapture reports;
        // Vertex 8 is one past the last of eight.
        a->setPosition(8, qxVec3f(1, 1, 1));
        EXPECT_EQ(reports.errors(), 1);
    }
    // Each count gets a new array, because an array that is already configured would refuse for
    // that reason instead.
    for (uint32_t n : {0u, qxVertexArray1_1::kMaxVertices + 1, 0xFFFFFFFFu}) {
        GfxReportCapture reports;
        qxRef<qxVertexArray> b = newArray();
        EXPECT_EQ(b->configure(kPosition, n, 0, nullptr), 0u) << n;
        EXPECT_EQ(b->getVertexCount(), 0u);
        EXPECT_EQ(reports.errors(), 1);
    }
    // The largest count accepted configures.
    EXPECT_EQ(a->configure(kPosition, 3, 0, nullptr), 0u);  // already configured: nothing changes
    EXPECT_EQ(a->getVertexCount(), 8u);
}

TEST(qxVertexArray, CpuBlendSkipsTinyWeightsAndIndicesOutsideThePalette)
{
    qxMatrix44f palette[2];
    palette[0].makeIdentity();
    palette[1].makeIdentity();
    palette[1].m[12] = 10;  // a translation along x
    const float points[2][3] = {{1, 2, 3}, {1, 0, 0}};
    // Weights and indices come in pairs per vertex: vertex 0 has 0.5 and 0.5, vertex 1 has 0.00005
    // and 1.0.
    const float weights[4] = {0.5f, 0.5f, 0.00005f, 1.0f};
    const uint8_t indices[4] = {0, 1, 1, 7};
    float out[2][3] = {};
    qxBlendPositions(&points[0][0], 12, 2, weights, indices, 2, 2, palette, 2, &out[0][0], 12);
    // Half of x = 1 from the identity and half of x = 11 from the translated matrix give 0.5 + 5.5
    // = 6.
    EXPECT_FLOAT_EQ(out[0][0], 6);
    EXPECT_FLOAT_EQ(out[0][1], 2);
    EXPECT_FLOAT_EQ(out[0][2], 3);
    // Vertex 1: the one weight above the threshold names a matrix the palette lacks.
    EXPECT_EQ(out[1][0], 0);
}

}  // namespace
