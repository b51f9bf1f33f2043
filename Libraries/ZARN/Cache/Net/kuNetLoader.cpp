/*
 * Loads cache nodes from the disk store or over HTTP and reports each result to the memory cache.
 * request fills the front queues, flushRequests hands them over, and run, on the worker thread or
 * inside flushRequests, takes them, looks nodes up on disk, starts fetches and reads disk entries.
 * Replies wait in _completed until run decodes them through handleReply; loadNow goes round the
 * queues and blocks its caller. _state guards the hand-over, _inFlight, _completed and _handles.
 * Locks nest queue, then cache table, then _state.
 */
#include "Cache/Net/kuNetLoader.h"

#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/Net/kuLoginClient.h"

#include "Cache/Net/kuNLDiskStore.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuServerOptions.h"
#include "core/SystemContextImpl.h"
#include "core/kuRoot.h"
#include "core/nav/kuViewState.h"
#include "transport/HttpConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace ku::ZARN {

namespace {

constexpr int32_t kBadNode = static_cast<int32_t>(0xC0000001u);
constexpr int32_t kNoData = static_cast<int32_t>(0xC0000009u);
constexpr int32_t kNoRequest = static_cast<int32_t>(0xC000000Bu);
constexpr int32_t kUnreachable = static_cast<int32_t>(0xC000000Cu);
constexpr int32_t kForbidden = static_cast<int32_t>(0xC00A0193u);

// Decides whether handleReply reports a failure as permanent: these two statuses may pass by
// themselves, the others are taken as final.
bool transient(int32_t s) { return s == kUnreachable || s == kForbidden; }

// The back-off of a node whose fetches fail: doubled from the first wait
// after each failure in a row, never beyond the last.
constexpr double kFirstRetrySeconds = 0.25;
constexpr double kLastRetrySeconds = 30;

double retryDelay(int failures)
{
    // 0 failures give 0.25 s, 1 gives 0.5 s, 6 give 16 s, and 7 would give 32 s but are held at
    // 30. The inner limit of 16 keeps the shift within the width of the type.
    return std::min(kFirstRetrySeconds * double(1u << std::min(failures, 16)), kLastRetrySeconds);
}

// The packets without which no globe can be drawn: the database root and the
// quadtree's root packet. They are never given up.
bool rootPacket(const kuCacheId& id) { return id.kind() == 1 || (id.kind() == 0x80 && id.pathLength() == 0); }

// Seconds on the steady clock, so a change of the system time moves neither the deadlines nor a
// node's retryAt.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Kept for each thread, so loadNowStatus must be asked on the thread that called loadNow.
thread_local int32_t tLoadNowStatus = 0;

// Keeps the low byte of each unit, which is lossless only up to 0xFF; meant for host names and
// cookies in plain characters.
std::string narrow(const std::u16string& s)
{
    std::string o;
    for (char16_t c : s)
        o += char(c & 0xFF);
    return o;
}

} // namespace

// ---- bands and queues ----------------------------------------------------

kuNLBands::kuNLBands(int log2)
{
    // At most 64 bands, one for each bit of a queue's mask. With log2 = 3 there are 8 bands of 32
    // priorities each, and the last one begins at 7 * 32 - 128 = 96, which is the priority demote
    // gives.
    const int h = std::clamp(log2, 0, 6);
    count = 1 << h;
    shift = 8 - h;
    lastPriority = ((count - 1) << shift) - 128;
}

kuNLQueue::kuNLQueue(kuNetLoader* loader, uint8_t flag, int maxCount, const kuNLBands& bands)
    : _loader(loader), _flag(flag), _max(maxCount), _bands(bands), _band(size_t(bands.count))
{
}

// clear calls back into the loader to close entries and clear flags, so the loader and its disk
// store must still be usable here.
kuNLQueue::~kuNLQueue() { clear(); }

int kuNLQueue::count() const
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    return _count;
}

uint64_t kuNLQueue::bandMask() const
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    return _mask;
}

// The caller holds the lock and r must be linked. The band is worked out from r->priority, so the
// priority must not change while a request is queued; demote changes it only between unlink and
// enqueue.
void kuNLQueue::unlink(kuNLRequest* r)
{
    Band& b = _band[size_t(_bands.bandOf(r->priority))];
    (r->prev ? r->prev->next : b.head) = r->next;
    (r->next ? r->next->prev : b.tail) = r->prev;
    r->prev = r->next = nullptr;
    // The mask bit must go with the band's last request, because first and next take the tail of a
    // marked band without looking whether it is empty.
    --b.count;
    --_count;
    if (b.count == 0)
        _mask &= ~(1ull << _bands.bandOf(r->priority));
}

// Returns a request that is filled in but not yet linked; the caller enqueues it. A full queue
// recycles a request of a less urgent band, and its node goes into displaced so that the caller
// can clear its queued bit. Null means no memory, or a full queue with nothing less urgent in it.
kuNLRequest* kuNLQueue::create(kuCache* cache, kuCacheNode* node, int8_t priority, uint16_t database,
                               std::vector<std::pair<kuCache*, kuCacheNode*>>& displaced)
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    kuNLRequest* r = nullptr;
    if (_count < _max) {
        r = new (std::nothrow) kuNLRequest;
        if (!r)
            return nullptr;
    } else {
        const int own = _bands.bandOf(priority);
        // Bands behind the request's own; own = 63 leaves none.
        const uint64_t behind = own >= 63 ? 0 : _mask & ~((2ull << own) - 1);
        // Requests of the same band are not displaced, so a full queue turns away a newcomer that
        // is no more urgent than the rest.
        if (!behind)
            return nullptr;
        // The highest set bit is the least urgent band in use. With bands 1, 3 and 5 filled and
        // own = 2, behind holds bits 3 and 5, and band 5 gives way.
        const int band = 63 - __builtin_clzll(behind);
        r = _band[size_t(band)].head; // its newest request
        unlink(r);
        displaced.emplace_back(r->cache, r->node);
        // The entry must be closed before the request is reset below, or its handle would be lost.
        _loader->closeEntry(r->entry);
        r->http.reset();
        *r = kuNLRequest{};
    }
    r->priority = priority;
    r->queue = this;
    r->cache = cache;
    r->node = node;
    r->immediate = false;
    r->database = database;
    return r;
}

