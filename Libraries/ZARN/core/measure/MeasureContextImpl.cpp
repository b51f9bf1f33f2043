/*
 * Gives the measuring tools one entry point, made on first use. It hands out the shape managers,
 * each a singleton of its own, converts lengths and areas through factor tables, and turns a
 * screen point into degrees and metres by asking the view state for a pick. The only state kept
 * here is the singleton pointer.
 */
#include "core/measure/MeasureContextImpl.h"

#include "core/kuTrace.h"
#include "core/measure/GeoManagers.h"
#include "core/geom/kuGlobe.h"
#include "core/measure/kuMeasureUnits.h"
#include "core/nav/kuViewState.h"

#include <cstdio>
#include <new>

namespace ku::ZARN {

namespace {
MeasureContextImpl* gMeasure = nullptr;

void reportBadUnit(const char* kind, int from, int to)
{
    std::fprintf(stderr, "zarn: measure: no %s unit %d or %d\n", kind, from, to);
}
} // namespace

MeasureContext* MeasureContextImpl::getSingleton()
{
    if (!gMeasure) {
        traceContext("Measure");
        gMeasure = new (std::nothrow) MeasureContextImpl;
    }
    return gMeasure;
}

int32_t MeasureContextImpl::destroySingleton()
{
    // Deleting null has no effect, so this may be called twice; clearing the pointer lets the next
    // getSingleton build a new context.
    delete gMeasure;
    gMeasure = nullptr;
    return 0;
}

GeoLineManager* MeasureContextImpl::getLineManager() { return GeoLineManagerImpl::getSingleton(); }
GeoPolyLineManager* MeasureContextImpl::getPolyLineManager() { return GeoPolyLineManagerImpl::getSingleton(); }
GeoPolygonManager* MeasureContextImpl::getPolygonManager() { return GeoPolygonManagerImpl::getSingleton(); }
GeoCircleManager* MeasureContextImpl::getCircleManager() { return GeoCircleManagerImpl::getSingleton(); }

double MeasureContextImpl::convertLength(double value, int from, int to)
{
    double f = 0;
    // An unknown unit answers 0, just as a zero length does, so only the stderr line tells the two
    // apart.
    if (!lengthFactor(to, from, f)) {
        reportBadUnit("length", from, to);
        return 0;
    }
    return value * f;
}

double MeasureContextImpl::convertArea(double value, int from, int to)
{
    double f = 0;
    // The lookup takes target before source, the reverse of this method's order: convertArea(3, 2,
    // 0), hectares to square metres, reads 10000 and answers 30000.
    if (!areaFactor(to, from, f)) {
        reportBadUnit("area", from, to);
        return 0;
    }
    return value * f;
}

bool MeasureContextImpl::screenToLatLonAlt(double x, double y, double& latitude, double& longitude,
                                           double& altitude, bool& refined)
{
    kuViewState* vs = kuViewState::getSingleton();
    refined = false;
    if (!vs)
        return false;
    const bool hit = vs->pick(x, y, &refined);
    kuVec3d p;
    // The pick point is read even after a miss, so the outputs are written either way and only the
    // return value tells whether they belong to a hit.
    vs->getPickPoint(p);
    double metresPerRadius = 0;
    lengthFactor(kuLengthUnitMetre, kuLengthUnitPlanetRadius, metresPerRadius);
    // Angles arrive as fractions of a half turn: p.y = 0.25 becomes 45 degrees.
    latitude = 180 * p.y;
    longitude = 180 * p.x;
    altitude = p.z * metresPerRadius;
    return hit;
}

} // namespace ku::ZARN
