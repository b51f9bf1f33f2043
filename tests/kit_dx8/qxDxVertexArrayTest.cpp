/*
 * Tests the Direct3D vertex array: how a vertex format and the policy switches decide the
 * interleaved layout, and how values written through the kit's accessors land in it. The tests
 * make an array through the kit's class object, configure it, and compare raw bytes or values read
 * back. The switches are process-wide and must be in place before configure, because that call
 * picks the layout. The last tests leave the interleaved layout for the per-component one and
 * return to it, in memory and through a file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

using namespace qxVertexFormat;

// Sets the process-wide switches for one test and puts them back after.
class PolicyScope {
public:
    PolicyScope(bool shaderBlending, bool bumpmap) : _saved(qxDxGetVertexBufferPolicy())
    {
        // The shared fields say disabled while the arguments say enabled, hence the negation.
        qxDxGetVertexBufferPolicy().vertexShaderBlendingDisabled = !shaderBlending;
        qxDxGetVertexBufferPolicy().vertexShaderBumpmapDisabled = !bumpmap;
    }
    ~PolicyScope() { qxDxGetVertexBufferPolicy() = _saved; }

private:
    qxDxVertexBufferPolicy _saved;
};

qxRef<qxDxVertexArray1_1> newArray()
{
    // The base class's meta object is asked for the instance; the cast gives null if that is not
    // the Direct3D class.
    qxObject* o = qxVertexArray::getMetaObject()->createInstance(qxGetDefaultMemoryPool());
    return qxRef<qxDxVertexArray1_1>::adopt(dynamic_cast<qxDxVertexArray1_1*>(o));
}

TEST(qxDxVertexArray, InterleavedLayoutAndFormatWord)
{
    // Strides add up from 12 bytes each for position, normal, binormal and tangent, 4 for a colour
    // and 8 for a texture coordinate: plain is 12 + 12 + 4 + 2 * 8 = 44. Its format word 0x252 is
    // position 0x2, normal 0x10, diffuse 0x40 and two texture sets 0x200. Shader blending adds 20
    // bytes for four float weights and four index bytes; CPU blending adds none, as the weights
    // stay outside the vertex. Bump mapping passes binormal and tangent as texture sets 1 and 2 of
    // three floats, which is what bits 18 and 20 say.
    struct Case {
        const char* what;
        uint32_t format;
        bool shaderBlending, bumpmap;
        unsigned stride;
        uint32_t fvf;
        unsigned internalWeights;
        bool cpuBlended;
    } cases[] = {
        {"plain", make(kPosition | kNormal | kColor, 0, 0, 2, 0), true, true, 44, 0x252, 0, false},
        {"shader blended", make(kPosition | kNormal | kColor, 2, 2, 2, 0), true, true, 64, 0x125C, 4, false},
        {"cpu blended", make(kPosition | kNormal | kColor, 2, 2, 2, 0), false, true, 44, 0x252, 2, true},
        {"five weights stay on the cpu", make(kPosition, 5, 5, 0, 0), true, true, 12, 0x2, 5, true},
        {"bump mapped", make(kPosition | kBinormal | kTangent, 0, 0, 1, 0), true, true, 44,
         0x2 | 0x300 | (1u << 18) | (1u << 20), 0, false},
        {"tangents in the kit's arrays", make(kPosition | kBinormal | kTangent, 0, 0, 1, 0), true, false, 20, 0x102, 0,
         false},
        {"point sizes are not in the vertex", make(kPosition | kColor, 0, 0, 0, 1), true, true, 16, 0x42, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolicyScope policy(c.shaderBlending, c.bumpmap);
        qxRef<qxDxVertexArray1_1> a = newArray();
        ASSERT_TRUE(a);
        ASSERT_GT(a->configure(c.format, 3, 0, nullptr), 0u);
        EXPECT_EQ(a->_stride, c.stride);
        EXPECT_EQ(a->_fvfFlags, c.fvf);
        EXPECT_EQ(a->_internalWeightCount, c.internalWeights);
        EXPECT_EQ(a->isCpuBlended(), c.cpuBlended);
        // Only a CPU-blended array keeps a second copy of the positions, the source that each
        // blend starts from.
        EXPECT_EQ(a->_initialPositions != nullptr, c.cpuBlended);
        EXPECT_TRUE(a->isLayoutBuilt());
        EXPECT_EQ(a->getVertexFormat(), c.format);
    }
}

TEST(qxDxVertexArray, ShaderBlendedWeightsStartAtZeroAndNormalize)
{
    PolicyScope policy(true, true);
    qxRef<qxDxVertexArray1_1> a = newArray();
    ASSERT_GT(a->configure(make(kPosition | kNormal | kColor, 2, 2, 2, 0), 2, 0, nullptr), 0u);
    // Two weights were asked for but the shader layout has room for four, so the spare ones must
    // be zero to add nothing to the blend.
    const float* w = reinterpret_cast<const float*>(a->interleaved() + a->_blendWeightOffset);
    EXPECT_EQ(w[2], 0.0f);
    EXPECT_EQ(w[3], 0.0f);
    a->setBlendWeight(0, 1, 0.7f);
    a->setBlendWeight(1, 1, 0.9f);
    a->setBlendIndex(1, 1, 5);
    // The last weight becomes what the others leave: 1 - 0.7 = 0.3, whatever was set before.
    // Dividing by the sum would have given 0.9 / 1.6 = 0.5625.
    a->normalizeBlendWeights();
    EXPECT_FLOAT_EQ(a->getBlendWeight(1, 1), 0.3f);
    EXPECT_EQ(a->getBlendIndex(1, 1), 5);
    EXPECT_EQ(a->interleaved()[a->_stride + a->_blendIndexOffset + 1], 5);
}

TEST(qxDxVertexArray, CpuBlendedPositionsMoveOnlyWhenBlended)
{
    PolicyScope policy(false, false);
    qxRef<qxDxVertexArray1_1> a = newArray();
    ASSERT_GT(a->configure(make(kPosition | kNormal, 2, 2, 0, 0), 1, 0, nullptr), 0u);
    // In a CPU-blended array, positions go to the unblended copy, four floats a vertex with the
    // last at 1; the vertex itself waits for blendOnCpu.
    a->setPosition(0, qxVec3f(1, 2, 3));
    const float* initial = static_cast<const float*>(a->_initialPositions);
    EXPECT_EQ(initial[0], 1.0f);
    EXPECT_EQ(initial[3], 1.0f);
    const float* vertex = reinterpret_cast<const float*>(a->interleaved() + a->_positionOffset);
    EXPECT_EQ(vertex[0], 0.0f);  // not blended yet
    a->setBlendWeight(0, 0, 1.0f);
    a->setBlendWeight(1, 0, 0.0f);
    a->setBlendIndex(0, 0, 1);
    qxMatrix44f palette[2];
    palette[0].makeIdentity();
    palette[1].makeIdentity();
    // Element 12 is the x translation. The full weight sits on matrix 1, so x becomes 1 + 10 = 11
    // and y stays 2.
    palette[1].m[12] = 10;
    a->blendOnCpu(7, palette, palette, 2, true);
    EXPECT_FLOAT_EQ(vertex[0], 11.0f);
    EXPECT_FLOAT_EQ(vertex[1], 2.0f);
    EXPECT_EQ(a->_blendIndex, 7u);
    // The same palette counter on clean data blends nothing again.
    a->_dxVertexBufferDirtyFlags = qxDxVertexArray1_1::kClean;
    palette[1].m[12] = 20;
    a->blendOnCpu(7, palette, palette, 2, true);
    EXPECT_FLOAT_EQ(vertex[0], 11.0f);
    // A new counter forces a blend, and it starts from the unblended 1 again: 1 + 20 = 21, not 11
    // + 20.
    a->blendOnCpu(8, palette, palette, 2, true);
    EXPECT_FLOAT_EQ(vertex[0], 21.0f);
}

TEST(qxDxVertexArray, ColoursAreStoredInDirect3DOrder)
{
    qxRef<qxDxVertexArray1_1> a = newArray();
    ASSERT_GT(a->configure(make(kPosition | kColor, 0, 0, 0, 0), 4, 0, nullptr), 0u);
    a->setColorPacked(1, 0xFF0000FFu);  // opaque red in the kit's packing
    uint32_t stored;
    std::memcpy(&stored, a->interleaved() + a->_stride + a->_colorOffset, 4);
    // Red and blue trade places while alpha and green stay, so 0xFF0000FF is stored as 0xFFFF0000.
    EXPECT_EQ(stored, 0xFFFF0000u);
    EXPECT_EQ(a->getColorPacked(1), 0xFF0000FFu);

    // A colour lock hands out the kit's order; an unchanged commit leaves data and buffer as they were.
    a->_dxVertexBufferDirtyFlags = qxDxVertexArray1_1::kClean;
    qxVertexComponentDesc d;
    d.component = QX_GFX_COLOR;
    d.firstVertex = 1;
    d.vertexCount = 2;
    ASSERT_EQ(a->lockComponent(&d, 0), kSuccess);
    EXPECT_EQ(*static_cast<uint32_t*>(d.data), 0xFF0000FFu);
    EXPECT_EQ(d.stride, a->_stride);
    a->unlockComponent(&d, QX_GFX_COMMIT_UNCHANGED);
    std::memcpy(&stored, a->interleaved() + a->_stride + a->_colorOffset, 4);
    EXPECT_EQ(stored, 0xFFFF0000u);
    EXPECT_FALSE(a->isDirty());
    EXPECT_EQ(a->_editCount, 0);

    ASSERT_EQ(a->lockComponent(&d, QX_GFX_EDIT_DISCARD_CONTENTS), kSuccess);
    EXPECT_EQ(a->_dxVertexBufferDirtyFlags, qxDxVertexArray1_1::kDirtyNoOverwrite);
    *static_cast<uint32_t*>(d.data) = 0xFF00FF00u;  // green, kit order
    a->unlockComponent(&d, QX_GFX_COMMIT_NO_OVERWRITE);
    EXPECT_EQ(a->getColorPacked(1), 0xFF00FF00u);
    // A setter makes no promise about vertices still in use, so it replaces the no-overwrite mark
    // with fully dirty.
    a->setPosition(0, qxVec3f(1, 1, 1));
    EXPECT_EQ(a->_dxVertexBufferDirtyFlags, qxDxVertexArray1_1::kDirty);
}

// Written out in the kit's per-component layout and read back, an array keeps its vertices.
TEST(qxDxVertexArray, LayoutConversionsRoundTrip)
{
    for (bool shaderBlending : {true, false}) {
        PolicyScope policy(shaderBlending, true);
        qxRef<qxDxVertexArray1_1> a = newArray();
        // The format mixes parts inside the vertex with ones kept outside it, such as the point
        // size and, in the CPU-blended pass, the weights; the conversions have to carry both
        // kinds.
        const uint32_t f = make(kPosition | kNormal | kColor | kTangent, 2, 2, 1, 1);
        ASSERT_GT(a->configure(f, 3, 0, nullptr), 0u);
        for (uint32_t v = 0; v < 3; ++v) {
            a->setPosition(v, qxVec3f(float(v), 1, 2));
            a->setNormal(v, qxVec3f(0, 0, 1));
            // Four different bytes plus the vertex number make a swapped channel or a wrong stride
            // show up.
            a->setColorPacked(v, 0x80402010u + v);
            a->setBlendWeight(0, v, 0.25f);
            a->setBlendIndex(1, v, uint8_t(v));
            a->setTextureCoord(0, v, qxVec2f(0.5f, float(v)));
            a->setTangent(v, qxVec3f(float(v), 0, 0));
            a->setPointSize(v, 4);
        }
        a->toComponentLayout();
        EXPECT_FALSE(a->isLayoutBuilt());
        EXPECT_EQ(a->interleaved(), nullptr);
        EXPECT_NE(a->entry(qxVertexArray1_1::kColors), nullptr);
        a->fromComponentLayout();
        ASSERT_TRUE(a->isLayoutBuilt());
        for (uint32_t v = 0; v < 3; ++v) {
            qxVec3f p;
            a->getPosition(v, &p);
            EXPECT_EQ(p, qxVec3f(float(v), 1, 2));
            EXPECT_EQ(a->getColorPacked(v), 0x80402010u + v);
            EXPECT_EQ(a->getBlendWeight(0, v), 0.25f);
            EXPECT_EQ(a->getBlendIndex(1, v), v);
            qxVec2f t;
            a->getTextureCoord(0, v, &t);
            EXPECT_EQ(t.y, float(v));
            a->getTangent(v, &p);
            EXPECT_EQ(p.x, float(v));
            EXPECT_EQ(a->getPointSize(v), 4.0f);
        }
    }
}

}  // namespace

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qxQXBFile.h"

namespace {

std::string tempFile(const char* name)
{
    // An empty TMPDIR counts as unset; both fall back to /tmp.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// A file that cannot be opened gives an empty string, so a search in it finds nothing.
std::string fileBytes(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    if (!f)
        return bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

std::string wordBytes(uint32_t w)
{
    return std::string(reinterpret_cast<const char*>(&w), 4);
}

// Stored in the kit's per-component layout and read back into the interleaved
// one, in both byte orders; the array that was written keeps working.
TEST(qxDxVertexArray, SurvivesAFileRoundTripInBothByteOrders)
{
    const uint32_t f = make(kPosition | kColor, 0, 0, 2, 1);
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "other byte order" : "machine byte order");
        qxRef<qxDxVertexArray1_1> a = newArray();
        ASSERT_GT(a->configure(f, 5, 0, nullptr), 0u);
        for (uint32_t v = 0; v < 5; ++v) {
            a->setPosition(v, qxVec3f(float(v), -float(v), 0.5f));
            a->setColorPacked(v, 0xFF000000u | v);
            a->setTextureCoord(1, v, qxVec2f(0.25f, float(v)));
        }
        const std::string path = tempFile(swap ? "dx_vertex_array_swapped.qxb" : "dx_vertex_array.qxb");
        qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
        // The byte order has to be chosen before writeFile puts any word out.
        out->_endianSwap = swap;
        out->addObject(a.get(), "vertices");
        ASSERT_GT(out->writeFile(path.c_str()), 0);
        out->unref();
        qxVec3f p;
        a->getPosition(4, &p);
        EXPECT_EQ(p, qxVec3f(4, -4, 0.5f));
        EXPECT_TRUE(a->isLayoutBuilt());
        // The format is one word in the writer's byte order.
        const std::string bytes = fileBytes(path);
        EXPECT_NE(bytes.find(wordBytes(swap ? __builtin_bswap32(f) : f)), std::string::npos);
        // The search covers the whole file, so this only holds while no vertex data happens to
        // contain the same four bytes; keep that in mind when changing the format or the values.
        EXPECT_EQ(bytes.find(wordBytes(swap ? f : __builtin_bswap32(f))), std::string::npos);

        qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
        ASSERT_GT(in->readFile(path.c_str()), 0);
        // This pointer is borrowed from the file object and is used only up to in->unref().
        auto* read = dynamic_cast<qxDxVertexArray1_1*>(in->getObjectByName("vertices"));
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->isLayoutBuilt());
        EXPECT_EQ(read->getVertexFormat(), f);
        ASSERT_EQ(read->getVertexCount(), 5u);
        EXPECT_EQ(read->_stride, a->_stride);
        for (uint32_t v = 0; v < 5; ++v) {
            read->getPosition(v, &p);
            EXPECT_EQ(p, qxVec3f(float(v), -float(v), 0.5f));
            EXPECT_EQ(read->getColorPacked(v), 0xFF000000u | v);
            qxVec2f t;
            read->getTextureCoord(1, v, &t);
            EXPECT_EQ(t.y, float(v));
        }
        in->unref();
        std::remove(path.c_str());
    }
}

}  // namespace
