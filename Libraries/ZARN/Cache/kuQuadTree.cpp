/*
 * Turns server packets into the data of cache nodes. A quadtree decode walks the packet's records
 * with a callback that builds a tree in the node's heap and acquires a cache node for each
 * terrain, drawable and child packet it names; freeing the data gives those references back. A
 * terrain decode reads twenty length-prefixed mesh entries, and a drawable decode hands the packet
 * to the installed side. On a machine with one processor the quadtree and terrain decodes hold the
 * loader lock while they work.
 */
#include "Cache/kuQuadTree.h"

#include "Cache/kuCache.h"
#include "Cache/kuTerrainMesh.h"

#include "core/kuStatus.h"

#include <atomic>
#include <new>

namespace ku::ZARN {

namespace {

// Both arrays hold one 16-bit value per channel, so a count of 3 at offset 8 gives 6 bytes.
size_t channelArrayBytes(const uint8_t* record) { return size_t(kuReadU16(record + 8)) * 2; }
const kuFixupEntry kChannelTypes{12, channelArrayBytes};
const kuFixupEntry kChannelVersions{16, channelArrayBytes};

// Brackets a decode phase on a machine with one processor.
struct LoaderTurn {
    // Null unless the machine has one processor, which turns both the lock and the unlock into
    // no-ops.
    kuCache* cache;
    explicit LoaderTurn(kuCache* c) : cache(kuCache::singleProcessor() ? c : nullptr)
    {
        if (cache)
            cache->yieldAndLock();
    }
    ~LoaderTurn()
    {
        if (cache)
            cache->unlockLoader(false);
    }
};

} // namespace

// Walks the subtree depth first. Clearing terrain, childPacket and channelCount keeps a second
// call from releasing the same node twice, and the null tests let it run on a tree that a failed
// decode left half built.
void kuQuadTreeNode::releaseCacheNodes(kuCache* cache)
{
    for (int i = 0; i < channelCount; ++i)
        if (channels && channels[i])
            cache->releaseNode(channels[i]);
    if (terrain)
        cache->releaseNode(terrain);
    terrain = nullptr;
    channelCount = 0;
    if (boundary) {
        if (childPacket)
            cache->releaseNode(childPacket);
        childPacket = nullptr;
        return;
    }
    for (kuQuadTreeNode* c : children)
        if (c)
            c->releaseCacheNodes(cache);
}

kuQTQuadTreeCallback::kuQTQuadTreeCallback(kuCache* cache, kuNodeHeap* heap, const kuDataPacket* packet)
    : _cache(cache), _heap(heap), _packet(packet)
{
}

int kuQTQuadTreeCallback::onRecord(const uint8_t* rec, int c, int d, const uint8_t* digits)
{
    // Keeps d + 1 inside the 34 terrain versions and _depth inside the 33 stack slots. The two
    // differ: d starts at the path length of the packet's id, _depth at 0 for the packet's first
    // record.
    if (d < 0 || d > 32 || _depth > 32)
        return -1;
    void* mem = _heap->alloc(sizeof(kuQuadTreeNode), alignof(kuQuadTreeNode));
    if (!mem)
        return -1;
    auto* n = new (mem) kuQuadTreeNode;
    // Linked first, so a later failure releases what this node acquired.
    if (_depth > 0)
        _stack[_depth - 1]->children[c & 3] = n;
    else
        _root = n;
    _stack[_depth++] = n;

    const uint8_t flags = rec[0];
    const uint16_t terrainVersion = kuReadU16(rec + 6);
    // A terrain packet sits at an even level and serves two, hence d & ~1. A record at d = 5 names
    // the packet at level 4 with the version its parent left in _terrainVersions[5]; one at d = 4
    // uses its own version. Children write to entry d + 2 or beyond, so entry d + 1 stays valid
    // for all siblings.
    if ((flags & 0x80) || _terrainVersions[d]) {
        const uint16_t v = (d & 1) ? _terrainVersions[d] : terrainVersion;
        n->terrain = _cache->acquireNode(kuCacheId::make(kuTERRAIN_TYPE, v, 0, d & ~1, digits));
        _terrainVersions[d + 1] = terrainVersion;
    } else {
        _terrainVersions[d + 1] = 0;
    }
    if (flags & 0x20) {
        const int count = kuReadU16(rec + 8);
        const uint8_t* types = kuResolveField(*_packet, rec, kChannelTypes);
        const uint8_t* versions = kuResolveField(*_packet, rec, kChannelVersions);
        if (!types || !versions)
            return -1;
        if (count) {
            n->channels = static_cast<kuCacheNode**>(_heap->alloc(sizeof(kuCacheNode*) * count, alignof(void*)));
            if (!n->channels)
                return -1;
            for (int i = 0; i < count; ++i) {
                n->channels[i] = _cache->acquireNode(kuCacheId::make(
                    kuDRAWABLE_TYPE, kuReadU16(versions + 2 * i), kuReadU16(types + 2 * i), d, digits));
                // Raised after each acquire, so that a release after a failure visits only slots
                // that are filled.
                n->channelCount = i + 1;
            }
        }
    }
    if (flags & 0x40) {
        n->imagery = 1;
        n->imageryVersion = kuReadU16(rec + 4);
        for (int i = 0; i < 8; ++i)
            n->neighbourImageryVersions[i] = rec[20 + i];
        n->imageryProvider = rec[28];
    }
    if (flags & 0x10) {
        const kuCacheId child = kuCacheId::make(kuQUADTREE_TYPE, kuReadU16(rec + 2), 0, d, digits);
        // Tested before the acquire, so a refused record has no child packet to release.
        if (_hasPacketId && child == _packetId)
            return -1;
        n->boundary = true;
        n->childPacket = _cache->acquireNode(child);
    }
    return 0;
}

// Closes the record on top of the stack, so that the next one attaches to its parent. It has to
// run after the record's children.
int kuQTQuadTreeCallback::endRecord()
{
    if (_depth > 0)
        --_depth;
    return 0;
}

void* kuQuadTreeCacheNodeType::decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet)
{
    // Declared first and so destroyed last: the turn also covers the early return and the freeing
    // of body.
    LoaderTurn turn(cache);
    uint8_t* body = nullptr;
    size_t size = 0;
    if (kuUnwrapPacket(packet->data, packet->length, nullptr, &body, &size) != 0)
        return nullptr;
    kuNodeHeap* heap = cache->getNodeHeap(node);
    kuQuadTreeNode* root = nullptr;
    kuDataPacket p;
    // onRecord reads as far as byte 28 of a record, so shorter records must not reach it.
    if (heap && kuReadPacketHeader(&p, body, size) == 0 && p.header.recordSize >= 32) {
        uint8_t digits[32];
        node->id.digits(digits);
        kuQTQuadTreeCallback cb(cache, heap, &p);
        cb.setPacketId(node->id);
        const int status = kuWalkRecords(&p, &cb, node->id.pathLength(), digits);
        root = cb.root();
        // A failed walk can leave a partial tree that holds references. They are released here,
        // because the null returned no longer leads to them.
        if (status != 0 && root) {
            root->releaseCacheNodes(cache);
            root = nullptr;
        }
    }
    // The tree has copied its values out of the records, so nothing in it points into body.
    kuFreeUnwrapped(nullptr, body);
    return root;
}

