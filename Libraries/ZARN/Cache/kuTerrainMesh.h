#pragma once

// One terrain mesh of a terrain packet: a triangle mesh with heights over one
// quadtree tile, with skirts hanging from its four edges, built relative to
// an origin near the tile.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

class kuNodeHeap;

struct kuBoxd {
    double min[3], max[3];
    void setEmpty();
    bool isEmpty() const;
};
struct kuBoxf {
    float min[3], max[3];
    void setEmpty();
    bool isEmpty() const;
    void extend(const float p[3]);
};

// In place: normalised (longitude / 180, latitude / 180, altitude in planet
// radii) to cartesian on a sphere of radius 1 + altitude, y up.
void kuSphericalToCartesian(const double in[3], double out[3]);

// The drawing side keeps device copies of a mesh under a key it stores in
// the mesh; the hook hears the key when the mesh goes (on whatever thread
// frees it), so that the copies can be let go where they were made.
using kuTerrainMeshGoneHook = void (*)(uint64_t key);
void setTerrainMeshGoneHook(kuTerrainMeshGoneHook hook);

class kuTerrainMesh {
public:
    static constexpr int kMaxVertices = 65535;
    static constexpr int kMaxFaces = 21845;

    kuTerrainMesh();
    ~kuTerrainMesh();
    kuTerrainMesh(const kuTerrainMesh&) = delete;
    kuTerrainMesh& operator=(const kuTerrainMesh&) = delete;

    // Builds the mesh from its bytes; counts out of range, counts that do not
    // fit the bytes, or a face naming a missing vertex leave it empty (false).
    bool load(const uint8_t* bytes, size_t length, kuNodeHeap* heap);
    // Fills the vertex arrays relative to origin and builds the skirts.
    void buildVertices(const double origin[3]);

    float getDistanceSquared(const float p[3]) const;
    bool hitsBox(const float origin[3], const float dir[3], double* distance) const;
    bool intersectRay(const float origin[3], const float dir[3], double* t, float hit[3]) const;
    bool heightAt(double x, double y, double out[3]) const;

    static long liveCount();

    // Normalised x, y, altitude of each vertex.
    double* vertices = nullptr;
    int vertexCount = 0;
    // The tile vertex array: positions relative to the origin and texture
    // coordinates; the skirt vertex array likewise; 16-bit indices.
    float* tilePositions = nullptr;
    float* tileTexcoords = nullptr;
    float* skirtPositions = nullptr;
    float* skirtTexcoords = nullptr;
    int skirtVertexCount = 0;
    uint16_t* indices = nullptr;
    int faceCount = 0;
    // Skirt vertices of the south, east, north and west side.
    int skirtCounts[4] = {0, 0, 0, 0};
    double u0 = 0, v0 = 0;
    kuBoxd box;     // normalised
    kuBoxf cartBox; // cartesian, world coordinates
    int level = 0;
    double origin[3] = {0, 0, 0};
    // The drawing side's key of what it keeps for this mesh; 0 for nothing.
    std::atomic<uint64_t> drawKey{0};

private:
    kuNodeHeap* _heap = nullptr;
};

} // namespace ku::ZARN
