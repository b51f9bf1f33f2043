/*
 * Keeps the memory cache's nodes on five lists (locked, loaded, removal, pending, idle) and moves
 * them as references, flags and load results change. getData returns loaded data or passes the
 * node to the loader, which decodes through decodeNode and publishes through completeLoads. Once a
 * frame, update advances the frame counter, evicts within a time limit and lets the decoders work
 * by releasing _loaderLock, which relock takes back. The table lock guards lists, flags and page
 * totals; it must not be held while waiting for _loaderLock, because unlockLoader needs it before
 * letting go.
 */
#include "Cache/kuCache.h"
#include "Cache/kuCacheTable.h"

#include "Cache/kuCrypt.h"
#include "Cache/kuServerOptions.h"

#include "core/kuAllocator.h"
#include "core/kuRoot.h"
#include "core/kuStatus.h"
#include "core/seams/kuDataSide.h"

#include "bedrock/System.h"

#include <sched.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_map>

namespace ku::ZARN
{

namespace
{

std::atomic<uint32_t> gMemoryMB{kuCache::kDefaultMemoryCacheMB};
std::atomic<uint32_t> gDiskMB{200};
std::atomic<double> gMinimumAge{0.1};
std::atomic<double> gFrameTime{1.0 / 60.0};
// -1 means not asked yet; singleProcessor then fills in 0 or 1.
std::atomic<int> gSingleCpu{-1};
// The node table's starting size; it grows with the nodes.
constexpr uint32_t kTableBuckets = 65536;

// Giving freed memory back to the system walks the whole heap (milliseconds
// on a fragmented one), so a frame does it only after much was freed, seldom,
// and with time to spare; a clear does it at once.
constexpr uint64_t kTrimPages = 4096; // 16 MB freed since the last trim
constexpr double kTrimInterval = 2.0;
std::atomic<uint64_t> gFreedSinceTrim{0};
// Far enough in the past that the first trim is not held back by kTrimInterval.
std::atomic<double> gLastTrim{-1e9};
std::atomic<uint32_t> gTrims{0};

// Not recursive: code that runs while it is held, such as the cache's constructor and destructor,
// must not call the singleton functions.
std::mutex gSingletonLock;
kuCache* gSingleton = nullptr;

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Writes the failed flag only when the root exists, so callers set it to false beforehand.
bool syncMode(bool* failed = nullptr)
{
    kuRoot* root = kuRoot::getSingleton();
    if (!root)
        return false;
    if (failed)
        *failed = root->synchronization.failed.get();
    return root->synchronization.enable.get();
}

uint32_t heapPages(const kuCacheNode* n)
{
    return n->heap ? n->heap->pageCount() : 0;
}

} // namespace

// Moves as well as inserts: the node first leaves the list it is on, so it is on one list at most
// and both counts stay right. The head is the most recent node and the tail the first candidate
// for eviction.
void kuCacheList::pushHead(kuCacheNode* n)
{
    unlink(n);
    n->list = this;
    n->next = sentinel.next;
    n->prev = &sentinel;
    sentinel.next->prev = n;
    sentinel.next = n;
    ++count;
}

void kuCacheList::unlink(kuCacheNode* n)
{
    if (!n->list)
        return;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
    --n->list->count;
    n->list = nullptr;
}

void kuCache::setMemoryCacheSize(uint32_t mb)
{
    // Zero selects the default size, unlike the disk size, where zero is stored as given.
    gMemoryMB.store(mb ? mb : kDefaultMemoryCacheMB);
}
uint32_t kuCache::memoryCacheSize()
{
    return gMemoryMB.load();
}
void kuCache::setDiskCacheSize(uint32_t mb)
{
    gDiskMB.store(mb);
}
uint32_t kuCache::diskCacheSize()
{
    return gDiskMB.load();
}
void kuCache::setMinimumAge(double s)
{
    // A negative or NaN age becomes 0, for which protectionWindow still gives one frame.
    gMinimumAge.store(s < 0 || std::isnan(s) ? 0 : s);
}
void kuCache::setFrameTime(double s)
{
    gFrameTime.store(s > 0 ? s : 1.0 / 60.0);
}

// Turns the minimum age into whole frames, rounded up: 0.25 s at 0.1 s a frame is 2.5, so 3
// frames. The result lies between 1 and 1000000000, which keeps the cast in range.
uint32_t kuCache::protectionWindow()
{
    const double q = std::ceil(gMinimumAge.load() / gFrameTime.load());
    if (!(q > 0))
        return 1;
    return q > 1e9 ? 1000000000u : static_cast<uint32_t>(q);
}

uint32_t kuCache::currentFrameCounter()
{
    return ku::System::getCurrentFrame();
}

bool kuCache::singleProcessor()
{
    int v = gSingleCpu.load(std::memory_order_relaxed);
    if (v < 0) {
        // hardware_concurrency returns 0 when the count is unknown, and that is treated as several
        // processors. Threads that race here store the same value.
        v = std::thread::hardware_concurrency() == 1 ? 1 : 0;
        gSingleCpu.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

uint32_t kuCache::trimCount()
{
    return gTrims.load();
}

void kuCache::setSingleProcessor(bool on)
{
    gSingleCpu.store(on ? 1 : 0, std::memory_order_relaxed);
}

kuCache* kuCache::createSingleton()
{
    std::lock_guard<std::mutex> g(gSingletonLock);
    if (!gSingleton)
        gSingleton = new kuCache;
    return gSingleton;
}

kuCache* kuCache::getSingleton()
{
    std::lock_guard<std::mutex> g(gSingletonLock);
    return gSingleton;
}

void kuCache::destroySingleton()
{
    std::lock_guard<std::mutex> g(gSingletonLock);
    if (!gSingleton)
        return;
    // The loader is detached and deleted before the cache, since it works on the cache's nodes.
    if (kuCacheLoader* l = gSingleton->loader()) {
        gSingleton->setLoader(nullptr);
        delete l;
    }
    delete gSingleton;
    gSingleton = nullptr;
}

kuCache::kuCache()
{
    // Comes before any node is made, because acquireNode refuses an id whose type is not
    // registered.
    kuCacheNodeType::registerStandardTypes();
    _table = new kuCacheTable(kTableBuckets);
    readPriorities();
}

kuCache::~kuCache()
{
    // Releases made from within freeData take this lock again on the same thread, which works
    // because it is recursive.
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    // First free every datum (a tree releases the nodes it holds), then the nodes.
    for (kuCacheList* l : {&_locked, &_loaded, &_removal}) {
        for (kuCacheNode* n = l->head(); n && n != &l->sentinel; n = n->next) {
            if (n->data) {
                if (kuCacheNodeType* t = kuCacheNodeType::findForId(n->id))
                    t->freeData(this, n, n->data);
                n->data = nullptr;
            }
        }
    }
    for (kuCacheList* l : {&_locked, &_loaded, &_removal, &_pending, &_idle}) {
        while (kuCacheNode* n = l->head()) {
            kuCacheList::unlink(n);
            delete n->heap;
            delete n;
        }
    }
    delete _table;
}

void kuCache::readPriorities()
{
    auto clampOffset = [](int v) { return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v); };
    // A scale may reach 128 and stays an int; an offset stops at 127 because it is stored in eight
    // signed bits. An offset of 300 becomes 127.
    auto clampScale = [](int v) { return v < -128 ? -128 : v > 128 ? 128 : v; };
    int vals[8] = {2, 4, 1, 4, 0, 3, 0, 4};
    if (kuRoot* root = kuRoot::getSingleton()) {
        const auto& c = root->cache;
        const int read[8] = {c.nodePriOffset.get(),    c.nodePriScale.get(),   c.texPriOffset.get(),
                             c.texPriScale.get(),      c.qtPriOffset.get(),    c.qtPriScale.get(),
                             c.terrainPriOffset.get(), c.terrainPriScale.get()};
        for (int i = 0; i < 8; ++i)
            vals[i] = read[i];
    }
    // Values come in pairs: entry i takes its offset from 2i and its scale from 2i + 1, so entry 1
    // reads vals[2] and vals[3].
    for (int i = 0; i < 4; ++i)
        _pri[i] = Priority{clampOffset(vals[2 * i]), clampScale(vals[2 * i + 1])};
}

// Finds or makes the node for an id and adds one reference, which the caller gives back with
// releaseNode. Null means a full reference count, an unregistered type, no memory or a table that
// could not take the node.
kuCacheNode* kuCache::acquireNode(const kuCacheId& id)
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    if (kuCacheNode* n = _table->find(id)) {
        if (n->refCount == UINT16_MAX)
            return nullptr; // the count would wrap
        addRef(n);
        return n;
    }
    if (!kuCacheNodeType::findForId(id))
        return nullptr;
    auto* n = new (std::nothrow) kuCacheNode;
    if (!n)
        return nullptr;
    n->id = id;
    if (!_table->insert(n)) {
        delete n;
        return nullptr;
    }
    // A new node needs a list at once; addRef then moves it on to the pending list, as its count
    // was zero and it has no flags.
    _idle.pushHead(n);
    addRef(n);
    return n;
}

// Takes no lock itself; acquireNode calls it under the table lock. Only the step from 0 to 1 moves
// a node, and only if the low six flag bits are clear; otherwise its present list still applies.
void kuCache::addRef(kuCacheNode* n)
{
    if (n->refCount++ == 0 && !(n->flags & 0x3F)) {
        _pending.pushHead(n);
    }
}

void kuCache::releaseNode(kuCacheNode* n)
{
    if (!n)
        return;
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    if (n->refCount == 0)
        return;
    // The last reference sends a node without these flag bits to the idle list, where evict
    // deletes it. A node with one of them stays put until clearFlags, completeLoads or evict files
    // it elsewhere.
    if (n->refCount == 1 && !(n->flags & 0x3F)) {
        _idle.pushHead(n);
    }
    --n->refCount;
}

// Puts a loaded node back at the head of its list, taking back a mark.
void kuCache::bringToFront(kuCacheNode* n)
{
    if (n->flags & kuNODE_LOCKED)
        return;
    if (n->flags & kuNODE_MARKED) {
        n->flags &= ~kuNODE_MARKED;
        _unmarkedPages += n->countedPages;
    }
    _loaded.pushHead(n);
}

// Returns the data without waiting when it is loaded. Outside synchronous mode a miss returns null
// and leaves a request behind, so the caller asks again in a later frame.
void* kuCache::getData(kuCacheNode* n, int8_t priority)
{
    if (!n)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(_tableLock);
        if (n->flags & kuNODE_FAILED)
            return nullptr;
        if ((n->flags & kuNODE_LOADED) && !(n->flags & kuNODE_MARKED)) {
            // A node already stamped this frame is near the head, so repeated reads skip the list
            // work and a node moves here once a frame at most.
            if (n->frameStamp >= _currentFrame)
                return n->data;
            n->frameStamp = _currentFrame;
            if (!(n->flags & kuNODE_LOCKED)) {
                _loaded.pushHead(n);
            }
            return n->data;
        }
    }
    return requestLoad(n, priority);
}

