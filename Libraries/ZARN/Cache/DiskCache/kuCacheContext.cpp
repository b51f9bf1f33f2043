/*
 * Connects the engine's cache context interface to the memory cache, the disk cache and two
 * observer lists. At program start a static object registers four plain functions with the core
 * and a handler with the disk cache, and these route calls to the lazily created singleton. One
 * mutex guards the singleton pointer, the attached disk cache and the remembered folder. Clearing
 * the disk uses the attached cache if there is one, and otherwise opens the file in that folder
 * for the moment.
 */
#include "DiskCache/kuCacheContext.h"

#include "Cache/kuCache.h"
#include "DiskCache/kuDiskCache.h"
#include "core/seams/CacheContextImpl.h"
#include "core/kuTrace.h"
#include "core/seams/kuDataSide.h"
#include "kuestd/Emitter.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace ku::ZARN {

namespace {

// Not recursive: code that holds it must not call getSingleton or the attach and detach functions.
std::mutex gLock; // the singleton, the attached disk cache and the folder
kuCacheContext* gContext = nullptr;
kuDiskCache* gDiskCache = nullptr;
std::string gFolder;

} // namespace

struct kuCacheContext::Lists {
    ku::estd::Emitter<NoDiskCacheObserver, NoDiskCacheEvent> noDisk;
    ku::estd::Emitter<ProgressObserver, ProgressEvent> progress;
};

kuCacheContext::kuCacheContext() : _lists(std::make_unique<Lists>()) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Lists type to
// delete it.
kuCacheContext::~kuCacheContext() = default;

kuCacheContext* kuCacheContext::getSingleton()
{
    std::lock_guard<std::mutex> g(gLock);
    if (!gContext) {
        traceContext("create Cache");
        gContext = new kuCacheContext;
    }
    return gContext;
}

int32_t kuCacheContext::destroySingleton()
{
    kuCacheContext* c;
    {
        std::lock_guard<std::mutex> g(gLock);
        // The pointer is taken out under the lock and deleted after its release, so the destructor
        // runs without gLock held. A later getSingleton creates a fresh context.
        c = gContext;
        gContext = nullptr;
    }
    if (c)
        traceContext("free Cache");
    delete c;
    return 0;
}

void kuCacheContext::attachDiskCache(kuDiskCache* cache)
{
    std::lock_guard<std::mutex> g(gLock);
    gDiskCache = cache;
    // The folder outlasts the attachment, so a clear after detaching still goes to the folder last
    // used.
    if (cache)
        gFolder = cache->folder();
}

void kuCacheContext::detachDiskCache(kuDiskCache* cache)
{
    std::lock_guard<std::mutex> g(gLock);
    // Only the cache currently attached can detach itself; a late call for an older one leaves its
    // successor in place.
    if (gDiskCache == cache)
        gDiskCache = nullptr;
}

void kuCacheContext::setDiskCacheFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(gLock);
    gFolder = folder;
}

void kuCacheContext::notifyNoDiskCache()
{
    _lists->noDisk.emit(&NoDiskCacheObserver::onNoDiskCache, NoDiskCacheEvent{this});
}

void kuCacheContext::notifyProgress(int32_t pending)
{
    int32_t percent = 100;
    // An empty queue reports 100 and forgets the peak, so the next batch is measured from its own
    // size.
    if (pending <= 0) {
        _largestPending = 0;
    } else {
        // Progress is the squared share of the peak already done. With a peak of 10, pending 10
        // gives the floor of 1 percent and pending 5 gives 0.5 squared, or 25. If pending grows
        // past the peak, the peak rises with it and the figure drops back to 1.
        _largestPending = std::max(_largestPending, pending);
        double x = 1.0 - static_cast<double>(pending) / _largestPending;
        x *= x;
        if (x <= 0.01)
            x = 0.01;
        percent = static_cast<int32_t>(100.0 * x);
        percent = std::clamp(percent, 1, 100);
    }
    _lists->progress.emit(&ProgressObserver::onProgress, ProgressEvent{this, percent});
}

