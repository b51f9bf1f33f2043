#pragma once

// Small matrix and quaternion builders shared by the cameras (row vectors:
// p' = p * M, so A * B applies A first).
#include "core/geom/kuGeometry.h"

namespace ku::ZARN::cameraMath {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

inline kuMat4d translation(double x, double y, double z)
{
    kuMat4d m;
    m.setTranslation(x, y, z);
    return m;
}

inline kuMat4d rotation(const kuQuatd& q)
{
    kuMat4d m;
    m.setFromQuat(q);
    return m;
}

// Rotation about a unit axis n: cos t I + (1 - cos t) n n^T + sin t [n]x.
inline kuMat4d axisRotation(const kuVec3d& n, double angle)
{
    kuMat4d m;
    m.setRotation(n.x, n.y, n.z, angle);
    return m;
}

// The unit quaternion turning by angle about axis (normalised here).
kuQuatd axisAngle(const kuVec3d& axis, double angle);

// v times the rotation part of m.
kuVec3d rotateDirection(const kuVec3d& v, const kuMat4d& m);

// Levels the camera (no roll) and turns a view that looks past the globe down
// to its horizon; true when the view changed.
bool levelView(kuMat4d& view);

} // namespace ku::ZARN::cameraMath
