/*
 * Links the measuring and selection code to the renderer through three separate atomic pointers,
 * so each part can be installed or withdrawn without the others. Each call loads its pointer once
 * and falls back by itself when it is null.
 */
#include "core/seams/kuMeasureSide.h"


#include <atomic>

namespace ku::ZARN::measureSide {

namespace {
std::atomic<void (*)(const GeoLine&)> gDrawer{nullptr};
std::atomic<const kuSelectionSide*> gSelection{nullptr};
std::atomic<double (*)(const kuVec3d&)> gHeight{nullptr};
} // namespace

void installSelection(const kuSelectionSide* side) { gSelection.store(side, std::memory_order_release); }

void installShapeDrawer(void (*draw)(const GeoLine& shape)) { gDrawer.store(draw, std::memory_order_release); }

void installTerrainHeight(double (*height)(const kuVec3d&)) { gHeight.store(height, std::memory_order_release); }

double heightAboveTerrain(const kuVec3d& spherical)
{
    if (double (*height)(const kuVec3d&) = gHeight.load(std::memory_order_acquire))
        return height(spherical);
    // With no height function the bare globe is the terrain: a point with z 0.25 answers 0.25.
    return spherical.z;
}

void drawShape(const GeoLine& shape)
{
    if (void (*draw)(const GeoLine&) = gDrawer.load(std::memory_order_acquire))
        return draw(shape);
}

void selectInRegion(kuBoundingHitInfo& hits)
{
    if (const kuSelectionSide* s = gSelection.load(std::memory_order_acquire))
        return s->selectInRegion(hits);
}

// Without a table, out is left as it was, not cleared, so entries already in it remain.
void featuresOfHits(const kuBoundingHitInfo& hits, std::vector<ku::landbook::AbstractFeature*>& out)
{
    if (const kuSelectionSide* s = gSelection.load(std::memory_order_acquire))
        return s->featuresOfHits(hits, out);
}

} // namespace ku::ZARN::measureSide
