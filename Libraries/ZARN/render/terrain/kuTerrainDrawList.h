#pragma once

// The frame's terrain pieces: mesh patches (a terrain mesh at its origin) and
// flat grid patches (nine grid vertices and a triangle fan). Filled by the
// tessellation, drawn level by level of the clip texture stack, and asked the
// terrain questions of navigation, picking and overlays.
#include "core/geom/kuGeometry.h"
#include "terrain/kuQuadTreeWalk.h"

#include <cstdint>
#include <vector>

class qxVisualContext;
class qxVertexArray;
class qxIndexArray;

namespace ku::ZARN {

class kuTerrainMesh;
class kuUnitex;

// The terrain elevation of the data side (the database manager): for
// (x, y, z) it writes h = z - surface altitude and answers whether terrain was
// found there. Until one is installed the draw list answers from its own mesh
// patches.
using kuElevationFunction = bool (*)(const kuVec3d& point, double* h, kuVec3d* surface, int frameOffset);
void setElevationSource(kuElevationFunction f);

// A ground overlay as the draping sees it: the bounds of its rotated corners
// (normalised; x may pass +-1 for a box across the date line), the matrix
// that maps the box's terrain texture coordinates into its image, the
// unrotated box's south-west corner and its opacity.
struct kuDrapedOverlay {
    kuBoundingBoxd box;
    double textureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double cornerX = 0, cornerY = 0;
    float alpha = 1;
    // Texels whose colour is already multiplied by their alpha (the filled
    // polygons' texture): blended with one, not with their alpha again.
    bool premultiplied = false;
};
// The ground overlays to drape, in draw order, installed by the ground
// overlay manager. get answers false for an overlay that is not to be drawn
// (not ready or hidden); bind binds its image on texture unit 0. Until one is
// installed nothing is draped. drawHandles (may be null) draws an overlay's
// adjust handles after all were draped, with the device set for plain lines
// in the handles' colour; it binds the white texture itself.
struct kuGroundOverlaySource {
    int (*count)();
    bool (*get)(int index, kuDrapedOverlay& out);
    bool (*bind)(int index);
    void (*drawHandles)(int index) = nullptr;
};
void setGroundOverlaySource(const kuGroundOverlaySource* source);

class kuTerrainDrawList {
public:
    static constexpr int kMaxVertices = 27000;
    static constexpr int kMaxIndices = 48000;
    static constexpr int kMaxEntries = 3000;
    static constexpr int kMaxPatches = 12000;
    static constexpr int kFanRows = 47;

    struct Entry {
        int32_t indexCount = 0;
        int16_t clipLevel = 0;
        uint8_t level = 0, child = 0;
        double u = 0, v = 0;
        kuBoundingBoxd box;
    };
    struct Patch {
        int16_t clipLevel = 0;
        uint8_t level = 0, child = 0;
        kuTerrainMesh* mesh = nullptr;
        int32_t openEdges = 0;
        double origin[3] = {0, 0, 0};
    };
    struct Chunk;

    // Fan of each row (vertex 0 first) and the row of each pattern byte.
    static const uint8_t kFanLength[kFanRows];
    static const uint8_t kFans[kFanRows][10];
    static const uint8_t kPatternRow[256];
    static const uint32_t kLevelTint[8];
    static const uint32_t kChildTint[4];

    static kuTerrainDrawList* createSingleton(qxVisualContext* owner);
    static kuTerrainDrawList* getSingleton();
    static void destroySingleton();

    explicit kuTerrainDrawList(qxVisualContext* owner);
    ~kuTerrainDrawList();
    kuTerrainDrawList(const kuTerrainDrawList&) = delete;
    kuTerrainDrawList& operator=(const kuTerrainDrawList&) = delete;

    // False when the arrays or the clip texture stack could not be made (the
    // list then holds none and draws nothing).
    bool allocateBuffers();
    void freeBuffers();
    void setUnbounded(bool on);
    bool unbounded() const { return _unbounded; }

