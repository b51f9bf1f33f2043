// The render layer's parts that have been built, installed in the tables the
// frame loop and the render context call (render/context/kuRenderParts.h):
// the database manager (the text layer and the terrain draw list install
// their own); the render context's database steps in the database manager's
// globe side; and the engine core's terrain questions. Part of the engine library only:
// the render context's own tests use stand-ins instead.
#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuGlobeSide.h"
#include "Cache/kuCache.h"
#include "core/seams/kuRenderSide.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuRenderParts.h"
#include "terrain/kuTerrainDrawList.h"
#include "vectors/kuVectorSides.h"

#include "qxMathTypes.h"
#include "qxVisualContext.h"

namespace ku::ZARN {

namespace {

// Database manager ----------------------------------------------------------------------
kuDatabaseManager* db() { return kuDatabaseManager::getSingleton(); }
void dbCreate() { kuDatabaseManager::createSingleton(); }
void dbDestroy() { kuDatabaseManager::destroySingleton(); }
bool dbOpen() { return db() && db()->hasOpenDatabase(); }
bool dbUpdateCache() { return db() && db()->updateCache(0) != 0; }
bool dbRelock() { return db() && db()->relockCache(); }
int dbQueued()
{
    kuCache* c = kuCache::getSingleton();
    return c ? c->queuedCount() : 0;
}
void dbLevelOfDetail()
{
    if (db())
        db()->updateLevelOfDetail();
}
void dbTessellate()
{
    if (db())
        db()->tessellateTerrain();
}
void dbUpdateDrawables()
{
    if (db())
        db()->updateDrawables();
}
void dbDrawDrawables()
{
    if (db())
        db()->drawDrawables();
}
void dbDrawTerrain()
{
    double seconds = 0;
    if (db())
        db()->drawTerrain(&seconds);
}
ku::landbook::AbstractFeature* dbPick(const float* region, const kuMat4d&, float* labelBounds, int* labelCount)
{
    return kuPickFeature(region, labelBounds, labelCount);
}
const kuDatabaseParts kDatabase{dbCreate,      dbDestroy,    dbOpen,           dbUpdateCache,
                                dbRelock,      dbQueued,     dbLevelOfDetail,  dbTessellate,
                                dbUpdateDrawables, dbDrawDrawables, dbDrawTerrain, dbPick};

// Terrain draw list ---------------------------------------------------------------------
kuTerrainDrawList* terrain() { return kuTerrainDrawList::getSingleton(); }

// The engine core's terrain questions (the view state, the motion models).
bool sideExists() { return terrain() != nullptr; }
bool sideRay(const kuVec3f& origin, const kuVec3f& target, kuVec3f& out)
{
    kuTerrainDrawList* list = terrain();
    if (!list)
        return false;
    const float o[3] = {origin.x, origin.y, origin.z}, t[3] = {target.x, target.y, target.z};
    float hit[3] = {0, 0, 0}, boxPoint[3] = {0, 0, 0}, centre[2] = {0, 0};
    uint8_t boxHit = 0;
    // Only a hit of the mesh itself refines a point; a box alone says too little.
    if (!list->intersectRay(o, t, hit, &boxHit, boxPoint, centre))
        return false;
    out.set(hit[0], hit[1], hit[2]);
    return true;
}
bool sideKeepAbove(const kuVec3d& centre, double radius, double* clearance, const kuVec3d&)
{
    kuTerrainDrawList* list = terrain();
    const double position[3] = {centre.x, centre.y, centre.z};
    return list && list->keepAboveTerrain(position, radius, clearance, nullptr);
}
const renderSide::kuRenderTerrainSide kTerrainSide{sideExists, sideRay, sideKeepAbove};

// The render context's database steps, called by the database manager.
void started()
{
    if (RenderContextImpl* rc = RenderContextImpl::peekSingleton())
        rc->databaseStarted();
}
void ended()
{
    if (RenderContextImpl* rc = RenderContextImpl::peekSingleton())
        rc->databaseEnded();
}

struct Install {
    kuGlobeSide globe;
    Install()
    {
        installDatabaseParts(&kDatabase);
        renderSide::installRenderTerrainSide(&kTerrainSide);
        globe = globeSide();
        globe.databaseStarted = started;
        globe.databaseEnded = ended;
        setGlobeSide(&globe);
    }
};
Install gInstall;

} // namespace

} // namespace ku::ZARN
