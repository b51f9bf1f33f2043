/*
 * Reads the camera's look-at, checks it and hands it to the autopilot with the heading replaced by
 * 0.
 */
#include "NorthUp.h"

#include "core/INavigation.h"
#include "core/IRender.h"

#include <cmath>

namespace ku::navigate {

bool turnNorthUp(ICamera& camera, IAutopilot& autopilot, double planetRadiusMetres)
{
    // Written as !(x > 0) so that NaN fails too.
    if (!(planetRadiusMetres > 0) || !std::isfinite(planetRadiusMetres))
        return false;
    double latitude = 0, longitude = 0, range = 0, tilt = 0, heading = 0;
    if (camera.getLookAt(&latitude, &longitude, &range, &tilt, &heading) != 0)
        return false;
    // With a radius of 6371000 m, a range of 0.5 becomes 3185500 m.
    const double metres = range * planetRadiusMetres;
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(tilt) || !std::isfinite(metres) ||
        !(metres > 0))
        return false;
    // The autopilot moves the view only while it is the active navigation.
    autopilot.activate();
    // flyTo takes the longitude first, while getLookAt gives the latitude first.
    return autopilot.flyTo(longitude, latitude, metres, tilt, 0, kNorthUpSpeed, false);
}

}  // namespace ku::navigate
