/*
 * Walks the terrain quadtree twice for a view: a level-of-detail walk marks nodes, then a
 * tessellation walk turns the marks into grid and mesh patches on the draw list. The first must
 * run earlier in the same frame, as the second reads the flags and detail levels it left. Flag
 * bits 0-3 hold the visible quadrants, 4-7 the refined ones, 8-11 those held at coarse terrain,
 * 12-15 those with meshes, 16-19 the mesh set last drawn and 20 its change mark. Data missing from
 * the cache is queued during a walk and requested nearest first when it ends.
 */
#include "terrain/kuQuadTreeWalk.h"

#include "terrain/kuTerrainDrawList.h"
#include "terrain/kuUnitex.h"

#include "Cache/kuCache.h"
#include "Cache/kuTerrainMesh.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ku::ZARN {

namespace {

kuQuadTree* gCurrentTree = nullptr;

constexpr double kPi = 3.14159265358979323846;

// Linear in the level and held to the int8 range: offset 100 with scale 10 at level 5 gives 150,
// returned as 127. A scale above 127 means top priority at whatever level.
int8_t priorityOf(kuCache::Priority p, int8_t level)
{
    if (p.scale > 127)
        return 127;
    const long long v = static_cast<long long>(p.offset) + static_cast<long long>(p.scale) * level;
    return static_cast<int8_t>(v > 127 ? 127 : v < -128 ? -128 : v);
}

// Static because viewRecord hands out its address.
const kuViewRecord& emptyRecord()
{
    static const kuViewRecord r;
    return r;
}

// The tree is a square from -1 to 1 where 1 is 180 degrees, so the poles lie at y = -0.5 and 0.5.
// With these defaults they map to v = 0.25 and 0.75, and the whole square fills 0 to 1 in u and v.
struct Tex1 {
    double scaleX = 1.0, biasX = 0, scaleY = 0.5, biasY = 0.25;
    int numLevels = 31;
};
Tex1 tex1()
{
    Tex1 t;
    if (kuRoot* root = kuRoot::getSingleton()) {
        t.scaleX = root->tex1.scaleX.get();
        t.biasX = root->tex1.biasX.get();
        t.scaleY = root->tex1.scaleY.get();
        t.biasY = root->tex1.biasY.get();
        t.numLevels = root->tex1.numLevels.get();
    }
    return t;
}

// A node's flags as this frame's level-of-detail walk left them: a node the
// walk did not reach this frame (a neighbour out of view) is neither visible
// nor refined, whatever an earlier view left in it.
uint32_t walkedFlags(const kuQuadTreeNode* n)
{
    const int frame = static_cast<int>(ku::System::getCurrentFrame());
    // The mask keeps bits 12 to 21, so mesh bits and the last drawn set survive while the view's
    // own marks read as zero.
    return n->frameStamp == frame ? n->flags : n->flags & 0x3FF000u;
}

// The D set of a node: the quadrants it draws with their meshes.
int drawnWithMesh(const kuQuadTreeNode* n)
{
    const uint32_t f = walkedFlags(n);
    const int visible = f & 0xF;
    // A refined quadrant held at coarse terrain is still drawn here. With visible 0xF, refined
    // 0x3, coarse 0x1 and meshes 0x7, only quadrant 1 counts as refined and the result is 0x5.
    const int refined = ((f >> 4) & 0xF) & ~((f >> 8) & 0xF);
    return visible & ((f >> 12) & 0xF) & ~refined;
}

// Equal skirt counts are taken as matching edges; a missing mesh on either side never matches.
bool sameEdge(const kuTerrainMesh* a, int sideA, const kuTerrainMesh* b, int sideB)
{
    return a && b && a->skirtCounts[sideA] == b->skirtCounts[sideB];
}

} // namespace

// Relaxed order is enough because the flag publishes no other data.
bool terrainEnabled() { return PlanetOptions::sInstance.terrainEnabled.load(std::memory_order_relaxed); }
void setTerrainEnabled(bool on) { PlanetOptions::sInstance.terrainEnabled.store(on, std::memory_order_relaxed); }

// Without a cache these three priority functions return 127, the highest value.
int8_t kuNodePriority(int8_t level)
{
    kuCache* c = kuCache::getSingleton();
    return c ? priorityOf(c->nodePriority(), level) : 127;
}
int8_t kuQuadTreePriority(int8_t level)
{
    kuCache* c = kuCache::getSingleton();
    return c ? priorityOf(c->qtPriority(), level) : 127;
}
int8_t kuTerrainPriority(int8_t level)
{
    kuCache* c = kuCache::getSingleton();
    return c ? priorityOf(c->terrainPriority(), level) : 127;
}

// ------------------------------------------------------------ grid vertices

