// The memory benchmarks' main: the usual run, and exit status 1 when any
// benchmark stopped with an error.
#include "BenchFailures.h"

#include <cstdio>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (int n = benchfailures::count.load()) {
        std::fprintf(stderr, "%d benchmark run(s) stopped with an error\n", n);
        return 1;
    }
    return 0;
}