// The slow path of getData. It also rescues a node marked for removal whose data is still there,
// which saves a reload.
void* kuCache::requestLoad(kuCacheNode* n, int8_t priority)
{
    std::unique_lock<std::recursive_mutex> g(_tableLock);
    if (n->refCount == 0 || (n->flags & kuNODE_FAILED))
        return nullptr;
    n->frameStamp = _currentFrame;
    if (n->flags & kuNODE_LOADED) {
        bringToFront(n);
        return n->data;
    }
    bool failed = false;
    if (syncMode(&failed)) {
        if (failed)
            return nullptr;
        g.unlock();
        return loadSync(n, 1);
    }
    kuCacheLoader* l = _loader;
    // A node that carries the loader's request flag is already queued and is not requested again.
    const bool due = l && !(n->flags & l->getRequestFlag());
    // The table lock is dropped before calling the loader, whose order is queue lock first, table
    // lock second.
    g.unlock();
    if (due)
        l->request(this, n, priority);
    return nullptr;
}

// The attempts are retries after the first load: with 1, loadNow runs twice at most. A permanent
// failure ends the loop at once, and the loader is read anew each round because setLoader can
// change it in between.
void* kuCache::loadSync(kuCacheNode* n, int attempts)
{
    if (!n)
        return nullptr;
    for (;;) {
        kuCacheLoader* l;
        {
            std::lock_guard<std::recursive_mutex> g(_tableLock);
            if (n->refCount == 0)
                return nullptr;
            l = _loader;
        }
        if (!l)
            return nullptr;
        l->loadNow(this, n);
        void* data = nullptr;
        bool failed;
        {
            std::lock_guard<std::recursive_mutex> g(_tableLock);
            failed = n->flags & kuNODE_FAILED;
            if (!failed) {
                n->frameStamp = _currentFrame;
                if (n->flags & kuNODE_LOADED) {
                    data = n->data;
                    bringToFront(n);
                }
            }
        }
        if (data || failed)
            return data;
        if (attempts <= 0)
            return nullptr;
        --attempts;
    }
}