void kuTessellationContext::computeVertex(int i, int a, int b, double cosLon, double sinLon, double cosLat,
                                          double sinLat, double altitude, double u, double vv, double lod)
{
    double t = lod - level;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double r = altitude + 1;
    // The origin is subtracted in double precision; only the small remainder is narrowed to float.
    const double px = r * cosLat * cosLon - origin.x;
    const double py = r * sinLat - origin.y;
    const double pz = -r * cosLat * sinLon - origin.z;
    const kuGridVertex& va = v[a];
    const kuGridVertex& vb = v[b];
    kuGridVertex& out = v[i];
    out.x = static_cast<float>((1 - t) * (double(va.x) + vb.x) / 2 + t * px);
    out.y = static_cast<float>((1 - t) * (double(va.y) + vb.y) / 2 + t * py);
    out.z = static_cast<float>((1 - t) * (double(va.z) + vb.z) / 2 + t * pz);
    out.u = u;
    out.v = vv;
}

// ------------------------------------------------------------ walks

kuQuadTree::~kuQuadTree()
{
    // Keeps the global from pointing at a destroyed tree.
    if (gCurrentTree == this)
        gCurrentTree = nullptr;
}

kuQuadTree* kuQuadTree::current() { return gCurrentTree; }

// Never null: the tree's own view comes first, then the shared view state, then an empty record.
const kuViewRecord* kuQuadTree::viewRecord() const
{
    if (_view)
        return _view;
    if (kuViewState* vs = kuViewState::getSingleton())
        return &vs->getRecord(0);
    return &emptyRecord();
}

kuTerrainDrawList* kuQuadTree::drawList() const { return _drawList ? _drawList : kuTerrainDrawList::getSingleton(); }

// Opens a walk and fixes the focus point that requestData measures distances from. Needs a
// matching endWalk, which sends the queued requests.
void kuQuadTree::beginWalk(int mode)
{
    // Remembers the running walk's mode for endWalk to restore. A savedMode of -1 means no walk
    // was running.
    if (gCurrentTree)
        savedMode = gCurrentTree->walkMode;
    walkMode = mode;
    const kuViewRecord* r = viewRecord();
    focusY = r->focusLatitude;
    focusX = r->focusLongitude;
    gCurrentTree = this;
}

void kuQuadTree::endWalk()
{
    if (walkMode == kWalkDeferred && !requests.empty()) {
        // The cache is asked in this order, so tiles near the focus are requested before distant
        // ones.
        std::sort(requests.begin(), requests.end(),
                  [](const Request& a, const Request& b) { return a.distance2 < b.distance2; });
        if (kuCache* c = kuCache::getSingleton())
            for (const Request& r : requests)
                c->getData(r.node, r.priority);
        // Emptied even without a cache, since the entries are plain node pointers that must not
        // outlive the walk.
        requests.clear();
    }
    walkMode = savedMode;
    if (savedMode == -1)
        gCurrentTree = nullptr;
    else
        savedMode = -1;
}

// Returns the node's data if it can be had now, else null, which callers must accept. What happens
// to missing data depends on the walk mode: immediate mode asks the cache at once, deferred mode
// queues the node, and other modes leave it alone.
void* kuQuadTree::requestData(kuCacheNode* node, PriorityFunction priority)
{
    kuCache* c = kuCache::getSingleton();
    if (!node || !c)
        return nullptr;
    kuRoot* root = kuRoot::getSingleton();
    if (root && root->synchronization.enable.get()) {
        if (root->synchronization.failed.get())
            return nullptr;
        if (void* d = c->loadSync(node, 1))
            return d;
        // A node marked failed gives null for itself alone. A load that came back empty without
        // that mark sets the shared flag, and later requests then return at once instead of
        // waiting.
        if (!(c->flagsOf(node) & kuNODE_FAILED))
            root->synchronization.failed.set(true);
        return nullptr;
    }
    const int level = node->id.pathLength();
    const int8_t p = priority ? priority(static_cast<int8_t>(level)) : 127;
    if (walkMode == kWalkImmediate)
        return c->getData(node, p);
    const uint8_t f = c->flagsOf(node);
    // Loaded data goes through getData in the non-immediate modes as well, so the cache sees the
    // use and its priority.
    if ((f & kuNODE_LOADED) && !(f & kuNODE_FAILED))
        return c->getData(node, p);
    if (walkMode == kWalkDeferred && !(f & kuNODE_FAILED)) {
        double x0, y0, side;
        node->id.tile(x0, y0, side);
        const double cx = x0 + side / 2, cy = y0 + side / 2;
        // Squared distance is enough for sorting. Focus (0.5, 0.1) and a tile centred on (0.375,
        // 0.125) give 0.015625 + 0.000625 = 0.01625.
        requests.push_back({node, p, (focusX - cx) * (focusX - cx) + (focusY - cy) * (focusY - cy)});
    }
    return nullptr;
}

// ------------------------------------------------------------ node operations

