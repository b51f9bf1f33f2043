/*
 * Puts a locked front on the disk cache file. Once constructed, operations on the file run under
 * one mutex and first clear the recorded failure, so a failure seen afterwards belongs to the
 * current call. The simple form, put and get, wraps the bytes in a checked head and strips it
 * again, while the handle calls pass bytes through without one. When put, get, remove, commit or
 * createEntry fails, the recorded kind of failure decides whether the file is recreated.
 */
#include "DiskCache/kuDiskCache.h"
#include "bedrock/UTF8.h"
#include "bedrock/UserFolders.h"

#include "Cache/kuCacheId.h"
#include "DiskCache/kuDCFormat.h"
#include "DiskCache/kuDiskCacheFile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ku::ZARN {

namespace {

// Shared by all caches in the process, and atomic because one thread may replace the handler while
// another loads it.
std::atomic<void (*)()> gNoDiskCache{nullptr};

// Entries of the simple form carry a small head inside their data: a tag,
// the length and a CRC over the key and the bytes, so that get hands back
// exactly what put stored.
constexpr uint32_t kFrameTag = 0x31454344u;
// The tag is at offset 0, the length at 4 and the CRC at 8; the last four bytes keep the zeros the
// vector starts with.
constexpr size_t kFrameHead = 16;

uint32_t frameCrc(uint16_t db, const kuCacheId& id, const uint8_t* data, size_t size)
{
    // The CRC of the id and database number seeds the one over the data, so intact bytes that were
    // stored under another key still fail the check.
    uint8_t key[18];
    id.toBytes(key);
    dc::put16(key + 16, db);
    return dc::dataCrc(data, size, dc::dataCrc(key, sizeof key));
}

// Backslash separators in a folder name become "/".
std::string utf8(const char16_t* s)
{
    std::string out = ku::UTF8Encode(s, std::char_traits<char16_t>::length(s));
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

} // namespace

struct kuDiskCache::Lock {
    std::mutex m;
};

std::string kuDiskCache::defaultFolder()
{
    // Without a home of the user's own there is no cache folder (never a
    // shared one such as /tmp).
    const std::string base = ku::UserFolders::cacheHome();
    return base.empty() ? std::string() : base + "/Solvane";
}

kuDiskCache::NoDiskCacheHandler kuDiskCache::setNoDiskCacheHandler(NoDiskCacheHandler handler)
{
    // Returns the handler set before, null if there was none; passing null turns the call off.
    return gNoDiskCache.exchange(handler);
}

// A null folder is reported, yet the cache still opens in the default folder, just as it does for
// an empty string.
kuDiskCache::kuDiskCache(const char16_t* folder, uint64_t sizeLimitBytes)
    : kuDiskCache(folder ? utf8(folder) : std::string(), sizeLimitBytes, nullptr)
{
    if (!folder)
        std::fprintf(stderr, "DiskCache: check failed: path != NULL\n");
}

kuDiskCache::kuDiskCache(const std::string& folder, uint64_t sizeLimitBytes, kuDCFileSystem* fs)
    : _folder(folder.empty() ? defaultFolder() : folder), _lock(std::make_unique<Lock>())
{
    kuDiskCacheFile::Options o;
    o.fs = fs;
    _file = std::make_unique<kuDiskCacheFile>(_folder, sizeLimitBytes, std::move(o));
    // A failed open does not throw here: the object exists, isOpen tells the state, and the
    // handler is called from inside the constructor.
    if (!_file->isOpen())
        if (auto fn = gNoDiskCache.load())
            fn();
}

kuDiskCache::~kuDiskCache() = default;

bool kuDiskCache::isOpen() const
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    return _file->isOpen();
}

// The caller holds the mutex and has cleared the failure state before its operation, so what is
// tested here comes from that operation.
void kuDiskCache::resetAfterIoFailure()
{
    // Only a file that failed (I/O, or an index that does not hold together)
    // is recreated; a full cache, a full disk or a duplicate key is not a
    // reason: that entry is not stored, the rest stays.
    if (_file->lastFailureWasFull()) {
        if (!_toldFull.exchange(true))
            std::fprintf(stderr, "DiskCache: the disk of %s is full; what does not fit is not kept\n",
                         _file->path().c_str());
        return;
    }
    if (!_file->lastFailureWasIo())
        return;
    std::fprintf(stderr, "DiskCache: %s failed; the cache is reset\n", _file->path().c_str());
    // The handler runs with the mutex held, so it must not call back into this cache: the mutex is
    // not recursive.
    if (!_file->open(true))
        if (auto fn = gNoDiskCache.load())
            fn();
}

uint16_t kuDiskCache::openDatabase(const char16_t* name, uint16_t key)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    return _file->openDatabase(name, key);
}

