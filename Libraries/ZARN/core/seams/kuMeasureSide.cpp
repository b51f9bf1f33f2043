#include "core/seams/kuMeasureSide.h"

#include "core/kuStatus.h"
#include "core/seams/kuRenderSide.h"

namespace ku::ZARN::measureSide {

double heightAboveTerrain(const kuVec3d&)
{
    // No terrain draw list: the arcs lie on the reference sphere.
    renderSide::terrainDrawListExists();
    return 0;
}

void drawShape(const GeoLine&)
{
    reportNotAvailable("measure drawing");
}

void selectInRegion(kuBoundingHitInfo&)
{
    reportNotAvailable("database manager (selection walk)");
}

void featuresOfHits(const kuBoundingHitInfo&, std::vector<ku::landbook::AbstractFeature*>&)
{
    reportNotAvailable("drawables (features of hits)");
}

} // namespace ku::ZARN::measureSide