void kuQuadTreeNodeWalk::getChildren(kuQuadTree* tree, kuQuadTreeNode* node, kuQuadTreeNode* out[4])
{
    // Inside a packet the children are direct pointers. A boundary node ends its packet, and its
    // children hang from the root of the child packet, so they stay null until that packet is
    // loaded.
    if (!node->boundary) {
        for (int i = 0; i < 4; ++i)
            out[i] = node->children[i];
        return;
    }
    auto* packetRoot = static_cast<kuQuadTreeNode*>(tree->requestData(node->childPacket, kuQuadTreePriority));
    for (int i = 0; i < 4; ++i)
        out[i] = packetRoot && !packetRoot->boundary ? packetRoot->children[i] : nullptr;
}

kuQuadTreeNode* kuQuadTreeNodeWalk::getChild(kuQuadTree* tree, kuQuadTreeNode* node, int i)
{
    if (i < 0 || i > 3)
        return nullptr;
    kuQuadTreeNode* c[4];
    getChildren(tree, node, c);
    return c[i];
}

// Fills out with the node's quadrant meshes and mirrors their presence into flag bits 12-15.
// Callers that discard the meshes still rely on those bits. The level and child index must be the
// node's own, as they select the group within the packet.
void kuQuadTreeNodeWalk::getTerrainMeshes(kuQuadTree* tree, kuQuadTreeNode* node, int level, int childIndex,
                                          kuTerrainMesh* out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = nullptr;
    if (!node->terrain)
        return;
    // A packet holds five groups of four: group 0 for a node at an even level, groups 1 to 4 for
    // its children at the odd level below. Level 7, child 2 gives group 3, meshes 12 to 15.
    const int g = (level & 1) * ((childIndex & 3) + 1);
    auto* data = static_cast<kuTerrainPacketData*>(tree->requestData(node->terrain, kuTerrainPriority));
    if (!data) {
        // The packet is not available now, so bits from an earlier load must not claim meshes.
        node->flags &= ~0xF000u;
        return;
    }
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        out[i] = data->meshes[4 * g + i];
        if (out[i])
            bits |= 1u << i;
    }
    node->flags = (node->flags & ~0xF000u) | (bits << 12);
}

