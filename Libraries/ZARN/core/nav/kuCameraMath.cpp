/*
 * Builds quaternions, turns directions and levels a view for the cameras, working on row-vector
 * matrices without keeping any state.
 */
#include "core/nav/kuCameraMath.h"

#include "core/geom/kuNavGeometry.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN::cameraMath {

kuQuatd axisAngle(const kuVec3d& axis, double angle)
{
    kuVec3d n;
    n.setNormalized(axis);
    kuQuatd q;
    q.set(n * std::sin(angle / 2), std::cos(angle / 2));
    return q;
}

kuVec3d rotateDirection(const kuVec3d& v, const kuMat4d& m)
{
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

bool levelView(kuMat4d& view)
{
    kuMat4d w;
    if (!w.invert(view))
        return false;
    const kuVec3d E(w.m[12], w.m[13], w.m[14]);
    const kuVec3d D(-w.m[8], -w.m[9], -w.m[10]);
    kuVec3d X(w.m[0], w.m[1], w.m[2]);
    X.setNormalized(X);
    kuVec3d up;
    up.setNormalized(E);
    // The camera's right vector is horizontal when it has no part along the local vertical, so
    // that part is the sine of the roll.
    const double roll = std::asin(std::clamp(kuVec3d::dot(up, X), -1.0, 1.0));
    double pitch = 0;
    kuVec3d H;
    // On a miss H is taken as the horizon point, and the pitch is the angle from the view
    // direction to it.
    if (!intersectUnitGlobe(E, D, H)) {
        kuVec3d toHorizon;
        toHorizon.setNormalized(H - E);
        pitch = std::acos(std::clamp(kuVec3d::dot(D, toHorizon), -1.0, 1.0));
    }
    if (roll == 0 && pitch == 0)
        return false;
    rotateAboutAxis(view, 0, pitch);
    rotateAboutAxis(view, 2, roll);
    return true;
}

} // namespace ku::ZARN::cameraMath
