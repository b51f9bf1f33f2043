/*
 * Keeps drawables in a quadtree, culls them against the view into buckets, and answers picks and
 * region selections. insert sinks a drawable to the deepest cell that holds its box and builds it
 * relative to that cell's corner. cull stamps the nodes it reaches with the current frame and
 * fills _buckets, which drawBuckets draws and empties. pick and selectInRegion go by those stamps,
 * so they find nothing until cull has run in the same frame.
 */
#include "vectors/kuDrawableTree.h"

#include "Cache/Database/kuDatabaseManager.h"
#include "core/nav/kuViewState.h"
#include "core/select/kuBoundingHitInfo.h"
#include "render/context/kuRenderHelpers.h"
#include "vectors/kuDrawableWalk.h"

#include "bedrock/System.h"

#include "qxGfxEnums.h"
#include "qxVisualContext.h"

#include <algorithm>

namespace ku::ZARN {

namespace {

// Index bits: 0 cx < xmin, 1 cx < xmax, 2 cy < ymin + 1e-9, 3 cy < ymax - 1e-9.
constexpr uint8_t kMasks[16] = {1, 0, 3, 2, 0, 0, 0, 0, 9, 0, 15, 6, 8, 0, 12, 4};

bool below(double a, double b) { return static_cast<float>(a - b) < 0.0f; }

// A box that straddles a centre line has several mask bits set and yields -1, which keeps it in
// the parent.
int singleChild(int mask)
{
    switch (mask) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return -1;
    }
}

void deleteDrawables(kuDrawableTree::Node* n)
{
    // The loop ends because deleting a drawable unlinks it and so moves n->head on.
    while (kuDrawable* d = n->head)
        delete d;
}

} // namespace

// A box from 0.1 to 0.2 on both axes against centre (0, 0) sets all four index bits, 15, and gets
// mask 4, child 2. Against centre (0.125, 0.125) it sets bits 1 and 3, index 10, and gets mask 15,
// all four children.
int kuQuadrantMask(double cx, double cy, double xmin, double xmax, double ymin, double ymax)
{
    int index = 0;
    if (below(cx, xmin))
        index |= 1;
    if (below(cx, xmax))
        index |= 2;
    if (below(cy, ymin + 1e-9))
        index |= 4;
    if (below(cy, ymax - 1e-9))
        index |= 8;
    return kMasks[index];
}

kuDrawableTree::Node::~Node()
{
    for (Node*& c : children) {
        delete c;
        c = nullptr;
    }
    deleteDrawables(this);
}

kuDrawableTree::~kuDrawableTree() { delete _root; }

// A box from 0.1 to 0.2 on both axes passes through children 2, 0 and 0 into the cell from 0 to
// 0.25, whose centre it straddles, so the result is 3 if maxDepth allows. An empty box stays in
// the root.
int kuDrawableTree::insert(kuDrawable* d, int maxDepth)
{
    if (!_root)
        _root = new Node;
    if (!d)
        return 0;
    // A drawable that is inserted again must leave its old list before its links are overwritten
    // below.
    d->unlink();
    const kuBoundingBoxd& b = d->box();
    Node* n = _root;
    double x0 = -1, y0 = -1, x1 = 1, y1 = 1;
    int depth = 0;
    while (depth < maxDepth && !b.isEmpty()) {
        const int child = singleChild(kuQuadrantMask((x0 + x1) / 2, (y0 + y1) / 2, b.min.x, b.max.x, b.min.y, b.max.y));
        if (child < 0)
            break;
        if (!n->children[child])
            n->children[child] = new Node;
        n = n->children[child];
        kuQuarterCell(child, x0, y0, x1, y1);
        ++depth;
    }
    d->terrainFit = 255;
    kuVec3d origin(x0, y0, 0);
    origin.sphericalToCartesian();
    d->build(origin, depth);
    d->next = n->head;
    if (n->head)
        n->head->prev = d;
    n->head = d;
    d->prev = nullptr;
    d->listHead = &n->head;
    ++_count;
    return depth;
}

void kuDrawableTree::forget(kuDrawable* d)
{
    if (!d)
        return;
    delete d;
    if (_count)
        --_count;
}

void kuDrawableTree::cull()
{
    kuViewState* vs = kuViewState::getSingleton();
    if (!vs) {
        _buckets.clear();
        return;
    }
    cull(vs->getRecord(0).visibleBox);
}