// Decides whether a node is split and marks it. Returns 1 if it was, and the parent records that
// as its refined bit; 0 leaves the quadrant to be drawn by the parent. Bounds are in tree units.
// Detail levels and marks accumulate over several visits in one frame.
int kuQuadTreeNodeWalk::selectLevelOfDetail(kuQuadTree* tree, kuQuadTreeNode* node, kuLodContext& context, int level,
                                            double x0, double y0, double x1, double y1)
{
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // The frame of the update step: a node first visited in this frame starts
    // afresh, whatever an earlier view left in it.
    const int frame = static_cast<int>(ku::System::getCurrentFrame());
    if (node->frameStamp != frame) {
        node->frameStamp = frame;
        node->levelOfDetail = 0;
        node->flags &= 0x3FF000u;
    }
    // Refined bits from an earlier visit this frame; they are merged back below, so a second pass
    // can't undo the first.
    const uint32_t refinedBefore = node->flags & 0xF0u;
    const kuViewRecord* view = tree->viewRecord();

    // The tile's nearest point to the eye: the eye's longitude and latitude held to the tile's
    // bounds, at the focus altitude.
    kuVec3d p(std::clamp(view->eyeSpherical.x, x0, x1), std::clamp(view->eyeSpherical.y, y0, y1),
              view->focusAltitude);
    p.sphericalToCartesian();
    kuVec3d d = p - view->eye;
    double dist = d.length();
    kuVec3d n = p;
    if (p.length() != 0)
        n.setNormalized(p);
    if (dist != 0)
        d.scale(1.0 / dist);

    kuRoot* root = kuRoot::getSingleton();
    const int additional = root ? root->terrain.additionalLevels.get() : 0;
    const double poleLat = sPoleLodReductionLat.get();
    const double threshold = sCosineLodReductionThreshold.get();
    // Each halving of the distance adds one level: a distance of 0.25 with no additional levels
    // gives 4 + 2 + 1 = 7.
    double l1 = 4 - std::log2(dist) + additional + 1;
    // Tiles narrow towards the poles, so detail is reduced linearly from poleLat up to the full
    // reduction at 0.5, the pole.
    if (std::fabs(cy) > poleLat)
        l1 -= (std::fabs(cy) - poleLat) * sMaxPoleLodReduction.get() / (0.5 - poleLat);
    const double c = std::fabs(kuVec3d::dot(n, d));
    // A surface seen at a slant counts as farther away: with a threshold of 0.2 and a cosine of
    // 0.1 the distance doubles, one level less. A zero cosine gives infinity and ends at the floor
    // below.
    if (c < threshold)
        dist = c > 0 ? dist * threshold / c : HUGE_VAL;
    double l2 = 4 - std::log2(dist) + additional + 1;
    // Written as a negated comparison so that a NaN also takes the floor.
    if (!(l2 >= sMinCosineCorrectionLevel.get()))
        l2 = sMinCosineCorrectionLevel.get();
    const double target = l1 < l2 ? l1 : l2;

    // Levels 0 to 4 are split whatever the distance, so the stored detail is raised to at least 5
    // to match.
    if (level < 5) {
        node->levelOfDetail = static_cast<float>(std::max({double(node->levelOfDetail), target, 5.0}));
    } else {
        node->levelOfDetail = static_cast<float>(std::max(double(node->levelOfDetail), target));
        // Leaving here sets no visible bits, so the node draws nothing itself.
        if (!(level < target))
            return 0;
    }

    // Keeps the quadrants the view box touches: 0 south-west, 1 south-east, 2 north-east, 3
    // north-west. At the root, a box with x from 0.1 to 0.3 and y from -0.2 to 0.2 leaves 0x6, the
    // eastern pair.
    int mask = 0xF;
    const kuBoundingBoxd& box = *context.box;
    if (box.min.x >= cx)
        mask &= 0x6;
    if (box.max.x < cx)
        mask &= ~0x6;
    if (box.max.y <= cy)
        mask &= ~0xC;
    if (box.min.y >= cy)
        mask &= ~0x3;

    int results = 0;
    if (mask) {
        node->flags |= static_cast<uint32_t>(mask);
        kuQuadTreeNode* children[4];
        getChildren(tree, node, children);
        if (terrainEnabled() && context.coarseAbove == 0) {
            // The meshes are not used here; the call sets the mesh bits read below and requests
            // the packet. Under a coarse ancestor they would not be drawn, so it is skipped.
            kuTerrainMesh* m[4];
            getTerrainMeshes(tree, node, level, context.childIndex, m);
        }
        const bool allMeshes = ((node->flags >> 12) & 0xF) == 0xF;
        // If the parent has a mesh for this tile but this node lacks some of its four, the
        // parent's mesh stays in use. The state is handed down, so descendants are held back too.
        context.coarseTerrain = (context.hasMesh && !allMeshes) ? 1 : context.coarseAbove;
        uint32_t coarse = 0;
        const double xs[3] = {x0, cx, x1}, ys[3] = {y0, cy, y1};
        static const int kCol[4] = {0, 1, 1, 0}, kRow[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            if (!children[i] || !(mask & (1 << i)))
                continue;
            kuLodContext child;
            child.box = context.box;
            child.childIndex = i;
            child.hasMesh = (node->flags >> (12 + i)) & 1;
            child.coarseTerrain = context.coarseTerrain;
            child.coarseAbove = context.coarseTerrain;
            const int r = selectLevelOfDetail(tree, children[i], child, level + 1, xs[kCol[i]], ys[kRow[i]],
                                              xs[kCol[i] + 1], ys[kRow[i] + 1]);
            results |= r << i;
            // The recursion writes its verdict into the child's context; a child that returns
            // early keeps the value handed down.
            if (child.coarseTerrain)
                coarse |= 1u << i;
        }
        node->flags = (node->flags & ~0xF00u) | (coarse << 8);
    }
    node->flags = (node->flags & ~0xF0u) | refinedBefore | (static_cast<uint32_t>(results) << 4);

    kuTerrainDrawList* list = tree->drawList();
    kuUnitex* stack = list ? list->unitex() : nullptr;
    if (stack && node->imagery) {
        const Tex1 t = tex1();
        // Tree units to texture coordinates, with x halved because longitude spans twice the range
        // of latitude. With default scales the root covers 0 to 1 both ways.
        const double lo[2] = {(x0 / 2 + 0.5) * t.scaleX + t.biasX, (y0 + 0.5) * t.scaleY + t.biasY};
        const double hi[2] = {(x1 / 2 + 0.5) * t.scaleX + t.biasX, (y1 + 0.5) * t.scaleY + t.biasY};
        stack->noteImageryTile(level + stack->levelCount() - stack->roamingCount() - 1, lo, hi,
                               node->imageryVersion, node->neighbourImageryVersions, node->imageryProvider);
    }
    return 1;
}

