#pragma once

// The memory cache's loader: per-frame request queues in priority bands,
// handed over once a frame to a worker thread that reads nodes from the disk
// cache or fetches them from the stream server, and writes what it fetched
// to the disk cache.
#include "Cache/kuCache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ku::Network {
class HttpConnection;
class HttpRequest;
}

namespace ku::ZARN {

class kuNLDiskStore;
struct kuNLEntry;
class kuNLQueue;
class kuNetLoader;

struct kuNLRequest {
    kuNLRequest* prev = nullptr;
    kuNLRequest* next = nullptr;
    int8_t priority = 0;
    kuNLQueue* queue = nullptr; // none for a synchronous load
    kuCache* cache = nullptr;
    kuCacheNode* node = nullptr;
    bool immediate = false; // completed on the transport's thread
    uint16_t database = 0;
    double start = 0, duration = 0;
    kuNLEntry* entry = nullptr;
    std::shared_ptr<ku::Network::HttpRequest> http;
};

// The bands of priorities: B = 2^h bands of 2^(8-h) values; band 0 first.
struct kuNLBands {
    int count, shift, lastPriority;
    explicit kuNLBands(int log2);
    int bandOf(int8_t priority) const { return (int(priority) + 128) >> shift; }
};

class kuNLQueue {
public:
    kuNLQueue(kuNetLoader* loader, uint8_t flag, int maxCount, const kuNLBands& bands);
    ~kuNLQueue();

    uint8_t flag() const { return _flag; }
    int count() const;
    int maxCount() const { return _max; }
    uint64_t bandMask() const;

    // A request cell: new below the maximum, else the newest request of the
    // least urgent band behind the request's own, displaced. Null when the
    // queue is full with nothing less urgent. Displaced nodes are listed for
    // their flag to be cleared after the lock.
    kuNLRequest* create(kuCache* cache, kuCacheNode* node, int8_t priority, uint16_t database,
                        std::vector<std::pair<kuCache*, kuCacheNode*>>& displaced);
    void enqueue(kuNLRequest* r);
    void remove(kuNLRequest* r);
    // Oldest of the most urgent band first, band by band.
    kuNLRequest* first() const;
    kuNLRequest* next(kuNLRequest* r) const;
    bool isLast(kuNLRequest* r) const;
    // Moves the request to the last band; false when it is there already.
    bool demote(kuNLRequest* r);
    // Empties the queue and clears its flag on the nodes it held.
    void clear();

    std::recursive_mutex& lock() const { return _lock; }

private:
    struct Band {
        kuNLRequest* head = nullptr; // newest
        kuNLRequest* tail = nullptr; // oldest
        int count = 0;
    };
    void unlink(kuNLRequest* r);
    kuNetLoader* _loader;
    uint8_t _flag;
    int _max;
    int _count = 0;
    uint64_t _mask = 0;
    kuNLBands _bands;
    std::vector<Band> _band;
    mutable std::recursive_mutex _lock;
};

// Load progress, for observers of the loader.
struct kuNLProgress {
    int queued = 0, inFlight = 0, completed = 0;
};

class kuNetLoader final : public kuCacheLoader {
public:
    struct Options {
        std::u16string host; // the stream server
        uint16_t port = 80;
        bool secure = false;
        kuNLDiskStore* disk = nullptr; // not owned; none: no disk cache
        // The processor count the limits depend on; 0 asks the system.
        int processors = 0;
        double timeoutSeconds = 15;
    };
    explicit kuNetLoader(const Options& o);
    ~kuNetLoader() override;

    // Makes the loader of the memory cache with the stream server's settings
    // and the disk cache of the cache folder. 0.
    static int32_t createLoader(bool secure);
    // Deletes the memory cache's loader and its disk cache store.
    static void destroyLoader();
    static kuNetLoader* current();
    kuNLDiskStore* diskStore() const;

    // kuCacheLoader
    void request(kuCache* cache, kuCacheNode* node, int8_t priority) override;
    void loadNow(kuCache* cache, kuCacheNode* node) override;
    void cancel(kuCache* cache, kuCacheNode* node) override;
    int flushRequests() override;
    int32_t flushDiskCache() override;
    uint8_t getRequestFlag() const override;
    void startThread() override;
    void stopThread() override;
    bool isThreadRunning() const override;

    // The loadNow result of the last call on this thread.
    int32_t loadNowStatus() const;

    // The worker's step; true when it did work.
    bool run();

    const kuNLBands& bands() const { return _bands; }
    kuNLQueue* frontQueue(bool network) const { return _queues[network][2]; }
    std::string requestPath(const kuCacheNode* node) const;
    kuNLProgress progress();
    // Every HTTP request ended (tests).
    bool idle();

    // Statistics of the loader's own work.
    struct Stats {
        std::atomic<uint64_t> fetched{0}, diskReads{0}, diskWrites{0}, failures{0};
        std::atomic<uint64_t> httpMicros{0}, steps{0}; // time of the fetches, steps run
    };
    Stats& stats() { return _stats; }

private:
    friend class kuNLQueue;
    friend struct kuNLCallback;
    struct Completion {
        kuNLRequest* request;
        int32_t status;
        std::vector<uint8_t> reply;
    };

    void clearFlags(uint8_t bit, const std::vector<std::pair<kuCache*, kuCacheNode*>>& nodes);
    int32_t startNetwork(kuNLRequest* r);
    void httpCompleted(ku::Network::HttpRequest* http);
    void handleReply(kuNLRequest* r, int32_t status, std::vector<uint8_t>& reply);
    // Writes a fetched reply that decoded to the disk cache.
    void storeReply(kuNLRequest* r, kuCacheNodeType* t, uint8_t diskState, const std::vector<uint8_t>& reply);
    int32_t readDisk(kuNLRequest* r);
    void complete(kuNLRequest* r, int32_t status, bool permanent);
    void wakeWaiter(kuNLRequest* r);
    void freeRequest(kuNLRequest* r);
    bool outsideView(const kuCacheNode* node, const void* box) const;
    bool allocPacket(kuNLRequest* r, size_t size, kuPacketBuffer& out, bool& ownHeap);
    void releasePacket(kuPacketBuffer& p, bool ownHeap);
    void threadMain();
    void closeEntry(kuNLEntry*& e);

    // Lock order: a queue's lock, the cache's table lock, then this one;
    // only the disk store's own lock is taken under it.
    std::mutex _state;
    std::counting_semaphore<1 << 20> _semaphore{0};
    kuNLQueue* _queues[2][3] = {}; // [disk, network][working, handed over, front]
    kuNLBands _bands;
    std::unique_ptr<ku::Network::HttpConnection> _http;
    std::unique_ptr<struct kuNLCallback> _callback;
    kuNLDiskStore* _disk = nullptr;
    uint16_t _database = 0;
    std::u16string _host;
    uint16_t _port = 80;
    int _maxInFlight = 1;

    std::atomic<int> _running{0};
    bool _handedOver = false;
    kuCacheNode* _waitedFor = nullptr;
    std::unordered_map<const kuCacheNode*, kuNLEntry*> _handles;
    std::vector<kuNLRequest*> _inFlight;
    std::vector<Completion> _completed;
    std::atomic<int> _requestsSinceFlush{0};
    std::atomic<int> _completedCount{0};

    // The worker thread: runs the step when woken or when its period elapses.
    std::thread _thread;
    std::mutex _wakeLock;
    std::condition_variable _wake;
    bool _woken = false, _stop = false;
    int _periodMs = 0; // 0: sleeps until woken
    std::atomic<bool> _threaded{false};
    Stats _stats;
};

} // namespace ku::ZARN
