/*
 * Builds the body of a vector packet in little-endian order. The record methods of a sub-packet
 * append texts and points to its data area first, then write the fixed fields, which refer to them
 * by offset, and endRecord() closes the record. vectorBody() joins finished sub-packets into a
 * 32-byte header, one 56-byte entry each and a shared data area.
 */
#include "VectorPacketWriter.h"

#include <cstring>

namespace vectors_test {

// Writes the low 16 bits and drops the rest: 0x12345 gives 45 23.
void putU16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
// Copies the bits into an integer and shifts them out, so the result does not depend on the host's
// byte order.
void putF64(Bytes& b, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(u >> (8 * i)));
}
// Overwrites in place, so the four bytes from at must already exist.
void setU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Returns where the text starts. The data area begins with 8 bytes, so a first text lies at 8 and
// name() stores 0 for it.
uint32_t SubPacket::str(const std::string& s)
{
    const auto at = uint32_t(data.size());
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    return at;
}

uint32_t SubPacket::points(const std::vector<Point>& pts)
{
    const auto at = uint32_t(data.size());
    for (const Point& p : pts) {
        putF64(data, p.x);
        putF64(data, p.y);
        putF64(data, p.z);
    }
    return at;
}

// Has no terminator, unlike str(), so the record must carry the length.
uint32_t SubPacket::block(const std::string& bytes)
{
    const auto at = uint32_t(data.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    return at;
}

// Fills the record with zeros up to recordSize; a longer one would be cut. polyline() writes 20
// bytes, site() 32 and iconSite() 36.
void SubPacket::endRecord()
{
    ++count;
    records.resize(size_t(count) * recordSize, 0);
}

void SubPacket::polyline(const std::string& n, uint32_t icon, const std::vector<Point>& pts, int32_t style)
{
    const uint32_t nameAt = name(n), pointsAt = points(pts);
    putU32(records, nameAt);
    putU32(records, icon);
    // The count field has 16 bits, so more than 65535 points would wrap.
    putU16(records, uint32_t(pts.size()));
    putU16(records, 0);
    putU32(records, pointsAt);
    putU32(records, uint32_t(style));
    endRecord();
}

void SubPacket::site(const std::string& n, uint32_t icon, const std::vector<Point>& pts, const std::string& url,
                     const std::string& second, const std::string& first, int32_t style)
{
    const uint32_t nameAt = name(n), pointsAt = points(pts), urlAt = str(url), secondAt = str(second),
                   firstAt = str(first);
    putU32(records, nameAt);
    putU32(records, icon);
    putU16(records, uint32_t(pts.size()));
    putU16(records, 0);
    putU32(records, pointsAt);
    putU32(records, urlAt);
    putU32(records, uint32_t(style));
    putU32(records, secondAt);
    putU32(records, firstAt);
    endRecord();
}

void SubPacket::iconSite(const std::string& n, const std::vector<Point>& pts, const std::string& icon,
                         const std::string& description, const std::string* extra, int32_t style)
{
    const uint32_t nameAt = name(n), pointsAt = points(pts), iconAt = str(icon), descAt = str(description);
    // Without extra text the flag, offset and size are all 0.
    const uint32_t extraAt = extra ? block(*extra) : 0;
    putU32(records, nameAt);
    putU16(records, uint32_t(pts.size()));
    putU16(records, 0);
    putU32(records, pointsAt);
    putU32(records, iconAt);
    putU32(records, uint32_t(style));
    putU32(records, descAt);
    putU32(records, extra ? 1 : 0);
    putU32(records, extraAt);
    putU32(records, extra ? uint32_t(extra->size()) : 0);
    endRecord();
}

Bytes vectorBody(const std::vector<SubPacket>& subs, uint32_t type)
{
    Bytes entries, data;
    for (const SubPacket& s : subs) {
        // Offsets count from the start of the shared data area, not of the body. Two 32-byte
        // records in the first sub-packet give recordsAt 0 and dataAt 64.
        const auto recordsAt = uint32_t(data.size());
        data.insert(data.end(), s.records.begin(), s.records.end());
        const auto dataAt = uint32_t(data.size());
        data.insert(data.end(), s.data.begin(), s.data.end());
        for (uint32_t v : {32301u, s.type, 1u, s.count, s.recordSize, uint32_t(s.records.size()),
                           uint32_t(s.data.size()), 0u})
            putU32(entries, v);
        for (uint32_t v : {0u, 0u, 0u, recordsAt, dataAt, 0u})
            putU32(entries, v);
    }
    Bytes out;
    const auto n = uint32_t(subs.size());
    // The sixth value, at byte 20, is where the data area starts: 88 for one sub-packet, 144 for
    // two. dataAreaAt() reads it back.
    for (uint32_t v : {32301u, type, 1u, n, 56u, 32 + n * 56, 0u, 0u})
        putU32(out, v);
    out.insert(out.end(), entries.begin(), entries.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

size_t dataAreaAt(const Bytes& body)
{
    return size_t(body[20]) | size_t(body[21]) << 8 | size_t(body[22]) << 16 | size_t(body[23]) << 24;
}

} // namespace vectors_test
