/*
 * Connects the vector drawables to the rest of the program by filling tables of hooks for packets,
 * the globe, selection and the drawables themselves. It owns two sources of drawables: gTree for
 * placemarks added one by one, and gBuckets for what the quadtree's packets yield in a frame.
 * updateDrawables fills both sets of buckets and drawDrawables draws and empties them. Picks and
 * region selections ask the drawable tree first and the quadtree second.
 */
#include "vectors/kuVectorSides.h"

#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuGlobeSide.h"
#include "Cache/kuQuadTree.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuMeasureSide.h"
#include "core/select/kuBoundingHitInfo.h"
#include "render/context/kuRenderHelpers.h"
#include "terrain/kuQuadTreeWalk.h"
#include "vectors/kuDrawableCallback.h"
#include "vectors/kuDrawableTree.h"

#include "qxGfxClasses.h"

namespace ku::ZARN {

namespace {

// Null until createTree runs and again after destroyTree, so its users test it first.
kuDrawableTree* gTree = nullptr;
std::vector<kuDrawableBucket> gBuckets;

// Vector packets ---------------------------------------------------------------------------

void* makeDrawables(kuCache* cache, kuCacheNode*, const kuDataPacket& packet, int level, const double origin[3])
{
    if (packet.header.type != kuVECTOR_PACKET_TYPE)
        return nullptr;
    // If the allocation fails, cb is null, the status check is skipped and null is returned.
    auto* cb = new (std::nothrow) kuQTDrawableCallback(cache, level, origin, packet);
    if (cb && cb->status() != 0) {
        delete cb; // refused: nothing of it is kept
        return nullptr;
    }
    // The cast must come before the pointer becomes void*, because readers cast it back to
    // kuDrawableList. The callback has two bases, and a void* made from the derived pointer need
    // not point at the right one.
    return static_cast<kuDrawableList*>(cb);
}
void freeDrawables(kuCache*, void* data) { delete static_cast<kuDrawableList*>(data); }
// The drawables' vertex arrays, and whatever else of the kit's graphics a
// drawable may come to create.
void registerDrawableClasses() { qxRegisterGfxClasses(); }
constexpr kuDrawablePacketSide kPackets{makeDrawables, freeDrawables, registerDrawableClasses};

// The drawable tree ------------------------------------------------------------------------

bool createTree()
{
    // A tree left from before is deleted together with its drawables. The null insert then makes
    // the root, so root() is valid before the first drawable arrives.
    delete gTree;
    gTree = new kuDrawableTree;
    gTree->insert(nullptr, 0);
    return true;
}
void destroyTree()
{
    gBuckets.clear();
    delete gTree;
    gTree = nullptr;
}

// A negative level stands for the usual limit of 8; otherwise level is the greatest depth. insert
// unlinks the drawable and builds it anew for the node it lands in.
void reinsert(kuDrawable* d, int level)
{
    if (gTree && d)
        gTree->insert(d, level < 0 ? 8 : level);
}

bool addDrawable(landbook::Placemark* placemark, landbook::Geometry* geometry)
{
    if (!gTree || !placemark || !geometry)
        return false;
    kuDrawable* d = nullptr;
    // The origin and the level -1 are provisional: insert builds the drawable again with the
    // corner and depth of its node.
    const kuVec3d origin;
    if (dynamic_cast<landbook::Point*>(geometry))
        d = new Site(placemark, geometry, origin, -1, nullptr);
    else if (dynamic_cast<landbook::LineString*>(geometry))
        d = new Boundary(placemark, geometry, origin, -1, nullptr);
    else if (dynamic_cast<landbook::LinearRing*>(geometry)) // a polygon's ring, filling off
        d = new Boundary(placemark, geometry, origin, -1, nullptr, true);
    if (!d)
        return false; // polygons are the filled polygons' and the overlays'
    gTree->insert(d, 8);
    return true;
}

// The frame ---------------------------------------------------------------------------------

int32_t updateDrawables()
{
    // The quadtree goes first because its walk sets the terrain-changed flags that the tree's cull
    // then asks for. In the other order, refits would come a frame late.
    if (kuCachedQuadTree* q = kuTerrainQuadTree())
        kuQuadTreeDrawables::updateBuckets(*q, true, gBuckets);
    else
        gBuckets.clear();
    if (gTree)
        gTree->cull();
    return 0;
}

int32_t drawDrawables()
{
    qxVisualContext* vc = getQxVisualContext();
    kuDrawBuckets(vc, gBuckets);
    if (gTree)
        gTree->drawBuckets(vc);
    return 0;
}

bool nodeFlag(double x, double y, int depth)
{
    kuCachedQuadTree* q = kuTerrainQuadTree();
    return q && kuQuadTreeDrawables::queryRegion(*q, x, y, depth);
}

bool elevation(const double position[3], double* height, double surface[3], int frameOffset)
{
    kuCachedQuadTree* q = kuTerrainQuadTree();
    if (!q) {
        // Gives the same result as getElevation without a surface: the point itself, and false.
        if (surface)
            for (int i = 0; i < 3; ++i)
                surface[i] = position[i];
        return false;
    }
    return kuQuadTreeDrawables::getElevation(*q, position, height, surface, frameOffset);
}

bool drawableElevation(const double point[3], double* height, double surface[3])
{
    // Asked from well below any ground, the query answers exactly where a
    // terrain mesh lies under the point; elsewhere nothing is known.
    kuDatabaseManager* db = kuDatabaseManager::getSingleton();
    if (!db)
        return false;
    // getElevation returns true only below the surface, so asking from z = -1 makes true mean that
    // a surface was found.
    const double below[3] = {point[0], point[1], -1.0};
    double h = 0, s[3] = {point[0], point[1], point[2]};
    if (!db->getElevation(below, &h, s, 0))
        return false;
    // Measured from the real point, since h belongs to the lowered one: with z = 0.0003 over a
    // surface at 0.0001, height is 0.0002 while h is -1.0001.
    if (height)
        *height = point[2] - s[2];
    if (surface)
        for (int i = 0; i < 3; ++i)
            surface[i] = s[i];
    return true;
}

// A feature appears once for each of its selected drawables, so out can hold duplicates.
void featuresOfHits(const kuBoundingHitInfo& hits, std::vector<ku::landbook::AbstractFeature*>& out)
{
    for (kuDrawable* d : hits.hits)
        if (d && d->feature())
            out.push_back(d->feature());
}
void selectDrawables(kuBoundingHitInfo& hits) { kuSelectDrawables(hits); }
constexpr measureSide::kuSelectionSide kSelection{selectDrawables, featuresOfHits};

// Copies the current globe hooks and replaces just the drawable ones, so hooks set earlier by
// others survive. The address of globe is handed out, so the object must outlive its users.
struct Install {
    kuGlobeSide globe;
    Install()
    {
        setDrawablePacketSide(&kPackets);
        globe = globeSide();
        globe.createDrawableTree = createTree;
        globe.destroyDrawableTree = destroyTree;
        globe.updateDrawables = updateDrawables;
        globe.drawDrawables = drawDrawables;
        globe.testAndClearNodeFlag = nodeFlag;
        globe.getElevation = elevation;
        globe.addDrawable = addDrawable;
        setGlobeSide(&globe);
        kuDrawable::sReinsert = reinsert;
        kuDrawable::sElevation = drawableElevation;
        measureSide::installSelection(&kSelection);
    }
};

} // namespace

kuDrawableTree* kuVectorDrawableTree() { return gTree; }
std::vector<kuDrawableBucket>& kuVectorQuadTreeBuckets() { return gBuckets; }

// The tree's hits come before the quadtree's, and kuPickFeature takes the first, so an added
// placemark wins over packet data.
bool kuPickDrawables(float x, float y, std::vector<kuDrawable*>& out)
{
    out.clear();
    kuViewState* vs = kuViewState::getSingleton();
    kuDatabaseManager* db = kuDatabaseManager::getSingleton();
    if (!vs || !db || !db->isReady())
        return false;
    const double sx = x, sy = y;
    // Must run before getPickPoint, which reads the point this pick finds.
    vs->pick(sx, sy, nullptr);
    kuVec3d at;
    vs->getPickPoint(at);
    const kuPickPoint p{x, y};
    std::vector<kuDrawable*> hits;
    hits.reserve(4);
    if (gTree && gTree->pick(p, at.x, at.y, hits))
        out.insert(out.end(), hits.begin(), hits.end());
    if (kuCachedQuadTree* q = kuTerrainQuadTree())
        if (kuQuadTreeDrawables::pickDrawables(*q, p, at.x, at.y, hits))
            out.insert(out.end(), hits.begin(), hits.end());
    return !out.empty();
}

// Only the first two values of region are read, as the screen point. labelCount is written only on
// a hit with labelBounds given, so callers should set it beforehand.
ku::landbook::AbstractFeature* kuPickFeature(const float region[4], float* labelBounds, int* labelCount)
{
    std::vector<kuDrawable*> hits;
    hits.reserve(4);
    if (!region || !kuPickDrawables(region[0], region[1], hits))
        return nullptr;
    kuDrawable* d = hits.front();
    if (labelBounds) {
        hits.front()->getLabelBounds(labelBounds, labelBounds + 2);
        if (labelCount)
            *labelCount = 1;
    }
    return d->feature();
}

void kuSelectDrawables(kuBoundingHitInfo& hits)
{
    kuDatabaseManager* db = kuDatabaseManager::getSingleton();
    if (!db || !db->isReady())
        return;
    if (gTree)
        gTree->selectInRegion(hits);
    if (kuCachedQuadTree* q = kuTerrainQuadTree())
        kuQuadTreeDrawables::selectInRegion(*q, hits);
}

// The function-local static makes the installation happen once, however often this is called, and
// keeps the hook table alive until exit.
void kuInstallVectorSides() { static Install installed; }

namespace {
// Installs the hooks during static initialisation, without an explicit call.
const bool gInstalled = (kuInstallVectorSides(), true);
} // namespace

} // namespace ku::ZARN
