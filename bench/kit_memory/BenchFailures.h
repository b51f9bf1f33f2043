// A memory benchmark whose operation fails stops with an error (the program
// then exits non-zero): a refused request costs less than a served one, so a
// run with any is no measure.
#pragma once

#include <benchmark/benchmark.h>

namespace benchfailures {

// Stops the benchmark; the caller returns at once.
inline void fail(benchmark::State& state, const char* why)
{
    state.SkipWithError(why);
}

}  // namespace benchfailures
