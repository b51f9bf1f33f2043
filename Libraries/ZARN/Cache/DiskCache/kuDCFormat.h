#pragma once

// Byte layout of "cache.dat": sectors, pages and groups, the header, group
// records, bucket pages, entry records and the journal's sector and page
// record heads. Every field is read and written byte by byte, little-endian.
#include "Cache/kuCacheId.h"

#include <cstdint>
#include <cstring>

namespace ku::ZARN::dc {

constexpr uint32_t kSector = 512;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kGroupBytes = 262144;
constexpr uint32_t kSectorsPerGroup = 512;
constexpr uint32_t kPagesPerGroup = 64;
constexpr uint32_t kGroupCount = 8192;
constexpr uint32_t kGroupRecordsPerPage = 256;
constexpr uint32_t kBitmapsPerPage = 64;
constexpr uint32_t kDirEntries = 0x8000;
constexpr uint32_t kDirPerPage = 1024;
constexpr uint32_t kRecordsPerBucket = 146;
constexpr uint32_t kRecordSize = 28;
constexpr uint32_t kBucketHead = 8;
constexpr uint32_t kDbSlots = 8;
constexpr uint32_t kDbNameBytes = 120;
constexpr uint32_t kHeaderBytes = 1108;
constexpr uint32_t kMagic = 0x87D381C3u;
constexpr uint32_t kVersionA = 1;
constexpr uint32_t kVersionB = 5;
constexpr uint32_t kMinLimit = 0x2000000u;
constexpr uint32_t kMaxLimit = 0x80000000u;
constexpr uint32_t kMaxSmallSectors = 511;
// The journal buffer: committed transactions gather here and go to the file
// in one write, so that a batch of inserts before a commit costs few writes;
// it holds many transactions, not 32 sectors.
constexpr uint32_t kJournalBufferSectors = 512;
constexpr uint32_t kJournalBufferBytes = kJournalBufferSectors * 512;
// Replay reads the journal in blocks of this many sectors.
constexpr uint32_t kReplayBlockSectors = 32;
constexpr uint32_t kPageRecordMagic = 0x387D654Fu;
constexpr uint32_t kPageRecordHead = 48;
// A transaction that places an entry record also carries a data record: where
// the entry's bytes lie and their CRC. The bytes and the journal then need
// one sync between them, not one each: an opening drops an entry whose bytes
// did not reach the disk.
constexpr uint32_t kDataRecordMagic = 0x387D6444u;
constexpr uint32_t kSectorHead = 16;
constexpr uint32_t kFrames = 128;

// Header field offsets.
enum : uint32_t {
    kHChecksum = 0,
    kHMagic = 4,
    kHVersionA = 8,
    kHVersionB = 12,
    kHSectorShift = 16,
    kHGroupShift = 20,
    kHPageShift = 24,
    kHGroupTablePage = 28,
    kHGroupTablePages = 32,
    kHGroupCount = 36,
    kHBitmapPage = 40,
    kHBitmapPages = 44,
    kHDirPage = 48,
    kHDirPages = 52,
    kHDirEntries = 56,
    kHJournalSector = 60,
    kHJournalSectors = 64,
    kHNextFileNumber = 68,
    kHSizeLimit = 72,
    kHPendingLimit = 76,
    kHDbCounter = 80,
    kHDbSlots = 84,
    kSlotBytes = 128,
};

// Group record flags.
enum : uint16_t {
    kGKindMask = 0x0F,
    kGKindFree = 0,
    kGKindIndex = 1,
    kGKindData = 2,
    kGInUse = 0x10,
    kGReserved = 0x20,
    kGOpenHandles = 0x40,
};

// Journal sector types.
enum : uint8_t { kJFirst = 1, kJContinue = 2, kJCheckpoint = 3 };

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Sum of the bytes as unsigned numbers, modulo 2^32.
uint32_t byteSum(const uint8_t* p, size_t n);
// The header checksum over bytes 4-1107.
uint32_t headerChecksum(const uint8_t* header);
// The 15-bit disk hash of a cache id.
uint16_t hashId(const kuCacheId& id);
// Reports a failed internal consistency check; the caller goes on.
void check(bool ok, const char* text);

// Sector bits of a 512-bit group bitmap.
inline bool bitSet(const uint8_t* bits, uint32_t s) { return (get32(bits + (s / 32) * 4) >> (s % 32)) & 1u; }
inline void setBit(uint8_t* bits, uint32_t s, bool on)
{
    uint32_t w = get32(bits + (s / 32) * 4);
    if (on)
        w |= 1u << (s % 32);
    else
        w &= ~(1u << (s % 32));
    put32(bits + (s / 32) * 4, w);
}
// Free count and longest free run of a group bitmap.
void countFree(const uint8_t* bits, uint16_t& freeSectors, uint16_t& largest);

// The geometry a header describes; derived from the header, checked on load.
struct Layout {
    uint32_t groupTablePage = 1, groupTablePages = 32, groupCount = kGroupCount;
    uint32_t bitmapPage = 33, bitmapPages = 128;
    uint32_t dirPage = 161, dirPages = 32, dirEntries = kDirEntries;
    uint32_t journalSector = 1552, journalSectors = 1520;
    uint32_t firstBucketPage() const { return dirPage + dirPages; }
    // Groups up to the end of the journal are reserved.
    uint32_t reservedGroups() const { return (journalSector + journalSectors + kSectorsPerGroup - 1) / kSectorsPerGroup; }
    static Layout standard() { return Layout{}; }
};

// Fills a fresh header (1108 bytes) for the size limit, checksum included.
void formatHeader(uint8_t* header, uint32_t limit);
// Whether the header's fixed fields are the ones this code writes; a file
// with any other geometry is not ours to read.
bool headerGeometryValid(const uint8_t* header);

struct GroupRecord {
    uint32_t generation = 1;
    uint16_t flags = 0;
    uint16_t freeSectors = kSectorsPerGroup;
    uint16_t largestRun = kSectorsPerGroup;
    uint32_t time = 0;
    void read(const uint8_t* p)
    {
        generation = get32(p);
        flags = get16(p + 4);
        freeSectors = get16(p + 6);
        largestRun = get16(p + 8);
        time = get32(p + 12);
    }
    void write(uint8_t* p) const
    {
        put32(p, generation);
        put16(p + 4, flags);
        put16(p + 6, freeSectors);
        put16(p + 8, largestRun);
        put16(p + 10, 0);
        put32(p + 12, time);
    }
};

struct EntryRecord {
    uint32_t generation = 0;
    uint8_t id[16] = {};
    uint32_t first = 0; // first sector, or the file number of a large entry
    uint32_t count = 0; // sector count (9 bits)
    uint16_t hash = 0;
    bool large = false;
    uint16_t db = 0;
    void read(const uint8_t* p)
    {
        generation = get32(p);
        std::memcpy(id, p + 4, 16);
        const uint32_t loc = get32(p + 20);
        first = loc & 0x3FFFFFu;
        count = (loc >> 22) & 0x1FFu;
        hash = get16(p + 24);
        const uint16_t w = get16(p + 26);
        large = (w & 1) != 0;
        db = static_cast<uint16_t>(w >> 1);
    }
    void write(uint8_t* p) const
    {
        put32(p, generation);
        std::memcpy(p + 4, id, 16);
        put32(p + 20, (first & 0x3FFFFFu) | ((count & 0x1FFu) << 22));
        put16(p + 24, hash);
        put16(p + 26, static_cast<uint16_t>((db << 1) | (large ? 1 : 0)));
    }
};

// Order of bucket records: the id bytes as stored, then the database id.
int compareKey(const uint8_t* idA, uint16_t dbA, const uint8_t* idB, uint16_t dbB);

struct SectorHead {
    uint32_t checksum = 0, serial = 0, tail = 0;
    uint16_t count = 0;
    uint8_t type = 0;
    void read(const uint8_t* p)
    {
        checksum = get32(p);
        serial = get32(p + 4);
        tail = get32(p + 8);
        count = get16(p + 12);
        type = p[14];
    }
    void write(uint8_t* p) const
    {
        put32(p + 4, serial);
        put32(p + 8, tail);
        put16(p + 12, count);
        p[14] = type;
        p[15] = 0;
    }
};
// A data record: 48 bytes, laid out like a page record head (it takes the
// place of one in the transaction's record count).
struct DataRecord {
    uint32_t first = 0; // first sector
    uint32_t count = 0; // sectors
    uint32_t crc = 0;   // of the count x 512 bytes
    // Every transaction of a lower serial had its entry bytes synced when
    // this one was laid out: those need no check at an opening.
    uint32_t durableBefore = 0;
    uint8_t id[16] = {};
    uint16_t db = 0;
    void read(const uint8_t* p)
    {
        first = get32(p + 4);
        count = get32(p + 8);
        crc = get32(p + 12);
        durableBefore = get32(p + 16);
        std::memcpy(id, p + 20, 16);
        db = get16(p + 36);
    }
    void write(uint8_t* p) const
    {
        std::memset(p, 0, kPageRecordHead);
        put32(p, kDataRecordMagic);
        put32(p + 4, first);
        put32(p + 8, count);
        put32(p + 12, crc);
        put32(p + 16, durableBefore);
        std::memcpy(p + 20, id, 16);
        put16(p + 36, db);
    }
};
// The CRC of entry bytes (zlib's CRC-32), or of more bytes after those whose
// CRC is crc.
uint32_t dataCrc(const uint8_t* p, size_t n, uint32_t crc = 0);

// Stores the checksum of bytes 4-511 at the sector's start.
inline void sealSector(uint8_t* s) { put32(s, byteSum(s + 4, kSector - 4)); }
inline bool sectorSealed(const uint8_t* s) { return get32(s) == byteSum(s + 4, kSector - 4); }

} // namespace ku::ZARN::dc