// Pins a node's data, loading it on the calling thread if needed. Locks do not nest: a node that
// is already locked gives null, and one unlockData ends the hold.
void* kuCache::lockData(kuCacheNode* n)
{
    if (!n)
        return nullptr;
    std::unique_lock<std::recursive_mutex> g(_tableLock);
    if (n->flags & kuNODE_LOCKED)
        return nullptr;
    if (!(n->flags & kuNODE_LOADED)) {
        g.unlock();
        loadSync(n, 1);
        g.lock();
        // The table lock was free during the load, so another thread may have locked the node
        // meanwhile.
        if (n->flags & kuNODE_LOCKED)
            return nullptr;
    }
    if (!(n->flags & kuNODE_LOADED))
        return nullptr;
    if (n->flags & kuNODE_MARKED) {
        n->flags &= ~kuNODE_MARKED;
        _unmarkedPages += n->countedPages;
    }
    n->flags |= kuNODE_LOCKED;
    // On this list the node is out of evict's reach, which takes data only from the loaded and
    // removal lists.
    _locked.pushHead(n);
    return n->data;
}

void kuCache::unlockData(kuCacheNode* n)
{
    if (!n)
        return;
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    if (!(n->flags & kuNODE_LOCKED))
        return;
    n->flags &= ~kuNODE_LOCKED;
    // The fresh stamp gives a referenced node the full protection window again, however long it
    // was locked.
    n->frameStamp = _currentFrame;
    if (n->flags & kuNODE_LOADED) {
        _loaded.pushHead(n);
    }
}