// Emits the patches of one node and recurses into its refined quadrants. The caller supplies
// corners v[1], v[3], v[5], v[7] (south-west, south-east, north-east, north-west); the centre v[0]
// and edge midpoints v[2], v[4], v[6], v[8] (south, east, north, west) are computed here. Angles
// are in radians.
void kuQuadTreeNodeWalk::tessellate(kuQuadTree* tree, kuQuadTreeNode* node, kuTessellationContext& ctx, double lon0,
                                    double lat0, double lon1, double lat1, double uLo, double vLo, double uHi,
                                    double vHi)
{
    const bool terrain = terrainEnabled();
    const uint32_t f0 = node->flags;
    const int visible = f0 & 0xF;
    int refined = (f0 >> 4) & 0xF;
    // Quadrants held at coarse terrain count as unrefined, so this node draws them instead of
    // descending.
    if (terrain)
        refined &= ~static_cast<int>((f0 >> 8) & 0xF);
    const double lonM = (lon0 + lon1) / 2, latM = (lat0 + lat1) / 2;
    const double uM = (uLo + uHi) / 2, vM = (vLo + vHi) / 2;

    kuTerrainMesh* m[4] = {nullptr, nullptr, nullptr, nullptr};
    if (terrain)
        getTerrainMeshes(tree, node, ctx.level, ctx.childIndex, m);
    kuQuadTreeNode* c[4];
    getChildren(tree, node, c);

    kuQuadTreeNode* nb[4] = {ctx.neighbours[0], ctx.neighbours[1], ctx.neighbours[2], ctx.neighbours[3]};
    // Nothing lies beyond a pole, so an edge there has no neighbour.
    if (lat1 >= kPi / 2)
        nb[2] = nullptr;
    if (lat0 <= -kPi / 2)
        nb[0] = nullptr;

    const double lod = node->levelOfDetail;
    const double cLonM = std::cos(lonM), sLonM = std::sin(lonM), cLatM = std::cos(latM), sLatM = std::sin(latM);
    // The centre starts on the diagonal joining the parent's centre to its corner: 1-5 for
    // children 0 and 2, 3-7 otherwise. At zero blend it then lies on the parent's own edge.
    if (ctx.positionBit == 1 || ctx.positionBit == 4)
        ctx.computeVertex(0, 1, 5, cLonM, sLonM, cLatM, sLatM, 0, uM, vM, lod);
    else
        ctx.computeVertex(0, 3, 7, cLonM, sLonM, cLatM, sLatM, 0, uM, vM, lod);
    // Both tiles on a shared edge must place its midpoint alike or a crack opens, so they use the
    // mean of their levels: 7.5 and 7.1 give 7.3 from either side.
    auto edgeLod = [&](int side) {
        if (nb[side] && (ctx.neighbourBits & (1 << side)))
            return (lod + nb[side]->levelOfDetail) / 2;
        return lod;
    };
    // An edge midpoint is computed only if a visible quadrant touches that edge; the others are
    // left unset.
    if (visible & 0x3)
        ctx.computeVertex(2, 1, 3, cLonM, sLonM, std::cos(lat0), std::sin(lat0), 0, uM, vLo, edgeLod(0));
    if (visible & 0x6)
        ctx.computeVertex(4, 3, 5, std::cos(lon1), std::sin(lon1), cLatM, sLatM, 0, uHi, vM, edgeLod(1));
    if (visible & 0xC)
        ctx.computeVertex(6, 5, 7, cLonM, sLonM, std::cos(lat1), std::sin(lat1), 0, uM, vHi, edgeLod(2));
    if (visible & 0x9)
        ctx.computeVertex(8, 7, 1, std::cos(lon0), std::sin(lon0), cLatM, sLatM, 0, uLo, vM, edgeLod(3));

    // The neighbour's own child index, from this node's.
    static const int kMirrorSN[4] = {3, 2, 1, 0};
    // Crossing a side flips the child index in that direction: child 2 faces index 3 to the east
    // or west and index 1 to the north or south. The mesh lookup needs it to choose the
    // neighbour's group.
    static const int kMirrorEW[4] = {1, 0, 3, 2};
    const int i = ctx.childIndex & 3;

    const int descend = visible & refined;
    if (descend) {
        kuTessellationContext cc[4];
        kuQuadTreeNode* outer[4][4] = {}; // children of the S, E, N, W neighbours
        static const int kSideMask[4] = {0x3, 0x6, 0xC, 0x9};
        for (int s = 0; s < 4; ++s) {
            // Neighbour children matter only along sides that a descended quadrant touches.
            if (!(descend & kSideMask[s]) || !nb[s])
                continue;
            if (terrain) {
                kuTerrainMesh* unused[4];
                getTerrainMeshes(tree, nb[s], ctx.level, (s == 0 || s == 2) ? kMirrorSN[i] : kMirrorEW[i], unused);
            }
            getChildren(tree, nb[s], outer[s]);
        }
        // Goes through walkedFlags so that a neighbour not reached this frame counts as unrefined.
        auto outerBit = [&](int s, int child) { return nb[s] ? int((walkedFlags(nb[s]) >> (4 + child)) & 1) : 0; };
        auto rb = [&](int child) { return (refined >> child) & 1; };
        // Child 0: S = S's 3, E = c1, N = c3, W = W's 1.
        cc[0].neighbours[0] = outer[0][3];
        cc[0].neighbours[1] = c[1];
        cc[0].neighbours[2] = c[3];
        cc[0].neighbours[3] = outer[3][1];
        // Bits 0 to 3 say whether the south, east, north and west neighbours are themselves split.
        // With quadrants 1 and 3 refined and no outer bits, child 0 gets 2 + 4 = 6.
        cc[0].neighbourBits = outerBit(0, 3) | rb(1) << 1 | rb(3) << 2 | outerBit(3, 1) << 3;
        // Child 1: S = S's 2, E = E's 0, N = c2, W = c0.
        cc[1].neighbours[0] = outer[0][2];
        cc[1].neighbours[1] = outer[1][0];
        cc[1].neighbours[2] = c[2];
        cc[1].neighbours[3] = c[0];
        cc[1].neighbourBits = outerBit(0, 2) | outerBit(1, 0) << 1 | rb(2) << 2 | rb(0) << 3;
        // Child 2: S = c1, E = E's 3, N = N's 1, W = c3.
        cc[2].neighbours[0] = c[1];
        cc[2].neighbours[1] = outer[1][3];
        cc[2].neighbours[2] = outer[2][1];
        cc[2].neighbours[3] = c[3];
        cc[2].neighbourBits = rb(1) | outerBit(1, 3) << 1 | outerBit(2, 1) << 2 | rb(3) << 3;
        // Child 3: S = c0, E = c2, N = N's 0, W = W's 2.
        cc[3].neighbours[0] = c[0];
        cc[3].neighbours[1] = c[2];
        cc[3].neighbours[2] = outer[2][0];
        cc[3].neighbours[3] = outer[3][2];
        cc[3].neighbourBits = rb(0) | rb(2) << 1 | outerBit(2, 0) << 2 | outerBit(3, 2) << 3;
        // The parent vertices that become a child's corners 1, 3, 5 and 7. Child 2 takes the
        // centre, the east midpoint, the north-east corner and the north midpoint.
        static const int kCorners[4][4] = {{1, 2, 0, 8}, {2, 3, 4, 0}, {0, 4, 5, 6}, {8, 0, 6, 7}};
        for (int k = 0; k < 4; ++k) {
            if (!(descend & (1 << k)) || !c[k])
                continue;
            kuTessellationContext& ch = cc[k];
            ch.v[1] = ctx.v[kCorners[k][0]];
            ch.v[3] = ctx.v[kCorners[k][1]];
            ch.v[5] = ctx.v[kCorners[k][2]];
            ch.v[7] = ctx.v[kCorners[k][3]];
            ch.positionBit = 1 << k;
            ch.childIndex = k;
            ch.level = ctx.level + 1;
            ch.origin = ctx.origin;
            switch (k) {
            case 0:
                tessellate(tree, c[0], ch, lon0, lat0, lonM, latM, uLo, vLo, uM, vM);
                break;
            case 1:
                tessellate(tree, c[1], ch, lonM, lat0, lon1, latM, uM, vLo, uHi, vM);
                break;
            case 2:
                tessellate(tree, c[2], ch, lonM, latM, lon1, lat1, uM, vM, uHi, vHi);
                break;
            default:
                tessellate(tree, c[3], ch, lon0, latM, lonM, lat1, uLo, vM, uM, vHi);
                break;
            }
        }
    }

    const int leaves = visible & ~refined;
    // Read from the node again, because getTerrainMeshes has rewritten these bits since f0 was
    // taken.
    const int meshBits = static_cast<int>((node->flags >> 12) & 0xF);
    const int drawnMesh = terrain ? (meshBits & ~refined) : 0;
    kuTerrainDrawList* list = tree->drawList();
    if (leaves && list) {
        // The smallest texture box around the leaf quadrants: leaves of 0x4 give uM..uHi and
        // vM..vHi.
        const double lo[2] = {(leaves & 0x9) ? uLo : uM, (leaves & 0x3) ? vLo : vM};
        const double hi[2] = {(leaves & 0x6) ? uHi : uM, (leaves & 0xC) ? vHi : vM};
        const double origin[3] = {ctx.v[1].x + ctx.origin.x, ctx.v[1].y + ctx.origin.y, ctx.v[1].z + ctx.origin.z};
        list->setPatchTexture(0, lo[0], lo[1], hi[0], hi[1], origin);
        // Back to tree units: longitude runs from -pi/2 to 3 pi/2 here, so dividing by pi and
        // subtracting 0.5 gives -1 to 1.
        const kuBoundingBoxd box(lat1 / kPi, lat0 / kPi, lon1 / kPi - 0.5, lon0 / kPi - 0.5, 0, 0);
        if (!terrain) {
            // The low four bits carry the quadrants to draw and the next four the split
            // neighbours.
            list->addGridPatch(leaves | (ctx.neighbourBits << 4), ctx.v, ctx.level, ctx.childIndex, box);
        } else {
            const int dSelf = visible & meshBits & ~refined;
            // The facing meshes across each outer edge, and whether they are drawn.
            kuTerrainMesh* across[4][4] = {};
            int dAcross[4] = {0, 0, 0, 0};
            for (int s = 0; s < 4; ++s) {
                if (!nb[s])
                    continue;
                getTerrainMeshes(tree, nb[s], ctx.level, (s == 0 || s == 2) ? kMirrorSN[i] : kMirrorEW[i], across[s]);
                dAcross[s] = drawnWithMesh(nb[s]);
            }
            // Sides: 0 S, 1 E, 2 N, 3 W. For each quadrant and side: the mesh
            // across (inner quadrant or the neighbour's), its side and its D.
            struct Facing {
                int source; // -1 inner, else the neighbour side
                int quadrant;
                int side;
            };
            static const Facing kFacing[4][4] = {
                // quadrant 0: S -> S nb q3 north, E -> q1 west, N -> q3 south, W -> W nb q1 east
                {{0, 3, 2}, {-1, 1, 3}, {-1, 3, 0}, {3, 1, 1}},
                // quadrant 1: S -> S nb q2 north, E -> E nb q0 west, N -> q2 south, W -> q0 east
                {{0, 2, 2}, {1, 0, 3}, {-1, 2, 0}, {-1, 0, 1}},
                // quadrant 2: S -> q1 north, E -> E nb q3 west, N -> N nb q1 south, W -> q3 east
                {{-1, 1, 2}, {1, 3, 3}, {2, 1, 0}, {-1, 3, 1}},
                // quadrant 3: S -> q0 north, E -> q2 west, N -> N nb q0 south, W -> W nb q2 east
                {{-1, 0, 2}, {-1, 2, 3}, {2, 0, 0}, {3, 2, 1}},
            };
            // One bit per side. A side is closed only when the mesh across it is drawn at this
            // level and has the same skirt count; otherwise it stays open.
            int open[4] = {0xF, 0xF, 0xF, 0xF};
            for (int q = 0; q < 4; ++q) {
                if (!m[q])
                    continue;
                for (int s = 0; s < 4; ++s) {
                    const Facing& fc = kFacing[q][s];
                    const kuTerrainMesh* other;
                    int drawn;
                    if (fc.source < 0) {
                        other = m[fc.quadrant];
                        drawn = dSelf;
                    } else {
                        other = across[fc.source][fc.quadrant];
                        drawn = dAcross[fc.source];
                    }
                    if ((drawn & (1 << fc.quadrant)) && sameEdge(m[q], s, other, fc.side))
                        open[q] &= ~(1 << s);
                }
            }
            // Leaves without a mesh fall back to the smooth grid, so the two patch kinds never
            // cover the same quadrant.
            const int grid = leaves & ~meshBits;
            if (grid)
                list->addGridPatch(grid | (ctx.neighbourBits << 4), ctx.v, ctx.level, ctx.childIndex, box);
            const double qLo[4][2] = {{uLo, vLo}, {uM, vLo}, {uM, vM}, {uLo, vM}};
            const double qHi[4][2] = {{uM, vM}, {uHi, vM}, {uHi, vHi}, {uM, vHi}};
            for (int q = 0; q < 4; ++q)
                if ((leaves & meshBits & (1 << q)) && m[q])
                    list->addMeshPatch(m[q], qLo[q][0], qLo[q][1], qHi[q][0], qHi[q][1], open[q], ctx.level,
                                       ctx.childIndex);
        }
    }
    // Stores the new mesh set and raises bit 20 when it differs from the last. The level-of-detail
    // walk's frame reset keeps these bits, so the comparison works across frames.
    if (static_cast<uint32_t>(drawnMesh) != ((node->flags >> 16) & 0xF))
        node->flags = (node->flags & ~0xF0000u) | (static_cast<uint32_t>(drawnMesh) << 16) | 0x100000u;
}

