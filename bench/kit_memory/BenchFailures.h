// A memory benchmark whose operation fails stops with an error, and the
// program then exits non-zero: a refused request costs less than a served
// one, so a run with any is no measure.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>

namespace benchfailures {

inline std::atomic<int> count{0};

// Stops the benchmark; the caller returns at once.
inline void fail(benchmark::State& state, const char* why)
{
    ++count;
    state.SkipWithError(why);
}

}  // namespace benchfailures
