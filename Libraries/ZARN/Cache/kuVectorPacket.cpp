/*
 * Reads the sub-packets of a vector packet into typed records and hands them to a handler. The
 * work runs in two passes: every sub-packet is checked and read first, and only then is the
 * handler called, so a malformed packet delivers nothing at all. Strings and points are not copied
 * but point into the packet's body, which must outlive their use; the record arrays themselves
 * last only until the dispatch returns.
 */
#include "Cache/kuVectorPacket.h"

#include <new>
#include <vector>

namespace ku::ZARN {

namespace {

// The sub-packet's data area: every field of its records points into it.
struct Area {
    const uint8_t* base;
    uint64_t size;

    // A NUL-terminated string at offset (plus the extra bytes), or null.
    const char* string(uint32_t offset, uint32_t plus = 0) const
    {
        // Summed in 64 bits, because offset + 8 could wrap in 32 and land back inside the area.
        const uint64_t at = uint64_t(offset) + plus;
        if (at >= size)
            return nullptr;
        // The search stops at the end of the area, so a string without its terminator is refused
        // rather than read on into other data.
        const void* nul = std::memchr(base + at, 0, size_t(size - at));
        return nul ? reinterpret_cast<const char*>(base + at) : nullptr;
    }
    const uint8_t* block(uint32_t offset, uint64_t length) const
    {
        // The length is compared with what is left after offset, which cannot overflow. An offset
        // equal to size with length 0 passes, so an empty point list is valid there.
        if (offset > size || length > size - offset)
            return nullptr;
        return base + offset;
    }
    bool points(uint32_t offset, uint32_t count, kuVectorPoints& out) const
    {
        out.count = count;
        out.bytes = block(offset, uint64_t(count) * kuVECTOR_POINT_SIZE);
        return out.bytes != nullptr;
    }
};

// At most one of the vectors is filled, according to type; for a type that is not read all stay
// empty.
struct SubPacket {
    uint32_t type = 0;
    std::vector<kuPolylineRecord> lines;
    std::vector<kuSiteRecord> sites;
    std::vector<kuIconSiteRecord> iconSites;
    uint32_t ignored = 0;
};

bool readPolyline(const uint8_t* r, const Area& a, kuPolylineRecord& out)
{
    // Names begin eight bytes after their stored offset: a stored 100 means the text at 108. The
    // other strings start at the offset itself.
    out.name = a.string(kuReadU32(r), 8);
    out.iconNumber = kuReadU32(r + 4);
    out.styleCode = kuReadI32(r + 16);
    return out.name && a.points(kuReadU32(r + 12), kuReadU16(r + 8), out.points);
}

bool readSite(const uint8_t* r, const Area& a, kuSiteRecord& out)
{
    out.name = a.string(kuReadU32(r), 8);
    out.iconNumber = kuReadU32(r + 4);
    out.url = a.string(kuReadU32(r + 16));
    out.styleCode = kuReadI32(r + 20);
    out.secondLine = a.string(kuReadU32(r + 24));
    out.firstLine = a.string(kuReadU32(r + 28));
    // An empty string is still a pointer to its terminator, so only an offset or string that does
    // not fit the area fails here.
    return out.name && out.url && out.secondLine && out.firstLine &&
           a.points(kuReadU32(r + 12), kuReadU16(r + 8), out.points);
}

bool readIconSite(const uint8_t* r, const Area& a, kuIconSiteRecord& out)
{
    out.name = a.string(kuReadU32(r), 8);
    out.iconName = a.string(kuReadU32(r + 12));
    out.styleCode = kuReadI32(r + 16);
    out.description = a.string(kuReadU32(r + 20));
    out.extraFlag = kuReadU32(r + 24);
    out.extraLength = kuReadU32(r + 32);
    out.extra = nullptr;
    // The extra block is counted, not terminated. Unless both flag and length are set it is
    // reported as null with length 0, so the length never promises bytes that are not there.
    if (out.extraFlag && out.extraLength) {
        out.extra = reinterpret_cast<const char*>(a.block(kuReadU32(r + 28), out.extraLength));
        if (!out.extra)
            return false;
    } else {
        out.extraLength = 0;
    }
    return out.name && out.iconName && out.description &&
           a.points(kuReadU32(r + 8), kuReadU16(r + 4), out.points);
}

uint32_t familySize(uint32_t type)
{
    // The size doubles as the family's tag: readSubPacket switches on it to choose the reader, so
    // the record sizes must stay distinct.
    switch (type) {
    case kuVECTOR_STREETS:
    case kuVECTOR_STREETS_UTF8:
    case kuVECTOR_BOUNDARIES:
        return kuPOLYLINE_RECORD_SIZE;
    case kuVECTOR_SITES:
    case kuVECTOR_SITES_UTF8:
        return kuSITE_RECORD_SIZE;
    case kuVECTOR_ICON_SITES:
        return kuICON_SITE_RECORD_SIZE;
    default:
        return 0;
    }
}

// False when the entry or one of its records does not fit the packet.
bool readSubPacket(const kuDataPacket& p, const uint8_t* entry, SubPacket& out)
{
    out.type = kuReadU32(entry + 4);
    const uint32_t count = kuReadU32(entry + 12);
    const uint32_t recordSize = kuReadU32(entry + 16);
    const uint32_t dataSize = kuReadU32(entry + 24);
    // No record is read for this type, so its count is passed on without being checked against the
    // packet's bytes.
    if (out.type == kuVECTOR_IGNORED) {
        out.ignored = count;
        return true;
    }
    const uint32_t native = familySize(out.type);
    if (native == 0 || count == 0)
        return true; // not read
    // Longer records than the known ones are accepted: the loops step by recordSize and leave the
    // extra tail unread.
    if (recordSize < native)
        return false;
    const uint64_t records = uint64_t(p.dataOffset) + kuReadU32(entry + 44);
    const uint64_t recordsBytes = uint64_t(count) * recordSize;
    const uint64_t data = uint64_t(p.dataOffset) + kuReadU32(entry + 48);
    // Each start is checked before it is subtracted from the length, so no difference can wrap.
    // This also bounds count by the packet's size before the vectors are resized to it.
    if (records > p.length || recordsBytes > p.length - records || data > p.length || dataSize > p.length - data)
        return false;
    const Area area{p.body + data, dataSize};
    const uint8_t* r = p.body + records;
    bool ok = true;
    switch (native) {
    case kuPOLYLINE_RECORD_SIZE:
        out.lines.resize(count);
        for (uint32_t i = 0; ok && i < count; ++i)
            ok = readPolyline(r + uint64_t(i) * recordSize, area, out.lines[i]);
        break;
    case kuSITE_RECORD_SIZE:
        out.sites.resize(count);
        for (uint32_t i = 0; ok && i < count; ++i)
            ok = readSite(r + uint64_t(i) * recordSize, area, out.sites[i]);
        break;
    default:
        out.iconSites.resize(count);
        for (uint32_t i = 0; ok && i < count; ++i)
            ok = readIconSite(r + uint64_t(i) * recordSize, area, out.iconSites[i]);
        break;
    }
    return ok;
}

} // namespace

int32_t kuVectorPacketDispatch(const kuDataPacket& p, kuVectorRecordHandler& h)
{
    // A packet of another type, or one without entries, counts as success with nothing to deliver.
    if (p.header.type != kuVECTOR_PACKET_TYPE || p.header.recordCount == 0)
        return 0;
    if (!p.body || p.header.recordSize < kuVECTOR_ENTRY_SIZE)
        return kuPACKET_BAD;
    std::vector<SubPacket> subs;
    // Covers the record vectors only; the handler is called outside this block, so what it throws
    // reaches the caller.
    try {
        subs.resize(p.header.recordCount);
        for (uint32_t i = 0; i < p.header.recordCount; ++i)
            if (!readSubPacket(p, p.record(i), subs[i]))
                return kuPACKET_BAD;
    } catch (const std::bad_alloc&) {
        return kuPACKET_NO_MEMORY;
    }
    // Sub-packets are delivered last to first. The test decrements after comparing, which lets the
    // unsigned index reach 0 without wrapping.
    for (size_t i = subs.size(); i-- > 0;) {
        const SubPacket& s = subs[i];
        const int lines = static_cast<int>(s.lines.size());
        switch (s.type) {
        case kuVECTOR_STREETS:
        case kuVECTOR_STREETS_UTF8:
            if (lines)
                h.addStreets(s.lines.data(), lines, s.type == kuVECTOR_STREETS_UTF8);
            break;
        case kuVECTOR_SITES:
        case kuVECTOR_SITES_UTF8:
            if (!s.sites.empty())
                h.addSites(s.sites.data(), static_cast<int>(s.sites.size()), s.type == kuVECTOR_SITES_UTF8);
            break;
        case kuVECTOR_ICON_SITES:
            if (!s.iconSites.empty())
                h.addIconSites(s.iconSites.data(), static_cast<int>(s.iconSites.size()));
            break;
        case kuVECTOR_BOUNDARIES:
            if (lines)
                h.addBoundaries(s.lines.data(), lines);
            break;
        case kuVECTOR_IGNORED:
            // The handler takes an int, so larger counts are capped, and it gets null because
            // these records were never read.
            if (s.ignored)
                h.addIgnored(nullptr, static_cast<int>(s.ignored > 0x7FFFFFFFu ? 0x7FFFFFFFu : s.ignored));
            break;
        default:
            break;
        }
    }
    return 0;
}

std::u16string kuWideFromCodePage(const char* text, size_t length)
{
    // Windows-1252's printable characters in 0x80..0x9F; the holes stay as
    // their C1 control codes, like Latin-1.
    static const char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::u16string out;
    out.reserve(length);
    // Each byte gives exactly one unit, so the length is kept and zero bytes inside the text
    // survive: 0x80 becomes 0x20AC, while 0xE9 stays 0x00E9.
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.push_back(c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : char16_t(c));
    }
    return out;
}

// Null gives an empty string; otherwise the text ends at its first zero byte.
std::u16string kuWideFromCodePage(const char* text) { return text ? kuWideFromCodePage(text, std::strlen(text)) : u""; }

} // namespace ku::ZARN
