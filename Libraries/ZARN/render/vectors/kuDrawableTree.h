#pragma once

// The drawables of features that do not come from vector packets (KML files,
// place lists, search results): a quadtree over the normalised square
// [-1, 1]^2 in which each drawable sits in the deepest node whose quadrant
// wholly holds its box, built relative to that node's south-west corner.
// Culled against the view each frame into buckets; answers picks and
// region selections of what the last cull reached.
#include "vectors/kuDrawable.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN {

class kuBoundingHitInfo;

// The child mask (bit 1 child 0 ... bit 8 child 3) of a box against a node's
// centre.
int kuQuadrantMask(double cx, double cy, double xmin, double xmax, double ymin, double ymax);

class kuDrawableTree {
public:
    struct Node {
        kuDrawable* head = nullptr; // doubly linked through prev/next
        Node* children[4] = {nullptr, nullptr, nullptr, nullptr};
        unsigned frameStamp = ~0u;
        ~Node();
    };

    kuDrawableTree() = default;
    // Deletes the nodes; the drawables it still holds go with it.
    ~kuDrawableTree();
    kuDrawableTree(const kuDrawableTree&) = delete;
    kuDrawableTree& operator=(const kuDrawableTree&) = delete;

    // The depth reached; a null drawable only makes the root.
    int insert(kuDrawable* drawable, int maxDepth);
    // Culls against the view box (the current view record's visible box
    // unless one is given) into this frame's buckets.
    void cull();
    void cull(const kuBoundingBoxd& view);
    void drawBuckets(qxVisualContext* vc);
    bool pick(const kuPickPoint& point, double x, double y, std::vector<kuDrawable*>& out) const;
    bool selectInRegion(kuBoundingHitInfo& hits) const;

    Node* root() const { return _root; }
    std::vector<kuDrawableBucket>& buckets() { return _buckets; }
    // Nodes the last cull visited, drawables it ran through the builder.
    int visitedNodes() const { return _visited; }
    size_t size() const { return _count; }
    // Drops a drawable whose feature only the drawable still holds.
    void forget(kuDrawable* drawable);

private:
    void walk(Node* node, const kuBoundingBoxd& view, double x0, double y0, double x1, double y1, int depth);
    Node* _root = nullptr;
    std::vector<kuDrawableBucket> _buckets;
    int _visited = 0;
    size_t _count = 0;
};

} // namespace ku::ZARN
