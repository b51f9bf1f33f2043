#include "Cache/Database/kuProviderStat.h"

#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Net/kuNLDiskStore.h"
#include "Cache/Net/kuNetLoader.h"
#include "Cache/kuServerOptions.h"
#include "bedrock/Locks.h"
#include "bedrock/ProviderStats.h"
#include "bedrock/System.h"
#include "transport/HttpConnection.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace ku::ZARN {
namespace {

kuProviderStat* gStats = nullptr;
std::function<int64_t()> gClock;
std::function<int64_t()> gMsgCount;
std::mutex gHookLock;

constexpr uint32_t kStoredVersion = 1;
constexpr size_t kStoredHeader = 20;
constexpr size_t kStoredRecord = 20;
constexpr size_t kMaxProviders = 1 << 16;

// Lowest byte first whatever the host's byte order, matching getU32, so 0x01030001 is stored as 01
// 00 03 01.
void putU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t getU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The first word becomes the 32-bit sum of every following word.
void sealChecksum(std::vector<uint8_t>& b)
{
    uint32_t sum = 0;
    // Starts after the checksum word, so sealing a block again gives the same sum whatever that
    // word held. loadStats relies on this to verify a block. The sum wraps at 32 bits.
    for (size_t i = 4; i + 4 <= b.size(); i += 4)
        sum += getU32(b.data() + i);
    for (int i = 0; i < 4; ++i)
        b[size_t(i)] = static_cast<uint8_t>(sum >> (8 * i));
}

int64_t messageCount()
{
    // The hook runs with gHookLock held, and that mutex is not recursive. A hook must not call
    // setClock, setMessageCount or now.
    std::lock_guard<std::mutex> g(gHookLock);
    return gMsgCount ? gMsgCount() : ku::Network::HttpConnection::getMsgCount();
}

// Reads an int member by field index; fallback without one.
int32_t intField(kuMetaStruct* s, int index, int32_t fallback)
{
    // An index of -1, meaning the template lacks the field, gives the fallback, as does a member
    // that is neither kind of integer.
    kuValue* v = s && index >= 0 ? s->getChild(index) : nullptr;
    if (auto* i = dynamic_cast<kuMetaInt*>(v))
        return i->get();
    if (auto* u = dynamic_cast<kuMetaUint*>(v))
        return static_cast<int32_t>(u->get());
    return fallback;
}

} // namespace

// ---- clock and hooks --------------------------------------------------------------

void kuProviderStat::setClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> g(gHookLock);
    gClock = std::move(clock);
}

void kuProviderStat::setMessageCount(std::function<int64_t()> count)
{
    std::lock_guard<std::mutex> g(gHookLock);
    gMsgCount = std::move(count);
}

int64_t kuProviderStat::now()
{
    {
        std::lock_guard<std::mutex> g(gHookLock);
        if (gClock)
            return gClock();
    }
    // time() once, then the monotonic clock's whole seconds since.
    static int64_t startTime = 0;
    // Later changes to the wall clock do not move the result. With a start time of 1000 taken at
    // clock 5.5, a reading of 8.2 gives 1000 + floor(2.7) = 1002.
    static double startClock = 0;
    std::lock_guard<std::recursive_mutex> g(ku::globalLock());
    if (startTime == 0) {
        startTime = static_cast<int64_t>(std::time(nullptr));
        startClock = ku::System::read_clockd();
    }
    return startTime + static_cast<int64_t>(std::floor(ku::System::read_clockd() - startClock));
}

// ---- singleton ------------------------------------------------------------------

void kuProviderStat::createSingleton()
{
    kuNetLoader* loader = kuNetLoader::current();
    createSingleton(loader ? loader->diskStore() : nullptr);
}

void kuProviderStat::createSingleton(kuNLDiskStore* disk)
{
    // An existing object is kept, and the disk store given with a later call is then ignored.
    if (!gStats)
        gStats = new kuProviderStat(disk);
}

kuProviderStat* kuProviderStat::getSingleton() { return gStats; }

void kuProviderStat::destroySingleton()
{
    delete gStats;
    gStats = nullptr;
}

