/*
 * Holds the calculations behind the disk cache's on-disk format: checksums, free-sector counts, id
 * hashing, key order, and the writing and checking of the header. A header is checked by
 * formatting a fresh one and comparing the geometry bytes, so both sides follow the same layout.
 * The functions keep no state and work on buffers the caller provides.
 */
#include "DiskCache/kuDCFormat.h"

#include <algorithm>
#include <cstdio>
#include <zlib.h>

namespace ku::ZARN::dc {

uint32_t byteSum(const uint8_t* p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return s;
}

// Passing an earlier result as crc continues that checksum over the next piece. zlib takes a
// 32-bit length, so large buffers go in steps of at most 1 GiB.
uint32_t dataCrc(const uint8_t* p, size_t n, uint32_t crc)
{
    uLong c = crc;
    while (n > 0) {
        const uInt k = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        c = crc32(c, p, k);
        p += k;
        n -= k;
    }
    return static_cast<uint32_t>(c);
}

// Only reports: execution continues after a failed check, so callers must still handle the
// condition.
void check(bool ok, const char* text)
{
    if (!ok)
        std::fprintf(stderr, "DiskCache: check failed: %s\n", text);
}

// A set bit marks a used sector. Runs carry across words: 0x0000FFFF followed by 0 has 16 free
// sectors at the top of the first word and 32 more, giving 48 free and a largest run of 48.
void countFree(const uint8_t* bits, uint16_t& freeSectors, uint16_t& largest)
{
    uint32_t f = 0, run = 0, best = 0;
    for (uint32_t w = 0; w < kSectorsPerGroup / 32; ++w) {
        const uint32_t word = get32(bits + w * 4);
        if (word == 0) {
            f += 32;
            run += 32;
            best = std::max(best, run);
            continue;
        }
        if (word == 0xFFFFFFFFu) {
            run = 0;
            continue;
        }
        for (uint32_t b = 0; b < 32; ++b) {
            if ((word >> b) & 1u) {
                run = 0;
            } else {
                ++f;
                best = std::max(best, ++run);
            }
        }
    }
    freeSectors = static_cast<uint16_t>(f);
    largest = static_cast<uint16_t>(best);
}

uint32_t headerChecksum(const uint8_t* header) { return byteSum(header + 4, kHeaderBytes - 4); }

uint16_t hashId(const kuCacheId& id)
{
    // The sum wraps at 32 bits, and the result lies in 0-32767. A sum of 40000 gives 7232.
    // Different ids can share a hash, so a match still needs the full key compared.
    const uint32_t sum = id.w[0] + id.w[1] + id.w[2] + id.w[3];
    return static_cast<uint16_t>((sum % 131071u) & 0x7FFFu);
}

void formatHeader(uint8_t* h, uint32_t limit)
{
    // Zeroing first gives bytes without a field a fixed value, so the checksum does not depend on
    // old buffer contents.
    std::memset(h, 0, kHeaderBytes);
    const Layout l = Layout::standard();
    put32(h + kHMagic, kMagic);
    put32(h + kHVersionA, kVersionA);
    put32(h + kHVersionB, kVersionB);
    put32(h + kHSectorShift, 9);
    put32(h + kHGroupShift, 18);
    put32(h + kHPageShift, 12);
    put32(h + kHGroupTablePage, l.groupTablePage);
    put32(h + kHGroupTablePages, l.groupTablePages);
    put32(h + kHGroupCount, l.groupCount);
    put32(h + kHBitmapPage, l.bitmapPage);
    put32(h + kHBitmapPages, l.bitmapPages);
    put32(h + kHDirPage, l.dirPage);
    put32(h + kHDirPages, l.dirPages);
    put32(h + kHDirEntries, l.dirEntries);
    put32(h + kHJournalSector, l.journalSector);
    put32(h + kHJournalSectors, l.journalSectors);
    put32(h + kHNextFileNumber, 1);
    put32(h + kHSizeLimit, limit);
    put32(h + kHPendingLimit, limit);
    put32(h + kHDbCounter, 0);
    // Must come last, since it sums the fields written above.
    put32(h + kHChecksum, headerChecksum(h));
}

bool headerGeometryValid(const uint8_t* h)
{
    uint8_t ref[kHeaderBytes];
    // The limit passed here has no effect on the result, because the compared bytes end before the
    // limits. Magic, versions and checksum are not examined by this function.
    formatHeader(ref, kMinLimit);
    // Offsets 16-67 hold the geometry; the rest is state, checked by range.
    if (std::memcmp(h + kHSectorShift, ref + kHSectorShift, kHNextFileNumber - kHSectorShift) != 0)
        return false;
    const uint32_t limit = get32(h + kHSizeLimit), pending = get32(h + kHPendingLimit);
    // A limit must be a whole number of groups within the permitted bounds.
    auto limitOk = [](uint32_t v) { return v >= kMinLimit && v <= kMaxLimit && v % kGroupBytes == 0; };
    if (!limitOk(limit) || !limitOk(pending))
        return false;
    if (get32(h + kHDbCounter) > 0x7FFF || get32(h + kHNextFileNumber) == 0 ||
        get32(h + kHNextFileNumber) > 0x3FFFFFu)
        return false;
    return true;
}

int compareKey(const uint8_t* idA, uint16_t dbA, const uint8_t* idB, uint16_t dbB)
{
    // Ids are ordered as unsigned bytes and the database number breaks ties: equal ids with
    // databases 2 and 5 give -1.
    const int c = std::memcmp(idA, idB, 16);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return dbA < dbB ? -1 : (dbA > dbB ? 1 : 0);
}

} // namespace ku::ZARN::dc
