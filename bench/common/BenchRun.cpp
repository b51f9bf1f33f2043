#include "BenchRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace benchrun {
namespace {

// Counts the runs that stopped with an error, then reports as its base does.
template <class Base>
class Counting : public Base {
public:
    int errors = 0;
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        for (const auto& r : runs)
            errors += r.error_occurred ? 1 : 0;
        Base::ReportRuns(runs);
    }
};

// The display format the command line names (console unless json or csv).
const char* formatOf(int argc, char** argv)
{
    const char* format = "console";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0)
            format = argv[i] + 19;
    return format;
}

template <class R>
int runWith(R& reporter)
{
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.errors > 0) {
        std::fprintf(stderr, "%d benchmark run(s) stopped with an error\n", reporter.errors);
        return 1;
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv)
{
    const std::string format = formatOf(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (format == "json") {
        Counting<benchmark::JSONReporter> r;
        return runWith(r);
    }
    if (format == "csv") {
        Counting<benchmark::CSVReporter> r;
        return runWith(r);
    }
    Counting<benchmark::ConsoleReporter> r;
    return runWith(r);
}

}  // namespace benchrun