kuProviderStat::kuProviderStat(kuNLDiskStore* disk) : _disk(disk) {}

kuProviderStat::~kuProviderStat()
{
    {
        // The flag is set under the queue lock so that the worker cannot miss the wake-up between
        // testing its condition and going to sleep. Joining afterwards keeps the members alive
        // until the worker has left.
        std::lock_guard<std::mutex> g(_queueLock);
        _stop = true;
    }
    _queueWake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

kuCacheId kuProviderStat::statsKey()
{
    kuCacheId id;
    id.w[0] = 0x01030001u;
    id.w[1] = id.w[2] = id.w[3] = 0;
    return id;
}

// ---- the table -------------------------------------------------------------------

std::u16string kuProviderStat::unescape(const char16_t* text)
{
    std::u16string out;
    if (!text)
        return out;
    for (const char16_t* p = text; *p; ++p) {
        if (*p != u'\\') {
            out += *p;
            continue;
        }
        const char16_t c = p[1];
        // A lone backslash at the end of the text is dropped.
        if (c == 0)
            break;
        ++p;
        switch (c) {
        case u'"': out += u'"'; break;
        case u'\'': out += u'\''; break;
        case u'\\': out += u'\\'; break;
        case u'b': out += u'\b'; break;
        case u'f': out += u'\f'; break;
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'v': out += u'\v'; break;
        default:
            if (c >= u'0' && c <= u'7') {
                unsigned v = 0;
                int digits = 0;
                // Takes at most three octal digits: \101 becomes 1*64 + 0*8 + 1 = 65, the letter
                // A, and in \1012 the final 2 stays ordinary text.
                while (digits < 3 && *p >= u'0' && *p <= u'7') {
                    v = v * 8 + unsigned(*p - u'0');
                    ++p;
                    ++digits;
                }
                // Back to the last digit, since the outer loop steps forward once more.
                --p;
                out += static_cast<char16_t>(v);
            } else {
                // An escape the text format does not know: a NUL, then the character.
                out += char16_t(0);
                out += c;
            }
        }
    }
    return out;
}

void kuProviderStat::buildTable(kuDatabaseRegistry& registry)
{
    _table.clear();
    _table.reserve(64);
    _info.clear();
    _reporting = 0;
    kuMetaStruct& list = registry.exports.provider.info;
    // Entries hold their fields by position, so the template is asked once where each named field
    // sits. A field it lacks gets -1, and each entry then takes the fallback given below.
    auto* tmpl = dynamic_cast<kuMetaStruct*>(registry.templates.findChild(u"<kuProviderInfo>"));
    const int idPos = tmpl ? tmpl->indexOf(u"id") : -1;
    const int copyrightPos = tmpl ? tmpl->indexOf(u"copyright") : -1;
    const int priPos = tmpl ? tmpl->indexOf(u"copyrightPri") : -1;
    const int yPos = tmpl ? tmpl->indexOf(u"copyrightY") : -1;
    const int reportPos = tmpl ? tmpl->indexOf(u"report") : -1;
    for (kuValue* e = list.firstChild(); e && _info.size() < kMaxProviders; e = e->next) {
        kuMetaStruct* s = e->asStruct();
        if (!s)
            continue;
        Info info;
        info.id = intField(s, idPos, -1);
        if (auto* c = dynamic_cast<kuMetaString*>(copyrightPos >= 0 ? s->getChild(copyrightPos) : nullptr))
            info.copyright = unescape(c->get());
        info.copyrightPri = intField(s, priPos, 0x7FFFFFFF);
        info.copyrightY = intField(s, yPos, -1);
        auto* report = dynamic_cast<kuMetaBool*>(reportPos >= 0 ? s->getChild(reportPos) : nullptr);
        info.report = report && report->get();
        if (info.report)
            ++_reporting;
        _info.push_back(std::move(info));
    }
    for (size_t i = 0; i < _info.size(); ++i)
        _table.emplace(_info[i].id, i); // the first of an id is the one found
    _last = nullptr;
    _dirty = false;
    // The account reported and stored is the one logged in, also when
    // nothing was stored yet.
    _accountNumber = ConnectionOptions::sInstance.accountNumber.load();
    // Has to follow the filling of _table, because loadStats matches stored records to providers
    // through find. When there is nothing stored, a first block is written at once.
    if (loadStats() == kNoStats) {
        _dirty = true;
        saveStats(false);
    }
    // Last, so that the cookie carries the loaded counts.
    buildCookie();
}

kuProviderStat::Info* kuProviderStat::find(int32_t id)
{
    auto it = _table.find(id);
    return it == _table.end() ? nullptr : &_info[it->second];
}

int kuProviderStat::getVisibleProviders(Visible* out, int maximum) const
{
    int n = 0;
    for (const Info& i : _info) {
        if (n >= maximum)
            break;
        if (i.copyright.empty() || i.copyrightPri < 0 || i.seen <= 0)
            continue;
        if (out)
            out[n] = Visible{i.seen, i.id, i.copyrightY, &i.copyright, i.copyrightPri};
        ++n;
    }
    return n;
}

void kuProviderStat::markDisplayed()
{
    for (Info& i : _info)
        if (i.seen > 0 && !i.displayed) {
            i.displayed = true;
            _dirty = true;
        }
}

void kuProviderStat::update()
{
    for (Info& i : _info)
        i.seen = 0;
    const auto t = static_cast<uint32_t>(now());
    // With _lastHour at 10000 the step is taken from 13601 on. A displayed provider gains one hour
    // per step however long the gap was, booked as online or offline by the message count at this
    // moment.
    if (t > _lastHour + 3600u) {
        const bool online = messageCount() > 0;
        for (Info& i : _info)
            if (i.displayed) {
                ++(online ? i.onlineHours : i.offlineHours);
                i.displayed = false;
            }
        _dirty = true;
        _lastHour = t;
    } else if (t > _lastTick + 300u) {
        _dirty = true;
        _lastTick = t;
    }
    // saveStats leaves _dirty set when there is no disk store or its database cannot be opened, so
    // the next update tries again.
    if (_dirty) {
        saveStats(false);
        buildCookie();
    }
}

// ---- the cookie -------------------------------------------------------------------

std::vector<uint8_t> kuProviderStat::cookieBlock() const
{
    std::vector<uint8_t> b;
    if (_reporting == 0)
        return b;
    // Five header words are followed by four words for each reporting provider, so two of them
    // give 20 + 2 * 16 = 52 bytes. The first word is a placeholder until the block is sealed.
    const bool online = messageCount() > 0;
    putU32(b, 0);
    putU32(b, kCookieTag);
    putU32(b, 1);
    putU32(b, static_cast<uint32_t>(_accountNumber));
    putU32(b, static_cast<uint32_t>(_reporting));
    for (const Info& i : _info) {
        if (!i.report)
            continue;
        putU32(b, static_cast<uint32_t>(i.id));
        putU32(b, i.keptCount);
        // The hour still running is counted in advance without touching the counter. Three online
        // hours plus the displayed flag report 4; once update books the hour the counter is 4 and
        // the flag is cleared, so the figure does not jump.
        putU32(b, i.onlineHours + (i.displayed && online ? 1 : 0));
        putU32(b, i.offlineHours + (i.displayed && !online ? 1 : 0));
    }
    sealChecksum(b);
    return b;
}

void kuProviderStat::buildCookie()
{
    const std::vector<uint8_t> b = cookieBlock();
    if (b.empty())
        return;
    const QByteArray text = QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toBase64();
    // Base64 text is plain ASCII, so widening it byte by byte is exact. The encoding is done
    // before the options lock is taken, which keeps the locked part short.
    const std::u16string wide(text.begin(), text.end());
    auto& so = StreamServerOptions::instance();
    std::lock_guard<std::mutex> g(so.lock);
    setOptionString(so.statsCookieValue, wide.c_str());
}

// ---- stored statistics ------------------------------------------------------------------

std::vector<uint8_t> kuProviderStat::storedBlock() const
{
    std::vector<uint8_t> b;
    // The checksum stays 0 here because saveStats pads the block before sealing it. loadStats
    // reads the same layout by offset: version at 4, account at 8, last hour at 12, record count
    // at 16, records from 20. Any change here needs the same change there.
    putU32(b, 0);
    putU32(b, kStoredVersion);
    putU32(b, static_cast<uint32_t>(_accountNumber));
    putU32(b, _lastHour);
    putU32(b, static_cast<uint32_t>(_info.size()));
    for (const Info& i : _info) {
        putU32(b, static_cast<uint32_t>(i.id));
        putU32(b, i.displayed ? 1 : 0);
        putU32(b, i.keptCount);
        putU32(b, i.onlineHours);
        putU32(b, i.offlineHours);
    }
    return b;
}

bool kuProviderStat::refreshDiskKey()
{
    auto snap = StreamServerOptions::instance().snapshot();
    std::u16string host = snap.host.empty() ? std::u16string(SOLVANE_DEFAULT_STREAM_HOST) : snap.host;
    // Reuses the open database number until the host or port changes. Callers check _disk for null
    // before coming here.
    if (_haveDatabase && host == _host && snap.port == _port)
        return true;
    uint16_t db = 0;
    if (_disk->openDatabase(host, snap.port, db) != 0)
        return false;
    _host = host;
    _port = snap.port;
    _database = db;
    _haveDatabase = true;
    return true;
}

int32_t kuProviderStat::saveStats(bool wait)
{
    // A return of 0 means there was nothing to save or the block was queued; it does not tell
    // whether the write succeeded.
    if (!_dirty)
        return 0;
    if (!_disk)
        return static_cast<int32_t>(0xC0000001u);
    if (!refreshDiskKey())
        return static_cast<int32_t>(0xC0000001u);
    std::vector<uint8_t> block = storedBlock();
    const size_t sector = std::max<size_t>(_disk->alignment(), 1);
    // Rounds up to whole sectors: 80 bytes with an alignment of 512 become (80 + 511) / 512 * 512
    // = 512. The zero padding adds nothing to the checksum.
    block.resize((block.size() + sector - 1) / sector * sector, 0);
    sealChecksum(block);
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> g(_queueLock);
        _queue.push_back(std::move(block));
        // The ticket is this block's place in the sequence of all saves. A waiting caller sleeps
        // until _finished has reached it, so earlier blocks are done by then too.
        ticket = ++_queued;
        // The worker is started by the first save, and again by a save after stopStats has joined
        // it; _stop has to be reset or the new thread would leave once its queue is empty.
        if (!_thread.joinable()) {
            _stop = false;
            _thread = std::thread([this] { worker(); });
        }
    }
    _queueWake.notify_one();
    if (wait) {
        std::unique_lock<std::mutex> g(_queueLock);
        _jobDone.wait(g, [&] { return _finished >= ticket; });
    }
    _dirty = false;
    return 0;
}