bool kuCacheContext::addNoDiskCacheObserver(NoDiskCacheObserver* o) { return _lists->noDisk.add(o); }
bool kuCacheContext::removeNoDiskCacheObserver(NoDiskCacheObserver* o) { return _lists->noDisk.remove(o); }
bool kuCacheContext::hasNoDiskCacheObserver(NoDiskCacheObserver* o) { return o && _lists->noDisk.contains(o); }
int32_t kuCacheContext::getNoDiskCacheObserverCount() { return _lists->noDisk.size(); }
bool kuCacheContext::addProgressObserver(ProgressObserver* o) { return _lists->progress.add(o); }
bool kuCacheContext::removeProgressObserver(ProgressObserver* o) { return _lists->progress.remove(o); }
bool kuCacheContext::hasProgressObserver(ProgressObserver* o) { return o && _lists->progress.contains(o); }
int32_t kuCacheContext::getProgressObserverCount() { return _lists->progress.size(); }

void kuCacheContext::setMemoryCacheSize(int32_t mb)
{
    // Clamping comes before the unsigned cast, so a negative size becomes 16 rather than a huge
    // number.
    kuCache::setMemoryCacheSize(static_cast<uint32_t>(std::clamp(mb, kMinMemoryMB, kMaxMemoryMB)));
}

int32_t kuCacheContext::getMemoryCacheSize() { return static_cast<int32_t>(kuCache::memoryCacheSize()); }

void kuCacheContext::setDiskCacheSize(int32_t mb)
{
    // Kept as given (the disk cache applies its own minimum), but a negative
    // size is no size at all.
    if (mb < 0) {
        std::fprintf(stderr, "CacheContext: disk cache size %d refused\n", mb);
        return;
    }
    kuCache::setDiskCacheSize(static_cast<uint32_t>(mb));
}

int32_t kuCacheContext::getDiskCacheSize() { return static_cast<int32_t>(kuCache::diskCacheSize()); }

void kuCacheContext::clearMemoryCache()
{
    kuCache* c = kuCache::getSingleton();
    if (!c)
        c = kuCache::createSingleton();
    if (c)
        c->clear();
    // No patch gathered before the clear may be drawn.
    dataSide().resetTerrainPatchCount();
}

int32_t kuCacheContext::clearDiskCache()
{
    // Held through the reset of an attached cache, so detachDiskCache waits until that reset is
    // done.
    std::unique_lock<std::mutex> g(gLock);
    if (gDiskCache)
        return gDiskCache->reset();
    // No database is open: the file in the cache folder is emptied all the
    // same, so the user's clear is never a silent no-op.
    const std::string folder = gFolder.empty() ? kuDiskCache::defaultFolder() : gFolder;
    // Released before a temporary cache is opened: the handler installed in kuDiskCache reaches
    // getSingleton, which takes gLock itself.
    g.unlock();
    // Megabytes become bytes by the shift, after widening to 64 bits; 4096 MB would already
    // overflow 32.
    kuDiskCache cache(folder, static_cast<uint64_t>(kuCache::diskCacheSize()) << 20);
    return cache.isOpen() ? cache.reset() : kuDiskCache::kFailed;
}

namespace {

CacheContext* opGet() { return kuCacheContext::getSingleton(); }
int32_t opDestroy() { return kuCacheContext::destroySingleton(); }
void opNoDisk()
{
    kuCacheContext::getSingleton()->notifyNoDiskCache();
}
void opProgress(int32_t pending) { kuCacheContext::getSingleton()->notifyProgress(pending); }

// Defined ahead of gInstall, since objects within one source file are initialised in order and the
// constructor passes this table's address on.
const kuCacheContextOps kOps{opGet, opDestroy, opNoDisk, opProgress};

struct Install {
    Install()
    {
        CacheContextImpl::install(&kOps);
        kuDiskCache::setNoDiskCacheHandler(&opNoDisk);
    }
};
Install gInstall;

} // namespace

} // namespace ku::ZARN
