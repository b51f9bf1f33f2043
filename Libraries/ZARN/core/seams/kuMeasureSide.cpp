#include "core/seams/kuMeasureSide.h"

#include "core/kuStatus.h"
#include "core/seams/kuRenderSide.h"

#include <atomic>

namespace ku::ZARN::measureSide {

namespace {
std::atomic<void (*)(const GeoLine&)> gDrawer{nullptr};
std::atomic<const kuSelectionSide*> gSelection{nullptr};
} // namespace

void installSelection(const kuSelectionSide* side) { gSelection.store(side, std::memory_order_release); }

void installShapeDrawer(void (*draw)(const GeoLine& shape)) { gDrawer.store(draw, std::memory_order_release); }

double heightAboveTerrain(const kuVec3d&)
{
    // No terrain draw list: the arcs lie on the reference sphere.
    renderSide::terrainDrawListExists();
    return 0;
}

void drawShape(const GeoLine& shape)
{
    if (void (*draw)(const GeoLine&) = gDrawer.load(std::memory_order_acquire))
        return draw(shape);
    reportNotAvailable("measure drawing");
}

void selectInRegion(kuBoundingHitInfo& hits)
{
    if (const kuSelectionSide* s = gSelection.load(std::memory_order_acquire))
        return s->selectInRegion(hits);
    reportNotAvailable("database manager (selection walk)");
}

void featuresOfHits(const kuBoundingHitInfo& hits, std::vector<ku::landbook::AbstractFeature*>& out)
{
    if (const kuSelectionSide* s = gSelection.load(std::memory_order_acquire))
        return s->featuresOfHits(hits, out);
    reportNotAvailable("drawables (features of hits)");
}

} // namespace ku::ZARN::measureSide
