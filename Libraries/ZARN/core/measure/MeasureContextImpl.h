/*
 * The concrete measuring context has no data members: managers are fetched through their own
 * singletons and conversions depend only on their arguments.
 */
#pragma once

#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class MeasureContextImpl : public MeasureContext {
public:
    static MeasureContext* getSingleton();
    static int32_t destroySingleton();

    GeoLineManager* getLineManager() override;
    GeoPolyLineManager* getPolyLineManager() override;
    GeoPolygonManager* getPolygonManager() override;
    GeoCircleManager* getCircleManager() override;
    double convertLength(double value, int from, int to) override;
    double convertArea(double value, int from, int to) override;
    // Returns whether the pick hit; without a view state only refined is written.
    bool screenToLatLonAlt(double x, double y, double& latitude, double& longitude, double& altitude,
                           bool& refined) override;
};

} // namespace ku::ZARN