// Adds at the head while first serves from the tail, so a band runs oldest first. The limit _max
// is applied in create alone; run moves requests from the disk to the network queue without it.
void kuNLQueue::enqueue(kuNLRequest* r)
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    const int bi = _bands.bandOf(r->priority);
    Band& b = _band[size_t(bi)];
    r->queue = this;
    r->prev = nullptr;
    r->next = b.head;
    (b.head ? b.head->prev : b.tail) = r;
    b.head = r;
    ++b.count;
    ++_count;
    _mask |= 1ull << bi;
}

// Leaves r->queue set. A request that came through a queue is told by that pointer from the one
// loadNow keeps on its stack, and only the former may be freed.
void kuNLQueue::remove(kuNLRequest* r)
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    unlink(r);
}

kuNLRequest* kuNLQueue::first() const
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (!_mask)
        return nullptr;
    // The lowest marked band is the most urgent, and its tail the oldest request there. The count
    // of trailing zeros is undefined for 0, hence the test above.
    return _band[size_t(__builtin_ctzll(_mask))].tail;
}

// Uses r's links and priority, so a walk must ask for the next request before it removes or
// demotes this one. A band is walked from its tail to its head, then comes the tail of the next
// band in use.
kuNLRequest* kuNLQueue::next(kuNLRequest* r) const
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (r->prev)
        return r->prev; // the next older one of the band
    const int bi = _bands.bandOf(r->priority);
    const uint64_t later = bi >= 63 ? 0 : _mask & ~((2ull << bi) - 1);
    return later ? _band[size_t(__builtin_ctzll(later))].tail : nullptr;
}

bool kuNLQueue::isLast(kuNLRequest* r) const { return next(r) == nullptr; }

// False for a request already in the last band, so none is put off twice. It goes in at the head
// of that band, where a walk under way still meets it at the end. The lock is recursive, so
// enqueue may take it again.
bool kuNLQueue::demote(kuNLRequest* r)
{
    std::lock_guard<std::recursive_mutex> g(_lock);
    if (_bands.bandOf(r->priority) == _bands.count - 1)
        return false;
    unlink(r);
    r->priority = static_cast<int8_t>(_bands.lastPriority);
    enqueue(r);
    return true;
}

void kuNLQueue::clear()
{
    std::vector<std::pair<kuCache*, kuCacheNode*>> nodes;
    {
        std::lock_guard<std::recursive_mutex> g(_lock);
        for (Band& b : _band) {
            for (kuNLRequest* r = b.head; r;) {
                // Read before the request is deleted.
                kuNLRequest* n = r->next;
                nodes.emplace_back(r->cache, r->node);
                _loader->closeEntry(r->entry);
                delete r;
                r = n;
            }
            b = Band{};
        }
        _count = 0;
        _mask = 0;
        // Still under the queue's lock: otherwise request could queue one of these nodes again in
        // between, and this call would wipe its new bit.
        _loader->clearFlags(_flag, nodes);
    }
}

// ---- loader --------------------------------------------------------------

struct kuNLCallback final : ku::Network::HttpRequest::Callback {
    // Not owned. The loader must outlive each submitted request, which is why its destructor ends
    // the transport first.
    kuNetLoader* loader;
    int completed(ku::Network::HttpRequest* r) override
    {
        loader->httpCompleted(r);
        return 0;
    }
};

kuNetLoader::kuNetLoader(const Options& o)
    : _bands(ConnectionOptions::sInstance.priorityBandsLog2.get()), _disk(o.disk), _host(o.host), _port(o.port)
{
    // Before the transport's threads and the worker exist: the classes the
    // decoders create register on this thread.
    if (void (*prepare)() = drawablePacketSide().prepare)
        prepare();
    ConnectionOptions& c = ConnectionOptions::sInstance;
    _callback = std::make_unique<kuNLCallback>();
    _callback->loader = this;
    // Also the limit for connections below, so no started fetch has to wait for a connection of
    // its own.
    _maxInFlight = std::clamp(c.numNetThreads.get(), 1, 256);
    ku::Network::ServerInfo info;
    info.host = narrow(_host);
    while (!info.host.empty() && info.host.back() == '/')
        info.host.pop_back(); // the host decides only the separator
    info.name = "solvane_unk/unk";
    info.port = _port;
    info.secure = o.secure;
    ku::Network::HttpConnection::Limits limits;
    limits.timeoutSeconds = o.timeoutSeconds;
    limits.maxConnections = _maxInFlight;
    limits.maxReplyBytes = 4u << 20; // far above any packet or tile
    _http = ku::Network::HttpConnection::create(info, limits);

    const int maxDisk = std::clamp(c.maxQueuedDisk.get(), 4, 256);
    // At least as many places as there are fetches at once, within 2 to 256, so that a full queue
    // can keep the connections busy.
    const int maxNet = std::clamp(std::max(c.maxQueuedNet.get(), c.numNetThreads.get()), 2, 256);
    for (int i = 0; i < 3; ++i) {
        // First index: 0 for disk, 1 for network. Second: 0 belongs to run, 1 is the hand-over, 2
        // is filled by request. The flags 1, 2 and 4 stay with the queue objects when the slots
        // are swapped. Both kinds are swapped together, so the disk and network queues of one slot
        // share a flag.
        _queues[0][i] = new kuNLQueue(this, uint8_t(1 << i), maxDisk, _bands);
        _queues[1][i] = new kuNLQueue(this, uint8_t(1 << i), maxNet, _bands);
    }
    if (_disk && _disk->openDatabase(_host, _port, _database) != 0)
        _disk = nullptr; // the disk cache could not take the database: network only
    // hardware_concurrency may answer 0 when it does not know; that counts as a single processor
    // and leaves the limits as they are.
    const int cpus = o.processors ? o.processors : int(std::thread::hardware_concurrency());
    if (cpus > 1) {
        // Writes to the shared options, so the multiprocessor limits hold for run from here on.
        c.loadSetupLimit.setValue(c.mpLoadSetupLimit.get());
        c.loadTimelimit.setValue(c.mpLoadTimeLimit.get());
    }
}

