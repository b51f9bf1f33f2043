// The per-drawn-object lookups of the open database: marking a provider seen
// (lookup cache, then the table) beside a plain table lookup, and finding the
// style of a vector record's code (binary search) beside a linear scan.
#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Database/kuProviderStat.h"
#include "Cache/Database/kuVectorStyleTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>

using namespace ku::ZARN;

namespace {

// One registry is generated as text, parsed on first use and shared by the benchmarks that need
// it: providers with consecutive ids from 1000, and styles each tied to one range of codes. The
// provider pair walks the same list of ids, and the style pair the same random codes, because the
// generators have fixed seeds. That keeps each pair comparable.
constexpr int kProviders = 40;
constexpr int kRanges = 256;

// Widens byte by byte, which is right only for ASCII text such as the registry built below.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

kuDatabaseRegistry& registry()
{
    // Built on the first call and kept for the whole process, so a change made to it by one
    // benchmark would be seen by the later ones.
    static kuDatabaseRegistry* r = [] {
        auto* reg = new kuDatabaseRegistry;
        std::string t = "[templates] { <kuTemplate> [<kuProviderInfo>] { <kuInt> [id] 0 <kuString> [copyright] NULL "
                        "<kuInt> [copyrightPri] 0 <kuInt> [copyrightY] -1 <kuBool> [report] true } }\n"
                        "[export] { [provider] { [info] { ";
        for (int i = 0; i < kProviders; ++i)
            t += "<kuProviderInfo> [p" + std::to_string(i) + "] { " + std::to_string(1000 + i) + " \"(c) " +
                 std::to_string(i) + "\" } ";
        t += "} } [style] { [attr] { ";
        for (int i = 0; i < kRanges; ++i)
            t += "<kuStruct> [s" + std::to_string(i) + "] { <kuUint> [labelColor] 0xFFFFFFFF } ";
        t += "} [range] { ";
        for (int i = 0; i < kRanges; ++i) {
            char b[128];
            // Range i covers the first 10 codes of its block of 16. Range 1 runs from 0x10 to
            // 0x19, and 0x1A to 0x1F belong to no range, so lookups also meet misses. The longest
            // entry is 86 characters, well inside the buffer.
            std::snprintf(b, sizeof b, "<kuStruct> [r%d] { <kuString> [attrName] \"s%d\" <kuUint> [start] 0x%X [end] 0x%X } ",
                          i, i, i * 16, i * 16 + 9);
            t += b;
        }
        t += "} } }";
        const std::u16string w = wide(t);
        reg->parseText(w.c_str(), int64_t(w.size()));
        return reg;
    }();
    return *r;
}

// Drawn objects come in runs of one provider.
std::vector<int32_t> drawOrder()
{
    std::mt19937 rng(7);
    std::vector<int32_t> ids;
    // The last run is not cut short, so the list ends up with 4096 to 4111 ids; callers count
    // items by its real size.
    while (ids.size() < 4096) {
        const int32_t id = 1000 + int32_t(rng() % kProviders);
        const int run = 1 + int(rng() % 16);
        for (int i = 0; i < run; ++i)
            ids.push_back(id);
    }
    return ids;
}

void BM_MarkSeenWithLookupCache(benchmark::State& state)
{
    kuProviderStat::createSingleton(nullptr);
    kuProviderStat* s = kuProviderStat::getSingleton();
    // The table has to be filled before the loop marks ids. The singleton is made and destroyed
    // within the function because the library may call it several times while it settles the
    // iteration count.
    s->buildTable(registry());
    const auto ids = drawOrder();
    for (auto _ : state)
        for (int32_t id : ids)
            s->markSeen(id);
    state.SetItemsProcessed(state.iterations() * int64_t(ids.size()));
    kuProviderStat::destroySingleton();
}
BENCHMARK(BM_MarkSeenWithLookupCache);

void BM_MarkSeenTableOnly(benchmark::State& state)
{
    std::unordered_map<int32_t, int32_t> seen;
    // Every id that drawOrder() can produce is entered here, so find() always hits.
    for (int i = 0; i < kProviders; ++i)
        seen[1000 + i] = 0;
    const auto ids = drawOrder();
    for (auto _ : state) {
        for (int32_t id : ids) {
            auto it = seen.find(id);
            if (it != seen.end())
                ++it->second;
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(ids.size()));
}
BENCHMARK(BM_MarkSeenTableOnly);

void BM_FindStyleIdBinarySearch(benchmark::State& state)
{
    kuDatabaseManager::createSingleton();
    kuVectorStyleTable* t = kuVectorStyleTable::create(registry());
    std::mt19937 rng(3);
    std::vector<int32_t> codes(4096);
    for (int32_t& c : codes)
        c = int32_t(rng() % (kRanges * 16));
    for (auto _ : state)
        for (int32_t c : codes)
            benchmark::DoNotOptimize(&t->findStyleId(c));
    state.SetItemsProcessed(state.iterations() * int64_t(codes.size()));
}
BENCHMARK(BM_FindStyleIdBinarySearch);

void BM_FindStyleIdLinearScan(benchmark::State& state)
{
    kuDatabaseManager::createSingleton();
    kuVectorStyleTable* t = kuVectorStyleTable::create(registry());
    const auto& ranges = t->ranges();
    std::mt19937 rng(3);
    std::vector<int32_t> codes(4096);
    for (int32_t& c : codes)
        c = int32_t(rng() % (kRanges * 16));
    for (auto _ : state)
        for (int32_t c : codes) {
            const ku::landbook::KmlId* id = nullptr;
            // Both ends are inclusive and the generated ranges do not overlap, so the first hit is
            // the only one. A code in a gap, such as 0x1A, is compared with every range and leaves
            // id null.
            for (const auto& r : ranges)
                if (c >= r.start && c <= r.end) {
                    id = &r.style->getId();
                    break;
                }
            benchmark::DoNotOptimize(id);
        }
    state.SetItemsProcessed(state.iterations() * int64_t(codes.size()));
}
BENCHMARK(BM_FindStyleIdLinearScan);

} // namespace
