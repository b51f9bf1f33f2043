#pragma once

// The container of quadtree, terrain and vector packets: a compressed wrapper
// around a body, a 32-byte header, fixed-size records and a data area that
// record fields point into by offset. Every count, size and offset is checked
// against the body before it is used.
#include "Cache/kuCacheNodeType.h"

#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

class kuNodeHeap;

constexpr int32_t kuPACKET_BAD = static_cast<int32_t>(0xC0000001u);
constexpr int32_t kuPACKET_NO_MEMORY = static_cast<int32_t>(0xC0000006u);
constexpr uint32_t kuWRAPPER_MAGIC = 0x7468DEADu;
constexpr uint32_t kuWRAPPER_MAGIC_SWAPPED = 0xADDE6874u;
constexpr uint32_t kuWRAPPER_MAX_SIZE = 0x20000u;
constexpr uint32_t kuPACKET_HEADER_MAGIC = 32301u;

uint16_t kuReadU16(const uint8_t* p);
uint32_t kuReadU32(const uint8_t* p);
int32_t kuReadI32(const uint8_t* p);
float kuReadF32(const uint8_t* p);
double kuReadF64(const uint8_t* p);

// Inflates the wrapper's body into a new buffer from heap (plain memory
// without one; free it with kuFreeUnwrapped).
int32_t kuUnwrapPacket(const uint8_t* packet, size_t length, kuNodeHeap* heap, uint8_t** out, size_t* outSize);
void kuFreeUnwrapped(kuNodeHeap* heap, uint8_t* body);

struct kuPacketHeader {
    uint32_t magic, type, version, recordCount, recordSize, dataOffset, reserved, extraHeaderBytes;
};

struct kuDataPacket {
    kuPacketHeader header{};
    const uint8_t* body = nullptr;
    size_t length = 0;
    size_t recordsOffset = 0; // from the body's start
    size_t dataOffset = 0;
    uint32_t walkCounter = 0;
    uint8_t pathDigits[32] = {};

    const uint8_t* record(uint32_t i) const { return body + recordsOffset + size_t(i) * header.recordSize; }
    const uint8_t* dataArea() const { return body + dataOffset; }
};

// 0, or -1 when the magic is wrong or the records or the data area do not
// fit the body.
int kuReadPacketHeader(kuDataPacket* packet, const uint8_t* body, size_t length);

// A record field that holds an offset into the data area, and the byte length
// of the array it points to.
struct kuFixupEntry {
    uint32_t fieldOffset;
    size_t (*length)(const uint8_t* record);
};

// The address the field points to (the data area's address, plus 8 in the
// second form, plus the field's offset), or null when the field or its array
// of length(record) bytes runs past the body.
const uint8_t* kuResolveField(const kuDataPacket& packet, const uint8_t* record, const kuFixupEntry& entry,
                              size_t plus = 0);

struct kuFieldCopy {
    uint32_t targetOffset, sourceOffset, length, reserved;
};
struct kuFieldCopyTable {
    uint32_t count;
    const kuFieldCopy* fields;
};
// False (and nothing copied) when a field runs past either record.
bool kuCopyFields(const kuFieldCopyTable& table, const uint8_t* source, size_t sourceSize, uint8_t* target,
                  size_t targetSize);

// The interface through which a packet's records reach a decoder. A negative
// answer stops the walk and fails the decode.
class kuDataPacketCallback {
public:
    virtual ~kuDataPacketCallback();
    virtual int onRecord(const uint8_t* record, int childIndex, int depth, const uint8_t* pathDigits) = 0;
    virtual int onRecord2(const uint8_t* record, int childIndex, int depth, const uint8_t* pathDigits) = 0;
    virtual int endRecord() = 0;
    // The vector packet record kinds, each with an array of laid-out records.
    virtual int onVectorRecords(int recordType, void* records, int count, bool utf8Names) = 0;
};

class kuQTPacketCallback : public kuDataPacketCallback {
public:
    int onRecord(const uint8_t*, int, int, const uint8_t*) override { return -1; }
    int onRecord2(const uint8_t*, int, int, const uint8_t*) override { return -1; }
    int endRecord() override { return -1; }
    int onVectorRecords(int, void*, int, bool) override { return -1; }
};

// Visits the records of a type-1 packet depth-first from startDepth. Answers
// 0 (also for another type, which is not walked), or -1 when the records
// name more records than there are, go deeper than 32 levels, or the
// callback refuses one.
int kuWalkRecords(kuDataPacket* packet, kuDataPacketCallback* callback, int startDepth, const uint8_t* startDigits);

// The base of the quadtree packet kinds: their request names.
class kuQTBaseCacheNodeType : public kuCacheNodeType {
public:
    kuQTBaseCacheNodeType(uint8_t kind, uint8_t group, const char* name);
    char* getRequestName(const kuCacheId& id, char* text, size_t capacity) const override;
    const char* name() const { return _name; }
    size_t nameLength() const { return _nameLength; }

private:
    const char* _name;
    size_t _nameLength;
};

// Wide strings for decoders, made in a node heap with a terminator.
char16_t* kuWideFromLatin1(kuNodeHeap* heap, const char* bytes, size_t n);
char16_t* kuWideFromUtf8(kuNodeHeap* heap, const char* bytes, size_t n, size_t* outLength);
void* kuCopyToHeap(kuNodeHeap* heap, const void* bytes, size_t n);

} // namespace ku::ZARN