// ------------------------------------------------------------ the cached tree

kuCachedQuadTree::kuCachedQuadTree(const char*, kuCacheNode* root) : _rootNode(root)
{
    if (!_rootNode)
        if (kuCache* c = kuCache::createSingleton())
            _rootNode = c->acquireNode(kuCacheId::make(kuQUADTREE_TYPE, 1, 0, 0, nullptr));
}

kuCachedQuadTree::~kuCachedQuadTree()
{
    if (_rootNode)
        if (kuCache* c = kuCache::getSingleton())
            c->releaseNode(_rootNode);
    _rootNode = nullptr;
    requests.clear();
}

// Takes over the caller's reference. The old root is released unless it is the same node.
void kuCachedQuadTree::adoptRootNode(kuCacheNode* node)
{
    if (_rootNode && _rootNode != node)
        if (kuCache* c = kuCache::getSingleton())
            c->releaseNode(_rootNode);
    _rootNode = node;
}

void kuCachedQuadTree::setRootId(const kuCacheId& id)
{
    kuCache* c = kuCache::createSingleton();
    if (!c)
        return;
    // Acquired before the old root is released, so setting the same id again keeps the node
    // referenced throughout.
    kuCacheNode* n = c->acquireNode(id);
    if (_rootNode)
        c->releaseNode(_rootNode);
    _rootNode = n;
}

