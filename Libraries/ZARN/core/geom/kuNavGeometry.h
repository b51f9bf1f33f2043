#pragma once

// Ray tests against the globe, the seven-number view parameterisation and
// measuring on the ellipsoid.
#include "core/geom/kuGeometry.h"

namespace ku::ZARN {

struct kuViewParams {
    double longitude = 0, latitude = 0, range = 0, tilt = 0, heading = 0, eyePitch = 0, eyeYaw = 0;
    double& operator[](int i) { return (&longitude)[i]; }
    double operator[](int i) const { return (&longitude)[i]; }
};

// Where origin + t*direction meets the unit sphere (true), or the horizon point
// seen from origin in that direction (false).
bool intersectUnitGlobe(const kuVec3d& origin, const kuVec3d& direction, kuVec3d& out);
bool intersectSphere(const kuVec3d& origin, const kuVec3d& direction, const kuVec3d& centre, double radius,
                     kuVec3d& out);
bool castScreenRay(double x, double y, const kuVec3d& eye, const kuVec3d& forward, const kuVec3d& up,
                   const kuVec3d& right, const kuVec3d& centre, double radius, kuVec3d& out);

void makeAxisRotation(kuMat4d& dst, int axis, double angle);
void rotateAboutAxis(kuMat4d& matrix, int axis, double angle);
void translateView(kuMat4d& matrix, double dx, double dy, double dz);
void composeView(const kuViewParams& params, kuMat4d& out);
void composeTrackballView(const kuViewParams& params, kuMat4d& out);
void decomposeView(const kuMat4d& matrix, kuViewParams& params);
void splitView(const kuMat4d& matrix, kuViewParams& globePart, kuViewParams& localPart);
void makeLookAt(kuMat4d& out, const kuVec3d& eye, const kuVec3d& target, const kuVec3d& up);

// Points in normalised spherical form; results in the unit of a.
double ellipsoidDistance(const kuVec3d& p1, const kuVec3d& p2, double a, double f);
double ellipsoidPolygonArea(const kuVec3d* points, int lastIndex, bool spherical, double a, double f);
double haversine(double theta);

} // namespace ku::ZARN
