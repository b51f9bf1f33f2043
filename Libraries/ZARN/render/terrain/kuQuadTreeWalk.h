#pragma once

// The per-frame walks over the cached quadtree: the level-of-detail walk that
// decides how deep the view needs the tree and collects the missing packets,
// and the tessellation walk that turns the nodes it kept into terrain patches.
#include "Cache/kuQuadTree.h"
#include "core/geom/kuGeometry.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN {

struct kuCacheNode;
class kuTerrainDrawList;
class kuTerrainMesh;
class kuViewRecord;

// The engine-wide terrain switch (the Planet group's), set from the
// visibility of the layer named "terrain"; read by the walks, the clip
// textures and the drawables.
bool terrainEnabled();
void setTerrainEnabled(bool on);

// Request priorities of the packet kinds (offset + scale x level, clamped).
int8_t kuNodePriority(int8_t level);
int8_t kuQuadTreePriority(int8_t level);
int8_t kuTerrainPriority(int8_t level);

// One vertex of a node's 3 x 3 grid: texture coordinates and the position
// relative to the render origin.
struct kuGridVertex {
    double u = 0, v = 0;
    float x = 0, y = 0, z = 0;
};

// The tessellation state of one walk level.
struct kuTessellationContext {
    // 0 centre, 1 SW, 2 S, 3 SE, 4 E, 5 NE, 6 N, 7 NW, 8 W.
    kuGridVertex v[9];
    // South, east, north, west neighbours at this level.
    kuQuadTreeNode* neighbours[4] = {nullptr, nullptr, nullptr, nullptr};
    int neighbourBits = 0;
    int positionBit = 0;
    int childIndex = 0;
    int level = 0;
    kuVec3d origin; // the render origin the positions are relative to

    void computeVertex(int i, int a, int b, double cosLon, double sinLon, double cosLat, double sinLat,
                       double altitude, double u, double v, double levelOfDetail);
};

// One node visit of the level-of-detail walk.
struct kuLodContext {
    const kuBoundingBoxd* box = nullptr;
    int childIndex = 0;
    int hasMesh = 0;
    int coarseTerrain = 0;
    int coarseAbove = 0;
};

class kuQuadTree {
public:
    enum { kWalkQuery = 0, kWalkImmediate = 1, kWalkDeferred = 2 };
    struct Request {
        kuCacheNode* node;
        int8_t priority;
        double distance2;
    };
    using PriorityFunction = int8_t (*)(int8_t level);

    kuQuadTree() = default;
    virtual ~kuQuadTree();
    kuQuadTree(const kuQuadTree&) = delete;
    kuQuadTree& operator=(const kuQuadTree&) = delete;

    // The root node, null while it is not loaded.
    virtual kuQuadTreeNode* getRoot() = 0;

    void beginWalk(int mode);
    void endWalk();
    void* requestData(kuCacheNode* node, PriorityFunction priority);
    // The tree whose walk is running, null outside walks.
    static kuQuadTree* current();

    // The view the walks read; null takes the view state's current record.
    void setViewRecord(const kuViewRecord* record) { _view = record; }
    const kuViewRecord* viewRecord() const;
    // The draw list the walks feed; null takes the singleton.
    void setDrawList(kuTerrainDrawList* list) { _drawList = list; }
    kuTerrainDrawList* drawList() const;

    int walkMode = kWalkQuery;
    int savedMode = -1;
    std::vector<Request> requests;
    double focusX = 0, focusY = 0;
    kuTessellationContext rootContext;

private:
    const kuViewRecord* _view = nullptr;
    kuTerrainDrawList* _drawList = nullptr;
};

// What the walks do at one node; the node record itself belongs to the
// quadtree packets.
struct kuQuadTreeNodeWalk {
    static void getChildren(kuQuadTree* tree, kuQuadTreeNode* node, kuQuadTreeNode* out[4]);
    static kuQuadTreeNode* getChild(kuQuadTree* tree, kuQuadTreeNode* node, int i);
    static void getTerrainMeshes(kuQuadTree* tree, kuQuadTreeNode* node, int level, int childIndex,
                                 kuTerrainMesh* out[4]);
    static int selectLevelOfDetail(kuQuadTree* tree, kuQuadTreeNode* node, kuLodContext& context, int level,
                                   double x0, double y0, double x1, double y1);
    static void tessellate(kuQuadTree* tree, kuQuadTreeNode* node, kuTessellationContext& context, double lon0,
                           double lat0, double lon1, double lat1, double uLo, double vLo, double uHi, double vHi);
};

class kuCachedQuadTree : public kuQuadTree {
public:
    // Over the root packet's node; the reference passes to the tree. Without
    // one the tree takes the node of the version-1 root.
    explicit kuCachedQuadTree(const char* name, kuCacheNode* root = nullptr);
    ~kuCachedQuadTree() override;

    kuQuadTreeNode* getRoot() override;
    // Puts the node of another root id in place of the current one.
    void setRootId(const kuCacheId& id);
    // The same with a node whose reference passes to the tree.
    void adoptRootNode(kuCacheNode* node);
    kuCacheNode* rootNode() const { return _rootNode; }

    // 0 done (also for an empty view), 1 the root is not loaded yet.
    int selectLevelOfDetail();
    void initTessellationRoots();
    void tessellateTerrain();

private:
    kuCacheNode* _rootNode = nullptr;
};

// The database's tree, made and destroyed by the database manager through
// its globe seam; null while no database is open.
kuCachedQuadTree* kuTerrainQuadTree();
// Puts the terrain's operations into the database manager's and the engine
// core's seams (done at load time; calling it again does nothing).
void kuInstallTerrainSides();

} // namespace ku::ZARN
