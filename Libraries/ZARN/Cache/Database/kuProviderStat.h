#pragma once

// Provider statistics: the copyright line and priority of every data
// provider of the database, which providers were drawn this frame, in how
// many hours each was on screen, kept across runs and reported to the stream
// server in the "PStats" cookie.
#include "Cache/kuCacheId.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ku::ZARN {

class kuDatabaseRegistry;
class kuNLDiskStore;

class kuProviderStat {
public:
    struct Info {
        int32_t id = 0;
        bool report = false;
        int32_t seen = 0;
        bool displayed = false;
        uint32_t keptCount = 0;
        uint32_t onlineHours = 0;
        uint32_t offlineHours = 0;
        std::u16string copyright;
        int32_t copyrightY = -1;
        int32_t copyrightPri = 0x7FFFFFFF;
    };
    struct Visible {
        int32_t seen, id, copyrightY;
        const std::u16string* copyright;
        int32_t copyrightPri;
    };

    static constexpr uint32_t kCookieTag = 0x73827D36u;
    static constexpr int32_t kNoStats = static_cast<int32_t>(0xC0000007u);

    // For the network loader's disk cache, or the given store (tests).
    static void createSingleton();
    static void createSingleton(kuNLDiskStore* disk);
    static kuProviderStat* getSingleton();
    static void destroySingleton();

    void buildTable(kuDatabaseRegistry& registry);
    // Per drawn object: the lookup cache first, then the table.
    void markSeen(int32_t id)
    {
        if (_last && _last->id == id) {
            ++_last->seen;
            return;
        }
        if (Info* i = find(id)) {
            _last = i;
            ++i->seen;
        }
    }
    int getVisibleProviders(Visible* out, int maximum) const;
    void markDisplayed();
    void update();
    void stopStats();
    int32_t saveStats(bool wait);
    int32_t loadStats();

    Info* find(int32_t id);
    const std::vector<Info>& providers() const { return _info; }
    int reportingCount() const { return _reporting; }
    uint32_t lastHour() const { return _lastHour; }
    bool dirty() const { return _dirty; }

    // The cookie block's bytes (before base64); empty with no reporting provider.
    std::vector<uint8_t> cookieBlock() const;
    // The stored block (before the zero fill).
    std::vector<uint8_t> storedBlock() const;
    // The disk-cache key of the stored statistics.
    static kuCacheId statsKey();
    // A copyright text with its C escapes resolved.
    static std::u16string unescape(const char16_t* text);

    // The statistics clock (seconds) and the transport's message count;
    // tests replace them (null restores the defaults).
    static void setClock(std::function<int64_t()> clock);
    static void setMessageCount(std::function<int64_t()> count);
    static int64_t now();

private:
    explicit kuProviderStat(kuNLDiskStore* disk);
    ~kuProviderStat();
    void buildCookie();
    bool refreshDiskKey();
    void worker();

    kuNLDiskStore* _disk;
    std::u16string _host;
    uint16_t _port = 0;
    uint16_t _database = 0;
    bool _haveDatabase = false;
    bool _dirty = false;
    int32_t _accountNumber = 0;
    uint32_t _lastHour = 0;
    uint32_t _lastTick = 0;
    std::vector<Info> _info;
    std::unordered_map<int32_t, size_t> _table;
    int _reporting = 0;
    Info* _last = nullptr;

    std::mutex _queueLock;
    std::condition_variable _queueWake, _jobDone;
    std::deque<std::vector<uint8_t>> _queue;
    uint64_t _queued = 0, _finished = 0;
    bool _stop = false;
    std::thread _thread;
};

} // namespace ku::ZARN