int32_t kuDiskCache::get(uint16_t db, const kuCacheId& id, std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    out.clear();
    std::vector<uint8_t> raw;
    int32_t st = _file->readDirect(db, id, raw);
    if (st != kOk) {
        if (st != kNotFound) {
            // An entry that cannot be read is dropped, so that it does not fail again at the next
            // get.
            _file->removeEntry(db, id);
            resetAfterIoFailure();
        }
        return st == kNotFound ? kNotFound : kFailed;
    }
    // A result shorter than the head gives length 0 and is rejected by the first test below,
    // before the tag is read or the subtraction can wrap. For 116 raw bytes a stored length up to
    // 100 passes; bytes after that length are ignored.
    const uint32_t len = raw.size() >= kFrameHead ? dc::get32(raw.data() + 4) : 0;
    if (raw.size() < kFrameHead || dc::get32(raw.data()) != kFrameTag || len > raw.size() - kFrameHead ||
        dc::get32(raw.data() + 8) != frameCrc(db, id, raw.data() + kFrameHead, len)) {
        // A damaged entry counts as a miss: it is removed, and the caller can store it anew.
        _file->removeEntry(db, id);
        return kNotFound;
    }
    out.assign(raw.begin() + kFrameHead, raw.begin() + kFrameHead + len);
    return kOk;
}

int32_t kuDiskCache::put(uint16_t db, const kuCacheId& id, const void* data, size_t size)
{
    // Subtracting the head from the limit, instead of adding it to the size, keeps a huge size
    // from wrapping round. Null data is accepted with size 0 and stores the head alone.
    if ((!data && size) || size > dc::kMaxLimit - kFrameHead)
        return kBadBuffer;
    std::vector<uint8_t> framed(kFrameHead + size);
    dc::put32(framed.data(), kFrameTag);
    dc::put32(framed.data() + 4, static_cast<uint32_t>(size));
    if (size)
        std::memcpy(framed.data() + kFrameHead, data, size);
    dc::put32(framed.data() + 8, frameCrc(db, id, framed.data() + kFrameHead, size));
    // The copy and the CRC are done before the lock is taken, so large entries do not hold up
    // other threads for that part.
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    const int32_t st = _file->put(db, id, framed.data(), framed.size());
    if (st != kOk)
        resetAfterIoFailure();
    return st;
}

int32_t kuDiskCache::remove(uint16_t db, const kuCacheId& id)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    const int32_t st = _file->removeEntry(db, id);
    // A missing entry is an ordinary answer, not a failure to recover from.
    if (st != kOk && st != kNotFound)
        resetAfterIoFailure();
    return st;
}

int32_t kuDiskCache::commit()
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    const int32_t st = _file->commitDurable();
    if (st != kOk)
        resetAfterIoFailure();
    return st;
}

int32_t kuDiskCache::openEntry(uint16_t db, const kuCacheId& id, Handle& out)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    // The status goes back as it is; unlike createEntry, a failure here does not recreate the
    // file.
    return _file->openEntry(db, id, out);
}

int32_t kuDiskCache::createEntry(uint16_t db, const kuCacheId& id, uint64_t size, Handle& out)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    const int32_t st = _file->createEntry(db, id, size, out);
    if (st != kOk)
        resetAfterIoFailure();
    return st;
}

int32_t kuDiskCache::removeEntry(uint16_t db, const kuCacheId& id)
{
    // Takes no lock of its own, since remove locks the same mutex and a second lock would
    // deadlock.
    return remove(db, id);
}

uint64_t kuDiskCache::entrySize(Handle h)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    return _file->entrySize(h);
}

int32_t kuDiskCache::readEntry(Handle h, void* data, uint64_t capacity, uint64_t& length)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    return _file->readEntry(h, data, capacity, length);
}

int32_t kuDiskCache::writeEntry(Handle h, const void* data, uint64_t capacity)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    return _file->writeEntry(h, data, capacity);
}

void kuDiskCache::closeEntry(Handle h)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    _file->closeEntry(h);
}

int32_t kuDiskCache::flush()
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    return _file->checkpoint(false);
}

int32_t kuDiskCache::reset()
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    if (!_file->isOpen())
        return kFailed;
    // Large entries live in files of their own: they go with the cache.
    std::vector<uint32_t> large;
    // The file numbers have to be collected before the reopening, which discards the index that
    // names them.
    for (const auto& e : _file->listEntries())
        if (e.large)
            large.push_back(e.fileNumber);
    if (!_file->open(true)) {
        if (auto fn = gNoDiskCache.load())
            fn();
        return kFailed;
    }
    // Reached only once the new file is open, so a failed reopening deletes no large files here.
    for (uint32_t n : large)
        _file->removeLargeFile(n);
    return kOk;
}

void kuDiskCache::setSizeLimit(uint64_t bytes)
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    _file->applySizeLimit(bytes);
}

uint64_t kuDiskCache::getSizeLimit() const
{
    std::lock_guard<std::mutex> g(_lock->m);
    _file->clearFailure();
    return _file->configuredLimit();
}

} // namespace ku::ZARN
