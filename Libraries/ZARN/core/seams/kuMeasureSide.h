#pragma once

// What the measuring tools and the selection context need of the renderer and
// the database manager, installed by them; without them (the core's own
// tests) the bare globe stands in for the terrain, nothing is drawn and no
// database answers a selection.
#include "core/geom/kuGeometry.h"

#include <vector>

namespace ku::landbook {
class AbstractFeature;
}

namespace ku::ZARN {

class GeoLine;
class kuBoundingHitInfo;

namespace measureSide {

// The altitude (planet radii) on the terrain of a point in normalised
// spherical form: the terrain draw list's answer once it is built in; the
// point's own altitude where nothing answers.
double heightAboveTerrain(const kuVec3d& spherical);
void installTerrainHeight(double (*height)(const kuVec3d& spherical));
// Draws a shown primitive through the render context's visual context.
void drawShape(const GeoLine& shape);
// Walks the opened database's drawables with a hit record, then answers the
// features that own the hit drawables' geometry.
void selectInRegion(kuBoundingHitInfo& hits);
void featuresOfHits(const kuBoundingHitInfo& hits, std::vector<ku::landbook::AbstractFeature*>& out);
// The renderer's drawing of a shape, installed when it is built in.
void installShapeDrawer(void (*draw)(const GeoLine& shape));
// The drawables' selection walk and their features, installed when the
// drawables are built in.
struct kuSelectionSide {
    void (*selectInRegion)(kuBoundingHitInfo& hits);
    void (*featuresOfHits)(const kuBoundingHitInfo& hits, std::vector<ku::landbook::AbstractFeature*>& out);
};
void installSelection(const kuSelectionSide* side);

} // namespace measureSide
} // namespace ku::ZARN
