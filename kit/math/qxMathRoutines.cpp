// Plain and SSE forms of the aligned multiply, vertex morphing and vertex
// blending, and the selection of the slots. The SSE forms use unaligned
// loads: nothing in the kit puts a vector inside an object on 16 bytes.
#include "qxMathRoutines.h"

#include <cstring>

#include "qxCpuInfo.h"

#if defined(__SSE__)
// Defined as 1 or 0 in both branches, not left undefined, because qxGetMathProcessor also uses it
// as a value inside an expression.
#define QX_MATH_HAVE_SSE 1
#include <xmmintrin.h>
#else
#define QX_MATH_HAVE_SSE 0
#endif

namespace {

inline void storeXyz(float* out, float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// The stride counts bytes, so the pointer goes through char*: a stride of 32 moves 8 floats, a
// stride of 12 packs the results tightly. This lets the output be one field of an interleaved
// vertex record.
inline float* advance(float* out, unsigned stride)
{
    return reinterpret_cast<float*>(reinterpret_cast<char*>(out) + stride);
}

}  // namespace

// ----------------------------------------------------------------- multiply

void qxMatrix44f::multiplyAlignedPlain(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b)
{
    destination->multiply(*a, *b);
}

#if QX_MATH_HAVE_SSE
// In this build multiplyAlignedSse is already defined inline in qxMathTypes.h, so only the
// forwarding name needs a body here.
void qxMatrix44f::multiplyAligned3DNow(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b)
{
    multiplyAlignedSse(destination, a, b);
}
#else
// Without SSE the header declares this function but gives it no body. Defining it here keeps the
// address taken in qxSelectMultiplyRoutine linkable.
void qxMatrix44f::multiplyAlignedSse(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b)
{
    multiplyAlignedPlain(destination, a, b);
}
void qxMatrix44f::multiplyAligned3DNow(qxMatrix44f* destination, const qxMatrix44f* a, const qxMatrix44f* b)
{
    multiplyAlignedPlain(destination, a, b);
}
#endif

// ------------------------------------------------------------------ morphing

void qxMorphVertices(const qxVec3f* base, const qxVec3f* const* targets, const float* weights, unsigned vertexCount,
                     unsigned targetCount, float* out, unsigned outStride)
{
    for (unsigned i = 0; i < vertexCount; ++i) {
        // The base enters with an implied weight of 1, so targets are offsets from it, not
        // positions. With base x = 1, target x values 2 and 4 and weights 0.5 and 0.25, the result
        // is 1 + 1 + 1 = 3.
        float x = base[i].x, y = base[i].y, z = base[i].z;
        for (unsigned j = 0; j < targetCount; ++j) {
            const qxVec3f& t = targets[j][i];
            x += weights[j] * t.x;
            y += weights[j] * t.y;
            z += weights[j] * t.z;
        }
        storeXyz(out, x, y, z);
        out = advance(out, outStride);
    }
}

#if QX_MATH_HAVE_SSE
void qxMorphVerticesSse(const qxVec3f* base, const qxVec3f* const* targets, const float* weights,
                        unsigned vertexCount, unsigned targetCount, float* out, unsigned outStride)
{
    // With no targets the result is the base itself, so the plain routine does the copy and
    // neither weights nor targets is read.
    if (targetCount == 0) {
        qxMorphVertices(base, targets, weights, vertexCount, 0, out, outStride);
        return;
    }
    // Ten vertices give 2 groups; the last 2 vertices go to the scalar loop below.
    unsigned groups = vertexCount / 4;
    for (unsigned g = 0; g < groups; ++g) {
        // Four vertices are twelve floats: three loads per array.
        const float* b = &base[g * 4].x;
        // The registers hold x0 y0 z0 x1, then y1 z1 x2 y2, then z2 x3 y3 z3. No reordering is
        // needed, because one target's weight applies alike to every component of all four
        // vertices.
        __m128 s0 = _mm_loadu_ps(b), s1 = _mm_loadu_ps(b + 4), s2 = _mm_loadu_ps(b + 8);
        for (unsigned j = 0; j < targetCount; ++j) {
            const float* t = &targets[j][g * 4].x;
            __m128 w = _mm_set1_ps(weights[j]);
            s0 = _mm_add_ps(s0, _mm_mul_ps(w, _mm_loadu_ps(t)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(w, _mm_loadu_ps(t + 4)));
            s2 = _mm_add_ps(s2, _mm_mul_ps(w, _mm_loadu_ps(t + 8)));
        }
        // The registers straddle vertex boundaries and the output may be strided, so the sums pass
        // through a packed array and are written out three floats at a time. Bytes between output
        // records stay untouched.
        float v[12];
        _mm_storeu_ps(v, s0);
        _mm_storeu_ps(v + 4, s1);
        _mm_storeu_ps(v + 8, s2);
        for (int k = 0; k < 4; ++k) {
            storeXyz(out, v[k * 3], v[k * 3 + 1], v[k * 3 + 2]);
            out = advance(out, outStride);
        }
    }
    // At most three vertices remain, and out already points at the record of vertex `done`.
    unsigned done = groups * 4;
    // The rest as the plain routine does.
    for (unsigned i = done; i < vertexCount; ++i) {
        float x = base[i].x, y = base[i].y, z = base[i].z;
        for (unsigned j = 0; j < targetCount; ++j) {
            x += weights[j] * targets[j][i].x;
            y += weights[j] * targets[j][i].y;
            z += weights[j] * targets[j][i].z;
        }
        storeXyz(out, x, y, z);
        out = advance(out, outStride);
    }
}
#else
void qxMorphVerticesSse(const qxVec3f* base, const qxVec3f* const* targets, const float* weights,
                        unsigned vertexCount, unsigned targetCount, float* out, unsigned outStride)
{
    qxMorphVertices(base, targets, weights, vertexCount, targetCount, out, outStride);
}
#endif

void qxMorphVertices3DNow(const qxVec3f* base, const qxVec3f* const* targets, const float* weights,
                          unsigned vertexCount, unsigned targetCount, float* out, unsigned outStride)
{
    qxMorphVerticesSse(base, targets, weights, vertexCount, targetCount, out, outStride);
}

// ------------------------------------------------------------------ blending

const uint8_t* qxBlendVertices(const float* points, unsigned count, const float* weights, const uint8_t* indices,
                               unsigned weightsPerVertex, const qxMatrix44f* palette, float* out, unsigned outStride)
{
    for (unsigned i = 0; i < count; ++i, points += 4) {
        // The sums start at zero, so a vertex with no weights, or with all of them skipped, is
        // written as the origin.
        double x = 0, y = 0, z = 0;
        double px = points[0], py = points[1], pz = points[2];
        for (unsigned k = 0; k < weightsPerVertex; ++k) {
            // Both pointers advance before the weight is tested. A skipped influence must still
            // use up its weight and its index, or all later vertices would read the wrong pairs.
            float w = *weights++;
            unsigned j = *indices++;
            // Negative weights are dropped too, and the remaining ones are not rescaled: 0.99995
            // and 0.00005 leave a sum scaled by 0.99995. The palette entry of a skipped index is
            // not read.
            if (w <= 0.0001f)
                continue;
            const float* m = palette[j].m;
            // Elements 3, 7, 11 and 15 are not used and there is no division by w, so palette
            // matrices are taken as affine.
            x += w * (px * m[0] + py * m[4] + pz * m[8] + m[12]);
            y += w * (px * m[1] + py * m[5] + pz * m[9] + m[13]);
            z += w * (px * m[2] + py * m[6] + pz * m[10] + m[14]);
        }
        storeXyz(out, float(x), float(y), float(z));
        out = advance(out, outStride);
    }
    return indices;
}

// Only the first index of each vertex is used, but the pointer steps over all of them. With 4
// weights per vertex and 3 vertices it reads indices 0, 4 and 8 and returns indices + 12, the same
// position the general form reaches.
const uint8_t* qxBlendVerticesOneWeight(const float* points, unsigned count, const float*, const uint8_t* indices,
                                        unsigned weightsPerVertex, const qxMatrix44f* palette, float* out,
                                        unsigned outStride)
{
    for (unsigned i = 0; i < count; ++i, points += 4) {
        // With no indices per vertex there is none to read, so the origin is written, as the
        // general form does, and the index pointer comes back unchanged.
        if (weightsPerVertex == 0) {
            storeXyz(out, 0, 0, 0);
        } else {
            const float* m = palette[*indices].m;
            indices += weightsPerVertex;
            float px = points[0], py = points[1], pz = points[2];
            storeXyz(out, px * m[0] + py * m[4] + pz * m[8] + m[12], px * m[1] + py * m[5] + pz * m[9] + m[13],
                     px * m[2] + py * m[6] + pz * m[10] + m[14]);
        }
        out = advance(out, outStride);
    }
    return indices;
}

#if QX_MATH_HAVE_SSE
namespace {

// px, py and pz each hold one coordinate repeated in all four lanes, so each product scales a
// whole matrix row. The fourth lane collects the matrix's last column, which storeXyzSse discards.
inline __m128 transformSse(__m128 px, __m128 py, __m128 pz, const float* m)
{
    __m128 s = _mm_add_ps(_mm_mul_ps(px, _mm_loadu_ps(m)), _mm_mul_ps(py, _mm_loadu_ps(m + 4)));
    __m128 t = _mm_add_ps(_mm_mul_ps(pz, _mm_loadu_ps(m + 8)), _mm_loadu_ps(m + 12));
    return _mm_add_ps(s, t);
}

// Twelve bytes: x and y as one 8-byte store, then z.
inline void storeXyzSse(float* out, __m128 v)
{
    // A full 16-byte store would overwrite the 4 bytes after z: the next field of an interleaved
    // record, or memory past the end of a tightly packed buffer.
    _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
    _mm_store_ss(out + 2, _mm_movehl_ps(v, v));
}

}  // namespace

const uint8_t* qxBlendVerticesSse(const float* points, unsigned count, const float* weights, const uint8_t* indices,
                                  unsigned weightsPerVertex, const qxMatrix44f* palette, float* out,
                                  unsigned outStride)
{
    for (unsigned i = 0; i < count; ++i, points += 4) {
        // This loads all four floats of the record, so the fourth must be readable even though its
        // value is not used.
        __m128 p = _mm_loadu_ps(points);
        __m128 px = _mm_shuffle_ps(p, p, 0x00), py = _mm_shuffle_ps(p, p, 0x55), pz = _mm_shuffle_ps(p, p, 0xAA);
        __m128 sum = _mm_setzero_ps();
        for (unsigned k = 0; k < weightsPerVertex; ++k) {
            __m128 w = _mm_set1_ps(*weights++);
            // There is no threshold here, so the matrix is read even for a weight of 0. Every
            // index, including those of unused influences, must therefore name a valid palette
            // entry.
            sum = _mm_add_ps(sum, _mm_mul_ps(w, transformSse(px, py, pz, palette[*indices++].m)));
        }
        storeXyzSse(out, sum);
        out = advance(out, outStride);
    }
    return indices;
}

const uint8_t* qxBlendVerticesOneWeightSse(const float* points, unsigned count, const float*,
                                           const uint8_t* indices, unsigned weightsPerVertex,
                                           const qxMatrix44f* palette, float* out, unsigned outStride)
{
    // Handled first because the loops below read indices[0] without checking that the vertex has
    // an index.
    if (weightsPerVertex == 0) {
        for (unsigned i = 0; i < count; ++i, out = advance(out, outStride))
            storeXyz(out, 0, 0, 0);
        return indices;
    }
    // The rows of the current matrix stay in registers while the index repeats;
    // two vertices a pass when both use them.
    int current = -1;
    // The zeros are only starting values. No byte index equals -1, so the first vertex always
    // loads its matrix.
    __m128 r0 = _mm_setzero_ps(), r1 = r0, r2 = r0, r3 = r0;
    // Sets the index and the four rows together; the comparisons against `current` are right only
    // while the two agree.
    auto load = [&](int index) {
        current = index;
        const float* m = palette[index].m;
        r0 = _mm_loadu_ps(m);
        r1 = _mm_loadu_ps(m + 4);
        r2 = _mm_loadu_ps(m + 8);
        r3 = _mm_loadu_ps(m + 12);
    };
    // Gives the same sum as transformSse, with the rows taken from r0 to r3, so load must have run
    // for this vertex's index. It reads only three floats of the point.
    auto one = [&](const float* p) {
        // Broadcasts straight from memory (a load and a shuffle each).
        __m128 s = _mm_add_ps(_mm_mul_ps(_mm_load1_ps(p), r0), _mm_mul_ps(_mm_load1_ps(p + 1), r1));
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_load1_ps(p + 2), r2), r3);
        return _mm_add_ps(s, t);
    };
    unsigned i = 0;
    // Written as i + 1 < count because count - 1 would wrap around for an unsigned count of 0.
    // Five vertices make two pairs and leave i = 4 for the tail.
    for (; i + 1 < count; i += 2, points += 8) {
        if (indices[0] != current)
            load(indices[0]);
        // The second vertex's first index lies weightsPerVertex further on. For one-weight indices
        // 7, 7, 7, 2 the first pair loads matrix 7 once, and the second pair reuses it and then
        // loads matrix 2.
        if (indices[weightsPerVertex] == current) {
            __m128 a = one(points), b = one(points + 4);
            storeXyzSse(out, a);
            out = advance(out, outStride);
            storeXyzSse(out, b);
        } else {
            // The first vertex must be transformed before load replaces the rows. The second
            // vertex's matrix then stays loaded for the next pair.
            storeXyzSse(out, one(points));
            out = advance(out, outStride);
            load(indices[weightsPerVertex]);
            storeXyzSse(out, one(points + 4));
        }
        out = advance(out, outStride);
        // Moved once per pair, since both index reads above are relative to the pair's start.
        indices += 2 * weightsPerVertex;
    }
    // An odd count leaves one vertex. Its indices are still stepped over, so the returned pointer
    // covers all count vertices.
    if (i < count) {
        if (indices[0] != current)
            load(indices[0]);
        storeXyzSse(out, one(points));
        indices += weightsPerVertex;
    }
    return indices;
}
#else
// Without SSE the plain loops stand in, adding every weight as the SIMD forms do.
const uint8_t* qxBlendVerticesSse(const float* points, unsigned count, const float* weights, const uint8_t* indices,
                                  unsigned weightsPerVertex, const qxMatrix44f* palette, float* out,
                                  unsigned outStride)
{
    for (unsigned i = 0; i < count; ++i, points += 4) {
        // Sums in float, as the SSE form does, whereas qxBlendVertices sums in double; the last
        // digits of the two can differ.
        float x = 0, y = 0, z = 0;
        for (unsigned k = 0; k < weightsPerVertex; ++k) {
            float w = *weights++;
            const float* m = palette[*indices++].m;
            x += w * (points[0] * m[0] + points[1] * m[4] + points[2] * m[8] + m[12]);
            y += w * (points[0] * m[1] + points[1] * m[5] + points[2] * m[9] + m[13]);
            z += w * (points[0] * m[2] + points[1] * m[6] + points[2] * m[10] + m[14]);
        }
        storeXyz(out, x, y, z);
        out = advance(out, outStride);
    }
    return indices;
}
const uint8_t* qxBlendVerticesOneWeightSse(const float* points, unsigned count, const float* weights,
                                           const uint8_t* indices, unsigned weightsPerVertex,
                                           const qxMatrix44f* palette, float* out, unsigned outStride)
{
    // The one-weight form reads no weight, so the plain routine can serve unchanged.
    return qxBlendVerticesOneWeight(points, count, weights, indices, weightsPerVertex, palette, out, outStride);
}
#endif