void kuCache::markForRemoval(kuCacheNode* n)
{
    // A locked node is kept whatever its references say.
    if (!(n->flags & kuNODE_LOADED) || (n->flags & (0x0F | kuNODE_IN_FLIGHT | kuNODE_LOCKED)))
        return;
    // The pages leave _unmarkedPages now but stay in _loadedPages until removeData frees them, so
    // the two totals differ by what waits for removal.
    _unmarkedPages -= n->countedPages;
    n->flags |= kuNODE_MARKED;
    _removal.pushHead(n);
}

// Frees the data and heap of a marked node but keeps the node itself, so a holder of a reference
// can have it loaded again. A busy node is left alone for a later pass.
void kuCache::removeData(kuCacheNode* n)
{
    if ((n->flags & (kuNODE_LOADED | kuNODE_MARKED)) != (kuNODE_LOADED | kuNODE_MARKED) || (n->flags & kuNODE_BUSY))
        return;
    // Uses the page count recorded when the load completed, not the heap's present one, so the
    // same amount is taken out as was put in.
    _loadedPages -= n->countedPages;
    n->countedPages = 0;
    if (_loader)
        _loader->cancel(this, n);
    // Runs while the node's heap still exists, since the data was decoded with that heap in place.
    if (kuCacheNodeType* t = kuCacheNodeType::findForId(n->id))
        t->freeData(this, n, n->data);
    n->data = nullptr;
    delete n->heap;
    n->heap = nullptr;
    n->flags &= ~(kuNODE_LOADED | kuNODE_MARKED);
    (n->refCount ? _pending : _idle).pushHead(n);
}

void kuCache::deleteNode(kuCacheNode* n)
{
    kuCacheList::unlink(n);
    _table->remove(n);
    delete n->heap;
    delete n;
}

