#pragma once

// Quadtree packets ("q2") decoded into trees of nodes that hold the cache
// nodes of everything their records name, and terrain packets decoded into
// the meshes of two quadtree levels.
#include "Cache/kuCacheId.h"
#include "Cache/kuDataPacket.h"

#include <cstdint>

namespace ku::ZARN {

struct kuCacheNode;
class kuTerrainMesh;

constexpr uint16_t kuQUADTREE_TYPE = 0x180;
constexpr uint16_t kuDRAWABLE_TYPE = 0x181;
constexpr uint16_t kuTEXTURE_TILE_TYPE = 0x182;
constexpr uint16_t kuTERRAIN_TYPE = 0x183;
constexpr uint16_t kuDBROOT_TYPE = 0x401;

struct kuQuadTreeNode {
    // Child i in quadrant order, null where absent. At a packet boundary the
    // children are in another packet: no child here, childPacket holds it.
    kuQuadTreeNode* children[4] = {nullptr, nullptr, nullptr, nullptr};
    kuCacheNode* childPacket = nullptr;
    bool boundary = false;
    int frameStamp = -100;
    int imagery = 0;
    int imageryVersion = 0;
    kuCacheNode* terrain = nullptr;
    int channelCount = 0;
    kuCacheNode** channels = nullptr;
    uint32_t flags = 0;
    float levelOfDetail = 0;
    uint8_t neighbourImageryVersions[8] = {};
    uint8_t imageryProvider = 0;

    // Releases what this node and its subtree in the same packet hold.
    void releaseCacheNodes(kuCache* cache);
};

// The record handler of the quadtree node type.
class kuQTQuadTreeCallback : public kuQTPacketCallback {
public:
    kuQTQuadTreeCallback(kuCache* cache, kuNodeHeap* heap, const kuDataPacket* packet);
    int onRecord(const uint8_t* record, int childIndex, int depth, const uint8_t* pathDigits) override;
    int endRecord() override;
    kuQuadTreeNode* root() const { return _root; }
    // The id of the packet being read: a record naming it as its child
    // packet is refused (a walk across packets would never end).
    void setPacketId(const kuCacheId& id)
    {
        _packetId = id;
        _hasPacketId = true;
    }

private:
    kuCache* _cache;
    kuNodeHeap* _heap;
    const kuDataPacket* _packet;
    kuCacheId _packetId{};
    bool _hasPacketId = false;
    kuQuadTreeNode* _root = nullptr;
    kuQuadTreeNode* _stack[33] = {};
    int _depth = 0;
    uint16_t _terrainVersions[34] = {};
};

class kuQuadTreeCacheNodeType : public kuQTBaseCacheNodeType {
public:
    kuQuadTreeCacheNodeType() : kuQTBaseCacheNodeType(0x80, 1, "quadtree/quadtreeR") {}
    void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) override;
    void freeData(kuCache* cache, kuCacheNode* node, void* data) override;
};

// The data of a terrain packet: 20 meshes, null where the packet has none,
// in five groups of four.
struct kuTerrainPacketData {
    kuTerrainMesh* meshes[20];
};

class kuTerrainCacheNodeType : public kuQTBaseCacheNodeType {
public:
    kuTerrainCacheNodeType() : kuQTBaseCacheNodeType(0x83, 1, "terrain") {}
    void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) override;
    void freeData(kuCache* cache, kuCacheNode* node, void* data) override;
};

// What turns a decoded vector packet into the node's data (its features and
// drawables), installed by the renderer; without it a packet makes no data.
struct kuDrawablePacketSide {
    // The packet is valid for the call only; level and the tile's south-west
    // corner (normalised, altitude 0) come from the node's id. Null on failure.
    void* (*make)(kuCache* cache, kuCacheNode* node, const kuDataPacket& packet, int level, const double origin[3]);
    void (*free)(kuCache* cache, void* data);
    // Registers the kit classes whose objects make creates; run by the
    // loader on the thread that makes it, before any thread of its decodes,
    // so that no kit class registers first on a loader's thread while others
    // use the kit. May be null.
    void (*prepare)() = nullptr;
};
const kuDrawablePacketSide& drawablePacketSide();
// Null restores the default.
void setDrawablePacketSide(const kuDrawablePacketSide* side);

// Vector packets: unwrapped, their header read, handed to the drawable side.
class kuDrawableCacheNodeType : public kuQTBaseCacheNodeType {
public:
    kuDrawableCacheNodeType() : kuQTBaseCacheNodeType(0x81, 1, "nodes/node") {}
    void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) override;
    void freeData(kuCache* cache, kuCacheNode* node, void* data) override;
};

} // namespace ku::ZARN
