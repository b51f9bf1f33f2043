// Installs the terrain's operations in the seams through which the database
// manager and the engine core's settings reach it: the cached quadtree's
// walks and the terrain draw, the draw list's buffers and patch count, and the
// measuring tools' height on the terrain. The operations that belong to others
// are kept as they were installed.
#include "terrain/kuQuadTreeWalk.h"
#include "terrain/kuTerrainDrawList.h"

#include "Cache/Database/kuGlobeSide.h"
#include "core/kuOptions.h"
#include "core/kuStatus.h"
#include "core/seams/kuDataSide.h"
#include "core/seams/kuMeasureSide.h"

namespace ku::ZARN {

namespace {

kuCachedQuadTree* gTree = nullptr;

bool createQuadTree(kuCacheNode* root)
{
    delete gTree;
    gTree = new kuCachedQuadTree("3D-Root", root);
    gTree->initTessellationRoots();
    return true;
}

void destroyQuadTree()
{
    delete gTree;
    gTree = nullptr;
}

int32_t updateLevelOfDetail() { return gTree ? gTree->selectLevelOfDetail() : 0; }

int32_t tessellateTerrain()
{
    if (gTree && PlanetOptions::sInstance.planetState.get())
        gTree->tessellateTerrain();
    return 0;
}

int32_t drawTerrain(double* seconds)
{
    kuTerrainDrawList* list = kuTerrainDrawList::getSingleton();
    if (!list) {
        if (seconds)
            *seconds = 0;
        return kuE_NOT_AVAILABLE;
    }
    list->draw(seconds);
    return 0;
}

void allocateTerrainBuffers()
{
    if (kuTerrainDrawList* list = kuTerrainDrawList::getSingleton())
        list->allocateBuffers();
}

void resetTerrainPatchCount()
{
    if (kuTerrainDrawList* list = kuTerrainDrawList::getSingleton())
        list->resetPatches();
}

// The measuring tools' arcs lie on the terrain the frame has drawn.
double terrainHeight(const kuVec3d& spherical)
{
    kuTerrainDrawList* list = kuTerrainDrawList::getSingleton();
    if (!list)
        return spherical.z;
    const double point[3] = {spherical.x, spherical.y, spherical.z};
    return list->heightAboveTerrain(point);
}

struct Install {
    kuGlobeSide globe;
    kuDataSide data;
    Install()
    {
        globe = globeSide();
        globe.createQuadTree = createQuadTree;
        globe.destroyQuadTree = destroyQuadTree;
        globe.updateLevelOfDetail = updateLevelOfDetail;
        globe.tessellateTerrain = tessellateTerrain;
        globe.drawTerrain = drawTerrain;
        setGlobeSide(&globe);
        data = dataSide();
        data.allocateTerrainBuffers = allocateTerrainBuffers;
        data.resetTerrainPatchCount = resetTerrainPatchCount;
        setDataSide(&data);
        measureSide::installTerrainHeight(terrainHeight);
    }
};

} // namespace

kuCachedQuadTree* kuTerrainQuadTree() { return gTree; }

void kuInstallTerrainSides()
{
    static Install installed;
}

namespace {
const bool gInstalled = (kuInstallTerrainSides(), true);
} // namespace

} // namespace ku::ZARN