// The order matters: the worker stops, the transport ends and delivers its last completions, then
// the requests, the queues and at last the open disk entries go. The disk store must still exist
// throughout.
kuNetLoader::~kuNetLoader()
{
    stopThread();
    // Ends what is under way; its completions come back cancelled.
    _http.reset();
    std::vector<Completion> left;
    std::vector<kuNLRequest*> flying;
    {
        std::lock_guard<std::mutex> g(_state);
        left.swap(_completed);
        flying.swap(_inFlight);
    }
    for (Completion& c : left) {
        // A reply that did arrive is not decoded any more; it is reported as unreachable, and not
        // as permanent, so the node is not given up.
        complete(c.request, c.status ? c.status : kUnreachable, false);
        // Taken off the list so that the loop below does not free it a second time.
        std::erase(flying, c.request);
        if (c.request->queue)
            freeRequest(c.request);
    }
    for (kuNLRequest* r : flying) // nothing was under way for them any more
        freeRequest(r);
    for (auto& k : _queues)
        for (kuNLQueue*& q : k) {
            delete q;
            q = nullptr;
        }
    for (auto& [node, e] : _handles)
        if (_disk)
            _disk->closeEntry(e);
    _handles.clear();
}

// Clears the caller's pointer, so closing the same field twice does no harm; several paths leave
// an entry in the request for freeRequest to close.
void kuNetLoader::closeEntry(kuNLEntry*& e)
{
    if (e && _disk)
        _disk->closeEntry(e);
    e = nullptr;
}

// Nodes of several caches may be mixed in one list, so they are grouped and each cache is called
// once with its own.
void kuNetLoader::clearFlags(uint8_t bit, const std::vector<std::pair<kuCache*, kuCacheNode*>>& nodes)
{
    if (nodes.empty())
        return;
    std::map<kuCache*, std::vector<kuCacheNode*>> byCache;
    for (const auto& [c, n] : nodes)
        byCache[c].push_back(n);
    for (auto& [c, list] : byCache)
        if (c)
            c->clearFlags(bit, list.data(), int(list.size()));
}

// For requests made by kuNLQueue::create that are already unlinked. An entry handed to _handles
// must have been cleared from the request first, or it would be closed here.
void kuNetLoader::freeRequest(kuNLRequest* r)
{
    closeEntry(r->entry);
    delete r;
}

// Chooses the disk or the network queue and marks the node as queued only if create found room. A
// request turned away leaves the node unmarked.
void kuNetLoader::request(kuCache* cache, kuCacheNode* node, int8_t priority)
{
    if (!cache || !node)
        return;
    _requestsSinceFlush.fetch_add(1, std::memory_order_relaxed);
    bool network;
    {
        std::lock_guard<std::recursive_mutex> g(cache->tableLock());
        // Still waiting after failed fetches: asked for again in a later
        // frame, and counted as pending meanwhile.
        if (node->retryAt > 0 && now() < node->retryAt)
            return;
        // diskState 0 means not looked up yet, 1 not on disk, 2 on disk. Only a known miss goes
        // straight to the network queue; the others pass through the disk queue.
        network = node->diskState == 1;
    }
    kuNLQueue* q = _queues[network][2];
    std::vector<std::pair<kuCache*, kuCacheNode*>> displaced;
    // The queue bits change under the queue's lock: the worker may still be
    // clearing this queue from its last turn, and a bit set after that clear
    // would mark a node queued that no queue holds.
    std::lock_guard<std::recursive_mutex> g(q->lock());
    kuNLRequest* r = q->create(cache, node, priority, _database, displaced);
    if (r)
        q->enqueue(r);
    // Before the new bit is set, so a node that displaces its own older request still ends up
    // marked.
    clearFlags(q->flag(), displaced);
    if (r)
        cache->setFlags(q->flag(), &node, 1);
}

// The front queue changes with each hand-over, and this flag with it, so the value must not be
// kept across flushRequests.
uint8_t kuNetLoader::getRequestFlag() const { return _queues[0][2]->flag(); }

// Hands the front queues to run without waiting for it, then wakes the worker or, without one,
// does a step right here. With empty front queues nothing is swapped, and an earlier hand-over
// stays in place.
int kuNetLoader::flushRequests()
{
    bool moved = false;
    int count;
    // The front queues are this thread's alone; their counts are read before
    // the state lock, which is never taken around a queue's lock.
    const bool frontHolds = _queues[0][2]->count() || _queues[1][2]->count();
    {
        std::lock_guard<std::mutex> g(_state);
        if (frontHolds) {
            for (auto& k : _queues)
                std::swap(k[1], k[2]);
            _handedOver = false;
            moved = true;
        }
        // Tells whether work is left rather than how many nodes: a reply waiting for run stands in
        // both lists, and requests that were turned away are counted too.
        count = _requestsSinceFlush.load() + int(_completed.size()) + int(_inFlight.size());
    }
    if (moved) { // the hand-over the worker never took
        // Newer requests replace what was never taken. The clearing waits until _state is
        // released, because it takes the queue's lock.
        _queues[0][2]->clear();
        _queues[1][2]->clear();
    }
    if (_threaded) {
        {
            std::lock_guard<std::mutex> g(_wakeLock);
            // Set as well as signalled, so a wake that comes while the worker is inside run is not
            // lost.
            _woken = true;
        }
        _wake.notify_one();
    } else {
        run();
    }
    _requestsSinceFlush.store(0);
    return count;
}

// Only kinds with bit 0x80 have a tile to test; with no box or an empty one nothing is outside.
// Edges that merely touch count as outside: a tile at x0 = 0 with s = 1 lies outside a box that
// begins at x = 1.
bool kuNetLoader::outsideView(const kuCacheNode* node, const void* boxp) const
{
    if (!boxp || !(node->id.kind() & 0x80))
        return false;
    const kuBoundingBoxd& box = *static_cast<const kuBoundingBoxd*>(boxp);
    if (box.isEmpty())
        return false;
    double x0, y0, s;
    node->id.tile(x0, y0, s);
    return y0 >= box.max.y || x0 >= box.max.x || y0 + s <= box.min.y || x0 + s <= box.min.x;
}

