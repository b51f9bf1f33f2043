#pragma once

// Packet kinds: how a datum is requested, decoded, freed and kept on disk.
#include "Cache/kuCacheId.h"

#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

class kuCache;
struct kuCacheNode;

// A packet as read or fetched: its bytes (descrambled in place) and length.
struct kuPacketBuffer {
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
};

class kuCacheNodeType {
public:
    // Registers the type; a second type with the same id ends the process.
    kuCacheNodeType(uint8_t kind, uint8_t group, bool ownHeap);
    // Types stay registered for the life of the process.
    virtual ~kuCacheNodeType();

    // The node's data, or null on failure.
    virtual void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) = 0;
    virtual void freeData(kuCache* cache, kuCacheNode* node, void* data) = 0;
    // A packet buffer: from the process heap, or the node's heap with the
    // own-heap flag. Null on failure.
    virtual void* allocBuffer(kuCache* cache, kuCacheNode* node, size_t size, size_t alignment);
    virtual uint32_t hashId(const kuCacheId& id) const;
    // "%08.8x-%08.8x-%08.8x-%08.8x" of the four words; null below 36 characters.
    virtual char16_t* describeId(const kuCacheId& id, char16_t* text, size_t capacity) const;
    // The name under which the datum is requested, or null; never longer than
    // capacity - 1 characters.
    virtual char* getRequestName(const kuCacheId& id, char* text, size_t capacity) const;
    virtual bool isCachedOnDisk() const { return true; }
    virtual bool isAlwaysFetched() const { return false; }

    uint16_t typeId() const { return _typeId; }
    uint8_t kind() const { return static_cast<uint8_t>(_typeId); }
    bool ownHeap() const { return _ownHeap; }

    // The registered type with this id, or null.
    static kuCacheNodeType* find(uint16_t typeId);
    static kuCacheNodeType* findForId(const kuCacheId& id) { return find(id.typeId()); }
    // Registers the engine's five packet kinds once; every user of the cache
    // reaches it through kuCache, which calls it.
    static void registerStandardTypes();

    // For tests of the registry.
    static int registeredCount();
    static int registryCapacity();
    static bool lastHitIs(uint16_t typeId);

private:
    uint16_t _typeId;
    bool _ownHeap;
};

} // namespace ku::ZARN