// Works in three stages: marked nodes, then loaded nodes if forced or over budget, then idle
// nodes. Each stage checks the clock after handling a node, so even a tiny budget makes progress.
// True means time ran out with work possibly left. The caller holds the table lock.
bool kuCache::evict(bool force, double budgetSeconds)
{
    const bool sync = syncMode();
    // Synchronous mode lifts the time limit for freeing data, but the deletion of idle nodes
    // further down is still limited unless forced.
    const bool limited = !force && !sync;
    const uint32_t N = protectionWindow();
    // With frame 100 and a window of 6, referenced nodes stamped 94 or later are kept. The test
    // stops the unsigned subtraction from wrapping in the first frames.
    const uint32_t cutoff = _currentFrame > N ? _currentFrame - N : 0;
    const uint64_t budget = static_cast<uint64_t>(memoryCacheSize()) << (20 - kuNodeHeap::kPageShift);
    // Eviction starts above 110 percent of the budget and runs down to the budget itself, so it
    // does not start again for every small load. With 1000 pages, 1100 unmarked pages change
    // nothing, while 1101 bring the total down to 1000 if the nodes allow it.
    const double highWater = 1.1 * static_cast<double>(budget);
    const double start = now();
    auto outOfTime = [&] { return now() - start > budgetSeconds; };
    const uint32_t pagesBefore = _loadedPages;

    bool timeUp = false;
    bool removalRan = false, budgetRan = false;
    for (kuCacheNode* n = _removal.tail(); n && n != &_removal.sentinel;) {
        // Read before removeData, which moves the node to another list and changes its links.
        kuCacheNode* prev = n->prev;
        removalRan = true;
        removeData(n); // a busy node stays until the loader lets go of it
        if (limited && outOfTime()) {
            timeUp = true;
            break;
        }
        n = prev;
    }
    if (!timeUp) {
        if (force) {
            kuCacheNode* n = _loaded.tail();
            while (n && n != &_loaded.sentinel) {
                kuCacheNode* prev = n->prev;
                if (!(n->flags & kuNODE_BUSY)) {
                    budgetRan = true;
                    markForRemoval(n);
                    removeData(n);
                }
                n = prev;
            }
        } else if (static_cast<double>(_unmarkedPages) > highWater) {
            budgetRan = true;
            while (_loadedPages > budget) {
                kuCacheNode* n = _loaded.tail();
                if (!n)
                    break;
                // The tail is the least recently used node, so the loop stops here instead of
                // searching on. An unreferenced node gets no age protection and can go in the
                // frame it was loaded.
                if ((n->refCount && n->frameStamp >= cutoff) || (n->flags & kuNODE_BUSY))
                    break;
                markForRemoval(n);
                removeData(n);
                if (!sync && outOfTime()) {
                    timeUp = true;
                    break;
                }
            }
        }
    }
    if (!timeUp) {
        while (kuCacheNode* n = _idle.tail()) {
            deleteNode(n);
            if (!force && outOfTime()) {
                timeUp = true;
                break;
            }
        }
    }
    if (removalRan || budgetRan) {
        // fetch_add returns the old total, so this pass's pages are added again to get the new
        // one.
        const uint64_t freed = gFreedSinceTrim.fetch_add(pagesBefore - _loadedPages) + (pagesBefore - _loadedPages);
        const double t = now();
        // At most half the time may be used up before a trim: with update's 2 ms, the pass must
        // have taken less than 1 ms. Forced trims ignore this, and synchronous ones ignore it and
        // the interval but still need kTrimPages.
        const bool spare = !timeUp && t - start < budgetSeconds / 2;
        if (force || (freed >= kTrimPages && (sync || (spare && t - gLastTrim.load() >= kTrimInterval)))) {
            kuNodeHeap::releasePooled();
            kuReleaseFreeMemory();
            gFreedSinceTrim.store(0);
            gLastTrim.store(now());
            gTrims.fetch_add(1);
        }
    }
    return timeUp;
}

