#pragma once

// Vector packets (streets, boundaries, named points): a packet of type 4 whose
// 56-byte records each describe a sub-packet of one record type. The stored
// records hold 32-bit offsets into their sub-packet's data area; here every
// record is checked and laid out as a native record whose pointers address
// the packet bytes directly (strings NUL-terminated inside the data area,
// point arrays and byte blocks wholly inside it). A packet with one record
// that does not fit is refused whole, so nothing is read past its bytes.
#include "Cache/kuDataPacket.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace ku::ZARN {

// Record types of the sub-packets.
enum kuVectorRecordType : uint32_t {
    kuVECTOR_STREETS = 2,
    kuVECTOR_SITES = 3,
    kuVECTOR_BOUNDARIES = 5,
    kuVECTOR_IGNORED = 6,
    kuVECTOR_STREETS_UTF8 = 7,
    kuVECTOR_SITES_UTF8 = 8,
    kuVECTOR_ICON_SITES = 9,
};

constexpr uint32_t kuVECTOR_PACKET_TYPE = 4;
constexpr uint32_t kuVECTOR_ENTRY_SIZE = 56;
// The stored sizes of the record families: the fields read lie below them.
constexpr uint32_t kuPOLYLINE_RECORD_SIZE = 20;
constexpr uint32_t kuSITE_RECORD_SIZE = 32;
constexpr uint32_t kuICON_SITE_RECORD_SIZE = 36;
constexpr uint32_t kuVECTOR_POINT_SIZE = 24;

// A run of 24-byte points (x = longitude / 180, y = latitude / 180, z in
// planet radii) where they lie in the packet; read through point().
struct kuVectorPoints {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    void point(uint32_t i, double out[3]) const
    {
        std::memcpy(out, bytes + size_t(i) * kuVECTOR_POINT_SIZE, 3 * sizeof(double));
    }
};

// Types 2, 5, 6 and 7.
struct kuPolylineRecord {
    const char* name; // never null; "" for an empty name
    uint32_t iconNumber;
    kuVectorPoints points;
    int32_t styleCode;
};

// Types 3 and 8.
struct kuSiteRecord {
    const char* name;
    uint32_t iconNumber;
    kuVectorPoints points; // only the first is used
    const char* url;
    int32_t styleCode;
    const char* secondLine;
    const char* firstLine;
};

// Type 9.
struct kuIconSiteRecord {
    const char* name;
    kuVectorPoints points;
    const char* iconName;
    int32_t styleCode;
    const char* description;
    uint32_t extraFlag;
    const char* extra; // extraLength bytes, not NUL-terminated
    uint32_t extraLength;
};

// What the sub-packets are handed to, each with its records in stored order.
class kuVectorRecordHandler {
public:
    virtual ~kuVectorRecordHandler() = default;
    virtual int addStreets(const kuPolylineRecord* records, int count, bool utf8) = 0;
    virtual int addBoundaries(const kuPolylineRecord* records, int count) = 0;
    virtual int addIgnored(const kuPolylineRecord*, int) { return 0; }
    virtual int addSites(const kuSiteRecord* records, int count, bool utf8) = 0;
    virtual int addIconSites(const kuIconSiteRecord* records, int count) = 0;
};

// Checks the whole packet, then hands its sub-packets to the handler from the
// last to the first (sub-packets of other types are skipped). 0 also for a
// packet of another type or without records (nothing is handed over);
// kuPACKET_BAD, with nothing handed over, when any sub-packet or record does
// not fit the packet; kuPACKET_NO_MEMORY when the native records could not
// be made.
int32_t kuVectorPacketDispatch(const kuDataPacket& packet, kuVectorRecordHandler& handler);

// Text of the local 8-bit code page (Windows-1252) as UTF-16.
std::u16string kuWideFromCodePage(const char* text, size_t length);
std::u16string kuWideFromCodePage(const char* text);

} // namespace ku::ZARN
