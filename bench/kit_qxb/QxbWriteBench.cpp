// Saving many small objects: filling a qxb file's directory and writing it,
// beside fwrite of the same number of bytes, in one run.
#include "qxCore.h"
#include "qxCoreClasses.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"
#include "qxObject.h"
#include "qxQXBFile.h"
#include "qxReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

class BenchPoint : public qxObject {
    QX_DECLARE_CLASS(BenchPoint, qxObject)

public:
    int32_t _value;
};

QX_BEGIN_FIELDS(BenchPoint)
    QX_FIELD(_value, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(BenchPoint)

namespace {

int quietReports(int, const char*) { return kContinue; }

void startKit()
{
    static bool started = [] {
        qxSetReportHandler(quietReports);
        qxCoreSetSettingsText("[CORE]\n");
        qxCoreInit(kQxHeaderVersion);
        qxRegisterCoreClasses();
        return true;
    }();
    (void)started;
}

std::string benchPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/bench_qxb_" + std::to_string(getpid()) + "_" + name;
}

// Objects made once; each iteration adds them all to a new file and writes it.
std::vector<BenchPoint*>& points(int count)
{
    static std::vector<BenchPoint*> made;
    while (int(made.size()) < count) {
        BenchPoint* p = BenchPoint::instantiateFromPool(nullptr);
        p->_value = int32_t(made.size());
        made.push_back(p);
    }
    return made;
}

void BM_QxbAddObjects(benchmark::State& state)
{
    startKit();
    const int count = int(state.range(0));
    std::vector<BenchPoint*>& objects = points(count);
    for (auto _ : state) {
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        for (int i = 0; i < count; ++i)
            file->addObject(objects[i], nullptr);
        benchmark::DoNotOptimize(file->getEntryCount());
        state.PauseTiming();
        file->unref();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_QxbWriteObjects(benchmark::State& state)
{
    startKit();
    const int count = int(state.range(0));
    std::vector<BenchPoint*>& objects = points(count);
    std::string path = benchPath("objects.qxb");
    size_t bytes = 0;
    for (auto _ : state) {
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        for (int i = 0; i < count; ++i)
            file->addObject(objects[i], nullptr);
        if (file->writeFile(path.c_str()) != count)
            state.SkipWithError("the file was not written");
        file->unref();
        if (!bytes)
            if (FILE* f = std::fopen(path.c_str(), "rb")) {
                std::fseek(f, 0, SEEK_END);
                bytes = size_t(std::ftell(f));
                std::fclose(f);
            }
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["file_bytes"] = double(bytes);
}

// The size of the qxb file of count objects.
size_t qxbFileBytes(int count)
{
    startKit();
    std::vector<BenchPoint*>& objects = points(count);
    std::string path = benchPath("size.qxb");
    qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
    for (int i = 0; i < count; ++i)
        file->addObject(objects[i], nullptr);
    file->writeFile(path.c_str());
    file->unref();
    size_t bytes = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes = size_t(std::ftell(f));
        std::fclose(f);
    }
    std::remove(path.c_str());
    return bytes;
}

// The peer: as many bytes as the qxb file holds, written with fwrite one
// object's share at a time.
void BM_FwriteSameBytes(benchmark::State& state)
{
    const int count = int(state.range(0));
    const size_t total = qxbFileBytes(count);
    const size_t each = total / size_t(count);
    std::vector<char> record(each + 1, 'x');
    std::string path = benchPath("records.bin");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        for (int i = 0; i < count; ++i) {
            record[0] = char(i);
            std::fwrite(record.data(), each, 1, f);
        }
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["file_bytes"] = double(each * size_t(count));
}

}  // namespace

BENCHMARK(BM_QxbAddObjects)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxbWriteObjects)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteSameBytes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