void kuQuadTreeCacheNodeType::freeData(kuCache* cache, kuCacheNode*, void* data)
{
    // The nodes themselves go with the node's heap.
    if (data)
        static_cast<kuQuadTreeNode*>(data)->releaseCacheNodes(cache);
}

void* kuTerrainCacheNodeType::decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet)
{
    uint8_t* body = nullptr;
    size_t size = 0;
    {
        LoaderTurn turn(cache);
        if (kuUnwrapPacket(packet->data, packet->length, nullptr, &body, &size) != 0)
            return nullptr;
    }
    kuNodeHeap* heap = cache->getNodeHeap(node);
    auto* data = heap ? static_cast<kuTerrainPacketData*>(heap->alloc(sizeof(kuTerrainPacketData), alignof(void*)))
                      : nullptr;
    bool ok = data != nullptr;
    if (data) {
        // Nulled before anything can fail, because freeData looks at every slot.
        for (auto*& m : data->meshes)
            m = nullptr;
        double x0, y0, s;
        node->id.tile(x0, y0, s);
        // Group 0 covers the tile itself, groups 1 to 4 its quadrants, anticlockwise from the
        // south-west. A tile at (0, 0) with side 0.5 gives group 3 the origin (0.25, 0.25).
        const double origins[5][2] = {{x0, y0}, {x0, y0}, {x0 + s / 2, y0}, {x0 + s / 2, y0 + s / 2}, {x0, y0 + s / 2}};
        size_t at = 0;
        // Turns with the frame loop: the first eight entries, then each further group.
        const bool single = kuCache::singleProcessor();
        if (single)
            cache->yieldAndLock();
        for (int g = 0; g < 5 && ok; ++g) {
            if (single && g >= 2) {
                cache->unlockLoader(false);
                cache->yieldAndLock();
            }
            for (int k = 0; k < 4; ++k) {
                // at never passes size, so the unsigned difference cannot wrap, here or in the
                // length test below.
                if (size - at < 4) {
                    ok = false;
                    break;
                }
                const uint32_t n = kuReadU32(body + at);
                at += 4;
                if (n > size - at) {
                    ok = false;
                    break;
                }
                if (n) {
                    void* mem = heap->alloc(sizeof(kuTerrainMesh), alignof(kuTerrainMesh));
                    if (!mem) {
                        ok = false;
                        break;
                    }
                    auto* mesh = new (mem) kuTerrainMesh;
                    // Stored before load, so that freeData finds the mesh whatever happens next.
                    data->meshes[4 * g + k] = mesh;
                    mesh->load(body + at, n, heap);
                    const double sph[3] = {origins[g][0], origins[g][1], 0.0};
                    double o[3];
                    kuSphericalToCartesian(sph, o);
                    mesh->buildVertices(o);
                    at += n;
                }
            }
        }
        if (single)
            cache->unlockLoader(false);
        if (!ok) {
            freeData(cache, node, data);
            data = nullptr;
        }
    }
    kuFreeUnwrapped(nullptr, body);
    return data;
}