// One step of the loader. False means there was nothing to do. Slot 0 of the queues is used
// without _state, so only one thread may run steps at a time.
bool kuNetLoader::run()
{
    ConnectionOptions& opts = ConnectionOptions::sInstance;
    const double start = now();
    const double loadDeadline = start + opts.loadTimelimit.get();
    _stats.steps.fetch_add(1, std::memory_order_relaxed);
    const double setupDeadline = start + opts.loadSetupLimit.get();
    _running.fetch_add(1);

    // Take the hand-over.
    kuNLQueue* old[2] = {nullptr, nullptr};
    {
        std::lock_guard<std::mutex> g(_state);
        if (!_handedOver) {
            _handedOver = true;
            for (int k = 0; k < 2; ++k) {
                std::swap(_queues[k][0], _queues[k][1]);
                // What the last hand-over left undone is dropped below, outside _state, and its
                // nodes lose their queued bit. The latest requests thus replace the older ones.
                old[k] = _queues[k][1];
            }
        }
    }
    for (kuNLQueue* q : old)
        if (q)
            q->clear();
    kuNLQueue* diskQ = _queues[0][0];
    kuNLQueue* netQ = _queues[1][0];

    bool haveCompletion;
    {
        std::lock_guard<std::mutex> g(_state);
        haveCompletion = !_completed.empty();
    }
    if (!diskQ->count() && !netQ->count() && !haveCompletion) {
        const int rate = opts.rate.get();
        {
            std::lock_guard<std::mutex> g(_wakeLock);
            // An idle step sets the worker's polling interval: a rate of 20 gives 50 ms, a rate of
            // 0 leaves it waiting for a wake. A step with work sets it back to 0 at the end.
            _periodMs = rate > 0 ? 1000 / rate : 0;
        }
        _running.fetch_sub(1);
        return false;
    }

    // The view box for deferring tiles out of sight (not while capturing).
    kuBoundingBoxd viewBox;
    // Stays null while capturing or without a view state, and then no tile is put off.
    const void* box = nullptr;
    kuRoot* root = kuRoot::getSingleton();
    if (!(root && root->synchronization.enable.get()))
        if (kuViewState* vs = kuViewState::getSingleton()) {
            kuViewRecord rec;
            vs->copyRecord(0, rec);
            viewBox = rec.visibleBox;
            box = &viewBox;
        }

    // Disk triage: which nodes the disk cache holds.
    {
        std::lock_guard<std::recursive_mutex> qg(diskQ->lock());
        for (kuNLRequest* r = diskQ->first(); r;) {
            kuNLRequest* nx = diskQ->next(r);
            uint8_t state;
            bool skip;
            {
                std::lock_guard<std::recursive_mutex> g(r->cache->tableLock());
                state = r->node->diskState;
                // Nodes known to be on disk need no lookup. Skipped requests stay in the queue,
                // and the disk reads further down serve or drop them.
                skip = state == 2 || r->node->refCount == 0 || (r->node->flags & (kuNODE_LOADED | kuNODE_IN_FLIGHT));
            }
            if (!skip) {
                bool toNet = state == 1;
                if (state == 0) {
                    // An entry found here stays open in the request, so readDisk does not have to
                    // look it up again.
                    const int32_t s =
                        _disk ? _disk->openEntry(r->database, r->node->id, r->entry) : static_cast<int32_t>(kuDISK_NOT_FOUND);
                    std::lock_guard<std::recursive_mutex> g(r->cache->tableLock());
                    r->node->diskState = s == 0 ? 2 : 1;
                    toNet = s != 0;
                    if (s != 0)
                        r->entry = nullptr;
                }
                if (toNet) {
                    diskQ->remove(r);
                    // Both queues have the same flag, so the node's queued bit stays right without
                    // being touched.
                    netQ->enqueue(r);
                }
                // Looked at only after a real lookup, so each step gets at least one done even
                // when the time is already up.
                if (state == 0 && now() > setupDeadline)
                    break;
            }
            r = nx;
        }
    }

    // One completion.
    Completion done{nullptr, 0, {}};
    {
        std::lock_guard<std::mutex> g(_state);
        if (!_completed.empty()) {
            done = std::move(_completed.front());
            _completed.erase(_completed.begin());
        }
    }
    if (done.request) {
        kuNLRequest* r = done.request;
        // Called without _state, since it decodes and takes the table lock, which must come before
        // _state.
        handleReply(r, done.status, done.reply);
        std::lock_guard<std::mutex> g(_state);
        // A loadNow that found this node in flight may be blocked on it; the result has reached
        // the cache by now.
        wakeWaiter(r);
        std::erase(_inFlight, r);
        if (r->queue)
            freeRequest(r);
    }

    // A new frame or the time limit ends the step, so that a newer hand-over with fresh priorities
    // is taken soon.
    const uint32_t frame0 = kuCache::currentFrameCounter();
    auto stillOn = [&] { return kuCache::currentFrameCounter() == frame0 && now() <= loadDeadline; };
    // The table lock must be held, here and until the node is marked in flight, or another thread
    // could start the same load.
    auto busyOrGone = [](kuCacheNode* n) { return n->refCount == 0 || (n->flags & (kuNODE_LOADED | kuNODE_IN_FLIGHT)); };

    // Network requests.
    if (opts.enableNetwork.get()) {
        std::lock_guard<std::recursive_mutex> qg(netQ->lock());
        for (kuNLRequest* r = netQ->first(); r;) {
            int flying;
            {
                std::lock_guard<std::mutex> g(_state);
                flying = int(_inFlight.size());
            }
            if (flying >= _maxInFlight || !stillOn())
                break;
            kuNLRequest* nx = netQ->next(r);
            kuCacheNode* n = r->node;
            std::unique_lock<std::recursive_mutex> tg(r->cache->tableLock());
            if (busyOrGone(n)) {
                netQ->remove(r);
                kuCache* c = r->cache;
                freeRequest(r);
                // n and c were saved because r is gone by now.
                c->clearFlags(netQ->flag(), &n, 1);
            } else if (nx && outsideView(n, box) && netQ->demote(r)) {
                // deferred behind the rest
            } else {
                // Replaces the queued state before the table lock is released, so loadNow sees the
                // node as under way and waits for it instead of fetching it too.
                r->cache->setInFlight(netQ->flag(), &n, 1);
                tg.unlock();
                r->start = now();
                netQ->remove(r);
                {
                    std::lock_guard<std::mutex> g(_state);
                    // Listed before it is submitted, because the completion can arrive on a
                    // transport thread before startNetwork returns. After a successful start r is
                    // not touched again here.
                    _inFlight.push_back(r);
                }
                // startNetwork has already reported the failure, so only the list entry and the
                // request are left to drop.
                if (startNetwork(r) != 0) {
                    std::lock_guard<std::mutex> g(_state);
                    std::erase(_inFlight, r);
                    freeRequest(r);
                }
            }
            r = nx;
        }
    } else {
        // With the network off, each wanted node is marked in flight and then failed for good;
        // complete makes an exception for the root packets. The walk has no time limit because
        // nothing is fetched.
        std::lock_guard<std::recursive_mutex> qg(netQ->lock());
        for (kuNLRequest* r = netQ->first(); r;) {
            kuNLRequest* nx = netQ->next(r);
            kuCacheNode* n = r->node;
            bool fail;
            {
                std::lock_guard<std::recursive_mutex> tg(r->cache->tableLock());
                fail = !busyOrGone(n);
                if (fail)
                    r->cache->setInFlight(netQ->flag(), &n, 1);
                else
                    r->cache->clearFlags(netQ->flag(), &n, 1);
            }
            netQ->remove(r);
            if (fail)
                complete(r, kNoData, true);
            freeRequest(r);
            r = nx;
        }
    }

    // Disk reads.
    {
        std::lock_guard<std::recursive_mutex> qg(diskQ->lock());
        for (kuNLRequest* r = diskQ->first(); r && stillOn();) {
            kuNLRequest* nx = diskQ->next(r);
            kuCacheNode* n = r->node;
            std::unique_lock<std::recursive_mutex> tg(r->cache->tableLock());
            // Also drops requests whose lookup the triage did not reach in time: diskState is
            // still 0, and with the queued bit cleared the node can be asked for again.
            if (n->diskState != 2 || busyOrGone(n)) {
                diskQ->remove(r);
                kuCache* c = r->cache;
                freeRequest(r);
                c->clearFlags(diskQ->flag(), &n, 1);
            } else if (nx && outsideView(n, box) && diskQ->demote(r)) {
                // deferred
            } else {
                r->cache->setInFlight(diskQ->flag(), &n, 1);
                tg.unlock();
                r->start = now();
                diskQ->remove(r);
                kuCacheNodeType* t = kuCacheNodeType::findForId(n->id);
                if (t && t->isAlwaysFetched()) {
                    // For these nodes the disk copy is only a fallback. handleReply opens it again
                    // if the fetch fails.
                    closeEntry(r->entry);
                    {
                        std::lock_guard<std::mutex> g(_state);
                        _inFlight.push_back(r);
                    }
                    if (startNetwork(r) != 0) {
                        std::lock_guard<std::mutex> g(_state);
                        std::erase(_inFlight, r);
                        freeRequest(r);
                    }
                } else {
                    readDisk(r);
                    {
                        std::lock_guard<std::mutex> g(_state);
                        // After readDisk, which has completed the node on success and on failure
                        // alike.
                        wakeWaiter(r);
                    }
                    freeRequest(r);
                }
            }
            r = nx;
        }
    }

    {
        std::lock_guard<std::mutex> g(_wakeLock);
        _periodMs = 0;
    }
    _running.fetch_sub(1);
    return true;
}

