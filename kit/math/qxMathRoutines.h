// The math library's routine slots: the aligned 4x4 multiply, vertex morphing
// and vertex blending, each with a plain form and a SIMD form. The slots are
// filled once, when the math library starts (qxMathInit), from the GFX
// settings and the processor; until then they hold the plain forms.
#pragma once

#include <cstdint>

#include "qxMathTypes.h"

// For each vertex i, x, y, z of base[i] + the sum over targets j of
// weights[j] x targets[j][i] at out + i x outStride bytes. Base and targets
// are packed qxVec3f arrays; no targets copies the base.
typedef void (*qxMorphRoutine)(const qxVec3f* base, const qxVec3f* const* targets, const float* weights,
                               unsigned vertexCount, unsigned targetCount, float* out, unsigned outStride);

// points: count records of 4 floats (16 bytes apart; x, y, z used); weights
// and matrix indices, weightsPerVertex of each per vertex; the palette; out:
// x, y, z per vertex, outStride bytes apart. The general form writes the sum
// of weight x ((p, 1) x palette[index]); the one-weight form the first index's
// transform and reads no weight. Answers the index pointer past the indices
// consumed. None needs 16-byte alignment; counts of 0 write nothing.
typedef const uint8_t* (*qxBlendRoutine)(const float* points, unsigned count, const float* weights,
                                         const uint8_t* indices, unsigned weightsPerVertex,
                                         const qxMatrix44f* palette, float* out, unsigned outStride);

void qxMorphVertices(const qxVec3f* base, const qxVec3f* const* targets, const float* weights, unsigned vertexCount,
                     unsigned targetCount, float* out, unsigned outStride);
void qxMorphVerticesSse(const qxVec3f* base, const qxVec3f* const* targets, const float* weights,
                        unsigned vertexCount, unsigned targetCount, float* out, unsigned outStride);
void qxMorphVertices3DNow(const qxVec3f* base, const qxVec3f* const* targets, const float* weights,
                          unsigned vertexCount, unsigned targetCount, float* out, unsigned outStride);

// The plain general form skips weights not above 0.0001 and sums in double.
const uint8_t* qxBlendVertices(const float* points, unsigned count, const float* weights, const uint8_t* indices,
                               unsigned weightsPerVertex, const qxMatrix44f* palette, float* out, unsigned outStride);
const uint8_t* qxBlendVerticesOneWeight(const float* points, unsigned count, const float* weights,
                                        const uint8_t* indices, unsigned weightsPerVertex,
                                        const qxMatrix44f* palette, float* out, unsigned outStride);
// The SIMD forms add every weight. The 3DNow! names stand for the SSE code
// (no current processor or compiler offers 3DNow!), or the plain code where
// SSE is not built.
const uint8_t* qxBlendVerticesSse(const float* points, unsigned count, const float* weights, const uint8_t* indices,
                                  unsigned weightsPerVertex, const qxMatrix44f* palette, float* out,
                                  unsigned outStride);
const uint8_t* qxBlendVerticesOneWeightSse(const float* points, unsigned count, const float* weights,
                                           const uint8_t* indices, unsigned weightsPerVertex,
                                           const qxMatrix44f* palette, float* out, unsigned outStride);
const uint8_t* qxBlendVertices3DNow(const float* points, unsigned count, const float* weights,
                                    const uint8_t* indices, unsigned weightsPerVertex, const qxMatrix44f* palette,
                                    float* out, unsigned outStride);
const uint8_t* qxBlendVerticesOneWeight3DNow(const float* points, unsigned count, const float* weights,
                                             const uint8_t* indices, unsigned weightsPerVertex,
                                             const qxMatrix44f* palette, float* out, unsigned outStride);

struct qxMathRoutines {
    qxMatrixMultiplyRoutine multiplyAligned;
    qxMorphRoutine plainMorph;
    qxMorphRoutine morph;
    qxBlendRoutine blend;           // the general slot
    qxBlendRoutine blendOneWeight;  // the one-weight slot
};

// The process's slots.
qxMathRoutines& qxGetMathRoutines();

// What the selection reads of the processor: queries 26 (3DNow!) and 29 (SSE).
struct qxMathProcessor {
    bool has3DNow;
    bool hasSse;
};
qxMathProcessor qxGetMathProcessor();

// The three selections, each on its own settings; the 3DNow! test comes first.
void qxSelectMultiplyRoutine(qxMathRoutines* slots, bool useSimdAlignedMatrixMultiply, const qxMathProcessor& cpu);
void qxSelectMorphRoutines(qxMathRoutines* slots, bool useSimdMorphing, const qxMathProcessor& cpu);
void qxSelectBlendRoutines(qxMathRoutines* slots, bool useSimdBlending, bool forceOneWeightSimd,
                           const qxMathProcessor& cpu);
