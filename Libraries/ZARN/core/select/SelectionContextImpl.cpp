/*
 * Answers which features lie near a point or inside a region. Both queries wrap their volume in a
 * hit record and hand it to walk, which has the measuring side fill in the drawables and then
 * turns those into features. The records hold only a pointer to the volume, so it must live until
 * walk returns.
 */
#include "core/select/SelectionContextImpl.h"

#include "core/kuTrace.h"
#include "core/select/kuBoundingHitInfo.h"
#include "core/seams/kuMeasureSide.h"

#include "bedrock/System.h"

#include <cmath>
#include <new>

namespace ku::ZARN {

namespace {
SelectionContextImpl* gSelection = nullptr;

std::vector<landbook::AbstractFeature*> walk(kuBoundingHitInfo& info)
{
    std::vector<landbook::AbstractFeature*> out;
    measureSide::selectInRegion(info);
    if (!info.hits.empty())
        measureSide::featuresOfHits(info, out);
    return out;
}
} // namespace

kuCartesianSphereHitInfo::kuCartesianSphereHitInfo(const kuBoundingSphered* s) : kuBoundingHitInfo(s, false)
{
    kuVec3d c = s->centre;
    c.cartesianToSpherical();
    const double x = c.x, y = c.y;
    // Twice the radius leaves room in latitude: an angle of r radians is only about 0.32 r in
    // units of 180 degrees.
    const double g = 2 * s->radius;
    // The cosine of the normalised latitude itself, as the walkers expect.
    const double h = g / std::cos(y);
    box.extend(kuVec3d(x - h, y - g, 0));
    box.extend(kuVec3d(x - h, y + g, 0));
    box.extend(kuVec3d(x + h, y - g, 0));
    box.extend(kuVec3d(x + h, y + g, 0));
    box.min.z = -1;
    box.max.z = 1;
}

SelectionContext* SelectionContextImpl::getSingleton()
{
    if (!gSelection) {
        traceContext("Selection");
        // A failed allocation leaves the pointer null, so the caller gets null and the next call
        // tries again.
        gSelection = new (std::nothrow) SelectionContextImpl;
    }
    return gSelection;
}

int32_t SelectionContextImpl::destroySingleton()
{
    delete gSelection;
    gSelection = nullptr;
    return 0;
}

std::vector<landbook::AbstractFeature*> SelectionContextImpl::pickAtPoint(double longitude, double latitude,
                                                                         double radius)
{
    const double planet = ku::System::getPlanetRadius();
    // Written as !(planet > 0) so that a NaN radius is refused along with zero, before the
    // division below.
    if (!std::isfinite(longitude) || !std::isfinite(latitude) || !std::isfinite(radius) || !(planet > 0))
        return {};
    // Degrees become fractions of 180: longitude 90, latitude 45 gives 0.5 and 0.25.
    kuVec3d centre(longitude / 180, latitude / 180, 0);
    centre.sphericalToCartesian();
    const kuBoundingSphered sphere(centre, radius / planet);
    kuCartesianSphereHitInfo info(&sphere);
    return walk(info);
}

std::vector<landbook::AbstractFeature*> SelectionContextImpl::selectInRegion(const kuBoundingVolume& region)
{
    kuLatLonBoundingHitInfo info(&region);
    return walk(info);
}

} // namespace ku::ZARN
