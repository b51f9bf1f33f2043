#pragma once

// The database root: the first packet of a database, carrying the root
// quadtree packet's version, the key for every later packet and the meta text.
#include "Cache/kuCacheNodeType.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

class kuNodeHeap;

constexpr uint32_t kuDBROOT_MAGIC = 0x4E876494u;
constexpr uint32_t kuDBROOT_MAGIC_SWAPPED = 0x9464874Eu;
constexpr size_t kuDBROOT_KEY_LENGTH = 1016;

struct kuDbaseRootData {
    kuNodeHeap* heap = nullptr;
    uint8_t* header = nullptr; // 8 bytes, descrambled, magic normalised
    uint8_t* key = nullptr;    // 1016 bytes
    char* text = nullptr;      // UTF-8, with a terminator after length bytes
    size_t textLength = 0;

    // The root quadtree packet's id fields.
    uint8_t rootGroup() const { return header[4]; }
    uint16_t rootVersion() const { return static_cast<uint16_t>(header[6] | header[7] << 8); }
};

class kuDbaseRootType : public kuCacheNodeType {
public:
    kuDbaseRootType() : kuCacheNodeType(1, 4, false) {}
    void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) override;
    void freeData(kuCache* cache, kuCacheNode* node, void* data) override;
    char* getRequestName(const kuCacheId& id, char* text, size_t capacity) const override;
    bool isAlwaysFetched() const override { return true; }

    // The id of the database root: word 0 is 0x04010000, the rest 0.
    static kuCacheId rootId();
    // The version asked for next; the database manager sets it before each attempt.
    static std::atomic<int> sRootVersion;
};

} // namespace ku::ZARN
