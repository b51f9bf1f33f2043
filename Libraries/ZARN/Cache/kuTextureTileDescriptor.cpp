/*
 * Ties a tile's position in one level of the virtual texture to its node in the memory cache and
 * reads texels from the decoded data. Positions x and y count texels, not tiles. updateBits has to
 * run after the sizes are set and before tileKey, which builds the quadtree path from levelBits;
 * clone does so itself. The node is acquired on the first request for data, kept for later ones
 * and released by the destructor.
 */
#include "Cache/kuTextureTileDescriptor.h"

#include "Cache/kuCache.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuTextureTile.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"

namespace ku::ZARN {

namespace {

// For a power of two this is its logarithm: 256 gives 8. A value with none of its low 32 bits set,
// such as 0, gives 32.
int lowestBit(long long v)
{
    for (int e = 0; e < 32; ++e)
        if (v & (1ll << e))
            return e;
    return 32;
}

int borderWidth()
{
    const int b = UnitexOptions::sInstance.borderWidth.get();
    return b > 0 ? b : 0;
}

} // namespace

int kuTextureTileDescriptor::bytesPerTexelOf(int f)
{
    switch (f) {
    case kuTEXELS_RGB_332_8:
    case kuTEXELS_RGBA_2222_8:
        return 1;
    case kuTEXELS_RGB_888_24:
        return 3;
    case kuTEXELS_RGBA_8888_32:
        return 4;
    case kuTEXELS_RGBA_5551_16:
        return 2;
    }
    return 0;
}

kuTextureTileDescriptor::kuTextureTileDescriptor(int texelFormat) : bytesPerTexel(bytesPerTexelOf(texelFormat)) {}

kuTextureTileDescriptor::~kuTextureTileDescriptor()
{
    if (node)
        if (kuCache* c = kuCache::getSingleton())
            c->releaseNode(node);
}

kuTextureTileDescriptor* kuTextureTileDescriptor::clone(const kuTextureTileDescriptor& t, int x, int y, int version)
{
    // The caller owns the result. The template's node is not carried over, as the copy has its own
    // position and so its own key.
    auto* d = new kuTextureTileDescriptor(0);
    d->width = t.width;
    d->height = t.height;
    d->tilesAcross = t.tilesAcross;
    d->tilesDown = t.tilesDown;
    d->bytesPerTexel = t.bytesPerTexel;
    d->x = x;
    d->y = y;
    d->version = version;
    d->updateBits();
    return d;
}

void kuTextureTileDescriptor::updateBits()
{
    const long long across = static_cast<long long>(tilesAcross) * width;
    const long long down = static_cast<long long>(tilesDown) * height;
    // The longer side sets the depth: 8 tiles of 256 texels make 2048, hence 11 bits.
    levelBits = lowestBit(across > down ? across : down);
    widthBits = lowestBit(width);
    heightBits = lowestBit(height);
}

bool kuTextureTileDescriptor::tileKey(kuCacheId* id) const
{
    kuRoot* root = kuRoot::getSingleton();
    int t = root ? root->tex1.tileSize.get() : 256;
    int s = 0;
    // s becomes the bit length of the tile size, 9 for 256. A level 2048 wide then has a path of
    // 11 + 1 - 9 = 3 digits, and a level no larger than one tile gets the empty path.
    while (t > 0) {
        ++s;
        t >>= 1;
    }
    const int n = levelBits;
    int length = n + 1 - s;
    if (length < 0)
        length = 0;
    if (length > kuCacheId::kMaxPathLength)
        return false;
    // Digits run around the four quadrants, not row by row: x 0 y 1 is 3, and x 1 y 1 is 2.
    static const uint8_t kDigit[4] = {0, 1, 3, 2};
    uint8_t digits[32] = {};
    for (int i = 0; i < length; ++i) {
        // Reads the position from its highest bit down, one digit per level. In a 2048 level, x
        // 1280 and y 512 give the digits 1, 3, 1.
        const int j = n - 1 - i;
        const int xb = (static_cast<unsigned>(x) >> j) & 1, yb = (static_cast<unsigned>(y) >> j) & 1;
        digits[i] = kDigit[yb * 2 + xb];
    }
    *id = kuCacheId::make(kuTEXTURE_TILE_TYPE, static_cast<uint16_t>(version), 0, length, digits);
    return true;
}

void kuTextureTileDescriptor::acquireNode()
{
    if (node)
        return;
    kuCacheId id;
    if (!tileKey(&id))
        return;
    if (kuCache* c = kuCache::createSingleton())
        node = c->acquireNode(id);
}

void* kuTextureTileDescriptor::getTileData(bool synchronous, int level)
{
    acquireNode();
    kuCache* c = kuCache::getSingleton();
    if (!node || !c)
        return nullptr;
    if (synchronous && !(c->flagsOf(node) & kuNODE_LOADED))
        return c->loadSync(node, 1);
    const kuCache::Priority p = c->texPriority();
    int pri;
    // The priority is passed as an int8_t, so the sum is clamped: offset 10 and scale 20 at level
    // 6 make 130, which becomes 127.
    if (p.scale > 127)
        pri = 127;
    else {
        const long long v = static_cast<long long>(p.offset) + static_cast<long long>(p.scale) * level;
        pri = v < -128 ? -128 : v > 127 ? 127 : static_cast<int>(v);
    }
    return c->getData(node, static_cast<int8_t>(pri));
}

bool kuTextureTileDescriptor::isTileReady(int level, bool synchronous, int* stop)
{
    if (getTileData(synchronous, level))
        return true;
    if (synchronous && stop) {
        // Written only when a synchronous request got no data: 0 if the node is marked failed, 1
        // otherwise, also when there is no node.
        kuCache* c = kuCache::getSingleton();
        *stop = (node && c && (c->flagsOf(node) & kuNODE_FAILED)) ? 0 : 1;
    }
    return false;
}

void* kuTextureTileDescriptor::texelAddress(int tx, int ty, bool skip)
{
    if (skip)
        return nullptr;
    auto* data = static_cast<uint8_t*>(getTileData(true, 0));
    if (!data)
        return nullptr;
    const int b = borderWidth();
    // From virtual texture to tile coordinates, shifted by the border. For a tile at x = 256 with
    // border 1, tx 255 is column 0, the left border.
    const long long col = static_cast<long long>(tx) + b - x;
    const long long row = static_cast<long long>(ty) + b - y;
    const long long W = static_cast<long long>(width) + 2 * b, H = static_cast<long long>(height) + 2 * b;
    if (col < 0 || row < 0 || col >= W || row >= H)
        return nullptr;
    return data + (row * W + col) * bytesPerTexel;
}

int kuTextureTileDescriptor::dataSize() const
{
    const int b = borderWidth();
    return (2 * b + height) * (width + 2 * b) * bytesPerTexel;
}

} // namespace ku::ZARN
