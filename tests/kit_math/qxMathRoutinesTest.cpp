/*
 * Checks the plain, SSE and 3DNow forms of matrix multiplication, vertex blending and morphing,
 * and how one form of each is chosen. The selection tests fill a local qxMathRoutines from made-up
 * processor flags, then compare the process-wide slots with a selection worked out afresh. The
 * remaining tests run the forms on the same random input, with the plain results as reference, and
 * include the routine that the process has selected. Inputs are placed off 16-byte boundaries on
 * purpose, and output strides leave gaps between vertices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kitMathTestSupport.h"
#include "qxMathInit.h"
#include "qxMathRoutines.h"

namespace {

qxMatrix44f randomMatrix(TestRandom& random)
{
    qxMatrix44f m;
    for (float& e : m.m)
        e = float(random.uniform(-2, 2));
    return m;
}

// Storage whose data starts 4 bytes past a 16-byte boundary: the SIMD forms
// must not need alignment.
template <class T>
class Misaligned {
public:
    // The 32 spare bytes cover the worst shift: up to 15 to reach a boundary plus the 4 added
    // after it, 19 in all.
    explicit Misaligned(size_t count) : _bytes(count * sizeof(T) + 32)
    {
        uintptr_t base = reinterpret_cast<uintptr_t>(_bytes.data());
        // Rounds up to a multiple of 16 and then adds 4. A base ending in 0x3 moves to the next
        // 0x10 and the data starts at 0x14, still aligned for floats.
        _data = reinterpret_cast<T*>(((base + 15) & ~uintptr_t(15)) + 4);
    }
    T* get() { return _data; }
    T& operator[](size_t i) { return _data[i]; }

private:
    std::vector<unsigned char> _bytes;
    // Points into the buffer of _bytes. Moving the object keeps it valid because the vector hands
    // over its buffer, and the vector of targets in the morph test relies on this as it grows. A
    // copied object would still point into the source's buffer.
    T* _data;
};

// The common signature of the blend routines, in order: points of four floats, vertex count,
// weights, indices, weights per vertex, matrix palette, output and output stride in bytes. The
// result points past the last index consumed.
typedef const uint8_t* (*Blend)(const float*, unsigned, const float*, const uint8_t*, unsigned, const qxMatrix44f*,
                                float*, unsigned);

}  // namespace

TEST(qxMathRoutineSelection, TableOfSettingsAndProcessors)
{
    // When both instruction sets are present 3DNow wins over SSE. With SIMD switched off, or
    // neither set present, the plain forms are chosen.
    struct Case {
        bool useSimd, has3DNow, hasSse;
        qxMatrixMultiplyRoutine multiply;
        qxMorphRoutine morph;
    } cases[] = {
        {true, false, true, &qxMatrix44f::multiplyAlignedSse, &qxMorphVerticesSse},
        {true, true, true, &qxMatrix44f::multiplyAligned3DNow, &qxMorphVertices3DNow},
        {true, true, false, &qxMatrix44f::multiplyAligned3DNow, &qxMorphVertices3DNow},
        {true, false, false, &qxMatrix44f::multiplyAlignedPlain, &qxMorphVertices},
        {false, true, true, &qxMatrix44f::multiplyAlignedPlain, &qxMorphVertices},
    };
    for (const Case& c : cases) {
        // Slots start as null, so one that the selection forgot to fill cannot match an expected
        // routine.
        qxMathRoutines slots = {};
        qxSelectMultiplyRoutine(&slots, c.useSimd, {c.has3DNow, c.hasSse});
        qxSelectMorphRoutines(&slots, c.useSimd, {c.has3DNow, c.hasSse});
        EXPECT_EQ(slots.multiplyAligned, c.multiply);
        EXPECT_EQ(slots.morph, c.morph);
        // This slot keeps the plain form whatever the flags say.
        EXPECT_EQ(slots.plainMorph, &qxMorphVertices);
    }
    // With SIMD in use, force puts the one-weight form in the general slot as well. Where the
    // plain forms are chosen it has no effect, as the last two rows show.
    struct BlendCase {
        bool useSimd, force, has3DNow, hasSse;
        qxBlendRoutine general, one;
    } blends[] = {
        {true, false, false, true, &qxBlendVerticesSse, &qxBlendVerticesOneWeightSse},
        {true, true, false, true, &qxBlendVerticesOneWeightSse, &qxBlendVerticesOneWeightSse},
        {true, false, true, true, &qxBlendVertices3DNow, &qxBlendVerticesOneWeight3DNow},
        {true, true, true, false, &qxBlendVerticesOneWeight3DNow, &qxBlendVerticesOneWeight3DNow},
        {false, true, false, true, &qxBlendVertices, &qxBlendVerticesOneWeight},
        {true, true, false, false, &qxBlendVertices, &qxBlendVerticesOneWeight},
    };
    for (const BlendCase& c : blends) {
        qxMathRoutines slots = {};
        qxSelectBlendRoutines(&slots, c.useSimd, c.force, {c.has3DNow, c.hasSse});
        EXPECT_EQ(slots.blend, c.general);
        EXPECT_EQ(slots.blendOneWeight, c.one);
    }
}

TEST(qxMathRoutineSelection, TheProcessSlotsFollowTheSettings)
{
    ASSERT_TRUE(qxMathIsInitialized()) << "the kit start-up registered the math classes";
    const qxMathRoutines& slots = qxGetMathRoutines();
    // Repeats the selection with the real processor flags and the requested setting, force being
    // off, and then compares slot by slot.
    qxMathRoutines expected = {};
    bool simd = !plainRoutinesRequested();
    qxSelectMultiplyRoutine(&expected, simd, qxGetMathProcessor());
    qxSelectMorphRoutines(&expected, simd, qxGetMathProcessor());
    qxSelectBlendRoutines(&expected, simd, false, qxGetMathProcessor());
    EXPECT_EQ(slots.multiplyAligned, expected.multiplyAligned);
    EXPECT_EQ(slots.morph, expected.morph);
    EXPECT_EQ(slots.plainMorph, &qxMorphVertices);
    EXPECT_EQ(slots.blend, expected.blend);
    EXPECT_EQ(slots.blendOneWeight, expected.blendOneWeight);
    if (plainRoutinesRequested()) {
        EXPECT_EQ(slots.multiplyAligned, &qxMatrix44f::multiplyAlignedPlain);
        EXPECT_EQ(slots.blend, &qxBlendVertices);
    }
#if defined(__x86_64__)
    EXPECT_TRUE(qxGetMathProcessor().hasSse) << "every x86-64 processor has SSE";
#endif
}

TEST(qxMathRoutines, MultipliesAgreeAndNeedNoAlignment)
{
    TestRandom random(1);
    // Elements 0 and 1 hold the operands and 2 the result, so all three addresses are unaligned.
    Misaligned<qxMatrix44f> buffer(3);
    const qxMatrixMultiplyRoutine routines[] = {&qxMatrix44f::multiplyAlignedPlain, &qxMatrix44f::multiplyAlignedSse,
                                                &qxMatrix44f::multiplyAligned3DNow, qxGetMathRoutines().multiplyAligned};
    // The selected routine is in the list too, so whatever the process really uses is tested along
    // with the fixed forms.
    for (int i = 0; i < 500; ++i) {
        qxMatrix44f a = randomMatrix(random), b = randomMatrix(random), reference;
        reference.multiply(a, b);
        for (qxMatrixMultiplyRoutine r : routines) {
            buffer[0] = a;
            buffer[1] = b;
            r(&buffer[2], &buffer[0], &buffer[1]);
            EXPECT_TRUE(matricesNear(buffer[2], reference, 1e-5));
        }
        // In place on the left for all; the SSE form also on the right.
        for (qxMatrixMultiplyRoutine r : routines) {
            // The result overwrites the left operand, so a form that reads a row again after
            // writing it would go wrong. The operand is set anew for each routine because the one
            // before destroyed it.
            buffer[0] = a;
            r(&buffer[0], &buffer[0], &b);
            EXPECT_TRUE(matricesNear(buffer[0], reference, 1e-5));
        }
        buffer[1] = b;
        // Here the right operand is overwritten, which works only if its rows are loaded before
        // the first result is stored.
        qxMatrix44f::multiplyAlignedSse(&buffer[1], &a, &buffer[1]);
        EXPECT_TRUE(matricesNear(buffer[1], reference, 1e-5));
    }
}

TEST(qxMathRoutines, BlendFormsAgree)
{
    TestRandom random(2);
    // An odd vertex count avoids a neat multiple of a group size. The stride of 20 leaves 8 bytes
    // of gap after the 12 that are written for each vertex.
    const unsigned count = 37, perVertex = 3, stride = 20;
    std::vector<qxMatrix44f> paletteStore(4);
    for (auto& m : paletteStore)
        m = randomMatrix(random);
    Misaligned<qxMatrix44f> palette(4);
    for (int i = 0; i < 4; ++i)
        palette[i] = paletteStore[i];
    Misaligned<float> points(count * 4);
    std::vector<float> weights(count * perVertex);
    std::vector<uint8_t> indices(count * perVertex);
    for (unsigned i = 0; i < count * 4; ++i)
        points[i] = float(random.uniform(-10, 10));
    for (unsigned i = 0; i < count * perVertex; ++i) {
        // Weights start at 0.01 because the plain form skips tiny ones that the SIMD forms still
        // add; near 0 the results could differ for that reason alone.
        weights[i] = float(random.uniform(0.01, 1));
        indices[i] = uint8_t(random.uniform(0, 4));
    }
    const Blend general[] = {&qxBlendVertices, &qxBlendVerticesSse, &qxBlendVertices3DNow, qxGetMathRoutines().blend};
    std::vector<unsigned char> reference(count * stride), out(count * stride);
    qxBlendVertices(points.get(), count, weights.data(), indices.data(), perVertex, palette.get(),
                    reinterpret_cast<float*>(reference.data()), stride);
    for (Blend b : general) {
        // A general slot forced to the one-weight form uses only the first index of each vertex,
        // so it cannot agree with a reference made from three weights.
        if (b == qxGetMathRoutines().blend && b == &qxBlendVerticesOneWeightSse)
            continue;
        const uint8_t* end = b(points.get(), count, weights.data(), indices.data(), perVertex, palette.get(),
                               reinterpret_cast<float*>(out.data() + 0), stride);
        EXPECT_EQ(end, indices.data() + count * perVertex) << "the index pointer past what was consumed";
        for (unsigned i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) {
                float want, got;
                // Floats are fetched by byte offset with memcpy, since the stride is counted in
                // bytes and the buffers are byte arrays.
                std::memcpy(&want, reference.data() + i * stride + k * 4, 4);
                std::memcpy(&got, out.data() + i * stride + k * 4, 4);
                EXPECT_NEAR(got, want, 1e-3) << "vertex " << i;
            }
    }
    const Blend one[] = {&qxBlendVerticesOneWeight, &qxBlendVerticesOneWeightSse, &qxBlendVerticesOneWeight3DNow,
                         qxGetMathRoutines().blendOneWeight};
    // The one-weight form needs no weights, so null is passed. It still advances by perVertex
    // indices for each vertex, using the first of each three, which the returned pointer confirms
    // below.
    qxBlendVerticesOneWeight(points.get(), count, nullptr, indices.data(), perVertex, palette.get(),
                             reinterpret_cast<float*>(reference.data()), stride);
    for (Blend b : one) {
        const uint8_t* end = b(points.get(), count, nullptr, indices.data(), perVertex, palette.get(),
                               reinterpret_cast<float*>(out.data()), stride);
        EXPECT_EQ(end, indices.data() + count * perVertex);
        for (unsigned i = 0; i < count; ++i) {
            float want, got;
            // The offset of 4 bytes picks the y component, the only one compared in this loop.
            std::memcpy(&want, reference.data() + i * stride + 4, 4);
            std::memcpy(&got, out.data() + i * stride + 4, 4);
            EXPECT_NEAR(got, want, 1e-4);
        }
    }
}

TEST(qxMathRoutines, BlendEdgeCases)
{
    qxMatrix44f a, b;
    a.makeTranslation(qxVec3f(1, 2, 3));
    b.makeUniformScale(1000);
    const qxMatrix44f palette[2] = {a, b};
    const float point[4] = {1, 1, 1, 1};
    const float weights[3] = {0.5f, 0.00005f, 0.5f};
    // The two weights of 0.5 use the translation, which takes (1, 1, 1) to (2, 3, 4). The middle
    // weight belongs to the scale by 1000 and adds 0.00005 * 1000 = 0.05 if it is not skipped,
    // hence 2.05, 3.05 and 4.05 for SSE.
    const uint8_t indices[3] = {0, 1, 0};
    float plain[3], sse[3];
    qxBlendVertices(point, 1, weights, indices, 3, palette, plain, 12);
    EXPECT_TRUE(vec3Near(qxVec3f(plain[0], plain[1], plain[2]), 2, 3, 4, 1e-6)) << "the tiny weight is skipped";
    qxBlendVerticesSse(point, 1, weights, indices, 3, palette, sse, 12);
    EXPECT_TRUE(vec3Near(qxVec3f(sse[0], sse[1], sse[2]), 2.05, 3.05, 4.05, 1e-4)) << "SIMD adds every weight";
    // No weights per vertex: (0, 0, 0) for every vertex.
    const float two[8] = {1, 2, 3, 1, 4, 5, 6, 1};
    float out[6] = {9, 9, 9, 9, 9, 9};
    // With no weights per vertex no index is consumed, so the pointer comes back unmoved. The
    // output starts at 9 to prove that the zeros were really written.
    EXPECT_EQ(qxBlendVertices(two, 2, weights, indices, 0, palette, out, 12), indices);
    for (float v : out)
        EXPECT_EQ(v, 0);
    // One weight of 1 equals the one-weight form; so do two equal indices.
    const float w1[1] = {1};
    const uint8_t i1[1] = {0};
    // 0.25 and 0.75 on the same matrix add up to 1, so the blend must equal a single full weight.
    const float w2[2] = {0.25f, 0.75f};
    const uint8_t i2[2] = {0, 0};
    float g1[3], g2[3], o1[3];
    qxBlendVertices(point, 1, w1, i1, 1, palette, g1, 12);
    qxBlendVerticesSse(point, 1, w2, i2, 2, palette, g2, 12);
    qxBlendVerticesOneWeight(point, 1, nullptr, i1, 1, palette, o1, 12);
    EXPECT_TRUE(vec3Near(qxVec3f(g1[0], g1[1], g1[2]), o1[0], o1[1], o1[2], 1e-6));
    EXPECT_TRUE(vec3Near(qxVec3f(g2[0], g2[1], g2[2]), o1[0], o1[1], o1[2], 1e-6));
    // A forced one-weight slot blends several weights with the first index only.
    const uint8_t firstB[3] = {1, 0, 0};
    float forced[3];
    qxBlendVerticesOneWeightSse(point, 1, weights, firstB, 3, palette, forced, 12);
    EXPECT_TRUE(vec3Near(qxVec3f(forced[0], forced[1], forced[2]), 1000, 1000, 1000, 1e-3));
    // Counts of 0 write nothing.
    float untouched[3] = {7, 7, 7};
    qxBlendVerticesSse(point, 0, weights, indices, 3, palette, untouched, 12);
    qxBlendVerticesOneWeightSse(point, 0, weights, indices, 3, palette, untouched, 12);
    EXPECT_EQ(untouched[0], 7);
}

TEST(qxMathRoutines, MorphFormsAgree)
{
    TestRandom random(4);
    // Counts from 0 to 10 include the empty case and leave each possible remainder for loops that
    // take two or four vertices at a time.
    for (unsigned count = 0; count < 11; ++count) {
        const unsigned targetCount = 3;
        Misaligned<qxVec3f> base(count + 1);
        std::vector<Misaligned<qxVec3f>> targets;
        std::vector<const qxVec3f*> targetPointers;
        for (unsigned j = 0; j < targetCount; ++j)
            targets.emplace_back(count + 1);
        for (unsigned i = 0; i < count; ++i) {
            base[i].set(float(random.uniform(-1, 1)), float(random.uniform(-1, 1)), float(random.uniform(-1, 1)));
            for (auto& t : targets)
                t[i].set(float(random.uniform(-1, 1)), float(random.uniform(-1, 1)), float(random.uniform(-1, 1)));
        }
        for (auto& t : targets)
            targetPointers.push_back(t.get());
        // A negative weight and one above 1 make sure that weights are not clamped.
        const float weights[targetCount] = {0.5f, -0.25f, 2};
        // Each vertex takes four floats at a stride of 16 bytes, of which three are written. The
        // fourth keeps its 9, so comparing all of them also shows a form that writes into the gap.
        // The four extra floats at the end catch a write past the last vertex.
        std::vector<float> plain(count * 4 + 4, 9), simd(count * 4 + 4, 9);
        qxMorphVertices(base.get(), targetPointers.data(), weights, count, targetCount, plain.data(), 16);
        const qxMorphRoutine forms[] = {&qxMorphVerticesSse, &qxMorphVertices3DNow, qxGetMathRoutines().morph};
        for (qxMorphRoutine f : forms) {
            // Refilled for each form, so that correct results left by the one before cannot hide a
            // vertex that was not written.
            std::fill(simd.begin(), simd.end(), 9.0f);
            f(base.get(), targetPointers.data(), weights, count, targetCount, simd.data(), 16);
            for (unsigned i = 0; i < count * 4; ++i)
                EXPECT_NEAR(simd[i], plain[i], 1e-5) << "count " << count << " float " << i;
            EXPECT_EQ(simd[count * 4], 9) << "nothing written past the last vertex";
        }
        if (count > 0) {
            float copy[3];
            // With a target count of 0 the null target and weight pointers are not read.
            qxMorphVertices(base.get(), nullptr, nullptr, 1, 0, copy, 12);
            EXPECT_TRUE(vec3Near(qxVec3f(copy[0], copy[1], copy[2]), base[0].x, base[0].y, base[0].z, 0))
                << "no targets copies the base";
        }
    }
}