// Drops all loaded data that is neither locked nor busy, even data that is still referenced; those
// nodes go back to the pending list. The loader thread is stopped meanwhile and started again only
// if it was running.
void kuCache::clear()
{
    kuCacheLoader* l = loader();
    const bool running = l && l->isThreadRunning();
    if (running)
        enableLoaderThread(false);
    {
        std::lock_guard<std::recursive_mutex> g(_tableLock);
        kuCacheNode* n = _loaded.tail();
        while (n && n != &_loaded.sentinel) {
            kuCacheNode* prev = n->prev;
            markForRemoval(n);
            n = prev;
        }
        evict(true, 10.0);
    }
    if (running)
        enableLoaderThread(true);
}

// The frame step, and the only place that advances _currentFrame. True tells the caller that
// eviction or queued requests are left over.
bool kuCache::update(bool force)
{
    const double start = now();
    {
        std::lock_guard<std::recursive_mutex> g(_tableLock);
        _currentFrame = currentFrameCounter();
    }
    kuCacheLoader* l = loader();
    const bool running = l && l->isThreadRunning();
    // Waits for a decoder in the middle of a node, but takes the lock straight from a frame-side
    // holder. Eviction then runs with no decoder's turn in progress.
    if (running)
        _loaderLock.stealOwnership();
    bool incomplete;
    {
        std::lock_guard<std::recursive_mutex> g(_tableLock);
        incomplete = evict(force, 0.002);
        _loaderLockReleased = false;
        _loadsCompleted = false;
    }
    // Out of time: the loader lock stays held and no requests are handed over. _loaderLockReleased
    // is still false, so relock will not wait for a lock that this side already has.
    if (now() - start >= ConnectionOptions::sInstance.loadTimelimit.get())
        return incomplete;
    if (l) {
        if (running) {
            {
                std::lock_guard<std::recursive_mutex> g(_tableLock);
                // Records that the lock is being given up, so that relock knows to take it back.
                _loaderLockReleased = true;
            }
            _loaderLock.unlock();
        }
        const int queued = l->flushRequests();
        _queuedCount.store(queued, std::memory_order_relaxed);
        if (kuRoot* root = kuRoot::getSingleton())
            root->cache.queuedCount.set(queued);
    }
    return incomplete || _queuedCount.load(std::memory_order_relaxed) > 0;
}

void kuCache::enableLoaderThread(bool on)
{
    kuCacheLoader* l = loader();
    if (!l)
        return;
    if (on == l->isThreadRunning())
        return;
    if (on) {
        // Taken before the thread starts, so its first decode waits until update releases the
        // lock.
        _loaderLock.lock(true);
        l->startThread();
    } else {
        // Released first, whoever holds it, so a decoder waiting for its turn can go on and the
        // thread can stop.
        _loaderLock.forceUnlock();
        l->stopThread();
    }
}

// Ends the decoders' turn on the frame side and tells whether a load completed since update last
// reset the flag. Without a release by update it only reads the flag.
bool kuCache::relock()
{
    bool released, completed;
    {
        std::lock_guard<std::recursive_mutex> g(_tableLock);
        released = _loaderLockReleased;
    }
    // The table lock is not held during this wait: a decoder needs it in unlockLoader before it
    // gives up the loader lock, so holding it would block both threads.
    if (released)
        _loaderLock.lock(true);
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    _loaderLockReleased = false;
    completed = _loadsCompleted;
    return completed;
}

namespace
{
// The decoders' turns a thread took while it already held the loader lock
// (a synchronous load on the frame side): they neither wait nor release.
thread_local std::unordered_map<const kuCache*, int> tNestedTurns;
} // namespace

// Ends a turn begun by yieldAndLock, and each call pairs with one. If a thread that already holds
// the lock starts two turns, the count goes to 2, then 1, then the entry is erased, and the lock
// itself stays held.
void kuCache::unlockLoader(bool loadsCompleted)
{
    {
        std::lock_guard<std::recursive_mutex> g(_tableLock);
        if (loadsCompleted)
            _loadsCompleted = true;
    }
    auto nested = tNestedTurns.find(this);
    if (nested != tNestedTurns.end()) {
        if (--nested->second == 0)
            tNestedTurns.erase(nested);
        return;
    }
    _loaderLock.unlock();
}