void kuProviderStat::worker()
{
    const kuCacheId key = statsKey();
    for (;;) {
        std::vector<uint8_t> block;
        uint16_t db;
        {
            std::unique_lock<std::mutex> g(_queueLock);
            _queueWake.wait(g, [&] { return !_queue.empty() || _stop; });
            // Stopping counts only once the queue is empty, so blocks queued before the stop are
            // still written.
            if (_queue.empty())
                return;
            block = std::move(_queue.front());
            _queue.pop_front();
            db = _database;
        }
        ku::saveProviderStats(block.data(), block.size());
        kuNLEntry* entry = nullptr;
        // An entry too small for the block is removed and made anew at the needed size.
        if (_disk->openEntry(db, key, entry) == 0 && _disk->entrySize(entry) < block.size()) {
            _disk->closeEntry(entry);
            entry = nullptr;
            _disk->removeEntry(db, key);
        }
        if (entry || _disk->createEntry(db, key, block.size(), entry) == 0) {
            const int32_t w = _disk->writeEntry(entry, block.data(), block.size());
            _disk->closeEntry(entry);
            // A failed write takes the entry away, so that a partly written block is not left to
            // be loaded.
            if (w != 0)
                _disk->removeEntry(db, key);
        }
        {
            std::lock_guard<std::mutex> g(_queueLock);
            // Counted after a failed write as well, or a caller waiting in saveStats would never
            // wake.
            ++_finished;
        }
        _jobDone.notify_all();
    }
}