// Empty when the node's type is unknown or gives no name. For a name "a", a host without a final
// slash gives "/a" and a host with one gives "a".
std::string kuNetLoader::requestPath(const kuCacheNode* node) const
{
    kuCacheNodeType* t = kuCacheNodeType::findForId(node->id);
    char name[260] = {};
    if (!t || !t->getRequestName(node->id, name, sizeof name))
        return std::string();
    // No separator after a host that ends with one, none before a name that
    // starts with one, none for an empty name.
    const bool hostSlash = !_host.empty() && _host.back() == u'/';
    if (hostSlash || !name[0] || name[0] == '/')
        return name;
    return std::string("/") + name;
}

// Returns 0 once the request is submitted; from then on its completion may already have run, so r
// must be left alone. On any other result complete has been called, and the caller must not report
// the failure again.
int32_t kuNetLoader::startNetwork(kuNLRequest* r)
{
    // The connection names the host without its separator.
    std::string path = requestPath(r->node);
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    // r goes along as user data, which is how httpCompleted finds it again.
    r->http = _http ? _http->createRequest(ku::Network::HttpRequest::kGet, path, r) : nullptr;
    if (!r->http) {
        complete(r, kNoRequest, false);
        return kNoRequest;
    }
    {
        // The lock covers the reading and copying of the cookie strings. The other cookies are
        // sent only along with a complete session cookie.
        StreamServerOptions& so = StreamServerOptions::instance();
        std::lock_guard<std::mutex> g(so.lock);
        auto set = [](const char16_t* s) { return s && *s; };
        if (set(so.sessionCookieName) && set(so.sessionCookieValue)) {
            r->http->addCookie(narrow(so.sessionCookieName), narrow(so.sessionCookieValue));
            if (set(so.statsCookieName) && set(so.statsCookieValue))
                r->http->addCookie(narrow(so.statsCookieName), narrow(so.statsCookieValue));
            r->http->addCookie("State", "1");
        }
    }
    const int32_t s = _http->submit(r->http, _callback.get());
    if (s != 0) {
        complete(r, s, false);
        return s;
    }
    return 0;
}

