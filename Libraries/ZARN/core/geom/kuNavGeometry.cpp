/*
 * Intersects rays with the globe, builds and takes apart view matrices and measures distance and
 * area on an ellipsoid. Other spheres and screen rays are reduced to the unit globe test. A view
 * is a chain of rotations and translations appended on the right, so decomposeView removes them
 * from the last to the first and uses the globe test to find the point looked at. View angles are
 * in radians, while measured points carry angles divided by 180 degrees.
 */
#include "core/geom/kuNavGeometry.h"

#include <cmath>
#include <vector>

namespace ku::ZARN {

namespace {
constexpr double kPi = 3.14159265358979323846;

double atan2z(double y, double x)
{
    // With signed zeros std::atan2(0, -0) is pi. decomposeView negates entries that may be 0, and
    // such a case must mean no rotation, not a half turn.
    return (y == 0 && x == 0) ? 0.0 : std::atan2(y, x);
}

kuMat4d translation(double x, double y, double z)
{
    kuMat4d t;
    t.setTranslation(x, y, z);
    return t;
}
} // namespace

bool intersectUnitGlobe(const kuVec3d& O, const kuVec3d& D, kuVec3d& out)
{
    const double e = kuVec3d::dot(O, O);
    const double m = kuVec3d::dot(O, D);
    // An origin outside the sphere moving away from the centre cannot hit it. Without this test
    // the line behind the origin would count as a hit.
    if (!(e > 1 && m > 0)) {
        const double dd = kuVec3d::dot(D, D);
        if (dd > 0) {
            const double k = 1.0 / dd;
            // P is the point of the line closest to the centre, and stepping back from it by w
            // gives the entry point. From (0, 0, 3) along (0, 0, -1), P is the centre, w is 1 and
            // the result is (0, 0, 1). Dividing by dd lets the direction have any nonzero length.
            const kuVec3d P = O - D * (m * k);
            const double pp = kuVec3d::dot(P, P);
            if (pp <= 1) {
                const double w = std::sqrt(k * (1 - pp));
                out = P - D * w;
                return true;
            }
        }
    }
    if (!(e > 0)) {
        // The centre itself has no horizon; answer the point straight ahead.
        out = kuVec3d(0, 0, 0);
        return false;
    }
    const double E = 1.0 / e;
    // Keeps the part of the direction at right angles to the origin vector, which picks the side
    // of the horizon to answer.
    kuVec3d P = D - O * (m / e);
    // Looking straight along the origin vector favours no side, so the axis with the smallest
    // component of O is used; it is never parallel to O, so P cannot vanish.
    if (kuVec3d::dot(P, P) == 0) {
        const double ax = std::fabs(O.x), ay = std::fabs(O.y), az = std::fabs(O.z);
        kuVec3d U(1, 0, 0);
        if (ay < ax && ay <= az)
            U = kuVec3d(0, 1, 0);
        else if (az < ax && az < ay)
            U = kuVec3d(0, 0, 1);
        P = U - O * (kuVec3d::dot(U, O) / e);
    }
    // The tangent point lies 1/|O| along O and sqrt(1 - 1/e) across it, which puts it on the unit
    // sphere. From (0, 0, 2) along (1, 0, 0) it is about (0.866, 0, 0.5). The max keeps the root
    // real for an origin inside the sphere.
    const double F = std::sqrt(std::max(0.0, 1 - E) / kuVec3d::dot(P, P));
    out = O * E + P * F;
    return false;
}

bool intersectSphere(const kuVec3d& origin, const kuVec3d& direction, const kuVec3d& centre, double radius,
                     kuVec3d& out)
{
    // Moves and scales the sphere to the unit globe, so radius must not be 0. The direction needs
    // no scaling because its length does not affect the result; a horizon point is mapped back the
    // same way as a hit.
    const kuVec3d o = (origin - centre) * (1.0 / radius);
    kuVec3d hit;
    const bool r = intersectUnitGlobe(o, direction, hit);
    out = hit * radius + centre;
    return r;
}

bool castScreenRay(double x, double y, const kuVec3d& eye, const kuVec3d& forward, const kuVec3d& up,
                   const kuVec3d& right, const kuVec3d& centre, double radius, kuVec3d& out)
{
    // x and y count in lengths of right and up, so those vectors set the field of view, and (0, 0)
    // looks along forward.
    kuVec3d dir = forward + up * y + right * x;
    kuVec3d n = dir;
    n.setNormalized(dir);
    return intersectSphere(eye, n, centre, radius, out);
}

void makeAxisRotation(kuMat4d& dst, int axis, double angle)
{
    dst.setIdentity();
    // The two other axes in cyclic order; a positive angle turns b towards c. For axis 2 that is x
    // towards y. axis must be 0, 1 or 2.
    const int b = (axis + 1) % 3, c = (axis + 2) % 3;
    const double co = std::cos(angle), s = std::sin(angle);
    dst.at(b, b) = co;
    dst.at(b, c) = s;
    dst.at(c, b) = -s;
    dst.at(c, c) = co;
}

void rotateAboutAxis(kuMat4d& matrix, int axis, double angle)
{
    if (angle == 0)
        return;
    kuMat4d r;
    makeAxisRotation(r, axis, angle);
    // Appends the rotation on the right, so it acts after what matrix already holds.
    matrix.multiply(matrix, r);
}

void translateView(kuMat4d& matrix, double dx, double dy, double dz)
{
    matrix.m[12] += dx;
    matrix.m[13] += dy;
    matrix.m[14] += dz;
}

static void times(kuMat4d& m, const kuMat4d& f)
{
    m.multiply(m, f);
}

void composeView(const kuViewParams& p, kuMat4d& out)
{
    out.setIdentity();
    // Brings the chosen longitude round to +z, and the latitude turn then lifts the surface point
    // onto that axis. The shift by -1 makes it the origin, so heading and tilt pivot about the
    // ground point. With a range of 2 and the other values 0, the surface point ends at (0, 0,
    // -2).
    rotateAboutAxis(out, 1, kPi - p.longitude);
    rotateAboutAxis(out, 0, p.latitude);
    times(out, translation(0, 0, -1));
    rotateAboutAxis(out, 2, p.heading);
    rotateAboutAxis(out, 0, -p.tilt);
    times(out, translation(0, 0, -p.range));
    rotateAboutAxis(out, 0, -p.eyePitch);
    rotateAboutAxis(out, 1, -p.eyeYaw);
}

void composeTrackballView(const kuViewParams& p, kuMat4d& out)
{
    out.setIdentity();
    rotateAboutAxis(out, 1, kPi - p.longitude);
    rotateAboutAxis(out, 0, p.latitude);
    rotateAboutAxis(out, 2, p.heading);
    rotateAboutAxis(out, 0, -p.tilt);
    // One shift after all four turns makes heading and tilt pivot about the globe's centre instead
    // of the ground point. At tilt 0 both composers describe the same view.
    times(out, translation(0, 0, -(p.range + 1)));
    rotateAboutAxis(out, 0, -p.eyePitch);
    rotateAboutAxis(out, 1, -p.eyeYaw);
}

void decomposeView(const kuMat4d& matrix, kuViewParams& p)
{
    kuMat4d V = matrix;
    // Row 3 is the globe's centre in view space. Turning by gamma puts it at x = 0 in front of the
    // eye, which takes off the yaw that was applied last.
    const double gamma = atan2z(V.at(3, 0), -V.at(3, 2));
    rotateAboutAxis(V, 1, gamma);

    kuMat4d W;
    W.invert(V);
    const kuVec3d E(W.at(3, 0), W.at(3, 1), W.at(3, 2));
    const kuVec3d D(-W.at(2, 0), -W.at(2, 1), -W.at(2, 2));
    kuVec3d H;
    // A hit and a horizon point are both usable here. A hit already lies on the view axis, so the
    // pitch found next is 0 up to rounding; it becomes larger when the view misses the globe.
    intersectUnitGlobe(E, D, H);

    kuVec3d h1 = H;
    h1.transformPoint(V);
    const double rho = atan2z(-h1.y, -h1.z);
    rotateAboutAxis(V, 0, rho);

    kuVec3d h2 = H;
    h2.transformPoint(V);
    const double r = -h2.z;
    // Moves the looked-at point to the view origin, which has to happen before tilt and heading
    // can be read as turns about it.
    V.at(3, 2) += r;

    const double tau = atan2z(-V.at(3, 1), -V.at(3, 2));
    rotateAboutAxis(V, 0, tau);

    const double eta = atan2z(-V.at(1, 0), V.at(1, 1));
    rotateAboutAxis(V, 2, -eta);

    // Puts the globe's centre at the origin, leaving a rotation from which latitude and longitude
    // are read.
    V.at(3, 2) += 1;

    const double phi = atan2z(V.at(1, 2), V.at(1, 1));
    rotateAboutAxis(V, 0, -phi);

    const double lambda = atan2z(V.at(2, 0), -V.at(2, 2));
    rotateAboutAxis(V, 1, lambda - kPi);

    p.longitude = lambda;
    p.latitude = phi;
    p.range = r;
    p.tilt = tau;
    p.heading = eta;
    p.eyePitch = rho;
    p.eyeYaw = gamma;
}

void splitView(const kuMat4d& matrix, kuViewParams& globePart, kuViewParams& localPart)
{
    kuViewParams p;
    decomposeView(matrix, p);
    // A range of -1 cancels the shift by -1 in composeView, so this part only rotates the globe.
    // The local part uses longitude pi so that its first turn is by 0, and carries the eye's yaw
    // inside the heading.
    globePart = kuViewParams{p.longitude, p.latitude, -1, 0, 0, 0, 0};
    localPart = kuViewParams{kPi, 0, p.range, p.tilt, p.heading - p.eyeYaw, p.eyePitch, 0};
}

void makeLookAt(kuMat4d& out, const kuVec3d& eye, const kuVec3d& target, const kuVec3d& up)
{
    kuVec3d b, u, x;
    // Points from the target back to the eye, since the view looks down -z. Eye and target must
    // differ, and up should be perpendicular to the line between them: it is normalised but not
    // straightened.
    b = eye - target;
    b.setNormalized(eye - target);
    u = up;
    u.setNormalized(up);
    kuVec3d c;
    c.setCross(u, b);
    x = c;
    x.setNormalized(c);
    kuMat4d R;
    R.set(x.x, u.x, b.x, 0, x.y, u.y, b.y, 0, x.z, u.z, b.z, 0, 0, 0, 0, 1);
    out.multiply(translation(-eye.x, -eye.y, -eye.z), R);
}

double haversine(double theta)
{
    return (1 - std::cos(theta)) / 2;
}

double ellipsoidDistance(const kuVec3d& p1, const kuVec3d& p2, double a, double f)
{
    if (p1 == p2)
        return 0;
    const double l1 = kPi * p1.x, l2 = kPi * p2.x, f1 = kPi * p1.y, f2 = kPi * p2.y;
    const double F = (f1 + f2) / 2, G = (f1 - f2) / 2, L = (l1 - l2) / 2;
    const double sG = std::sin(G), cG = std::cos(G), sF = std::sin(F), cF = std::cos(F), sL = std::sin(L),
                 cL = std::cos(L);
    const double S = sG * sG * cL * cL + cF * cF * sL * sL;
    const double C = cG * cG * cL * cL + sF * sF * sL * sL;
    // Both this case and C == 0 must leave before S / C and the divisions below. With f = 0 the
    // correction vanishes and D, the great circle length, remains; a quarter turn along the
    // equator gives a * pi / 2.
    if (S == 0)
        return 0; // the same point in another spelling (a pole, or longitude +-180)
    if (C == 0)
        return std::fabs(kPi * a); // antipodes: half a great circle
    const double w = std::atan(std::sqrt(S / C));
    const double R = std::sqrt(S * C) / w;
    const double D = 2 * w * a;
    const double H1 = (3 * R - 1) / (2 * C);
    const double H2 = (3 * R + 1) / (2 * S);
    return std::fabs(D * (1 + f * H1 * sF * sF * cG * cG - f * H2 * cF * cF * sG * sG));
}

double ellipsoidPolygonArea(const kuVec3d* points, int lastIndex, bool spherical, double a, double f)
{
    if (!points || lastIndex < 1)
        return 0;
    // lastIndex is inclusive. Two points are accepted but enclose nothing, as their edges cancel.
    const int n = lastIndex + 1;
    std::vector<kuVec3d> pts(points, points + n);
    if (!spherical)
        for (auto& q : pts)
            q.cartesianToSpherical();
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        const kuVec3d& A = pts[k];
        const kuVec3d& B = pts[(k + 1) % n];
        const double l1 = kPi * A.x, l2 = kPi * B.x, p1 = kPi * A.y, p2 = kPi * B.y;
        // The edge's direction is the short way round: an edge across the
        // date line runs east from 179 to -179 degrees.
        const double dl = std::remainder(l2 - l1, 2 * kPi);
        if (dl == 0)
            continue;
        const double c =
            2 * std::asin(std::sqrt(haversine(p2 - p1) + std::cos(p1) * std::cos(p2) * haversine(l2 - l1)));
        // Each edge forms a triangle with the north pole, whose other sides are the distances of
        // its ends from the pole. The half perimeter s gives the spherical excess by L'Huilier's
        // theorem.
        const double s1 = kPi / 2 - p1, s2 = kPi / 2 - p2;
        const double s = (s1 + s2 + c) / 2;
        const double E = 4 * std::atan(std::sqrt(std::fabs(std::tan(s / 2) * std::tan((s - c) / 2) *
                                                           std::tan((s - s1) / 2) * std::tan((s - s2) / 2))));
        // Eastward edges add and westward ones subtract, so area between the polygon and the pole
        // cancels. The triangle (0, 0), (0.5, 0), (0, 0.5) sums to pi/2, an eighth of the sphere.
        sum += dl > 0 ? E : -E;
    }
    const double b = a * (1 - f);
    const double e = std::sqrt(a * a - b * b);
    const double surface = e > 0 ? (kPi / e) * (a * b * b * std::log((a + e) / (a - e)) + 2 * a * a * e)
                                 : 4 * kPi * a * a; // a sphere: the limit of the formula
    // Scales the sphere's fraction to the ellipsoid's surface; the absolute value makes the
    // winding direction irrelevant.
    return std::fabs(sum) / (4 * kPi) * surface;
}

} // namespace ku::ZARN
