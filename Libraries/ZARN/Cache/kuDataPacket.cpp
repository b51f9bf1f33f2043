/*
 * Turns the bytes of a packet into records a decoder can use. kuUnwrapPacket inflates the body,
 * kuReadPacketHeader checks its layout and fills a kuDataPacket, and kuWalkRecords then hands the
 * records to a callback. The header must have been read successfully before records are walked or
 * fields resolved, because record() and the offset sums rely on its checks. The packet points into
 * the body without owning it, so the body must outlive it. Request names for the quadtree kinds
 * and string helpers for decoders are here too.
 */
#include "Cache/kuDataPacket.h"

#include "Cache/kuNodeHeap.h"

#include "core/kuRoot.h"

#include "bedrock/UTF8.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ku::ZARN {

uint16_t kuReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t kuReadU32(const uint8_t* p)
{
    // Built byte by byte, so the value is little-endian on any host and p needs no alignment.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int32_t kuReadI32(const uint8_t* p) { return static_cast<int32_t>(kuReadU32(p)); }

float kuReadF32(const uint8_t* p)
{
    const uint32_t u = kuReadU32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

double kuReadF64(const uint8_t* p)
{
    const uint64_t u = kuReadU32(p) | static_cast<uint64_t>(kuReadU32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

int32_t kuUnwrapPacket(const uint8_t* packet, size_t length, kuNodeHeap* heap, uint8_t** out, size_t* outSize)
{
    if (!out || !outSize)
        return kuPACKET_BAD;
    *out = nullptr;
    *outSize = 0;
    if (!packet || length < 8)
        return kuPACKET_BAD;
    const uint32_t magic = kuReadU32(packet);
    uint32_t size = kuReadU32(packet + 4);
    // A swapped magic means the size is in the other byte order as well; the compressed bytes
    // after it are the same in both forms.
    if (magic == kuWRAPPER_MAGIC_SWAPPED)
        size = __builtin_bswap32(size);
    else if (magic != kuWRAPPER_MAGIC)
        return kuPACKET_BAD;
    if (size > kuWRAPPER_MAX_SIZE || size == 0)
        return kuPACKET_BAD;
    auto* buf = static_cast<uint8_t*>(heap ? heap->alloc(size) : std::malloc(size));
    if (!buf)
        return kuPACKET_NO_MEMORY;
    uLongf destLen = size;
    // The declared size is an upper limit: a body that inflates to more fails here, while a
    // shorter one passes and outSize gets its real length. On failure a heap buffer still occupies
    // its heap, since kuNodeHeap::free does nothing.
    if (uncompress(buf, &destLen, packet + 8, static_cast<uLong>(length - 8)) != Z_OK) {
        kuFreeUnwrapped(heap, buf);
        return kuPACKET_BAD;
    }
    *out = buf;
    *outSize = destLen;
    return 0;
}

void kuFreeUnwrapped(kuNodeHeap* heap, uint8_t* body)
{
    if (heap)
        heap->free(body);
    else
        std::free(body);
}

int kuReadPacketHeader(kuDataPacket* p, const uint8_t* body, size_t length)
{
    p->body = body;
    p->length = length;
    if (!body || length < 32)
        return -1;
    kuPacketHeader& h = p->header;
    // The eight header words are filled through one pointer, so the order of the fields in
    // kuPacketHeader is the order on disk.
    uint32_t* w = &h.magic;
    for (int i = 0; i < 8; ++i)
        w[i] = kuReadU32(body + 4 * i);
    if (h.magic != kuPACKET_HEADER_MAGIC)
        return -1;
    const uint64_t recordsStart = 32ull + h.extraHeaderBytes;
    // The 64-bit sums cannot wrap. For a 1000-byte body with no extra header, 10 records of 32
    // bytes start at 32 and need 320 of the 968 bytes left.
    const uint64_t recordsBytes = static_cast<uint64_t>(h.recordCount) * h.recordSize;
    if (recordsStart > length || recordsBytes > length - recordsStart || h.dataOffset > length)
        return -1;
    p->recordsOffset = static_cast<size_t>(recordsStart);
    p->dataOffset = h.dataOffset;
    return 0;
}

const uint8_t* kuResolveField(const kuDataPacket& p, const uint8_t* record, const kuFixupEntry& e, size_t plus)
{
    if (e.fieldOffset + 4ull > p.header.recordSize)
        return nullptr;
    const uint64_t at = static_cast<uint64_t>(p.dataOffset) + plus + kuReadU32(record + e.fieldOffset);
    const uint64_t len = e.length ? e.length(record) : 0;
    // Comparing with the space left avoids an overflow in at + len. With a data area at 400, plus
    // 8 and a field holding 100, at is 508; in a 600-byte body the array may then have up to 92
    // bytes.
    if (at > p.length || len > p.length - at)
        return nullptr;
    return p.body + at;
}

bool kuCopyFields(const kuFieldCopyTable& t, const uint8_t* source, size_t sourceSize, uint8_t* target,
                  size_t targetSize)
{
    for (uint32_t i = 0; i < t.count; ++i) {
        const kuFieldCopy& f = t.fields[i];
        if (f.sourceOffset + uint64_t(f.length) > sourceSize || f.targetOffset + uint64_t(f.length) > targetSize)
            return false;
    }
    for (uint32_t i = 0; i < t.count; ++i) {
        const kuFieldCopy& f = t.fields[i];
        std::memcpy(target + f.targetOffset, source + f.sourceOffset, f.length);
    }
    return true;
}

kuDataPacketCallback::~kuDataPacketCallback() = default;

namespace {

// Records lie in depth-first order, so one shared counter finds them all: a child's record comes
// after the whole subtree of the child before it. Bits 0 to 3 of the first byte say which children
// follow, and bit 0x10 ends the descent whatever those bits say. With flags 0x05, child 0 and its
// subtree are visited first, then child 2.
int visit(kuDataPacket* p, kuDataPacketCallback* cb, int child, int depth)
{
    if (p->walkCounter >= p->header.recordCount)
        return -1; // a child bit names a record the packet does not have
    const uint8_t* rec = p->record(p->walkCounter++);
    if (cb->onRecord(rec, child, depth, p->pathDigits) < 0)
        return -1;
    const uint8_t flags = rec[0];
    if (!(flags & 0x10)) {
        for (int i = 0; i < 4; ++i) {
            if (!(flags & (1 << i)))
                continue;
            if (depth >= 32)
                return -1; // a path has at most 32 digits
            p->pathDigits[depth] = static_cast<uint8_t>(i);
            if (visit(p, cb, i, depth + 1) < 0)
                return -1;
        }
        // Clears the digit this level wrote, so later callbacks don't see it beyond their own
        // depth.
        if (depth < 32)
            p->pathDigits[depth] = 0;
    }
    cb->endRecord();
    return 0;
}

} // namespace

int kuWalkRecords(kuDataPacket* p, kuDataPacketCallback* cb, int startDepth, const uint8_t* startDigits)
{
    if (!p || !cb || p->header.type != 1)
        return 0;
    // visit reads the first byte of each record, so a record size of 0 is refused.
    if (startDepth < 0 || startDepth > 32 || p->header.recordSize < 1)
        return -1;
    // All 32 digits are copied whatever startDepth is. Without startDigits the packet keeps the
    // digits it already holds.
    if (startDigits)
        std::memcpy(p->pathDigits, startDigits, 32);
    p->walkCounter = 0;
    // A type-1 packet with no records answers -1, because the walk needs at least one.
    return visit(p, cb, 0, startDepth);
}

kuQTBaseCacheNodeType::kuQTBaseCacheNodeType(uint8_t kind, uint8_t group, const char* name)
    : kuCacheNodeType(kind, group, false), _name(name), _nameLength(std::strlen(name))
{
}

char* kuQTBaseCacheNodeType::getRequestName(const kuCacheId& id, char* text, size_t capacity) const
{
    if (!text || capacity == 0)
        return nullptr;
    char path[33];
    id.pathText(path);
    kuRoot* root = kuRoot::getSingleton();
    // Without a root object the compressed form is requested. Kind 0x81 with path text 12, channel
    // 3 and version 5 then gives "flatfile?f1c-012-d.3.5".
    const char* marker = (!root || root->compressPkts.get()) ? "c" : "";
    int n;
    switch (id.kind()) {
    case 0x80:
        n = std::snprintf(text, capacity, "flatfile?q2-0%s", path);
        break;
    case 0x81:
        n = std::snprintf(text, capacity, "flatfile?f1%s-0%s-d.%d.%d", marker, path, id.channel(), id.version());
        break;
    case 0x83:
        n = std::snprintf(text, capacity, "flatfile?f1%s-0%s-t.%d", marker, path, id.version());
        break;
    default:
        return nullptr;
    }
    if (n < 0 || static_cast<size_t>(n) >= capacity)
        return nullptr; // cut short: no request under a wrong name
    return text;
}

char16_t* kuWideFromLatin1(kuNodeHeap* heap, const char* bytes, size_t n)
{
    if (!heap || n > (SIZE_MAX / 2) - 1)
        return nullptr;
    auto* s = static_cast<char16_t*>(heap->alloc((n + 1) * 2, 2));
    if (!s)
        return nullptr;
    // The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 must become 0x00E9, not
    // 0xFFE9.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<unsigned char>(bytes[i]);
    s[n] = 0;
    return s;
}

char16_t* kuWideFromUtf8(kuNodeHeap* heap, const char* bytes, size_t n, size_t* outLength)
{
    if (!heap)
        return nullptr;
    const size_t len = ku::UTF8CalcDecodeLen(bytes, n);
    if (len > (SIZE_MAX / 2) - 1)
        return nullptr;
    auto* s = static_cast<char16_t*>(heap->alloc((len + 1) * 2, 2));
    if (!s)
        return nullptr;
    size_t written = 0;
    ku::UTF8Decode(bytes, n, s, len + 1, &written);
    s[written] = 0;
    if (outLength)
        *outLength = written;
    return s;
}

void* kuCopyToHeap(kuNodeHeap* heap, const void* bytes, size_t n)
{
    // An empty input gives null just as a failed allocation does, so callers can't tell them apart
    // by the result.
    if (!heap || !n)
        return nullptr;
    void* p = heap->alloc(n);
    if (p)
        std::memcpy(p, bytes, n);
    return p;
}

} // namespace ku::ZARN