void kuNetLoader::httpCompleted(ku::Network::HttpRequest* http)
{
    kuNLRequest* r = static_cast<kuNLRequest*>(http->userData());
    r->duration = now() - r->start;
    _stats.httpMicros.fetch_add(uint64_t(r->duration * 1e6), std::memory_order_relaxed);
    // loadNow's request is handled right here, since its caller is blocked and may be the very
    // thread that would run the steps. The rest wait for run.
    if (r->immediate) {
        const bool queued = r->queue != nullptr; // read before the waiter may go
        handleReply(r, http->status(), http->reply());
        std::lock_guard<std::mutex> g(_state);
        if (queued) {
            std::erase(_inFlight, r);
            freeRequest(r);
        } else {
            // Must come last: once woken, loadNow returns, and the request on its stack is gone.
            wakeWaiter(r);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> g(_state);
        _completed.push_back({r, http->status(), std::move(http->reply())});
    }
    {
        std::lock_guard<std::mutex> g(_wakeLock);
        _woken = true;
    }
    _wake.notify_one();
}

// There is a single slot for the node waited for. It is emptied before the release, so one wait
// gets exactly one release.
void kuNetLoader::wakeWaiter(kuNLRequest* r)
{
    // Under the state lock.
    if (_waitedFor && _waitedFor == r->node) {
        _waitedFor = nullptr;
        _semaphore.release();
    }
}

// Each load ends here, whichever way it went: it updates the node's back-off and then tells the
// cache. permanent asks for the node to be given up, which a root packet never is.
void kuNetLoader::complete(kuNLRequest* r, int32_t status, bool permanent)
{
    if (status != 0)
        _stats.failures.fetch_add(1, std::memory_order_relaxed);
    // Refused for its session: the login client renews it (the request is
    // tried again, a 403 being transient).
    if (status == kForbidden)
        if (kuLoginClient* login = kuLoginClient::existing())
            login->sessionRefused();
    kuCacheNode* node = r->node;
    const bool root = rootPacket(node->id);
    if (root && status != 0)
        permanent = false;
    bool tell = false;
    {
        std::lock_guard<std::recursive_mutex> g(r->cache->tableLock());
        if (status == 0) {
            node->retries = 0;
            // A 403 for an ordinary node sets no new wait; it depends on the session being
            // renewed, not on time passing.
            node->retryAt = 0;
        } else if (!permanent && (status == kUnreachable || root)) {
            // A dropped connection or a time-out is asked again, later each
            // time; so is every failure of a root packet.
            node->retryAt = now() + retryDelay(node->retries);
            // The delay is taken from the count before it is raised, so the first failure waits
            // 0.25 s and the second 0.5 s. The count stops at 255 instead of wrapping to 0.
            if (node->retries < 255)
                ++node->retries;
            // Only the first failure in a row is announced; a success sets the count back and
            // allows a new notice.
            tell = root && node->retries == 1;
        }
    }
    if (tell) {
        std::fprintf(stderr, "Solvane: the globe's data (%s) did not arrive (0x%08X); asking again\n",
                     requestPath(node).c_str(), unsigned(status));
        if (ConnectionContextImpl::existing())
            ConnectionContextImpl::postStatus(ConnectionContextImpl::kStatusNotice,
                                              ConnectionContextImpl::kGlobeDataMissing);
    }
    // Reported after the table lock is released, with the back-off already in place for whoever
    // asks next.
    const kuLoadResult res{node, status, permanent};
    r->cache->completeLoads(&res, 1);
}

bool kuNetLoader::allocPacket(kuNLRequest* r, size_t size, kuPacketBuffer& out, bool& ownHeap)
{
    out = kuPacketBuffer{};
    kuCacheNodeType* t = kuCacheNodeType::findForId(r->node->id);
    if (!t || size == 0)
        return false;
    const size_t align = _disk ? _disk->alignment() : 0;
    // Rounds up to whole alignment units for the disk reads: 1000 bytes at an alignment of 512
    // take 1024. length keeps the true 1000, and only capacity grows.
    const size_t cap = align ? (size + align - 1) / align * align : size;
    ownHeap = t->ownHeap();
    void* p = t->allocBuffer(r->cache, r->node, cap, align ? align : 16);
    if (!p)
        return false;
    out.data = static_cast<uint8_t*>(p);
    out.length = size;
    out.capacity = cap;
    return true;
}

// Buffers outside a node's heap end in std::free, so a type whose ownHeap is false must allocate
// them to match.
void kuNetLoader::releasePacket(kuPacketBuffer& p, bool ownHeap)
{
    // A buffer of the node's heap goes with the heap.
    if (!ownHeap && p.data)
        std::free(p.data);
    p = kuPacketBuffer{};
}

// Turns a finished fetch into a decoded node: it gets the packet from the reply or the fallback
// copy, decodes it, stores a fresh reply and completes the node. Each path calls complete exactly
// once. An entry opened here is left in r->entry for the request's owner to close.
void kuNetLoader::handleReply(kuNLRequest* r, int32_t status, std::vector<uint8_t>& reply)
{
    kuCache* cache = r->cache;
    kuCacheNode* node = r->node;
    kuCacheNodeType* t = kuCacheNodeType::findForId(node->id);
    uint8_t diskState;
    {
        std::lock_guard<std::recursive_mutex> g(cache->tableLock());
        diskState = node->diskState;
    }
    kuPacketBuffer packet;
    bool ownHeap = false;
    if (status != 0) {
        // An always-fetched node falls back to its disk copy.
        if (!(diskState == 2 && t && t->isAlwaysFetched() && _disk)) {
            complete(r, status, !transient(status));
            return;
        }
        const int32_t s = _disk->openEntry(r->database, node->id, r->entry);
        if (s != 0) {
            r->entry = nullptr;
            complete(r, s, !transient(s));
            return;
        }
        // 0 also stands for an entry that failed its check, so a damaged copy ends as no data.
        const size_t size = _disk->entrySize(r->entry);
        if (!size || !allocPacket(r, size, packet, ownHeap)) {
            complete(r, kNoData, true);
            return;
        }
        const int32_t rs = _disk->readEntry(r->entry, packet.data, size);
        if (rs != 0) {
            releasePacket(packet, ownHeap);
            complete(r, rs, !transient(rs));
            return;
        }
        _stats.diskReads.fetch_add(1, std::memory_order_relaxed);
    } else {
        _stats.fetched.fetch_add(1, std::memory_order_relaxed);
        if (reply.empty() || !allocPacket(r, reply.size(), packet, ownHeap)) {
            complete(r, kNoData, true);
            return;
        }
        // Copied because decoding alters the packet, while storeReply needs the bytes as they
        // came.
        std::memcpy(packet.data, reply.data(), reply.size());
    }
    const int32_t s = cache->decodeNode(node, &packet);
    if (s != 0) {
        // Bad data never stays: out of the memory and the disk cache.
        cancel(cache, node);
        if (_disk)
            _disk->removeEntry(r->database, node->id);
        {
            std::lock_guard<std::recursive_mutex> g(cache->tableLock());
            // The disk copy has just been removed, so the next request must go to the network.
            if (node->diskState == 2)
                node->diskState = 1;
        }
        if (!ownHeap)
            releasePacket(packet, ownHeap);
        complete(r, s, !transient(s));
        return;
    }
    // Only a reply that decoded cleanly is kept on disk, as it came (the
    // decode descrambled the packet's own copy).
    if (status == 0)
        storeReply(r, t, diskState, reply);
    releasePacket(packet, ownHeap);
    complete(r, 0, false);
}

// A failure here is not reported, since the node is decoded already and merely stays uncached. On
// success the entry is left open in _handles, where readDisk finds it later.
void kuNetLoader::storeReply(kuNLRequest* r, kuCacheNodeType* t, uint8_t diskState, const std::vector<uint8_t>& reply)
{
    kuCache* cache = r->cache;
    kuCacheNode* node = r->node;
    bool haveHandle;
    {
        std::lock_guard<std::mutex> g(_state);
        // An entry already open for this node is left as it is, and the reply is not stored again.
        haveHandle = _handles.count(node) != 0;
    }
    if (!_disk || !t || !(t->isCachedOnDisk() || ConnectionOptions::sInstance.persistenceOverride.get()) || haveHandle)
        return;
    if (diskState == 2 && t->isAlwaysFetched())
        _disk->removeEntry(r->database, node->id);
    kuNLEntry* e = nullptr;
    if (_disk->createEntry(r->database, node->id, reply.size(), e) != 0)
        return;
    if (_disk->writeEntry(e, reply.data(), reply.size()) != 0) {
        _disk->closeEntry(e);
        // Removed so that a half-written entry is not found later.
        _disk->removeEntry(r->database, node->id);
        return;
    }
    _stats.diskWrites.fetch_add(1, std::memory_order_relaxed);
    kuNLEntry* old = nullptr;
    {
        std::lock_guard<std::mutex> g(_state);
        // _state was released since the first check, so another thread may have added an entry
        // meanwhile. Theirs stays in the table, and this handle is closed.
        auto [it, fresh] = _handles.emplace(node, e);
        if (!fresh)
            old = e;
    }
    if (old)
        _disk->closeEntry(old);
    std::lock_guard<std::recursive_mutex> g(cache->tableLock());
    node->diskState = 2;
}

// Takes the entry from _handles, else the one opened in the triage, else opens it now. A failed
// entry is removed and diskState becomes 1. That is never reported as permanent, because the
// network may still have the node.
int32_t kuNetLoader::readDisk(kuNLRequest* r)
{
    kuCache* cache = r->cache;
    kuCacheNode* node = r->node;
    kuNLEntry* e = nullptr;
    bool fromTable = false;
    {
        std::lock_guard<std::mutex> g(_state);
        auto it = _handles.find(node);
        if (it != _handles.end()) {
            e = it->second;
            fromTable = true;
        }
    }
    if (fromTable)
        closeEntry(r->entry);
    else if (r->entry)
        e = r->entry;
    int32_t s = 0;
    if (!e) {
        s = _disk ? _disk->openEntry(r->database, node->id, e) : static_cast<int32_t>(kuDISK_NOT_FOUND);
        if (s != 0) {
            if (_disk)
                _disk->removeEntry(r->database, node->id);
            {
                std::lock_guard<std::recursive_mutex> g(cache->tableLock());
                node->diskState = 1;
            }
            complete(r, s, false);
            return s;
        }
        // Kept in the request, so that whoever owns the request closes it unless the table takes
        // it over.
        r->entry = e;
    }
    kuPacketBuffer packet;
    bool ownHeap = false;
    // An entry can only have come from _disk, so the store is not null from here on.
    const size_t size = _disk->entrySize(e);
    if (size == 0 || !allocPacket(r, size, packet, ownHeap))
        s = kNoData;
    else
        s = _disk->readEntry(e, packet.data, size);
    if (s == 0) {
        _stats.diskReads.fetch_add(1, std::memory_order_relaxed);
        s = cache->decodeNode(node, &packet);
        if (s == 0 && !fromTable) {
            std::lock_guard<std::mutex> g(_state);
            // If the table already has an entry for the node, this one stays in the request and is
            // closed with it.
            if (_handles.emplace(node, e).second)
                r->entry = nullptr; // the table holds it now
        }
        if (s != 0 && ownHeap)
            packet.data = nullptr; // the node's heap went with the failed decode
    }
    if (s != 0) {
        if (!fromTable)
            closeEntry(r->entry);
        else {
            std::lock_guard<std::mutex> g(_state);
            // Out of the table before the handle is closed, so no other reader can pick up a
            // closed entry.
            _handles.erase(node);
        }
        if (fromTable)
            _disk->closeEntry(e);
        _disk->removeEntry(r->database, node->id);
        std::lock_guard<std::recursive_mutex> g(cache->tableLock());
        node->diskState = 1;
    }
    releasePacket(packet, ownHeap);
    complete(r, s, false);
    return s;
}

// Returns when the node has been loaded or has failed, or at once if it is loaded already. Another
// thread's load of the same node is waited for, not repeated.
void kuNetLoader::loadNow(kuCache* cache, kuCacheNode* node)
{
    tLoadNowStatus = 0;
    if (!cache || !node) {
        tLoadNowStatus = kBadNode;
        return;
    }
    kuNLRequest local;
    local.cache = cache;
    local.node = node;
    // Makes httpCompleted handle the reply on its own thread. The request lives on this stack and
    // has no queue, so nobody else may free it.
    local.immediate = true;
    local.database = _database;
    uint8_t state;
    {
        // The cache's table lock first, then the state lock, as everywhere:
        // the cache calls cancel (the state lock) under its table lock.
        std::unique_lock<std::recursive_mutex> tg(cache->tableLock());
        std::unique_lock<std::mutex> sg(_state);
        if (node->refCount == 0) {
            tLoadNowStatus = kBadNode;
            return;
        }
        if (node->flags & kuNODE_LOADED)
            return;
        if (node->flags & kuNODE_IN_FLIGHT) {
            if (!_threaded) {
                // Nobody else completes it: run the steps here until it ends.
                while (node->flags & kuNODE_IN_FLIGHT) {
                    // Both locks are released for each step, since flushRequests takes them itself
                    // and _state is not recursive.
                    sg.unlock();
                    tg.unlock();
                    flushRequests();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    tg.lock();
                    sg.lock();
                }
                return;
            }
            // Set under the same locks as the in-flight test, so the completion cannot slip in
            // between and leave this thread waiting for a wake already given.
            _waitedFor = node;
            sg.unlock();
            tg.unlock();
            _semaphore.acquire();
            return;
        }
        // Flag 0, because this load came through no queue and has no queued bit to give back.
        cache->setInFlight(0, &node, 1);
        state = node->diskState;
    }
    if (state == 0) {
        const int32_t s = _disk ? _disk->openEntry(_database, node->id, local.entry) : static_cast<int32_t>(kuDISK_NOT_FOUND);
        if (s != 0)
            local.entry = nullptr;
        std::lock_guard<std::recursive_mutex> g(cache->tableLock());
        node->diskState = state = s == 0 ? 2 : 1;
    }
    const bool network = ConnectionOptions::sInstance.enableNetwork.get();
    kuCacheNodeType* t = kuCacheNodeType::findForId(node->id);
    // A node on disk is read from there unless its type is always fetched and the network is on. A
    // node not on disk needs the network; with it off, the load fails with kNoData.
    const bool fetch = state == 2 ? (t && t->isAlwaysFetched() && network) : network;
    if (state == 2 && !fetch) {
        readDisk(&local);
        closeEntry(local.entry);
        return;
    }
    if (!fetch) {
        complete(&local, kNoData, true);
        tLoadNowStatus = kNoData;
        return;
    }
    {
        std::lock_guard<std::mutex> g(_state);
        // Before the start, because the reply may come on another thread before startNetwork
        // returns.
        _waitedFor = node;
    }
    closeEntry(local.entry);
    local.start = now();
    if (startNetwork(&local) != 0) {
        std::lock_guard<std::mutex> g(_state);
        // No completion will follow, and a slot left filled could later release the semaphore with
        // nobody waiting.
        if (_waitedFor == node)
            _waitedFor = nullptr;
        return;
    }
    _semaphore.acquire();
    closeEntry(local.entry); // a disk copy the failed fetch fell back to
}

int32_t kuNetLoader::loadNowStatus() const { return tLoadNowStatus; }

// Closes the entry kept open for a node; it does not stop a fetch under way. The table goes by the
// node's address, so this must run before the node is used for another id.
void kuNetLoader::cancel(kuCache*, kuCacheNode* node)
{
    kuNLEntry* e = nullptr;
    {
        std::lock_guard<std::mutex> g(_state);
        auto it = _handles.find(node);
        if (it == _handles.end())
            return;
        e = it->second;
        _handles.erase(it);
    }
    // Outside _state, so that other threads do not wait for the disk store.
    closeEntry(e);
}

int32_t kuNetLoader::flushDiskCache() { return _disk ? _disk->flush() : 0; }

void kuNetLoader::threadMain()
{
    std::unique_lock<std::mutex> g(_wakeLock);
    for (;;) {
        // A wake given while the last steps ran is still set here, and then the wait is skipped.
        // The timed wait has no condition, since an extra step does no harm.
        if (!_woken && !_stop) {
            if (_periodMs > 0)
                _wake.wait_for(g, std::chrono::milliseconds(_periodMs));
            else
                _wake.wait(g, [&] { return _woken || _stop; });
        }
        if (_stop)
            return;
        _woken = false;
        // run takes _wakeLock itself, and the mutex is not recursive.
        g.unlock();
        // A completion waiting is a reason to go on at once.
        for (;;) {
            // Each run handles one completion, so the loop goes on until none is left.
            run();
            std::lock_guard<std::mutex> sg(_state);
            if (_completed.empty())
                break;
        }
        g.lock();
    }
}

// Calling it again while the worker runs does nothing. The flags are set before the thread exists,
// so a stop left over from an earlier run cannot end the new one.
void kuNetLoader::startThread()
{
    if (_threaded)
        return;
    const int rate = ConnectionOptions::sInstance.rate.get();
    {
        std::lock_guard<std::mutex> g(_wakeLock);
        _stop = false;
        _woken = false;
        _periodMs = rate > 0 ? 1000 / rate : 0;
    }
    _threaded = true;
    _thread = std::thread([this] { threadMain(); });
}

void kuNetLoader::stopThread()
{
    if (!_threaded)
        return;
    {
        std::lock_guard<std::mutex> g(_wakeLock);
        _stop = true;
    }
    _wake.notify_one();
    // Must not be called from the worker, which cannot join itself. With the worker gone no step
    // uses the queues, so all six can be cleared here. Fetches under way go on.
    _thread.join();
    _threaded = false;
    for (auto& k : _queues)
        for (kuNLQueue* q : k)
            q->clear();
}

bool kuNetLoader::isThreadRunning() const { return _threaded; }

kuNLProgress kuNetLoader::progress()
{
    kuNLProgress p;
    // Counts only the front queues, not what was handed over. They are read before _state is
    // taken, as in flushRequests.
    p.queued = _queues[0][2]->count() + _queues[1][2]->count();
    std::lock_guard<std::mutex> g(_state);
    p.inFlight = int(_inFlight.size());
    p.completed = int(_completed.size());
    return p;
}

// Speaks of fetches and waiting replies only; requests still in the queues do not count.
bool kuNetLoader::idle()
{
    std::lock_guard<std::mutex> g(_state);
    return _inFlight.empty() && _completed.empty();
}

// ---- the memory cache's loader -------------------------------------------

namespace {

std::mutex gLoaderLock;
// Holds a plain pointer to the store in gDisk, so createLoader and destroyLoader reset the loader
// first. gLoaderLock guards both.
std::unique_ptr<kuNetLoader> gLoader;
std::unique_ptr<kuNLDiskStore> gDisk;

} // namespace

// Without a memory cache it does nothing and still returns 0. The worker is not started here, so
// until startThread is called the steps run inside flushRequests.
int32_t kuNetLoader::createLoader(bool secure)
{
    std::lock_guard<std::mutex> g(gLoaderLock);
    kuCache* cache = kuCache::getSingleton();
    if (!cache)
        return 0;
    Options o;
    const auto snap = StreamServerOptions::instance().snapshot();
    o.host = snap.host;
    o.port = snap.port;
    o.secure = secure;
    // The old loader goes before its disk cache, and that before the new
    // one opens the same file.
    cache->setLoader(nullptr);
    gLoader.reset();
    gDisk.reset();
    // The size is in megabytes and is widened before the shift, so 4096 gives 4294967296 bytes
    // without overflow. A null store is accepted, and the loader then has no disk cache.
    gDisk.reset(openDiskCacheStore(SystemOptions::sInstance.cachePath, uint64_t(kuCache::diskCacheSize()) << 20));
    o.disk = gDisk.get();
    gLoader = std::make_unique<kuNetLoader>(o);
    cache->setLoader(gLoader.get());
    return 0;
}

} // namespace ku::ZARN

namespace ku::ZARN {

// The cache lets go of the loader first, and only if it is this one; a loader set by someone else
// stays.
void kuNetLoader::destroyLoader()
{
    std::lock_guard<std::mutex> g(gLoaderLock);
    if (kuCache* cache = kuCache::getSingleton())
        if (cache->loader() == gLoader.get())
            cache->setLoader(nullptr);
    gLoader.reset();
    gDisk.reset();
}

// The lock covers the read only. The pointer is good until the next createLoader or destroyLoader.
kuNetLoader* kuNetLoader::current()
{
    std::lock_guard<std::mutex> g(gLoaderLock);
    return gLoader.get();
}

// Null when no store was given or the store could not open the database. The loader does not own
// it.
kuNLDiskStore* kuNetLoader::diskStore() const { return _disk; }

} // namespace ku::ZARN
