#pragma once

// Globe coordinates: the planet is the unit sphere at the origin, +y north,
// longitude 0 at latitude 0 on -z, +90 degrees on -x. The normalised spherical
// form is (longitude/180, latitude/180, altitude in planet radii).
#include "core/geom/kuGeometry.h"

namespace ku::ZARN {

// Static values of the math types, set up when the library loads.
extern const kuVec3d kuZeroVec3d;
extern const kuMat4d kuIdentity4d;
extern const double kuZeroVec2[2];
extern const float kuZeroVec3f[3];
extern const kuMat4f kuIdentity4f;
extern const float kuZeroVec4f[4];
const kuBoundingBoxd& kuWholeGlobeBox();

// Length units: millimetre, centimetre, metre, kilometre, inch, foot, yard,
// mile, planet radius, nautical mile. Entry [to][from] is the number of target
// units in one source unit.
enum { kuLengthUnitCount = 10, kuLengthUnitPlanetRadius = 8 };
double (&kuLengthUnitTable())[kuLengthUnitCount][kuLengthUnitCount];
void scaleLengthUnitsToPlanetRadius(double radiusKm);

// Squared 2-D distance from (px, py) to the polyline of count (x, y, z)
// triples; *t is the fraction along the nearest segment, *side 1 (left) or -1.
double polylineDistance2d(const double* points, int count, double px, double py, double* t, int* side);

float absf(float x);
double absd(double x);
float sqrtf(float x);
double sqrtd(double x);
int isPositivef(float x);
int isPositive(double x);
float reciprocalf(float x);
double reciprocal(double x);
float safeAcosf(float x);
double safeAcos(double x);
float safeAsinf(float x);
double safeAsin(double x);
float clampedCosf(float x);
double clampedCos(double x);
float clampedSinf(float x);
double clampedSin(double x);
float powf(float x, float y);
double powd(double x, double y);
float lnf(float x);
double lnd(double x);
float log10f(float x);
double log10d(double x);
template <typename T>
T* identity(T* p) { return p; }

} // namespace ku::ZARN
