// The math test program runs inside one kit lifetime (the math library's
// routine selection happens once per process). With KIT_MATH_PLAIN set, the
// kit starts with the GFX settings that switch every SIMD routine off.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "qxMathTypes.h"

// Whether this run asked for the plain routines.
bool plainRoutinesRequested();

template <class M>
::testing::AssertionResult matricesNear(const M& a, const M& b, double tolerance)
{
    for (int k = 0; k < 16; ++k)
        if (!(std::fabs(double(a.m[k]) - double(b.m[k])) <= tolerance))
            return ::testing::AssertionFailure()
                   << "element " << k << ": " << a.m[k] << " vs " << b.m[k] << " (tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

template <class V>
::testing::AssertionResult vec3Near(const V& a, double x, double y, double z, double tolerance)
{
    if (std::fabs(a.x - x) <= tolerance && std::fabs(a.y - y) <= tolerance && std::fabs(a.z - z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << x << ", " << y
                                         << ", " << z << ")";
}

// A small deterministic generator for the property tests.
class TestRandom {
public:
    explicit TestRandom(uint64_t seed) : _state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    // Uniform in [lo, hi).
    double uniform(double lo, double hi)
    {
        _state = _state * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * double(_state >> 11) / double(1ull << 53);
    }

private:
    uint64_t _state;
};
