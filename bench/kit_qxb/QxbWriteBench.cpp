// Saving many small objects: filling a qxb file's directory and writing it,
// beside fwrite of the same number of bytes, in one run; and filling it with
// the objects in shuffled or descending address order, or made after others
// were freed, beside the same objects in ascending order: the adds alone, and
// the adds and the write of the file (which orders what the adds left); and
// the same objects held in one list, added as one.
#include "qxCore.h"
#include "qxCoreClasses.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxQXBFile.h"
#include "qxReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <random>
#include <set>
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

enum Order { kAscending, kShuffled, kDescending, kMadeAfterFrees };
const char* const kOrderNames[] = {"ascending", "shuffled", "descending", "made_after_frees"};

bool byAddress(const BenchPoint* a, const BenchPoint* b)
{
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

// The objects in the order they are added: the first three orders are of
// one set of objects; the last is a set made after as many others were
// made, added to a file and freed, in the order it was made.
const std::vector<BenchPoint*>& objectsInOrder(Order order, int count)
{
    static std::vector<BenchPoint*> lists[4][3];
    std::vector<BenchPoint*>& list = lists[order][(count > 10000) + (count > 100000)];
    if (!list.empty())
        return list;
    if (order == kMadeAfterFrees) {
        std::vector<BenchPoint*> first;
        for (int i = 0; i < count; ++i)
            first.push_back(BenchPoint::instantiateFromPool(nullptr));
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        for (BenchPoint* p : first)
            file->addObject(p, nullptr);
        file->unref();
        for (BenchPoint* p : first)
            p->unref();
        for (int i = 0; i < count; ++i) {
            list.push_back(BenchPoint::instantiateFromPool(nullptr));
            list.back()->_value = i;
        }
        return list;
    }
    static std::vector<BenchPoint*> sets[3];
    std::vector<BenchPoint*>& set = sets[(count > 10000) + (count > 100000)];
    if (set.empty()) {
        for (int i = 0; i < count; ++i) {
            set.push_back(BenchPoint::instantiateFromPool(nullptr));
            set.back()->_value = i;
        }
        std::sort(set.begin(), set.end(), byAddress);
    }
    list = set;
    if (order == kShuffled)
        std::shuffle(list.begin(), list.end(), std::mt19937(20240601u));
    else if (order == kDescending)
        std::reverse(list.begin(), list.end());
    return list;
}

// Each iteration adds every object to a new file, as saving a scene does.
void BM_QxbAddObjectsInOrder(benchmark::State& state)
{
    startKit();
    const Order order = Order(state.range(0));
    const int count = int(state.range(1));
    const std::vector<BenchPoint*>& objects = objectsInOrder(order, count);
    state.SetLabel(kOrderNames[order]);
    for (auto _ : state) {
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        bool added = true;
        for (BenchPoint* p : objects)
            added = file->addObject(p, nullptr) >= 0 && added;
        const bool whole = file->getEntryCount() == count;
        state.PauseTiming();
        file->unref();
        if (!added || !whole) {
            state.SkipWithError(added ? "the directory lost entries" : "an object was not added");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// A scene as it is held: one list of every object, in the order, added as one
// (the directory takes the list, its block and each element); with the
// write, the whole save.
void addListInOrder(benchmark::State& state, bool write)
{
    startKit();
    const Order order = Order(state.range(0));
    const int count = int(state.range(1));
    state.SetLabel(kOrderNames[order]);
    qxObjectList* list = qxObjectList::instantiateFromPool(nullptr);
    for (BenchPoint* p : objectsInOrder(order, count))
        if (list->append(p) < 0) {
            state.SkipWithError("the list refused an object");
            list->unref();
            return;
        }
    std::string path = benchPath("list.qxb");
    for (auto _ : state) {
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        const bool added = file->addObject(list, nullptr) >= 0;
        const int entries = file->getEntryCount();
        const int written = write ? file->writeFile(path.c_str()) : entries;
        state.PauseTiming();
        file->unref();
        // The list, its block and every object.
        if (!added || entries != count + 2 || written != entries) {
            state.SkipWithError(!added                ? "the list was not added"
                                : entries != count + 2 ? "the directory lost entries"
                                                       : "the file was not written");
            break;
        }
        state.ResumeTiming();
    }
    list->unref();
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_QxbAddListInOrder(benchmark::State& state) { addListInOrder(state, false); }
void BM_QxbSaveListInOrder(benchmark::State& state) { addListInOrder(state, true); }

// The whole save: each iteration adds every object to a new file and writes
// it, so that what the adds leave for later (putting the entries in address
// order) is counted. The file must be the one of the ascending order.
void BM_QxbSaveObjectsInOrder(benchmark::State& state)
{
    startKit();
    const Order order = Order(state.range(0));
    const int count = int(state.range(1));
    const std::vector<BenchPoint*>& objects = objectsInOrder(order, count);
    state.SetLabel(kOrderNames[order]);
    std::string path = benchPath("save.qxb");
    for (auto _ : state) {
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        bool added = true;
        for (BenchPoint* p : objects)
            added = file->addObject(p, nullptr) >= 0 && added;
        const int written = file->writeFile(path.c_str());
        state.PauseTiming();
        file->unref();
        if (!added || written != count) {
            state.SkipWithError(added ? "the file was not written" : "an object was not added");
            break;
        }
        state.ResumeTiming();
    }
    // The same objects in any order make the same file.
    if (order != kMadeAfterFrees && !state.error_occurred()) {
        auto bytesOf = [](const std::string& name) {
            std::string bytes;
            if (FILE* f = std::fopen(name.c_str(), "rb")) {
                char buffer[65536];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                    bytes.append(buffer, n);
                std::fclose(f);
            }
            return bytes;
        };
        std::string ascendingPath = benchPath("save_ascending.qxb");
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        for (BenchPoint* p : objectsInOrder(kAscending, count))
            file->addObject(p, nullptr);
        file->writeFile(ascendingPath.c_str());
        file->unref();
        const std::string written = bytesOf(path);
        if (written.empty() || written != bytesOf(ascendingPath))
            state.SkipWithError("the file differs from the one of the ascending order");
        std::remove(ascendingPath.c_str());
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * count);
}

// What the order itself costs: each object's class read and a count taken
// and dropped, the least the directory does with an object it is given.
void BM_ObjectsTouchedInOrder(benchmark::State& state)
{
    startKit();
    const Order order = Order(state.range(0));
    const int count = int(state.range(1));
    const std::vector<BenchPoint*>& objects = objectsInOrder(order, count);
    state.SetLabel(kOrderNames[order]);
    for (auto _ : state)
        for (BenchPoint* p : objects) {
            benchmark::DoNotOptimize(p->getMeta());
            p->ref();
            p->unref();
        }
    state.SetItemsProcessed(state.iterations() * count);
}

// An ordered container of the addresses alone (no ranks, no records): what
// the order costs a balanced tree on this machine.
void BM_StdSetInsertInOrder(benchmark::State& state)
{
    startKit();
    const Order order = Order(state.range(0));
    const int count = int(state.range(1));
    const std::vector<BenchPoint*>& objects = objectsInOrder(order, count);
    state.SetLabel(kOrderNames[order]);
    for (auto _ : state) {
        std::set<const void*> set;
        for (BenchPoint* p : objects)
            set.insert(p);
        if (int(set.size()) != count)
            state.SkipWithError("the set lost addresses");
        state.PauseTiming();
        set.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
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
BENCHMARK(BM_QxbAddObjectsInOrder)
    ->ArgsProduct({{kAscending, kShuffled, kDescending, kMadeAfterFrees}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxbSaveObjectsInOrder)
    ->ArgsProduct({{kAscending, kShuffled, kDescending, kMadeAfterFrees}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxbAddListInOrder)
    ->ArgsProduct({{kAscending, kShuffled, kDescending, kMadeAfterFrees}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QxbSaveListInOrder)
    ->ArgsProduct({{kAscending, kShuffled, kDescending, kMadeAfterFrees}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetInsertInOrder)
    ->ArgsProduct({{kAscending, kShuffled, kDescending, kMadeAfterFrees}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsTouchedInOrder)
    ->ArgsProduct({{kAscending, kShuffled, kDescending, kMadeAfterFrees}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
