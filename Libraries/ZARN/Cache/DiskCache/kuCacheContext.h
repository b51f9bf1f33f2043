#pragma once

// The cache context the engine's API hands out: the sizes of the memory and
// disk caches, their clearing, and the NoDiskCache and Progress events.
#include "core/Contexts.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ku::ZARN {

class kuDiskCache;

class kuCacheContext final : public CacheContext {
public:
    static constexpr int32_t kMinMemoryMB = 16;
    static constexpr int32_t kMaxMemoryMB = 1500;

    static kuCacheContext* getSingleton();
    static int32_t destroySingleton();

    // The disk cache that clearDiskCache resets: the network loader attaches
    // its own while it has one; without it, the file in the cache folder is
    // cleared directly.
    static void attachDiskCache(kuDiskCache* cache);
    static void detachDiskCache(kuDiskCache* cache);
    // The folder used when no disk cache is attached (default: the disk
    // cache's default folder).
    static void setDiskCacheFolder(const std::string& folder);

    void notifyNoDiskCache();
    void notifyProgress(int32_t pending);

    bool addNoDiskCacheObserver(NoDiskCacheObserver* o) override;
    bool removeNoDiskCacheObserver(NoDiskCacheObserver* o) override;
    bool hasNoDiskCacheObserver(NoDiskCacheObserver* o) override;
    int32_t getNoDiskCacheObserverCount() override;
    bool addProgressObserver(ProgressObserver* o) override;
    bool removeProgressObserver(ProgressObserver* o) override;
    bool hasProgressObserver(ProgressObserver* o) override;
    int32_t getProgressObserverCount() override;
    void setMemoryCacheSize(int32_t mb) override;
    int32_t getMemoryCacheSize() override;
    int32_t getMinMemoryCacheSize() override { return kMinMemoryMB; }
    int32_t getMaxMemoryCacheSize() override { return kMaxMemoryMB; }
    void setDiskCacheSize(int32_t mb) override;
    int32_t getDiskCacheSize() override;
    void clearMemoryCache() override;
    int32_t clearDiskCache() override;

    kuCacheContext();
    ~kuCacheContext() override;

private:
    struct Lists;
    std::unique_ptr<Lists> _lists;
    int32_t _largestPending = 0;
};

} // namespace ku::ZARN