const uint8_t* qxBlendVertices3DNow(const float* points, unsigned count, const float* weights,
                                    const uint8_t* indices, unsigned weightsPerVertex, const qxMatrix44f* palette,
                                    float* out, unsigned outStride)
{
    return qxBlendVerticesSse(points, count, weights, indices, weightsPerVertex, palette, out, outStride);
}

const uint8_t* qxBlendVerticesOneWeight3DNow(const float* points, unsigned count, const float* weights,
                                             const uint8_t* indices, unsigned weightsPerVertex,
                                             const qxMatrix44f* palette, float* out, unsigned outStride)
{
    return qxBlendVerticesOneWeightSse(points, count, weights, indices, weightsPerVertex, palette, out, outStride);
}

// ------------------------------------------------------------------- slots

qxMathRoutines& qxGetMathRoutines()
{
    // The initialisers follow the field order of qxMathRoutines: multiplyAligned, plainMorph,
    // morph, blend, blendOneWeight. The language guards only this first initialisation; later
    // changes through the returned reference are plain stores seen by every caller, so selection
    // belongs before other threads use the slots.
    static qxMathRoutines slots = {&qxMatrix44f::multiplyAlignedPlain, &qxMorphVertices, &qxMorphVertices,
                                   &qxBlendVertices, &qxBlendVerticesOneWeight};
    return slots;
}

