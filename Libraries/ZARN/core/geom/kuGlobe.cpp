/*
 * Converts positions between the Cartesian globe frame and its normalised spherical form, keeps
 * the table of length units, measures distance to a polyline and wraps scalar math functions. The
 * conversions overwrite the vector they are called on, and the float pair mirrors the double pair.
 * The unit table is shared, writable state without a lock: a rescale to another planet radius
 * changes it in place, so callers holding the reference see the new values at once.
 */
#include "core/geom/kuGlobe.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this source file.
const kuVec3d kuZeroVec3d{0, 0, 0};
const kuMat4d kuIdentity4d{};
const double kuZeroVec2[2] = {0, 0};
const float kuZeroVec3f[3] = {0, 0, 0};
const kuMat4f kuIdentity4f{};
const float kuZeroVec4f[4] = {0, 0, 0, 0};

const kuBoundingBoxd& kuWholeGlobeBox()
{
    // Built on the first call, so it is ready even for another file's static initialiser. Latitude
    // is divided by 180, so the poles lie at y = 0.5 and -0.5, well within these bounds; z runs
    // from the planet's centre at -1 to one radius above the surface.
    static const kuBoundingBoxd box(1, -1, 1, -1, 1, -1);
    return box;
}

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kPif = 3.1415927f;
constexpr double kDefaultRadiusKm = 6378.137;

// Multiply by the entry at [to][from]: [0][2] is 1000, the millimetres in a metre. Not const,
// because the planet radius row and column are rewritten by scaleLengthUnitsToPlanetRadius. Many
// entries are rounded decimals, so a conversion there and back need not return the exact input.
double gLengthUnits[kuLengthUnitCount][kuLengthUnitCount] = {
    {1, 10, 1000, 1000000, 25.4, 304.8, 914.4, 1609344, 6378137000, 1852000},
    {0.1, 1, 100, 100000, 2.54, 30.48, 91.44, 160934.4, 637813700, 185200},
    {0.001, 0.01, 1, 1000, 0.0254, 0.3048, 0.9144, 1609.344, 6378137, 1852},
    {1e-06, 1e-05, 0.001, 1, 2.54e-05, 0.0003048, 0.0009144, 1.609344, 6378.137, 1.852},
    {0.0393700787, 0.393700787, 39.3700787, 39370.0787, 1, 12, 36, 63360, 251107755.905, 72913.3858268},
    {0.0032808399, 0.032808399, 3.2808399, 3280.8399, 0.0833333333, 1, 3, 5280, 20925646.3254, 6076.11548556},
    {0.0010936133, 0.010936133, 1.0936133, 1093.6133, 0.0277777778, 0.333333333, 1, 1760, 6975215.44181,
     2025.37182852},
    {6.21371192237e-07, 6.21371192237e-06, 0.000621371192237, 0.621371192237, 1.57828283e-05, 0.000189393939,
     0.000568181818, 1, 3963.19059194, 1.15077944802},
    {1.56785594289e-10, 1.56785594289e-09, 1.56785594289e-07, 0.000156785594289, 3.98235409494e-09,
     4.77882491393e-08, 1.43364747418e-07, 0.000252321955455, 1, 0.000290692199027},
    {5.39956803455e-07, 5.39956803455e-06, 0.000539956803455, 0.539956803455, 1.37149028227e-05,
     0.000164578833351, 0.000493736500922, 0.868976241901, 3440.06479481, 1},
};
// The planet-radius entries as shipped, so a second rescale starts from them
// rather than compounding.
double gPlanetRow[kuLengthUnitCount];
double gPlanetColumn[kuLengthUnitCount];
// Set by the first rescale that passes its check. Planet entries edited through the table
// reference before then become the baseline; later edits to them are overwritten by the next
// rescale.
bool gShippedKept = false;
} // namespace

double (&kuLengthUnitTable())[kuLengthUnitCount][kuLengthUnitCount]
{
    return gLengthUnits;
}

void scaleLengthUnitsToPlanetRadius(double radiusKm)
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // radii; the table then stays as it was.
    if (!(radiusKm > 0) || !std::isfinite(radiusKm))
        return;
    constexpr int R = kuLengthUnitPlanetRadius;
    if (!gShippedKept) {
        for (int i = 0; i < kuLengthUnitCount; ++i) {
            gPlanetRow[i] = gLengthUnits[R][i];
            gPlanetColumn[i] = gLengthUnits[i][R];
        }
        gShippedKept = true;
    }
    // A larger planet means fewer radii per unit and more units per radius, so the row is
    // multiplied and the column divided. For 3189.0685 km, a is 2: kilometres per radius drop from
    // 6378.137 to 3189.0685, and radii per kilometre double.
    const double a = kDefaultRadiusKm / radiusKm;
    for (int i = 0; i < kuLengthUnitCount; ++i) {
        if (i == R)
            continue;
        gLengthUnits[R][i] = gPlanetRow[i] * a;
        gLengthUnits[i][R] = gPlanetColumn[i] / a;
    }
    gLengthUnits[R][R] = 1;
}

void kuVec3d::sphericalToCartesian()
{
    // Altitude 0 is the surface at radius 1. The half turn added to x puts longitude 0 on -z: (0,
    // 0, 0) gives lam = pi/2 and the point (0, 0, -1), while x = 0.5 gives (-1, 0, 0).
    const double r = 1 + z;
    const double phi = kPi * y;
    const double lam = kPi * (x + 0.5);
    set(r * std::cos(phi) * std::cos(lam), r * std::sin(phi), -r * std::cos(phi) * std::sin(lam));
}

