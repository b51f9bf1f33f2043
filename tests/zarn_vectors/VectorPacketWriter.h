#pragma once

// Vector packets built record by record, for the decoder's tests, its fuzz
// seeds and the benchmark: sub-packets of raw records over their own data
// areas, so a test can place any field anywhere.
#include <cstdint>
#include <string>
#include <vector>

namespace vectors_test {

using Bytes = std::vector<uint8_t>;

void putU16(Bytes& b, uint32_t v);
void putU32(Bytes& b, uint32_t v);
void putF64(Bytes& b, double v);
void setU32(Bytes& b, size_t at, uint32_t v);

struct Point {
    double x, y, z;
};

// One sub-packet: its records (recordSize bytes each) and its data area.
struct SubPacket {
    uint32_t type = 0;
    uint32_t recordSize = 0;
    uint32_t count = 0;
    Bytes records;
    Bytes data = Bytes(8, 0); // name fields are read 8 bytes past their offset

    SubPacket(uint32_t t, uint32_t size) : type(t), recordSize(size) {}
    uint32_t str(const std::string& s);
    uint32_t name(const std::string& s) { return str(s) - 8; }
    uint32_t points(const std::vector<Point>& p);
    uint32_t block(const std::string& bytes);
    // Pads the record being written to recordSize.
    void endRecord();

    void polyline(const std::string& name, uint32_t icon, const std::vector<Point>& pts, int32_t style = 0);
    void site(const std::string& name, uint32_t icon, const std::vector<Point>& pts, const std::string& url,
              const std::string& second, const std::string& first, int32_t style = 0);
    void iconSite(const std::string& name, const std::vector<Point>& pts, const std::string& icon,
                  const std::string& description, const std::string* extra = nullptr, int32_t style = 0);
};

// The body of a type-4 packet (header, 56-byte entries, data area).
Bytes vectorBody(const std::vector<SubPacket>& subs, uint32_t type = 4);
// Where entry i and the data area start in such a body.
inline size_t entryAt(size_t i) { return 32 + 56 * i; }
size_t dataAreaAt(const Bytes& body);

} // namespace vectors_test