void kuDrawableTree::cull(const kuBoundingBoxd& view)
{
    _buckets.clear();
    _visited = 0;
    if (!_root)
        return;
    walk(_root, view, -1, -1, 1, 1, 0);
    // The square wraps at x = -1 and 1, so a view over that edge needs a second walk: a view from
    // -1.1 to -0.9 is repeated as 0.9 to 1.1 and reaches the drawables at the east edge.
    kuBoundingBoxd shifted = view;
    if (view.min.x < -1) {
        shifted.min.x += 2;
        shifted.max.x += 2;
        walk(_root, shifted, -1, -1, 1, 1, 0);
    } else if (view.max.x > 1) {
        shifted.min.x -= 2;
        shifted.max.x -= 2;
        walk(_root, shifted, -1, -1, 1, 1, 0);
    }
}

// Children come first, so their buckets precede the parent's and are drawn before it.
void kuDrawableTree::walk(Node* n, const kuBoundingBoxd& view, double x0, double y0, double x1, double y1, int depth)
{
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    n->frameStamp = ku::System::getCurrentFrame();
    ++_visited;
    const int mask = kuQuadrantMask(cx, cy, view.min.x, view.max.x, view.min.y, view.max.y);
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i)) || !n->children[i])
            continue;
        double a = x0, b = y0, c = x1, d = y1;
        kuQuarterCell(i, a, b, c, d);
        walk(n->children[i], view, a, b, c, d, depth + 1);
    }
    // A feature that only its drawable still holds is gone for everyone else.
    for (kuDrawable* d = n->head; d;) {
        // Read before forget can delete d.
        kuDrawable* next = d->next;
        if (d->feature() && d->feature()->refCount() == 1)
            forget(d);
        d = next;
    }
    if (!n->head)
        return;
    kuDatabaseManager* db = kuDatabaseManager::getSingleton();
    // Asking with the cell's own centre makes kuQuadTreeDrawables::queryRegion stop at the
    // quadtree node of this same cell.
    const bool changed = db && db->testAndClearNodeFlag(cx, cy, depth + 1);
    kuBucketState state;
    state.origin = kuVec3d(x0, y0, 0);
    kuBuildBuckets(n->head, state, depth, changed, 1.0f, 0, _buckets);
    if (state.pushed)
        if (qxVisualContext* vc = getQxVisualContext())
            vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

void kuDrawableTree::drawBuckets(qxVisualContext* vc) { kuDrawBuckets(vc, _buckets); }

// One descent is enough for boxes: a box lies wholly in its node's cell, so a point inside it has
// that node on its path. Points on a centre line go east and north.
bool kuDrawableTree::pick(const kuPickPoint& p, double x, double y, std::vector<kuDrawable*>& out) const
{
    out.clear();
    const unsigned frame = ku::System::getCurrentFrame();
    double x0 = -1, y0 = -1, x1 = 1, y1 = 1;
    for (Node* n = _root; n && n->frameStamp == frame;) {
        for (kuDrawable* d = n->head; d; d = d->next)
            if (d->isVisible() && d->hitTest(p))
                out.push_back(d);
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        const bool east = !(x < cx), north = !(y < cy);
        const int q = north ? (east ? 2 : 3) : (east ? 1 : 0);
        kuQuarterCell(q, x0, y0, x1, y1);
        n = n->children[q];
    }
    return !out.empty();
}

namespace {
void selectNode(const kuDrawableTree::Node* n, kuBoundingHitInfo& hits, double x0, double y0, double x1, double y1,
                unsigned frame)
{
    if (n->frameStamp != frame)
        return;
    kuSelectDrawablesInRegion(n->head, hits);
    for (int i = 0; i < 4; ++i) {
        if (!n->children[i] || kuRegionMissesQuadrant(hits, i, x0, y0, x1, y1))
            continue;
        double a = x0, b = y0, c = x1, d = y1;
        kuQuarterCell(i, a, b, c, d);
        selectNode(n->children[i], hits, a, b, c, d, frame);
    }
}
} // namespace

bool kuDrawableTree::selectInRegion(kuBoundingHitInfo& hits) const
{
    if (_root)
        selectNode(_root, hits, -1, -1, 1, 1, ku::System::getCurrentFrame());
    return !hits.hits.empty();
}

} // namespace ku::ZARN
