// The back end's process-wide drawing counters and the per-frame averages the
// context answers from them. The drawing code advances the counters; one
// latch per measuring period fixes the period's figures.
#pragma once

#include <cstdint>

namespace qxDx8Statistics {

void addFrame();
void addPrimitives(uint64_t count);
void addDrawCall();
void addTextureBind();
void addParticleUpdate(uint64_t particles);
// Vertices sent to the device: a vertex buffer refilled, or a draw that
// hands its vertices over from system memory.
void addVertexUpload();
// Running totals of device memory; a release passes a negative change.
void changeTextureBytes(int64_t delta);
void changeVertexBufferBytes(int64_t delta);

uint64_t frames();
// The vertex uploads so far (a running count; no statistic answers it).
uint64_t vertexUploads();

bool isSupported(int statistic);
// previous = latched, latched = live, for frames, primitives, draw calls and texture binds.
void beginFrame();
// The per-frame average of the last period, a running total, or -1 for a
// statistic not kept. A period without frames averages to 0.
float get(int statistic);

// Every counter back to 0 (tests).
void reset();

} // namespace qxDx8Statistics