qxMathProcessor qxGetMathProcessor()
{
    qxMathProcessor cpu;
    cpu.has3DNow = qxGetCpuInfo(26) != 0;
    // The build flag comes first, so without SSE code the processor is not queried and the SSE
    // slots are not chosen. has3DNow needs no such mask, as its routines fall back to the plain
    // code in that build.
    cpu.hasSse = QX_MATH_HAVE_SSE && qxGetCpuInfo(29) != 0;
    return cpu;
}

void qxSelectMultiplyRoutine(qxMathRoutines* slots, bool useSimd, const qxMathProcessor& cpu)
{
    if (useSimd && cpu.has3DNow)
        slots->multiplyAligned = &qxMatrix44f::multiplyAligned3DNow;
    else if (useSimd && cpu.hasSse)
        slots->multiplyAligned = &qxMatrix44f::multiplyAlignedSse;
    else
        slots->multiplyAligned = &qxMatrix44f::multiplyAlignedPlain;
}

void qxSelectMorphRoutines(qxMathRoutines* slots, bool useSimd, const qxMathProcessor& cpu)
{
    // Set whatever the settings say, so a caller can reach the plain morph even while `morph`
    // holds a SIMD form.
    slots->plainMorph = &qxMorphVertices;
    slots->morph = &qxMorphVertices;
    if (useSimd && cpu.has3DNow)
        slots->morph = &qxMorphVertices3DNow;
    else if (useSimd && cpu.hasSse)
        slots->morph = &qxMorphVerticesSse;
}

void qxSelectBlendRoutines(qxMathRoutines* slots, bool useSimd, bool forceOneWeight, const qxMathProcessor& cpu)
{
    if (useSimd && (cpu.has3DNow || cpu.hasSse)) {
        qxBlendRoutine general = cpu.has3DNow ? &qxBlendVertices3DNow : &qxBlendVerticesSse;
        qxBlendRoutine one = cpu.has3DNow ? &qxBlendVerticesOneWeight3DNow : &qxBlendVerticesOneWeightSse;
        // Forcing one weight puts the one-weight routine into the general slot as well. A vertex
        // weighted 0.6 on matrix 3 and 0.4 on matrix 5 then follows matrix 3 alone, if that index
        // comes first.
        slots->blend = forceOneWeight ? one : general;
        slots->blendOneWeight = one;
        return;
    }
    // forceOneWeight has no effect on this path: the plain general slot keeps blending all its
    // weights above the threshold.
    slots->blend = &qxBlendVertices;
    slots->blendOneWeight = &qxBlendVerticesOneWeight;
}
