// Process-wide particle counters kept by the particle arrays: updates made
// and particles drawn. The frame statistics take them, each take starting
// the count again.
#pragma once

#include <cstdint>

namespace qxGfxParticleCounters {
void addUpdate();
void addParticles(uint64_t count);
uint64_t takeUpdates();
uint64_t takeParticles();
void reset();
}  // namespace qxGfxParticleCounters
