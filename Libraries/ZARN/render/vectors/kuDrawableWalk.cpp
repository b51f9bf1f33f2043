/*
 * Gathers the drawables of the cached quadtree's visible nodes into buckets, draws buckets, and
 * answers elevation, pick, region and terrain-change queries from the same tree. The walks accept
 * nodes stamped with the frame they ask about, so the level-of-detail walk has to stamp the tree
 * first; queryRegion alone ignores the stamps. updateBuckets descends through bucketWalk, which
 * hands each loaded channel list to kuBuildBuckets, and kuDrawBuckets later draws the result and
 * empties it. bucketWalk also turns the terrain-drawn flag into the terrain-changed flag that
 * queryRegion returns and clears.
 */
#include "vectors/kuDrawableWalk.h"

#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/kuCache.h"
#include "Cache/kuTerrainMesh.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuRenderSide.h"
#include "core/select/kuBoundingHitInfo.h"
#include "render/context/kuRenderHelpers.h"
#include "render/text/kuLabelManager.h"
#include "terrain/kuQuadTreeWalk.h"

#include "bedrock/System.h"

#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxVisualContext.h"

#include <algorithm>

namespace ku::ZARN {

namespace {

constexpr int kModelView = QX_GFX_MATRIX_STACK_MODELVIEW;
constexpr uint32_t kTerrainDrawn = 1u << 20;
constexpr uint32_t kTerrainChanged = 1u << 21;

kuVec3d renderOrigin()
{
    kuViewState* vs = kuViewState::getSingleton();
    return vs ? vs->getRecord(0).renderOrigin : kuVec3d();
}

// The subtraction is done in double and only the small difference is narrowed to float; narrowing
// Cartesian positions first would lose the precision needed near the ground. The caller must pop
// the matrix.
void pushTranslation(qxVisualContext* vc, const kuVec3d& origin)
{
    const kuVec3d d = origin - renderOrigin();
    qxMatrix44f t;
    t.makeIdentity();
    t.setTranslation(qxVec3f(float(d.x), float(d.y), float(d.z)));
    vc->pushAndPreMultiplyMatrix(kModelView, t);
}

// The frame the level-of-detail walk stamps its nodes with.
int frameNow() { return static_cast<int>(ku::System::getCurrentFrame()); }

// Yields -1 for a null channel, a missing database or a hidden channel, so callers test for a
// negative number.
int visibleChannelOf(const kuCacheNode* channel)
{
    kuDatabaseManager* db = kuDatabaseManager::getSingleton();
    if (!channel || !db)
        return -1;
    const unsigned c = channel->id.channel();
    return db->isChannelVisible(c) ? int(c) : -1;
}

int additionalLevels()
{
    kuRoot* root = kuRoot::getSingleton();
    return root ? root->view.vectors.additionalLevels.get() : 0;
}

// The drawables of a channel's packet when it is loaded (queries load nothing).
kuDrawable* loadedDrawables(kuQuadTree* tree, kuCacheNode* channel)
{
    // The cast fits data stored as a kuDrawableList pointer, which is what the packet side's
    // makeDrawables returns.
    auto* list = static_cast<kuDrawableList*>(tree->requestData(channel, kuNodePriority));
    return list ? list->head : nullptr;
}

// Returns whether terrain changed in this node or in a child it walked, so a parent's drawables
// are refitted when finer terrain below them changes. Returning early leaves the node's flags as
// they are, and a terrain-drawn flag then waits for a later walk that gets here.
bool bucketWalk(kuCachedQuadTree& tree, kuQuadTreeNode* node, bool lods, int depth, double x0, double y0,
                double x1, double y1, std::vector<kuDrawableBucket>& buckets)
{
    if (node->frameStamp != frameNow())
        return false;
    const double vectorLevel = double(node->levelOfDetail) + additionalLevels();
    if (vectorLevel < depth)
        return false;
    bool changed = (node->flags & kTerrainDrawn) != 0;
    // The low four bits tell which children to descend into, bit i for child i.
    if (node->flags & 0xFu) {
        kuQuadTreeNode* children[4];
        kuQuadTreeNodeWalk::getChildren(&tree, node, children);
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        for (int i = 0; i < 4; ++i) {
            if (!(node->flags & (1u << i)) || !children[i])
                continue;
            const bool east = i == 1 || i == 2, north = i >= 2;
            changed |= bucketWalk(tree, children[i], lods, depth + 1, east ? cx : x0, north ? cy : y0,
                                  east ? x1 : cx, north ? y1 : cy, buckets);
        }
    }
    if (changed)
        node->flags |= kTerrainChanged;
    if (node->channelCount > 0 && node->channels) {
        // Fade-in follows the level: 7.25 at depth 7 gives alpha 0.25, while at depth 6 it gives
        // 1.25, which is clamped to 1. The value 1.1 for the top levels counts as fully faded in
        // and still passes the test for more than 1 below.
        double fade = depth <= 4 ? 1.1 : vectorLevel - depth;
        // Capping at 1 keeps deep nodes out of the fade-out branch below, so their channels stay
        // at full alpha.
        if (depth > 14 && !PlanetOptions::sInstance.planetState.get() && fade > 1)
            fade = 1;
        kuDatabaseManager* db = kuDatabaseManager::getSingleton();
        kuRoot* root = kuRoot::getSingleton();
        kuBucketState state;
        state.origin = kuVec3d(x0, y0, 0);
        for (int k = 0; k < node->channelCount; ++k) {
            const int c = visibleChannelOf(node->channels[k]);
            if (c < 0)
                continue;
            const bool hasLod = db && db->hasChannelLOD(static_cast<uint16_t>(c));
            if (lods && hasLod) {
                // Past its own level the channel has faded out completely, so its data is not even
                // requested. Depths outside 5 to 14 are not cut here.
                if (depth >= 5 && depth <= 14 && db->getChannelLOD(static_cast<uint16_t>(c), depth) < vectorLevel)
                    continue;
            } else if (hasLod) {
                // Without channel levels of detail, the channels that have such levels are left
                // out and the rest are drawn.
                continue;
            }
            auto* list = static_cast<kuDrawableList*>(tree.requestData(node->channels[k], kuNodePriority));
            if (!list) {
                // With synchronization on and already failed, the node's remaining channels are
                // given up; otherwise one missing packet skips just its own channel. The break
                // still reaches the matrix pop below.
                if (root && root->synchronization.enable.get() && root->synchronization.failed.get())
                    break;
                continue;
            }
            double channelFade = fade;
            bool force = false;
            if (lods && hasLod) {
                const int L = db->getChannelLOD(static_cast<uint16_t>(c), depth);
                // A channel that is fully in fades out towards its own level L: with L = 8 and a
                // vector level of 7.25 the alpha is 0.75, and it reaches 0 at level 8.
                if (fade > 1)
                    channelFade = L - vectorLevel;
                // The level test holds once the distance to L is under 1, that is, once fading out
                // has begun. From then on these two channels go to the builder even at alpha 0.
                force = (c == 1 && depth >= 11 && vectorLevel > L - 1) || (c == 3 && depth >= 15 && vectorLevel > L - 1);
            }
            const float alpha = static_cast<float>(std::clamp(channelFade, 0.0, 1.0));
            if (alpha >= 0.001f || force)
                kuBuildBuckets(list->head, state, depth, changed, alpha, force ? 1 : 0, buckets);
        }
        // The push happens once per node in kuBuildBuckets, whatever the number of channels, so
        // there is one pop after the channel loop.
        if (state.pushed)
            if (qxVisualContext* vc = getQxVisualContext())
                vc->popMatrix(kModelView);
    }
    // Cleared after the channels have been refitted, so the same terrain does not trigger another
    // refit next frame; the changed flag stays for queryRegion.
    node->flags &= ~kTerrainDrawn;
    return changed;
}

// Points on a centre line go east and north, the same tie rule as kuDrawableTree::pick.
int quadrantOf(double x, double y, double cx, double cy)
{
    const bool east = x >= cx, north = y >= cy;
    return north ? (east ? 2 : 3) : (east ? 1 : 0);
}

void selectWalk(kuCachedQuadTree& tree, kuQuadTreeNode* node, kuBoundingHitInfo& hits, double x0, double y0,
                double x1, double y1)
{
    if (node->frameStamp != frameNow())
        return;
    for (int k = 0; k < node->channelCount; ++k)
        if (visibleChannelOf(node->channels[k]) >= 0)
            kuSelectDrawablesInRegion(loadedDrawables(&tree, node->channels[k]), hits);
    for (int i = 0; i < 4; ++i) {
        if (kuRegionMissesQuadrant(hits, i, x0, y0, x1, y1))
            continue;
        if (kuQuadTreeNode* child = kuQuadTreeNodeWalk::getChild(&tree, node, i)) {
            double a = x0, b = y0, c = x1, d = y1;
            kuQuarterCell(i, a, b, c, d);
            selectWalk(tree, child, hits, a, b, c, d);
        }
    }
}

} // namespace

// Changes the bounds in place, so a loop over several quadrants must pass copies. From the root
// square, quadrant 2 gives 0 to 1 on both axes, and quadrant 0 of that gives 0 to 0.5.
void kuQuarterCell(int q, double& x0, double& y0, double& x1, double& y1)
{
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    if (q == 1 || q == 2)
        x0 = cx;
    else
        x1 = cx;
    if (q >= 2)
        y0 = cy;
    else
        y1 = cy;
}

// The bounds come by value, so the caller's cell is untouched. The box is flat at altitude 0, and
// a non-zero test result means the region does not touch it.
bool kuRegionMissesQuadrant(const kuBoundingHitInfo& hits, int q, double x0, double y0, double x1, double y1)
{
    kuQuarterCell(q, x0, y0, x1, y1);
    kuBoundingBoxd box;
    box.min.set(x0, y0, 0);
    box.max.set(x1, y1, 0);
    return hits.test(box) != 0;
}

// Appends to the hits already there. The centre is turned Cartesian unless the region is in
// latitude and longitude, because the volume must be tested in its own space; without a volume
// nothing is selected.
void kuSelectDrawablesInRegion(kuDrawable* head, kuBoundingHitInfo& hits)
{
    for (kuDrawable* d = head; d; d = d->next) {
        if (!d->isVisible())
            continue;
        kuVec3d c = d->getCenter();
        if (!hits.latLon)
            c.sphericalToCartesian();
        if (hits.volume && hits.volume->testPoint(c) == 0)
            hits.hits.push_back(d);
    }
}

kuDrawableList::~kuDrawableList()
{
    while (kuDrawable* d = head)
        delete d; // unlinks itself from the head
}

// Called once per channel with the same state, so a node's channels share one origin and one
// bucket. The setup waits for the first visible drawable, so a node that shows nothing adds no
// bucket and no matrix.
void kuBuildBuckets(kuDrawable* head, kuBucketState& st, int depth, bool changed, float alpha, int force,
                    std::vector<kuDrawableBucket>& buckets)
{
    // Hidden drawables are marked too, so they are refitted when they become visible again.
    if (changed)
        for (kuDrawable* d = head; d; d = d->next)
            d->terrainFit = 255;
    const bool direct = sSingleThreadDraw.get();
    bool stepping = true, redraw = false;
    for (kuDrawable* d = head; d; d = d->next) {
        if (!d->isVisible())
            continue;
        if (!st.started) {
            st.started = true;
            st.origin.sphericalToCartesian();
            if (kuLabelManager* m = kuLabelManager::getInstance())
                m->setOrigin(st.origin);
            if (direct) {
                if (qxVisualContext* vc = getQxVisualContext()) {
                    pushTranslation(vc, st.origin);
                    st.pushed = true;
                }
            } else {
                buckets.emplace_back();
                buckets.back().origin = st.origin;
                // An index stays valid when the vector grows and moves its elements; a pointer
                // would not.
                st.bucket = static_cast<int>(buckets.size()) - 1;
            }
        }
        // At most one drawable per call takes a terrain step that reports work. The others wait,
        // and the redraw requested below brings the next frame in which they can go on.
        if (stepping && d->stepTerrainFollow(st.origin, depth)) {
            stepping = false;
            redraw = true;
        }
        kuDrawEntry entry;
        // In direct drawing no bucket exists, the index stays -1 and no entry is recorded.
        if (d->draw(entry, alpha, force) && st.bucket >= 0)
            buckets[size_t(st.bucket)].entries.push_back(entry);
    }
    if (redraw)
        renderSide::requestRedraw(3);
}

// Without a context nothing is drawn, but the buckets are still emptied, so stale entries do not
// reach a later frame.
void kuDrawBuckets(qxVisualContext* vc, std::vector<kuDrawableBucket>& buckets)
{
    if (vc) {
        vc->setColorPacked(0xFFFFFFFFu);
        bindWhiteTexture();
        for (const kuDrawableBucket& b : buckets) {
            pushTranslation(vc, b.origin);
            for (const kuDrawEntry& e : b.entries)
                e.draw(vc);
            vc->popMatrix(kModelView);
        }
        vc->setVertexStream(nullptr);
    }
    buckets.clear();
}

void kuQuadTreeDrawables::updateBuckets(kuCachedQuadTree& tree, bool lods, std::vector<kuDrawableBucket>& buckets)
{
    buckets.clear();
    kuQuadTreeNode* root = tree.getRoot();
    if (!root)
        return;
    tree.beginWalk(kuQuadTree::kWalkDeferred);
    bucketWalk(tree, root, lods, 0, -1, -1, 1, 1, buckets);
    tree.endWalk();
}

// False means either that the point is not below the surface or that no surface is known; height
// is written only in the first case. Frame stamps must equal the chosen frame, so the answer comes
// from terrain that walk visited.
bool kuQuadTreeDrawables::getElevation(kuCachedQuadTree& tree, const double point[3], double* height,
                                       double surface[3], int frameOffset)
{
    // Set first, so that every failing return below leaves the point itself in surface.
    if (surface)
        for (int i = 0; i < 3; ++i)
            surface[i] = point[i];
    kuQuadTreeNode* root = tree.getRoot();
    if (!root || !terrainEnabled())
        return false;
    const int frame = frameNow() + frameOffset;
    if (root->frameStamp != frame)
        return false;
    tree.beginWalk(kuQuadTree::kWalkQuery);
    double x0 = -1, y0 = -1, x1 = 1, y1 = 1;
    int depth = 0, own = 0;
    kuTerrainMesh* candidate = nullptr;
    kuTerrainMesh* next = nullptr;
    kuQuadTreeNode* n = root;
    const double x = point[0], y = point[1];
    while (n) {
        kuQuadTreeNode* children[4];
        kuTerrainMesh* meshes[4];
        kuQuadTreeNodeWalk::getChildren(&tree, n, children);
        kuQuadTreeNodeWalk::getTerrainMeshes(&tree, n, depth, own, meshes);
        const int q = quadrantOf(x, y, (x0 + x1) / 2, (y0 + y1) / 2);
        kuQuarterCell(q, x0, y0, x1, y1);
        ++depth;
        // next is the mesh of n, found one pass earlier from its parent, so candidate trails the
        // descent by one level. When the loop breaks, it holds the mesh of the last node entered;
        // at the root it is null.
        candidate = next;
        if (!children[q])
            break;
        next = meshes[q];
        // A coarser mesh in hand beats a finer node without one, so the descent ends there. With
        // no mesh yet it goes on down.
        if (children[q]->frameStamp != frame || (candidate && !next))
            break;
        n = children[q];
        own = q;
    }
    tree.endWalk();
    if (!candidate)
        return false;
    double s[3];
    // A mesh without a face under the point says nothing about the surface.
    if (!candidate->heightAt(x, y, s))
        return false;
    const double h = point[2] - s[2];
    if (height)
        *height = h;
    if (surface)
        for (int i = 0; i < 3; ++i)
            surface[i] = s[i];
    return h < 0;
}

// Hits are ordered from the root downwards. A missing root returns before out is cleared, so out
// counts only when the result is true.
bool kuQuadTreeDrawables::pickDrawables(kuCachedQuadTree& tree, const kuPickPoint& p, double x, double y,
                                        std::vector<kuDrawable*>& out)
{
    kuQuadTreeNode* n = tree.getRoot();
    if (!n)
        return false;
    out.clear();
    tree.beginWalk(kuQuadTree::kWalkQuery);
    double x0 = -1, y0 = -1, x1 = 1, y1 = 1;
    const int frame = frameNow();
    while (n && n->frameStamp == frame) {
        for (int k = 0; k < n->channelCount; ++k) {
            if (visibleChannelOf(n->channels[k]) < 0)
                continue;
            for (kuDrawable* d = loadedDrawables(&tree, n->channels[k]); d; d = d->next)
                if (d->isVisible() && d->hitTest(p))
                    out.push_back(d);
        }
        const int q = quadrantOf(x, y, (x0 + x1) / 2, (y0 + y1) / 2);
        kuQuarterCell(q, x0, y0, x1, y1);
        n = kuQuadTreeNodeWalk::getChild(&tree, n, q);
    }
    tree.endWalk();
    return !out.empty();
}

void kuQuadTreeDrawables::selectInRegion(kuCachedQuadTree& tree, kuBoundingHitInfo& hits)
{
    kuQuadTreeNode* root = tree.getRoot();
    if (!root)
        return;
    tree.beginWalk(kuQuadTree::kWalkQuery);
    selectWalk(tree, root, hits, -1, -1, 1, 1);
    tree.endWalk();
}

// With a depth of 0 the root's own flag is returned. Reading clears it, so a second query gets
// false until bucketWalk sets it again.
bool kuQuadTreeDrawables::queryRegion(kuCachedQuadTree& tree, double x, double y, int depth)
{
    kuQuadTreeNode* n = tree.getRoot();
    if (!n)
        return false;
    tree.beginWalk(kuQuadTree::kWalkQuery);
    double x0 = -1, y0 = -1, x1 = 1, y1 = 1;
    for (int d = 0; d < depth; ++d) {
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        // The point (0.5, 0.5) with depth 2 goes to quadrant 2, whose centre it is, and stops at
        // that node of depth 1.
        if (y == cy)
            break; // on the centre line: the descent ends here
        const int q = quadrantOf(x, y, cx, cy);
        kuQuadTreeNode* child = kuQuadTreeNodeWalk::getChild(&tree, n, q);
        if (!child) {
            tree.endWalk();
            return false;
        }
        kuQuarterCell(q, x0, y0, x1, y1);
        n = child;
    }
    tree.endWalk();
    const bool changed = (n->flags & kTerrainChanged) != 0;
    n->flags &= ~kTerrainChanged;
    return changed;
}

} // namespace ku::ZARN
