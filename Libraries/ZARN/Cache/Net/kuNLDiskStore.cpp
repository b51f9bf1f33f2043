/*
 * Wraps each packet in a small frame before it goes to the disk cache and checks that frame when
 * it comes back. An open entry is a heap DiskEntry handed out as an opaque kuNLEntry pointer, from
 * openEntry or createEntry until closeEntry deletes it. entrySize reads the whole entry through
 * load and keeps the bytes; readEntry copies the payload out of them and lets them go, so the
 * usual pair costs one disk read. Status codes are 0 on success.
 */
#include "Cache/Net/kuNLDiskStore.h"
#include "bedrock/UTF8.h"

#include "Cache/DiskCache/kuCacheContext.h"
#include "Cache/DiskCache/kuDiskCache.h"
#include "Cache/kuCacheId.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace ku::ZARN {

namespace {

constexpr uint32_t kTag = 0x3150534Eu; // "NSP1"
constexpr int32_t kBadBuffer = static_cast<int32_t>(0xC0000001u);
// The head's length field is 32 bits; the disk cache takes at most 2 GB.
constexpr size_t kMaxPayload = 0x7FFFFFFFu - kuDiskCacheStore::kHeadBytes;

// Low byte first whatever the byte order of the machine, so kTag lies on disk as the characters N,
// S, P, 1. get32 must mirror this.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The id goes into the CRC ahead of the bytes, so an intact payload filed under another id fails
// the check too.
uint32_t checksum(const kuCacheId& id, const uint8_t* data, size_t size)
{
    uint8_t key[16];
    id.toBytes(key);
    uLong crc = crc32(0L, key, sizeof key);
    while (size > 0) {
        // zlib takes the length as a uInt, so long data goes through in pieces of at most 1 GB,
        // with the running crc carried over.
        const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

// What the loader holds as an open entry.
struct DiskEntry {
    kuDiskCache::Handle handle = 0;
    kuCacheId id;
    bool checked = false; // the bytes were read and their head checked
    bool bad = false;
    size_t payload = 0;
    std::vector<uint8_t> bytes; // the whole entry, between entrySize and readEntry
};

// kuNLEntry is only a name for callers; a pointer must come back through asDisk before it is used,
// and only pointers made by asEntry may.
DiskEntry* asDisk(kuNLEntry* e) { return reinterpret_cast<DiskEntry*>(e); }
kuNLEntry* asEntry(DiskEntry* e) { return reinterpret_cast<kuNLEntry*>(e); }

std::string utf8(const std::u16string& s) { return ku::UTF8Encode(s); }

// Reads the whole entry and checks its head; a damaged entry is marked bad.
void load(kuDiskCache& cache, DiskEntry& e)
{
    if (e.checked)
        return;
    // Set ahead of the reads, so each early return below leaves the entry checked and bad with a
    // payload of 0.
    e.checked = true;
    e.bad = true;
    e.payload = 0;
    const uint64_t size = cache.entrySize(e.handle);
    if (size < kuDiskCacheStore::kHeadBytes || size > kMaxPayload + kuDiskCacheStore::kHeadBytes)
        return;
    e.bytes.resize(static_cast<size_t>(size));
    uint64_t length = 0;
    if (cache.readEntry(e.handle, e.bytes.data(), size, length) != 0 || length < kuDiskCacheStore::kHeadBytes) {
        e.bytes.clear();
        return;
    }
    const uint8_t* h = e.bytes.data();
    const uint32_t n = get32(h + 4);
    // length is at least the head size here, so the subtraction cannot wrap. A payload shorter
    // than the bytes read is accepted: with 116 bytes read, n may be 1 to 100, and only n bytes
    // are summed.
    if (get32(h) != kTag || n == 0 || n > length - kuDiskCacheStore::kHeadBytes ||
        get32(h + 8) != checksum(e.id, h + kuDiskCacheStore::kHeadBytes, n)) {
        std::fprintf(stderr, "DiskCache: an entry failed its check and is dropped\n");
        e.bytes.clear();
        return;
    }
    e.bad = false;
    e.payload = n;
}

} // namespace

kuDiskCacheStore::kuDiskCacheStore(const std::u16string& folder, uint64_t bytes)
    : _cache(std::make_unique<kuDiskCache>(folder.empty() ? std::string() : utf8(folder), bytes))
{
    if (_cache->isOpen())
        kuCacheContext::attachDiskCache(_cache.get());
}

kuDiskCacheStore::~kuDiskCacheStore()
{
    // Nobody may clear the cache through the context once it starts to go.
    kuCacheContext::detachDiskCache(_cache.get());
}

bool kuDiskCacheStore::isOpen() const { return _cache->isOpen(); }

size_t kuDiskCacheStore::alignment() const { return kuDiskCache::bufferAlignment(); }

int32_t kuDiskCacheStore::openDatabase(const std::u16string& host, uint16_t port, uint16_t& database)
{
    // The disk cache answers 0 when it has no database to give.
    database = _cache->openDatabase(host.c_str(), port);
    return database ? 0 : kuDISK_NO_DATA;
}

int32_t kuDiskCacheStore::openEntry(uint16_t database, const kuCacheId& id, kuNLEntry*& entry)
{
    entry = nullptr;
    kuDiskCache::Handle h = 0;
    const int32_t s = _cache->openEntry(database, id, h);
    if (s != 0)
        return s;
    DiskEntry* e = new DiskEntry;
    e->handle = h;
    e->id = id;
    entry = asEntry(e);
    return 0;
}

size_t kuDiskCacheStore::entrySize(kuNLEntry* entry)
{
    if (!entry)
        return 0;
    DiskEntry& e = *asDisk(entry);
    load(*_cache, e);
    return e.bad ? 0 : e.payload;
}

// A null or short buffer is refused rather than partly filled. The bytes are released on that path
// as well, so a retry goes to the disk again.
int32_t kuDiskCacheStore::readEntry(kuNLEntry* entry, uint8_t* buffer, size_t size)
{
    if (!entry)
        return kuDISK_NO_DATA;
    DiskEntry& e = *asDisk(entry);
    load(*_cache, e);
    int32_t s = 0;
    if (e.bad)
        s = kuDISK_NO_DATA;
    else if (!buffer || size < e.payload)
        s = kBadBuffer;
    else
        std::memcpy(buffer, e.bytes.data() + kHeadBytes, e.payload);
    // The bytes are read again (and checked again) by a later read.
    std::vector<uint8_t>().swap(e.bytes);
    e.checked = false;
    return s;
}

int32_t kuDiskCacheStore::createEntry(uint16_t database, const kuCacheId& id, size_t size, kuNLEntry*& entry)
{
    entry = nullptr;
    if (size == 0 || size > kMaxPayload)
        return kBadBuffer;
    kuDiskCache::Handle h = 0;
    // The room asked for includes the head: a packet of 100 bytes creates an entry of 116.
    const int32_t s = _cache->createEntry(database, id, size + kHeadBytes, h);
    if (s != 0)
        return s;
    DiskEntry* e = new DiskEntry;
    e->handle = h;
    e->id = id;
    entry = asEntry(e);
    return 0;
}

int32_t kuDiskCacheStore::writeEntry(kuNLEntry* entry, const uint8_t* data, size_t size)
{
    if (!entry || !data || size == 0 || size > kMaxPayload)
        return kBadBuffer;
    DiskEntry& e = *asDisk(entry);
    // The buffer starts zeroed: tag at 0, length at 4, checksum at 8, bytes 12 to 15 left zero,
    // payload from 16.
    std::vector<uint8_t> framed(kHeadBytes + size);
    put32(framed.data(), kTag);
    put32(framed.data() + 4, static_cast<uint32_t>(size));
    put32(framed.data() + 8, checksum(e.id, data, size));
    std::memcpy(framed.data() + kHeadBytes, data, size);
    const int32_t s = _cache->writeEntry(e.handle, framed.data(), framed.size());
    // Whatever load found before is stale after a write, so the next entrySize reads the entry
    // again.
    e.checked = false;
    std::vector<uint8_t>().swap(e.bytes);
    return s;
}

void kuDiskCacheStore::closeEntry(kuNLEntry* entry)
{
    if (!entry)
        return;
    DiskEntry* e = asDisk(entry);
    _cache->closeEntry(e->handle);
    delete e;
}

int32_t kuDiskCacheStore::removeEntry(uint16_t database, const kuCacheId& id)
{
    return _cache->removeEntry(database, id);
}

int32_t kuDiskCacheStore::flush() { return _cache->flush(); }

// The caller owns the store that is returned.
kuNLDiskStore* openDiskCacheStore(const std::u16string& folder, uint64_t bytes)
{
    auto store = std::make_unique<kuDiskCacheStore>(folder, bytes);
    if (!store->isOpen())
        return nullptr; // the cache context has had its NoDiskCache event
    return store.release();
}

} // namespace ku::ZARN
