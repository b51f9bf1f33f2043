#pragma once

// The vector side of the globe, put into the seams through which the database
// manager, the memory cache and the render context reach it: the vector
// packets' drawables, the drawable tree, the frame's drawable update and
// draw, the terrain-changed and elevation queries, the pick.
#include "vectors/kuDrawable.h"

#include <vector>

namespace ku::landbook {
class AbstractFeature;
}

namespace ku::ZARN {

class kuBoundingHitInfo;
class kuDrawableTree;

// The open database's drawable tree, null while none is open.
kuDrawableTree* kuVectorDrawableTree();
// This frame's buckets of the quadtree's drawables.
std::vector<kuDrawableBucket>& kuVectorQuadTreeBuckets();

// The drawables under a screen point (normalised device coordinates): the
// tree's hits, then the quadtree's.
bool kuPickDrawables(float x, float y, std::vector<kuDrawable*>& out);
// The feature of the topmost drawable under region[0], region[1] (normalised
// device coordinates), its label's screen bounds through labelBounds (4
// floats: min x, min y, max x, max y) with *labelCount 1; null when nothing
// is there.
ku::landbook::AbstractFeature* kuPickFeature(const float region[4], float* labelBounds, int* labelCount);
// Drawables of the tree and the quadtree inside the region.
void kuSelectDrawables(kuBoundingHitInfo& hits);

// Puts the operations into the seams (done at load time; again does nothing).
void kuInstallVectorSides();

} // namespace ku::ZARN