// Asks the cache directly rather than through the walk's queue, so it also works before beginWalk.
// Null until the root's data is available.
kuQuadTreeNode* kuCachedQuadTree::getRoot()
{
    kuCache* c = kuCache::getSingleton();
    if (!_rootNode || !c)
        return nullptr;
    return static_cast<kuQuadTreeNode*>(c->getData(_rootNode, kuQuadTreePriority(0)));
}

// Returns 1 if the root is not available yet, else 0, including for an empty interest box.
int kuCachedQuadTree::selectLevelOfDetail()
{
    kuBoundingBoxd box = viewRecord()->interestBox;
    if (box.isEmpty())
        return 0;
    kuQuadTreeNode* root = getRoot();
    if (!root)
        return 1;
    beginWalk(kWalkDeferred);
    kuLodContext ctx;
    ctx.box = &box;
    kuQuadTreeNodeWalk::selectLevelOfDetail(this, root, ctx, 0, -1, -1, 1, 1);
    bool again = false;
    // A box that crosses the 180 degree meridian is walked again one full turn away: x from -1.1
    // to -0.8 becomes 0.9 to 1.2, which reaches the tiles on the other side.
    if (box.min.x < -1) {
        box.min.x += 2;
        box.max.x += 2;
        again = true;
    } else if (box.max.x > 1) {
        box.min.x -= 2;
        box.max.x -= 2;
        again = true;
    }
    if (again) {
        // A fresh context, because the first pass wrote its coarse state into the old one. The
        // nodes carry the same frame stamp, so their marks add up.
        kuLodContext second;
        second.box = &box;
        kuQuadTreeNodeWalk::selectLevelOfDetail(this, root, second, 0, -1, -1, 1, 1);
    }
    endWalk();
    return 0;
}

