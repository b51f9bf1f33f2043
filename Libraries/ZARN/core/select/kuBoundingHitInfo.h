#pragma once

// A selection walk's record: the selection volume, the drawables the walkers
// found in it, and whether the volume is in the normalised spherical form.
#include "core/geom/kuGeometry.h"

#include <vector>

namespace ku::ZARN {

class kuDrawable;

class kuBoundingHitInfo {
public:
    kuBoundingHitInfo(const kuBoundingVolume* v, bool latLon) : volume(v), latLon(latLon) { hits.reserve(4); }
    virtual ~kuBoundingHitInfo() = default;
    // 0 inside or overlapping, 1 outside, 2 partly inside: prunes tree nodes.
    virtual int test(const kuBoundingBoxd& box) const = 0;

    const kuBoundingVolume* volume;
    std::vector<kuDrawable*> hits;
    bool latLon;
};

class kuLatLonBoundingHitInfo : public kuBoundingHitInfo {
public:
    explicit kuLatLonBoundingHitInfo(const kuBoundingVolume* v) : kuBoundingHitInfo(v, true) {}
    int test(const kuBoundingBoxd& box) const override { return volume->testBox(box); }
};

// A sphere in globe coordinates, with a box in the spherical form around it for pruning.
class kuCartesianSphereHitInfo : public kuBoundingHitInfo {
public:
    explicit kuCartesianSphereHitInfo(const kuBoundingSphered* s);
    int test(const kuBoundingBoxd& b) const override { return b.testBox(box); }

    kuBoundingBoxd box;
};

} // namespace ku::ZARN
