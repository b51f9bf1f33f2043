// The benchmarks' run: the usual one, and exit status 1 when any benchmark
// stopped with an error, so a run that measured a failed operation is never
// taken for a result.
#pragma once

namespace benchrun {

// Initialize, run what the command line asks, shut down; 0, or 1 when an
// argument was not understood or a benchmark stopped with an error.
int run(int argc, char** argv);

}  // namespace benchrun