void kuVec3d::cartesianToSpherical()
{
    const double X = x, Y = y, Z = z;
    const double r = std::sqrt(X * X + Y * Y + Z * Z);
    const double rho = std::sqrt(X * X + Z * Z);
    // Undoes the quarter turn offset, which leaves values from -1.5 to 0.5, so those below -1 need
    // a full turn of 2 added. For (-1, 0, 0) the angle is 180 degrees, giving -1.5 and then 0.5.
    double lon = (-std::atan2(Z, X) * 180.0 / kPi - 90.0) / 180.0;
    if (lon < -1)
        lon += 2;
    else if (lon > 1)
        lon -= 2;
    set(lon, std::atan2(Y, rho) * (180.0 / kPi) / 180.0, r - 1);
}

void kuVec3f::sphericalToCartesian()
{
    // Float steps just above 1 are about 1.2e-7, so altitudes near the surface resolve to roughly
    // 0.76 m at a radius of 6378137 m. Use the double form where that is too coarse.
    const float r = 1.0f + z;
    const float phi = kPif * y;
    const float lam = kPif * (x + 0.5f);
    set(r * std::cos(phi) * std::cos(lam), r * std::sin(phi), -r * std::cos(phi) * std::sin(lam));
}

void kuVec3f::cartesianToSpherical()
{
    const float X = x, Y = y, Z = z;
    const float rho = std::sqrt(X * X + Z * Z);
    float lon = (-std::atan2(Z, X) * 180.0f / kPif - 90.0f) / 180.0f;
    if (lon < -1)
        lon += 2;
    else if (lon > 1)
        lon -= 2;
    set(lon, std::atan2(Y, rho) * (180.0f / kPif) / 180.0f, std::sqrt(Z * Z + X * X + Y * Y) - 1.0f);
}

double polylineDistance2d(const double* p, int count, double px, double py, double* t, int* side)
{
    // The starting value is also a ceiling: a segment counts only if its squared distance is below
    // 2. With a null p, fewer than two points or nothing that near, the answer is 2 with *t 0 and
    // *side -1.
    double best = 2, bestT = 0;
    int bestSide = 0;
    for (int i = 0; p && i + 1 < count; ++i) {
        const double x0 = p[3 * i], y0 = p[3 * i + 1], x1 = p[3 * i + 3], y1 = p[3 * i + 4];
        const double dx = x1 - x0, dy = y1 - y0;
        // Cross product of the segment direction and the offset to the point, positive on the
        // left. For the segment (0, 0) to (1, 0) and the point (0.25, 0.5), g is 0.5, l is 0.25
        // and h is 0.25.
        const double g = dx * (py - y0) - dy * (px - x0);
        const double dd = dx * dx + dy * dy;
        if (dd == 0)
            continue; // a repeated point adds no segment
        double l, h;
        // A negative projection means the point lies before the start, so the distance is taken to
        // that end; the next branch does the same beyond the far end.
        if (dx * (px - x0) + dy * (py - y0) < 0) {
            l = (px - x0) * (px - x0) + (py - y0) * (py - y0);
            h = 0;
        } else if (dx * (x1 - px) + dy * (y1 - py) < 0) {
            l = (x1 - px) * (x1 - px) + (y1 - py) * (y1 - py);
            h = 1;
        } else {
            l = g * g / dd;
            h = 1 - (dx * (x1 - px) + dy * (y1 - py)) / dd;
        }
        // The strict comparison keeps the earlier segment on a tie, so at a shared corner t is 1
        // and the side is that of the segment ending there.
        if (l < best) {
            best = l;
            bestT = h;
            bestSide = g >= 0 ? 1 : 0;
        }
    }
    if (t)
        *t = bestT;
    if (side)
        *side = bestSide > 0 ? 1 : -1;
    return best;
}

float absf(float x) { return std::fabs(x); }
double absd(double x) { return std::fabs(x); }
float sqrtf(float x) { return std::sqrt(x); }
double sqrtd(double x) { return std::sqrt(x); }
int isPositivef(float x) { return x > 0 ? 1 : 0; }
int isPositive(double x) { return x > 0 ? 1 : 0; }
float reciprocalf(float x) { return 1.0f / x; }
double reciprocal(double x) { return 1.0 / x; }
float safeAcosf(float x) { return std::acos(std::clamp(x, -1.0f, 1.0f)); }
double safeAcos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }
float safeAsinf(float x) { return std::asin(std::clamp(x, -1.0f, 1.0f)); }
double safeAsin(double x) { return std::asin(std::clamp(x, -1.0, 1.0)); }
// The clamp acts on the angle in radians, so an argument of 2 gives cos(1), about 0.54.
float clampedCosf(float x) { return std::cos(std::clamp(x, -1.0f, 1.0f)); }
double clampedCos(double x) { return std::cos(std::clamp(x, -1.0, 1.0)); }
float clampedSinf(float x) { return std::sin(std::clamp(x, -1.0f, 1.0f)); }
double clampedSin(double x) { return std::sin(std::clamp(x, -1.0, 1.0)); }
float powf(float x, float y) { return std::pow(x, y); }
double powd(double x, double y) { return std::pow(x, y); }
float lnf(float x) { return std::log(x); }
double lnd(double x) { return std::log(x); }
float log10f(float x) { return std::log10(x); }
double log10d(double x) { return std::log10(x); }

} // namespace ku::ZARN