void kuCache::yieldAndLock()
{
    // Waiting for a lock this thread holds would never end.
    if (_loaderLock.ownedByCaller()) {
        ++tNestedTurns[this];
        return;
    }
    sched_yield();
    // Not transferable, so stealOwnership in update waits for the end of this turn instead of
    // cutting into a decode.
    _loaderLock.lock(false);
}

int32_t kuCache::flushDiskCache()
{
    kuCacheLoader* l = loader();
    return l ? l->flushDiskCache() : 0;
}

kuNodeHeap* kuCache::getNodeHeap(kuCacheNode* n)
{
    if (!n)
        return nullptr;
    if (!n->heap)
        n->heap = new (std::nothrow) kuNodeHeap;
    return n->heap;
}

void kuCache::setFlags(uint8_t bits, kuCacheNode* const* nodes, int count)
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    for (int i = 0; i < count; ++i) {
        kuCacheNode* n = nodes[i];
        if (!n)
            continue;
        // A queue bit keeps an unloaded node in the pending list.
        if (!(n->flags & kuNODE_LOADED) && n->refCount == 0 && !(n->flags & kuNODE_BUSY) && (bits & kuNODE_BUSY)) {
            _pending.pushHead(n);
        }
        n->flags |= bits;
    }
}

void kuCache::clearFlags(uint8_t bits, kuCacheNode* const* nodes, int count)
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    for (int i = 0; i < count; ++i) {
        kuCacheNode* n = nodes[i];
        if (!n)
            continue;
        n->flags &= ~bits;
        // Without references or queue bits nothing needs the node any longer: loaded data is
        // marked for removal, an empty node becomes idle and may be deleted.
        if (n->refCount == 0 && !(n->flags & kuNODE_BUSY)) {
            if (n->flags & kuNODE_LOADED)
                markForRemoval(n);
            else
                _idle.pushHead(n);
        }
    }
}

// Swaps the queue bits for the in-flight bit under one hold of the lock, so a node passing from
// queue to loader never looks free to evict or unrequested in between.
void kuCache::setInFlight(uint8_t bits, kuCacheNode* const* nodes, int count)
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    for (int i = 0; i < count; ++i) {
        kuCacheNode* n = nodes[i];
        if (!n)
            continue;
        if (!(n->flags & kuNODE_LOADED) && n->refCount == 0 && !(n->flags & kuNODE_BUSY)) {
            _pending.pushHead(n);
        }
        n->flags = static_cast<uint8_t>((n->flags | kuNODE_IN_FLIGHT) & ~bits);
    }
}

// Publishes load results: until it sets the loaded flag, getData does not hand out what decodeNode
// stored. Unreferenced nodes that loaded go straight to the removal list.
void kuCache::completeLoads(const kuLoadResult* results, int count)
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    for (int i = 0; i < count; ++i) {
        kuCacheNode* n = results[i].node;
        if (!n)
            continue;
        const bool ok = results[i].status == 0 && n->data && !(n->flags & kuNODE_LOADED);
        if (!ok) {
            if (n->flags & kuNODE_LOADED) { // a second report for a loaded node
                n->flags &= ~kuNODE_IN_FLIGHT;
                continue;
            }
            // Success without data counts as a permanent failure. A temporary error sets no flag,
            // so the next getData can request the node again.
            if (results[i].permanent || results[i].status == 0)
                n->flags |= kuNODE_FAILED;
            if (n->data) { // decoded, yet the loader gave up on it
                if (kuCacheNodeType* t = kuCacheNodeType::findForId(n->id))
                    t->freeData(this, n, n->data);
                n->data = nullptr;
            }
            delete n->heap;
            n->heap = nullptr;
            n->flags &= ~kuNODE_IN_FLIGHT;
            if (n->refCount == 0 && !(n->flags & kuNODE_BUSY)) {
                _idle.pushHead(n);
            }
            continue;
        }
        // A node that failed before and now loaded cleanly is usable again.
        n->flags = static_cast<uint8_t>((n->flags | kuNODE_LOADED) & ~kuNODE_FAILED);
        // Kept in the node so that later changes to its heap cannot upset the totals when the
        // pages are subtracted.
        n->countedPages = heapPages(n);
        _loadedPages += n->countedPages;
        _unmarkedPages += n->countedPages;
        // Must come before markForRemoval, which refuses a node that is still in flight.
        n->flags &= ~kuNODE_IN_FLIGHT;
        _loaded.pushHead(n);
        n->frameStamp = _currentFrame;
        if (n->refCount == 0)
            markForRemoval(n);
    }
}