void kuTerrainCacheNodeType::freeData(kuCache*, kuCacheNode*, void* data)
{
    if (!data)
        return;
    // The meshes were placed in heap memory, so their destructors have to be called by hand; these
    // keep the live count and tell the gone hook.
    for (kuTerrainMesh*& m : static_cast<kuTerrainPacketData*>(data)->meshes) {
        if (m)
            m->~kuTerrainMesh();
        m = nullptr;
    }
}

namespace {
void* noDrawables(kuCache*, kuCacheNode*, const kuDataPacket&, int, const double*) { return nullptr; }
void noFree(kuCache*, void*) {}
constexpr kuDrawablePacketSide kNoDrawables{noDrawables, noFree};
// Never null, so it can be dereferenced unchecked. Only the pointer is kept: an installed side has
// to outlive its use.
std::atomic<const kuDrawablePacketSide*> gDrawables{&kNoDrawables};
} // namespace

const kuDrawablePacketSide& drawablePacketSide() { return *gDrawables.load(std::memory_order_acquire); }
// Data is freed through the side installed at that moment, not the one that made it, so a change
// of side has to wait until the old side's data is gone.
void setDrawablePacketSide(const kuDrawablePacketSide* side)
{
    gDrawables.store(side ? side : &kNoDrawables, std::memory_order_release);
}

void* kuDrawableCacheNodeType::decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet)
{
    if (!node || !packet)
        return nullptr;
    uint8_t* body = nullptr;
    size_t size = 0;
    if (kuUnwrapPacket(packet->data, packet->length, nullptr, &body, &size) != 0)
        return nullptr;
    void* data = nullptr;
    kuDataPacket p;
    if (kuReadPacketHeader(&p, body, size) == 0) {
        double x0 = 0, y0 = 0, side = 0;
        node->id.tile(x0, y0, side);
        const double origin[3] = {x0, y0, 0};
        data = drawablePacketSide().make(cache, node, p, node->id.pathLength(), origin);
    }
    // What the drawables keep of the packet they copied.
    kuFreeUnwrapped(nullptr, body);
    return data;
}

void kuDrawableCacheNodeType::freeData(kuCache* cache, kuCacheNode*, void* data)
{
    if (data)
        drawablePacketSide().free(cache, data);
}

} // namespace ku::ZARN
