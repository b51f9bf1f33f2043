// The allocation workloads every allocator of the memory benchmarks runs, so
// that each program measures its allocators on the same work. An allocator
// is a class with get(size) and put(block); a request it refuses stops the
// benchmark with an error.
#pragma once

#include "BenchFailures.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace workloads {

constexpr int kBatch = 512;

// Sizes cycle through 16..256 bytes in steps of 16.
inline uint64_t batchSize(int i) { return 16 + uint64_t(i % 16) * 16; }

// One block taken and given back.
template <class A>
void Pair(benchmark::State& state, A& a)
{
    const uint64_t size = uint64_t(state.range(0));
    for (auto _ : state) {
        void* p = a.get(size);
        if (!p)
            return benchfailures::fail(state, "a request was refused");
        benchmark::DoNotOptimize(p);
        a.put(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// A batch of 512 blocks of mixed sizes, given back in another order.
template <class A>
void Batch(benchmark::State& state, A& a)
{
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            if (!(blocks[i] = a.get(batchSize(i)))) {
                for (int j = 0; j < i; ++j)
                    a.put(blocks[j]);
                return benchfailures::fail(state, "a request was refused");
            }
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < kBatch; i += 2)
            a.put(blocks[i]);
        for (int i = 1; i < kBatch; i += 2)
            a.put(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// A realistic heap: a live set of range(0) blocks of mixed sizes (mostly
// small, some of a few KB, a few of tens of KB), each step freeing a random
// block and taking one of another size in its place. The first byte of each
// block is written, as its user would. On several threads the live set is
// shared out among them, each thread working its own part of the plan.
struct LiveHeapPlan {
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> victims;
    explicit LiveHeapPlan(int live)
    {
        std::mt19937 random(12345);
        sizes.resize(size_t(live) * 4);
        for (auto& s : sizes) {
            uint32_t r = random() % 100;
            s = r < 70 ? 16 + random() % 240 : r < 95 ? 256 + random() % 3840 : 4096 + random() % 61440;
        }
        victims.resize(size_t(live) * 4);
        for (auto& v : victims)
            v = uint32_t(random() % uint32_t(live));
    }
    static const LiveHeapPlan& of(int live)
    {
        static std::mutex mutex;
        static std::map<int, std::unique_ptr<LiveHeapPlan>> plans;
        std::lock_guard<std::mutex> hold(mutex);
        auto& plan = plans[live];
        if (!plan)
            plan = std::make_unique<LiveHeapPlan>(live);
        return *plan;
    }
};

template <class A>
void LiveHeap(benchmark::State& state, A& a)
{
    const LiveHeapPlan& plan = LiveHeapPlan::of(int(state.range(0)));
    const int threads = state.threads();
    const int live = int(state.range(0)) / threads;
    const size_t first = size_t(state.thread_index()) * size_t(live);
    std::vector<void*> blocks(static_cast<size_t>(live));
    auto giveBack = [&](int n) {
        for (int i = 0; i < n; ++i)
            a.put(blocks[i]);
    };
    for (int i = 0; i < live; ++i) {
        blocks[i] = a.get(plan.sizes[first + size_t(i)]);
        if (!blocks[i]) {
            giveBack(i);
            return benchfailures::fail(state, "a request was refused");
        }
        static_cast<char*>(blocks[i])[0] = 1;
    }
    const size_t steps = plan.victims.size();
    size_t step = first * 4;
    for (auto _ : state) {
        uint32_t k = plan.victims[step % steps] % uint32_t(live);
        a.put(blocks[k]);
        void* p = a.get(plan.sizes[(step * 7 + 3) % plan.sizes.size()]);
        if (!p) {
            blocks[k] = blocks[live - 1];
            giveBack(live - 1);
            return benchfailures::fail(state, "a request was refused");
        }
        static_cast<char*>(p)[0] = 1;
        blocks[k] = p;
        ++step;
    }
    giveBack(live);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace workloads