// Turns a packet into the node's data without publishing it. _decodeLock lets one decode run at a
// time, while the table lock stays free for readers. Every failure gives kuDECODE_FAILED, and a
// node that already has data gives 0 with the packet untouched.
int32_t kuCache::decodeNode(kuCacheNode* n, kuPacketBuffer* packet)
{
    if (!n || !packet)
        return kuDECODE_FAILED;
    void* data = nullptr;
    {
        std::lock_guard<std::mutex> g(_decodeLock);
        kuCacheNodeType* t = kuCacheNodeType::findForId(n->id);
        if (!t)
            return kuDECODE_FAILED;
        // A second load of a node that already has its data keeps that data:
        // readers may hold it, and a tree holds references.
        if (n->data)
            return 0;
        // Packets of kind 1 are passed on as they are; others are descrambled in place, so the
        // caller's buffer changes. With no key installed nothing is done.
        if (t->kind() != 1) {
            if (auto key = kuPacketKey::installed())
                key->descramble(packet->data, packet->length);
        }
        if (!getNodeHeap(n))
            return kuDECODE_FAILED;
        data = t->decode(this, n, packet);
        n->data = data;
        // Freed under the lock: a second decode of the node would use it next.
        if (!data && !n->data) {
            delete n->heap;
            n->heap = nullptr;
        }
    }
    return data ? 0 : kuDECODE_FAILED;
}

// Only swaps the pointer: the previous loader is not deleted, which is left to the caller, as
// destroySingleton does.
void kuCache::setLoader(kuCacheLoader* l)
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    _loader = l;
}

kuCacheLoader* kuCache::loader() const
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    return _loader;
}

kuCache::Counts kuCache::counts() const
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    return Counts{_locked.count,  _loaded.count,
                  _removal.count, _pending.count,
                  _idle.count,    _locked.count + _loaded.count + _removal.count + _pending.count + _idle.count,
                  _loadedPages,   _unmarkedPages};
}

kuCache::TableStats kuCache::tableStats() const
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    return TableStats{_table->bucketCount(), _table->longestRun()};
}

uint8_t kuCache::flagsOf(const kuCacheNode* n) const
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    return n->flags;
}

uint16_t kuCache::refsOf(const kuCacheNode* n) const
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    return n->refCount;
}

char kuCache::listOf(const kuCacheNode* n) const
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    if (n->list == &_locked)
        return 'L';
    if (n->list == &_loaded)
        return 'D';
    if (n->list == &_removal)
        return 'R';
    if (n->list == &_pending)
        return 'P';
    if (n->list == &_idle)
        return 'I';
    return '?';
}

kuCacheNode* kuCache::loadedHead()
{
    std::lock_guard<std::recursive_mutex> g(_tableLock);
    return _loaded.head();
}

// The engine core reaches the cache through its data-side seam.
namespace
{

// Creates the cache if there is none yet, while the two functions after it do nothing without one.
bool cacheHasNetLoader()
{
    kuCache* c = kuCache::createSingleton();
    return c && c->loader();
}

void cacheEnableLoaderThread(bool on)
{
    if (kuCache* c = kuCache::getSingleton())
        c->enableLoaderThread(on);
}

void cacheClear()
{
    if (kuCache* c = kuCache::getSingleton())
        c->clear();
}

struct InstallDataSide {
    kuDataSide ops;
    InstallDataSide()
    {
        // Starts from the operations already installed, so replacing these three leaves the others
        // as they were.
        ops = dataSide();
        ops.memoryCacheHasNetLoader = cacheHasNetLoader;
        ops.enableLoaderThread = cacheEnableLoaderThread;
        ops.clearMemoryCache = cacheClear;
        setDataSide(&ops);
    }
};
InstallDataSide gInstallDataSide;

} // namespace

} // namespace ku::ZARN
