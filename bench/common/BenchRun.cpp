/*
 * Runs the registered benchmarks through a reporter that passes everything on to the library's
 * usual display and counts failed runs on the way. Once all have run, run turns that count into
 * the exit status.
 */
#include "BenchRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace benchrun {
namespace {

// The display the command line asks for, counting the runs that stopped
// with an error.
class ErrorCountingReporter : public benchmark::BenchmarkReporter {
public:
    explicit ErrorCountingReporter(benchmark::BenchmarkReporter* display) : _display(display) {}
    bool ReportContext(const Context& c) override { return _display->ReportContext(c); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            errors += r.error_occurred ? 1 : 0;
        _display->ReportRuns(runs);
    }
    void Finalize() override { _display->Finalize(); }
    int errors = 0;

private:
    // Owns the display handed to the constructor and deletes it with this reporter.
    std::unique_ptr<benchmark::BenchmarkReporter> _display;
};

}  // namespace

int run(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the flags it knows out of argv, so what is left is unknown.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ErrorCountingReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.errors > 0) {
        std::fprintf(stderr, "%d benchmark run(s) stopped with an error\n", reporter.errors);
        return 1;
    }
    return 0;
}

}  // namespace benchrun