void kuProviderStat::stopStats()
{
    // Waits for the last block if anything changed. If nothing did, the call returns at once, and
    // the join below still lets the worker finish what was queued earlier.
    saveStats(true);
    {
        std::lock_guard<std::mutex> g(_queueLock);
        _stop = true;
    }
    _queueWake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

int32_t kuProviderStat::loadStats()
{
    if (!_disk)
        return static_cast<int32_t>(0xC0000001u);
    std::vector<uint8_t> block;
    size_t size = 0;
    // The first call asks only for the size, the second fetches the data. The disk entry is read
    // only if this store yields nothing.
    if (ku::loadProviderStats(nullptr, &size) && size > 0) {
        block.resize(size);
        if (!ku::loadProviderStats(block.data(), &size))
            block.clear();
        block.resize(size);
    }
    int32_t result = 0;
    if (block.empty()) {
        if (!refreshDiskKey())
            return static_cast<int32_t>(0xC0000001u);
        kuNLEntry* entry = nullptr;
        const int32_t o = _disk->openEntry(_database, statsKey(), entry);
        if (o != 0)
            return o;
        const size_t n = _disk->entrySize(entry);
        // Bounds the allocation: an empty entry or one above 1 MiB (1 << 20 bytes) is refused
        // before the buffer is sized.
        if (n == 0 || n > (size_t(1) << 20)) {
            _disk->closeEntry(entry);
            return static_cast<int32_t>(0xC0000001u);
        }
        block.resize(n);
        result = _disk->readEntry(entry, block.data(), n);
        _disk->closeEntry(entry);
        if (result != 0) {
            // An unreadable entry is removed, and the cleared block then fails the validity test
            // below, so no counts are taken from it.
            _disk->removeEntry(_database, statsKey());
            block.clear();
        }
    }
    // Checksum, version, and a record count that fits the block.
    bool valid = block.size() >= kStoredHeader && block.size() % 4 == 0;
    if (valid) {
        std::vector<uint8_t> check = block;
        sealChecksum(check);
        const uint32_t m = getU32(block.data() + 16);
        // The sum is recomputed on a copy because sealing overwrites the word it is compared with.
        // Dividing the space avoids overflow from a huge count: a block of 512 bytes has room for
        // (512 - 20) / 20 = 24 records.
        valid = getU32(check.data()) == getU32(block.data()) && getU32(block.data() + 4) == kStoredVersion &&
                m <= (block.size() - kStoredHeader) / kStoredRecord;
    }
    const int32_t account = ConnectionOptions::sInstance.accountNumber.load();
    _accountNumber = account;
    if (valid) {
        if (static_cast<int32_t>(getU32(block.data() + 8)) != account) {
            // Another account's counts are not this one's: they start again.
            _dirty = true;
            // Starts the hour from now, so the new account's first hour is booked only after more
            // than 3600 seconds.
            _lastHour = std::max<uint32_t>(_lastHour, static_cast<uint32_t>(now()));
        } else {
            // The larger value wins, so loading never moves the hour mark back and an hour already
            // booked is not booked again.
            _lastHour = std::max(_lastHour, getU32(block.data() + 12));
            const uint32_t m = getU32(block.data() + 16);
            for (uint32_t r = 0; r < m; ++r) {
                const uint8_t* p = block.data() + kStoredHeader + r * kStoredRecord;
                // Stored records whose id is no longer in the table are passed over.
                if (Info* i = find(static_cast<int32_t>(getU32(p)))) {
                    i->displayed = getU32(p + 4) != 0;
                    i->keptCount = getU32(p + 8);
                    i->onlineHours = getU32(p + 12);
                    i->offlineHours = getU32(p + 16);
                }
            }
        }
    }
    // Writes only if _dirty is set, as after a change of account.
    saveStats(false);
    return result;
}

} // namespace ku::ZARN