// Fills the root corners that tessellateTerrain uses but does not refresh. They are stored
// relative to the render origin read here, so this must run first, with the same view.
void kuCachedQuadTree::initTessellationRoots()
{
    const Tex1 t = tex1();
    const double uLo = t.biasX, uHi = t.scaleX + t.biasX;
    // With the default scale and bias this spans v from 0 to 1.
    const double vLo = t.biasY - t.scaleY / 2, vHi = t.biasY + 1.5 * t.scaleY;
    kuTessellationContext& r = rootContext;
    r.origin = viewRecord()->renderOrigin;
    auto corner = [&](int i, double lon, double lat, double u, double v) {
        const double p[3] = {std::cos(lat) * std::cos(lon), std::sin(lat), -std::cos(lat) * std::sin(lon)};
        r.v[i].x = static_cast<float>(p[0] - r.origin.x);
        r.v[i].y = static_cast<float>(p[1] - r.origin.y);
        r.v[i].z = static_cast<float>(p[2] - r.origin.z);
        r.v[i].u = u;
        r.v[i].v = v;
    };
    corner(1, -kPi / 2, -kPi, uLo, vLo);
    corner(3, 3 * kPi / 2, -kPi, uHi, vLo);
    corner(5, 3 * kPi / 2, kPi, uHi, vHi);
    corner(7, -kPi / 2, kPi, uLo, vHi);
    r.level = 0;
}

void kuCachedQuadTree::tessellateTerrain()
{
    kuQuadTreeNode* root = getRoot();
    if (!root)
        return;
    kuTessellationContext& r = rootContext;
    r.neighbours[0] = nullptr;
    r.neighbours[2] = nullptr;
    // The world closes on itself in longitude, so the root is its own east and west neighbour; 10
    // sets just those two bits.
    r.neighbours[1] = root;
    r.neighbours[3] = root;
    r.neighbourBits = 10;
    r.positionBit = 0;
    r.origin = viewRecord()->renderOrigin;
    r.childIndex = 0;
    r.level = 0;
    const Tex1 t = tex1();
    beginWalk(kWalkDeferred);
    // These bounds must agree with the corners set in initTessellationRoots, since new vertices
    // are blended between the two.
    kuQuadTreeNodeWalk::tessellate(this, root, r, -kPi / 2, -kPi, 3 * kPi / 2, kPi, t.biasX, t.biasY - t.scaleY / 2,
                                   t.scaleX + t.biasX, t.biasY + 1.5 * t.scaleY);
    endWalk();
}

} // namespace ku::ZARN
