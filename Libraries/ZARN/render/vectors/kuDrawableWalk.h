#pragma once

// The cached quadtree's drawable side: each frame the drawables of the
// visible nodes' vector packets are gathered into buckets, one per node with
// its own translation, fading channels in and out with the level of detail;
// and the tree answers the elevation under a point, the drawables under a
// picked point, those inside a region, and whether the terrain under an area
// changed since it was last asked.
#include "vectors/kuDrawable.h"

#include <vector>

namespace ku::ZARN {

class kuBoundingHitInfo;
class kuCachedQuadTree;
class kuQuadTree;
struct kuQuadTreeNode;

// The decoded data of a vector node: the drawables made from its packet.
struct kuDrawableList {
    kuDrawable* head = nullptr;
    virtual ~kuDrawableList();
};

// The bucket builder's state for one node over all its channels.
struct kuBucketState {
    kuVec3d origin; // the node's corner: normalised until the first visible drawable, then Cartesian
    bool started = false;
    bool pushed = false; // the model-view matrix was pushed (single-threaded drawing)
    int bucket = -1;     // index into the bucket list
};

// Runs one list of drawables through the builder (refit, label origin,
// bucket or direct draw, terrain step, draw entries).
void kuBuildBuckets(kuDrawable* head, kuBucketState& state, int depth, bool changed, float alpha, int force,
                    std::vector<kuDrawableBucket>& buckets);
// Draws every bucket (each under its translation) and empties the list.
void kuDrawBuckets(qxVisualContext* vc, std::vector<kuDrawableBucket>& buckets);

// Shared by the region queries of the drawable tree and the quadtree: the
// bounds of quadrant q (0 south-west, 1 south-east, 2 north-east, 3
// north-west) of a cell; whether a region query may skip that quadrant; and
// the visible drawables of a list whose centre lies inside the region.
void kuQuarterCell(int q, double& x0, double& y0, double& x1, double& y1);
bool kuRegionMissesQuadrant(const kuBoundingHitInfo& hits, int q, double x0, double y0, double x1, double y1);
void kuSelectDrawablesInRegion(kuDrawable* head, kuBoundingHitInfo& hits);

struct kuQuadTreeDrawables {
    // Frees the previous buckets and gathers new ones; channelLods: use the
    // database's channel levels of detail.
    static void updateBuckets(kuCachedQuadTree& tree, bool channelLods, std::vector<kuDrawableBucket>& buckets);
    // True when the point lies below the surface; height = point z - surface
    // z; surface (when asked) first the point itself. frameOffset picks the
    // frame of the level-of-detail walk the answer comes from.
    static bool getElevation(kuCachedQuadTree& tree, const double point[3], double* height, double surface[3],
                             int frameOffset);
    // Drawables hit at the pick point (normalised x, y) and label point.
    static bool pickDrawables(kuCachedQuadTree& tree, const kuPickPoint& point, double x, double y,
                              std::vector<kuDrawable*>& out);
    static void selectInRegion(kuCachedQuadTree& tree, kuBoundingHitInfo& hits);
    // Returns and clears the terrain-changed bit of the node the point leads
    // to, at most depth deep; false when the root is not loaded or the way
    // reaches a missing child.
    static bool queryRegion(kuCachedQuadTree& tree, double x, double y, int depth);
};

} // namespace ku::ZARN