    void beginFrame(const double* centre = nullptr);
    void setPatchTexture(int ignored, double uLo, double vLo, double uHi, double vHi, const double origin[3]);
    void addMeshPatch(kuTerrainMesh* mesh, double uLo, double vLo, double uHi, double vHi, int openEdges, int level,
                      int child);
    void addGridPatch(int pattern, const kuGridVertex grid[9], int level, int child, const kuBoundingBoxd& box);
    bool updateClipTexture();
    void draw(double* timeSpent);

    bool keepAboveTerrain(const double position[3], double clearance, double* out, void* ignored);
    bool intersectRay(const float origin[3], const float target[3], float hit[3], uint8_t* boxHit, float boxPoint[3],
                      float centre[2]);
    double heightAboveTerrain(const double point[3]);
    double getElevationMeters(double latitude, double longitude, uint8_t* found);
    bool getElevation(const kuVec3d& point, double* h, kuVec3d* surface, int frameOffset);

    // Empties the frame (the memory cache was emptied: the meshes are gone).
    void resetPatches();

    kuUnitex* unitex() const { return _unitex; }
    qxVisualContext* owner() const { return _owner; }
    int patchCount() const;
    const Patch& patch(int i) const;
    int entryCount() const; // all chunks
    const Entry& entry(int i) const;
    int vertexCount() const { return _vertexCount; }
    int indexCount() const { return _indexCount; }
    // The grid vertex positions and texture coordinates of entry i (9 each).
    void entryVertex(int entry, int k, float position[3], float texcoord[2]) const;
    int entryIndex(int entry, int k) const;
    int chunkCount() const { return int(_chunks.size()); }
    double minAltitude() const { return _minAltitude; }
    double maxAltitude() const { return _maxAltitude; }
    int patchDepthFunction() const { return _patchDepthFunction; }
    int currentClipLevel() const { return _currentClipLevel; }
    const std::vector<int>& levelList() const { return _levelList; }
    bool levelUsed(int level) const { return level >= 0 && level < 32 && _levelFlags[level]; }
    // The overlays the last draw draped (the date line's second pass counts once).
    int drapedCount() const { return _draped; }

private:
    struct Storage;
    bool elevation(const kuVec3d& point, double* h, kuVec3d* surface, int frameOffset);
    void drawGridPatches(int level, const kuBoundingBoxd& volume);
    void drawMeshPatches(int level, const kuBoundingBoxd& volume, bool keepOthers);
    // One mesh from its device arrays (made at its first draw): its tile and
    // the skirts of its open sides (bit s of openEdges: south, east, north, west).
    void drawMesh(kuTerrainMesh& mesh, int openEdges);
    // Lets go of the device arrays of meshes that went since the last draw.
    void releaseGoneMeshes();
    void drawEverything(const kuBoundingBoxd& volume);
    void drawLevelByLevel();
    void drapeOverlays(double* timeSpent);
    Chunk* currentChunk();
    Chunk* makeChunk();

    qxVisualContext* _owner;
    int _draped = 0;
    std::vector<int> _drapedIndices; // this frame's, for their handles (kept to spare the frame an allocation)
    int _vertexCount = 0;
    int _entryCount = 0;
    int _indexCount = 0;
    int _patchCount = 0;
    Chunk* _fixed = nullptr; // bounded mode's arrays
    std::vector<Patch> _patches;
    std::vector<int> _drawOrder;
    kuUnitex* _unitex = nullptr;
    std::vector<int> _levelList;
    uint8_t _levelFlags[32] = {};
    kuFrustum _frustum;
    double _viewProjection[16];
    bool _texturing = true;
    int16_t _currentClipLevel = 21;
    double _patchOrigin[3] = {0, 0, 0};
    double _textureOffset[2] = {0, 0};
    double _minAltitude = 1.0, _maxAltitude = -1.0;
    int _patchDepthFunction = 1;
    bool _tint = false;
    bool _unbounded = false;
    std::vector<Chunk*> _chunks;
    // Each drawn mesh's vertices and indices on the device, by the mesh's key.
    struct MeshArrays;
    MeshArrays* _meshArrays = nullptr;
    int _currentChunk = 0;
    bool _buffers = false;
};

} // namespace ku::ZARN
