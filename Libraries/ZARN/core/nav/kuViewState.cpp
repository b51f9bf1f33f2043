/*
 * Derives a full view record from one matrix and keeps such records in a ring that one writer
 * fills and other threads can copy. write() accepts a matrix from the active model only, builds
 * the next slot through setViewMatrix() and then advances the ring index. Within a record the
 * order matters: steps and ground frame first, then focus, horizon, near and far distances, bounds
 * and projections, as later values read earlier ones. copyRecord() and the writer keep apart
 * through reader counts and the number of the slot being written. Picks and the creation of the
 * startup model also live here.
 */
#include "core/nav/kuViewState.h"

#include "core/geom/kuGlobe.h"
#include "core/geom/kuNavGeometry.h"
#include "core/nav/NavigationModels.h"
#include "core/seams/kuRenderSide.h"

#include "bedrock/System.h"

#include <cmath>
#include <new>
#include <thread>

namespace ku::ZARN {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180.0 / kPi;
constexpr double kRad = kPi / 180.0;

// Both pointers are owned here: createSingleton() fills them and destroySingleton() deletes them.
kuViewState* gViewState = nullptr;
AutopilotMMImpl* gStartupModel = nullptr;

void normalizeInPlace(kuVec3d& v)
{
    // The copy keeps the source apart from the vector being written.
    const kuVec3d c = v;
    v.setNormalized(c);
}

// The unit steps of a camera frame: forward is the negated third row, up the
// second, right the first.
void stepsOfFrame(const kuMat4d& m, kuVec3d& forward, kuVec3d& up, kuVec3d& right)
{
    forward.set(-m.at(2, 0), -m.at(2, 1), -m.at(2, 2));
    up.set(m.at(1, 0), m.at(1, 1), m.at(1, 2));
    right.set(m.at(0, 0), m.at(0, 1), m.at(0, 2));
    normalizeInPlace(forward);
    normalizeInPlace(up);
    normalizeInPlace(right);
}

double level(double distance)
{
    // Distance 10 gives 4 and distance 5 gives 5. There is no floor, so a distance of 0 gives
    // infinity.
    return 4 - std::log2(0.1 * distance);
}
} // namespace

// Records -----------------------------------------------------------------------

kuViewRecord::kuViewRecord()
{
    // Dividing by the planet radius turns both minimums into the record's unit, in which the globe
    // has radius 1.
    const double radius = ku::System::getPlanetRadius();
    horizonMinimum = 30000.0 / radius;
    nearMinimum = 2.0 / radius;
    nearSphere.radius = 0;
    visibleBox.setEmpty();
    interestBox.setEmpty();
}

// Expects unit steps and must run once per normalisation, since a second call would scale them
// again. Afterwards forward + x * right + y * up is the ray through window point (x, y). At 60
// degrees and aspect 4/3 the factors are about 0.866, 0.5 and 0.375.
void kuViewRecord::scaleSteps()
{
    const double h = horizontalFov * kRad;
    const double s = std::sin(h / 2), c = std::cos(h / 2);
    forwardStep.scale(c);
    upStep.scale(s / aspect);
    rightStep.scale(s);
    groundForwardStep.scale(c);
    groundUpStep.scale(s / aspect);
    groundRightStep.scale(s);
}

// Moving by e before the view makes the matrix take points given relative to the origin e. With e
// at the eye the large translation cancels, which spares precision when positions are stored as
// floats.
void kuViewRecord::setRenderOrigin(const kuVec3d& e, const kuMat4d& view)
{
    renderOrigin = e;
    kuMat4d t;
    t.setTranslation(e.x, e.y, e.z);
    eyeRelativeViewMatrix.multiply(t, view);
}

// The result tells whether the focus point moved, not whether the matrix was taken. With
// kIgnoreMatrix the view stays and only the projections and focus distance are renewed. The matrix
// must be invertible; write() checks that before calling.
bool kuViewRecord::setViewMatrix(const double m[16])
{
    bool result = false;
    if (!(flags & kIgnoreMatrix)) {
        viewMatrix.set(m);
        inverseViewMatrix.invert(viewMatrix);
        const kuMat4d& iv = inverseViewMatrix;
        eye.set(iv.at(3, 0), iv.at(3, 1), iv.at(3, 2));
        stepsOfFrame(iv, forwardStep, upStep, rightStep);

        setRenderOrigin(eye, viewMatrix);
        eyeSpherical = eye;
        eyeSpherical.cartesianToSpherical();

        // Ground frame: a view above the horizon is turned down as far below it.
        kuVec3d u = eye;
        normalizeInPlace(u);
        const kuVec3d f = forwardStep;
        // theta is measured from straight down. At 100 degrees delta is 20, and the ground angle
        // becomes 80, as far below the horizon as the view was above it.
        const double theta = safeAcos(-kuVec3d::dot(u, f));
        const double delta = theta <= kPi / 2 ? 0.0 : 2 * theta - kPi;
        kuMat4d frame = inverseViewMatrix;
        // The position is taken out so the rotation turns only the axes and does not swing the eye
        // around the globe's centre. It is put back below.
        frame.at(3, 0) = frame.at(3, 1) = frame.at(3, 2) = 0;
        if (delta != 0) {
            kuVec3d axis;
            axis.setCross(u, f);
            normalizeInPlace(axis);
            kuQuatd q;
            q.set(axis * std::sin(-delta / 2), std::cos(-delta / 2));
            kuMat4d rot;
            rot.setFromQuat(q);
            frame.multiply(frame, rot);
        }
        frame.at(3, 0) = eye.x;
        frame.at(3, 1) = eye.y;
        frame.at(3, 2) = eye.z;
        groundFrame = frame;
        groundAngle_ = theta - delta;

        stepsOfFrame(frame, groundForwardStep, groundUpStep, groundRightStep);
        // This has to follow both calls of stepsOfFrame(), which leave unit steps, and precede the
        // ray casts, which need scaled ones.
        scaleSteps();

        kuViewParams p{-kPi, 0, 1, 0, 0, 0, 0};
        decomposeView(viewMatrix, p);
        range = p.range;
        tilt = (p.tilt - p.eyePitch) * kDeg;
        roll = 0;
        heading = (p.heading - p.eyeYaw) * kDeg;
        rangeLevel = level(range);

        kuVec3d centre;
        castScreenRay((windowLeft + windowRight) / 2, (windowBottom + windowTop) / 2, eye, groundForwardStep,
                      groundUpStep, groundRightStep, kuZeroVec3d, 1, centre);
        centre.cartesianToSpherical();
        // Spherical x and y are fractions of 180 degrees, so 0.25 becomes 45. The centre is kept
        // in degrees, while focusLongitude and focusLatitude below stay in fractions.
        centreLongitude = centre.x * 180;
        centreLatitude = centre.y * 180;

        kuVec3d t(centreLongitude / 180, centreLatitude / 180, 0);
        // Slides the focus from the centre point when looking straight down to the nearest visible
        // ground at the horizon. A ground angle of 45 degrees gives a = 0.5, halfway between them.
        // Looking straight down skips the search.
        const double a = std::fabs(groundAngle_) / (kPi / 2);
        if (a > 1e-6) {
            kuVec3d g;
            nearestGroundPoint(g);
            g.cartesianToSpherical();
            t = t + (g - t) * a;
        }
        focusLongitude = t.x;
        focusLatitude = t.y;
        focusAltitude = 0;

        // Must come before the focus distance is computed below, since it sets focusPoint. With
        // kNoTerrainSnap the old focusPoint stays.
        result = (flags & kNoTerrainSnap) ? false : snapFocusToTerrain();

        // updateNearFar() reads the horizon, and updateNearSphere() reads the near distance, so
        // these calls cannot be swapped freely.
        updateHorizon();
        updateNearFar();
        updateVisibleBounds();
        updateNearSphere();
    }
    updateProjections();
    if (!(flags & kKeepFocusDistance)) {
        updateFocusDistance(eye, focusPoint);
        updateClampedFocusDistance();
    }
    return result;
}

// Searches the window for the ray with the shortest way to the ground. Eight samples on a ring
// give a first guess, and four rounds of halving refine it between its two neighbours.
kuVec3d& kuViewRecord::nearestGroundPoint(kuVec3d& out)
{
    // Kept per thread rather than process-wide, so two records may run this
    // at once.
    thread_local kuVec3d points[8];
    thread_local double samples[8][2];
    // The ring lies at 90 percent of the window's half size, just inside the border.
    const double cx = (windowLeft + windowRight) / 2, cy = (windowBottom + windowTop) / 2;
    const double dx = 0.45 * (windowRight - windowLeft), dy = 0.45 * (windowTop - windowBottom);
    const double ring[8][2] = {{cx - dx, cy - dy}, {cx, cy - dy}, {cx + dx, cy - dy}, {cx + dx, cy},
                               {cx + dx, cy + dy}, {cx, cy + dy}, {cx - dx, cy + dy}, {cx - dx, cy}};
    auto cast = [&](double x, double y, kuVec3d& p) {
        castScreenRay(x, y, eye, groundForwardStep, groundUpStep, groundRightStep, kuZeroVec3d, 1, p);
        return (p - eye).length();
    };
    int best = 0;
    double bestD = 0;
    for (int i = 0; i < 8; ++i) {
        samples[i][0] = ring[i][0];
        samples[i][1] = ring[i][1];
        const double d = cast(ring[i][0], ring[i][1], points[i]);
        if (i == 0 || d < bestD) {
            best = i;
            bestD = d;
        }
    }
    double bx = samples[best][0], by = samples[best][1];
    // The ring is stored in order around the window, so neighbours are one index away. Adding 7
    // modulo 8 steps back without going negative: from 0 to 7.
    double px = samples[(best + 7) % 8][0], py = samples[(best + 7) % 8][1];
    double nx = samples[(best + 1) % 8][0], ny = samples[(best + 1) % 8][1];
    kuVec3d bestP = points[best];
    for (int round = 0; round < 4; ++round) {
        const double m1x = (px + bx) / 2, m1y = (py + by) / 2;
        const double m2x = (bx + nx) / 2, m2y = (by + ny) / 2;
        kuVec3d p1, p2;
        const double d1 = cast(m1x, m1y, p1);
        const double d2 = cast(m2x, m2y, p2);
        // The better midpoint becomes the new best, with the old best as one neighbour. If neither
        // midpoint improves on it, both neighbours close in. Either way the bracket halves, so
        // after four rounds it is a sixteenth of its first width.
        if (d2 <= d1 && d2 < bestD) {
            px = bx;
            py = by;
            bx = m2x;
            by = m2y;
            bestD = d2;
            bestP = p2;
        } else if (d1 < d2 && d1 < bestD) {
            nx = bx;
            ny = by;
            bx = m1x;
            by = m1y;
            bestD = d1;
            bestP = p1;
        } else {
            px = m1x;
            py = m1y;
            nx = m2x;
            ny = m2y;
        }
    }
    out = bestP;
    return out;
}

// Replaces the focus on the sphere with the terrain hit on the ray from the eye, if there is one.
// The return value says whether focusPoint moved.
bool kuViewRecord::snapFocusToTerrain()
{
    kuVec3d target(focusLongitude, focusLatitude, focusAltitude);
    target.sphericalToCartesian();
    if (renderSide::terrainDrawListExists()) {
        const kuVec3f o(static_cast<float>(eye.x), static_cast<float>(eye.y), static_cast<float>(eye.z));
        const kuVec3f t(static_cast<float>(target.x), static_cast<float>(target.y), static_cast<float>(target.z));
        kuVec3f hit;
        if (renderSide::terrainIntersectRay(o, t, hit)) {
            const kuVec3d n(hit.x, hit.y, hit.z);
            // A terrain hit counts as moved on any difference at all, while the fallback below
            // needs more than 1e-4 radii, the root of 1e-8.
            const bool moved = !(n == focusPoint);
            focusPoint = n;
            kuVec3f s = hit;
            s.cartesianToSpherical();
            focusLongitude = s.x;
            focusLatitude = s.y;
            focusAltitude = s.z;
            return moved;
        }
    }
    const kuVec3d d = focusPoint - target;
    const bool moved = kuVec3d::dot(d, d) > 1e-8;
    focusPoint = target;
    return moved;
}

void kuViewRecord::updateHorizon()
{
    // The distance to the horizon is the tangent from the eye to the unit sphere. At altitude 0.25
    // it is sqrt(1.5625 - 1) = 0.75. The absolute value keeps the root real for an eye below the
    // surface.
    const double a = 1 + std::fabs(eyeSpherical.z);
    horizonDistance = std::max(std::sqrt(a * a - 1), horizonMinimum);
}

void kuViewRecord::updateNearFar()
{
    // A horizon at 0.75 puts the near distance at about 0.00018 and the far one at 0.765, a little
    // past the horizon.
    nearDistance = std::max(horizonDistance / 4096, nearMinimum);
    farDistance = horizonDistance * 1.02;
}

void kuViewRecord::updateNearSphere()
{
    // The sphere is centred halfway to the near distance and reaches half as far again as the
    // window corner at (1, 1), which leaves a margin around the near region.
    nearSphere.centre = eye + forwardStep * (nearDistance / 2);
    const kuVec3d corner = eye + (forwardStep + rightStep + upStep) * nearDistance;
    nearSphere.radius = 1.5 * (corner - nearSphere.centre).length();
}

static void perspective(kuMat4d& out, double k, double n, double f, double aspect, double l, double r, double b,
                        double t)
{
    // k is half the height of the near plane. A window from -1 to 1 gives a symmetric frustum, and
    // other extents cut an off-centre part through the (R + L) and (T + B) terms.
    const double L = l * k * aspect, R = r * k * aspect, B = b * k, T = t * k;
    out.set(2 * n / (R - L), 0, 0, 0,
            0, 2 * n / (T - B), 0, 0,
            (R + L) / (R - L), (T + B) / (T - B), -(f + n) / (f - n), -1,
            0, 0, -2 * f * n / (f - n), 0);
}

void kuViewRecord::updateProjections()
{
    const double n = nearDistance, f = farDistance;
    const double v = verticalFov * kRad;
    // nearDistance and farDistance must be current here. The wide projection adds 30 degrees on
    // each side of the vertical field and shares everything else.
    perspective(projection, std::tan(v / 2) * n, n, f, aspect, windowLeft, windowRight, windowBottom, windowTop);
    perspective(wideProjection, std::tan((v + 60 * kRad) / 2) * n, n, f, aspect, windowLeft, windowRight,
                windowBottom, windowTop);
}

// Finds the longitude and latitude box of the ground in the window by casting rays along its
// border, then widens it where a pole may be inside. interestBox also takes in the ground below
// the eye.
void kuViewRecord::updateVisibleBounds()
{
    visibleBox.setEmpty();
    const double l = windowLeft, r = windowRight, b = windowBottom, t = windowTop;
    // The first point is repeated at the end so that the 16 segments close the border. Three rays
    // on each make 48.
    const double border[17][2] = {
        {l, b}, {(3 * l + r) / 4, b}, {(l + r) / 2, b}, {(l + 3 * r) / 4, b}, {r, b},
        {r, (3 * b + t) / 4}, {r, (b + t) / 2}, {r, (b + 3 * t) / 4}, {r, t},
        {(l + 3 * r) / 4, t}, {(l + r) / 2, t}, {(3 * l + r) / 4, t}, {l, t},
        {l, (b + 3 * t) / 4}, {l, (b + t) / 2}, {l, (3 * b + t) / 4}, {l, b}};
    bool anyHit = false;
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double x = border[i][0] + (j / 3.0) * (border[i + 1][0] - border[i][0]);
            const double y = border[i][1] + (j / 3.0) * (border[i + 1][1] - border[i][1]);
            kuVec3d p;
            if (castScreenRay(x, y, eye, groundForwardStep, groundUpStep, groundRightStep, kuZeroVec3d, 1, p))
                anyHit = true;
            // The point is added even when the ray misses, so anyHit is needed to tell a real box
            // from one made of misses alone.
            p.cartesianToSpherical();
            visibleBox.extend(p);
            // Segments 0, 4, 8 and 12 start at the window corners, which become ground corners 0
            // to 3.
            if (j == 0 && i % 4 == 0)
                groundCorners[i / 4] = p;
        }
    }
    // No border hit can mean a globe wholly inside the window or one out of sight. The centre ray
    // decides: if it misses too, nothing is visible.
    if (!anyHit && visibleBox.max.y - visibleBox.min.y < 0.5) {
        kuVec3d p;
        if (!castScreenRay((l + r) / 2, (b + t) / 2, eye, groundForwardStep, groundUpStep, groundRightStep,
                           kuZeroVec3d, 1, p))
            visibleBox.setEmpty();
    }
    // A span of 1.0 is 180 degrees of longitude. From there on the box takes all longitudes and
    // runs to the pole on each side of the equator it touches: latitudes 0.3 to 0.45 become 0.3 to
    // 0.5.
    if (visibleBox.max.x - visibleBox.min.x >= 1.0) {
        // Saved because the southern case overwrites min.y, and the northern corners still need
        // the old value.
        const double minYBefore = visibleBox.min.y;
        if (visibleBox.min.y < 0) {
            const double maxY = visibleBox.max.y;
            groundCorners[0].set(-1, maxY, 0);
            groundCorners[1].set(1, maxY, 0);
            groundCorners[2].set(-1, -0.5, 0);
            groundCorners[3].set(1, -0.5, 0);
            visibleBox.min.y = -0.5;
        }
        if (visibleBox.max.y > 0) {
            groundCorners[0].set(-1, minYBefore, 0);
            groundCorners[1].set(1, minYBefore, 0);
            groundCorners[2].set(-1, 0.5, 0);
            groundCorners[3].set(1, 0.5, 0);
            visibleBox.max.y = 0.5;
        }
        visibleBox.min.x = -1;
        visibleBox.max.x = 1;
    }
    interestBox = visibleBox;
    kuViewState* vs = kuViewState::getSingleton();
    if ((renderSide::databaseTerrainVisible() || !interestBox.isEmpty()) && vs) {
        // This is the eye of the current record, which need not be this one. During write() the
        // ring has not advanced yet, so it is the eye of the view before. While the singleton is
        // being created there is none, and the step is skipped.
        const kuVec3d& e = vs->getRecord(0).eyeSpherical;
        interestBox.extend(kuVec3d(e.x, e.y, interestBox.isEmpty() ? 0 : interestBox.min.z));
        // The box always spans altitude 0, and its sides are then cut to the whole globe, -1 to 1
        // and -0.5 to 0.5.
        if (interestBox.min.z > 0)
            interestBox.min.z = 0;
        if (interestBox.max.z < 0)
            interestBox.max.z = 0;
        interestBox.min.x = std::max(interestBox.min.x, -1.0);
        interestBox.max.x = std::min(interestBox.max.x, 1.0);
        interestBox.min.y = std::max(interestBox.min.y, -0.5);
        interestBox.max.y = std::min(interestBox.max.y, 0.5);
    }
}

void kuViewRecord::updateFocusDistance(const kuVec3d& a, const kuVec3d& b)
{
    focusDistance = (a - b).length();
    focusLevel = level(focusDistance);
}

void kuViewRecord::updateClampedFocusDistance()
{
    // The floor grows with the tilt up to 1e-6 at 90 degrees. The upper limit is 16, so a distance
    // of 20 is stored as 16.
    const double v = 1e-6 * std::sin(tilt * kRad);
    clampedFocusDistance = v > focusDistance ? v : std::min(focusDistance, 16.0);
}

void kuViewRecord::setViewport(double w, double h, double fov)
{
    // The same size returns early, so fov takes effect only together with a new width or height.
    if ((w == viewportWidth && h == viewportHeight) || h == 0)
        return;
    // Comparisons written as !(w > 0) also reject NaN, which would pass a plain w <= 0 test.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !(fov > 0 && fov < 180))
        return; // not a window the projection can be built for
    viewportWidth = w;
    viewportHeight = h;
    horizontalFov = fov;
    aspect = w / h;
    const double k = std::tan(fov * kRad / 2);
    // For 640 by 480 at 60 degrees, k is about 0.577 and the vertical field about 46.8 degrees.
    // Both focal lengths come to about 554 pixels, so pixels are square.
    verticalFov = 2 * std::atan(k / aspect) * kDeg;
    pixelScale = 600 / w;
    focalLengthX = w / (2 * k);
    focalLengthY = h / (2 * k / aspect);
    // The steps still carry the old field's scale. They must be unit vectors again before
    // scaleSteps() applies the new one.
    for (kuVec3d* v : {&forwardStep, &upStep, &rightStep, &groundForwardStep, &groundUpStep, &groundRightStep})
        normalizeInPlace(*v);
    scaleSteps();
    updateProjections();
    updateVisibleBounds();
}

void kuViewRecord::setOrtho(double l, double r, double b, double t, double n, double f)
{
    if (l == windowLeft && r == windowRight && b == windowBottom && t == windowTop)
        return;
    if (r == l || t == b || f == n)
        return; // a window of no extent has no matrix
    windowLeft = l;
    windowRight = r;
    windowBottom = b;
    windowTop = t;
    windowMatrix.set(2 / (r - l), 0, 0, 0,
                     0, 2 / (t - b), 0, 0,
                     0, 0, -2 / (f - n), 0,
                     -(r + l) / (r - l), -(t + b) / (t - b), -(f + n) / (f - n), 1);
    // Passed as a copy because setViewMatrix() writes to viewMatrix while reading its argument.
    // Running it again recomputes all that depends on the window.
    const kuMat4d v = viewMatrix;
    setViewMatrix(v.m);
}

void kuViewRecord::setNearExponent(int e)
{
    if (e == nearExponent)
        return;
    nearExponent = e;
    updateNearFar();
    updateNearSphere();
    updateProjections();
}

// Sets the Cartesian and spherical forms together so they stay in step. With kKeepFocusDistance
// the stored distance is left alone.
void kuViewRecord::setFocusPoint(const kuVec3d& p)
{
    focusPoint = p;
    kuVec3d s = p;
    s.cartesianToSpherical();
    focusLongitude = s.x;
    focusLatitude = s.y;
    focusAltitude = s.z;
    if (!(flags & kKeepFocusDistance)) {
        updateFocusDistance(eye, p);
        updateClampedFocusDistance();
    }
}

// The view state -----------------------------------------------------------------

kuViewState::kuViewState()
{
    // No other thread can see the object yet, so relaxed stores are enough.
    for (auto& r : _readers)
        r.store(0, std::memory_order_relaxed);
}

kuViewState* kuViewState::getSingleton()
{
    return gViewState;
}

AutopilotMMImpl* kuViewState::getStartupModel()
{
    return gStartupModel;
}

// Returns the existing state on a second call, and null if it cannot be allocated. A failed
// allocation of the startup model still leaves a usable state.
kuViewState* kuViewState::createSingleton()
{
    if (gViewState)
        return gViewState;
    auto* vs = new (std::nothrow) kuViewState;
    if (!vs)
        return nullptr;
    kuMat4d m0;
    // The same far position that the eye trackball uses: range 10 plus the globe's radius of 1.
    // Each record gets it, so no slot is read before it holds a view.
    m0.at(3, 2) = -11;
    for (auto& r : vs->_records)
        r.setViewMatrix(m0.m);
    vs->_activeModel = nullptr;
    vs->_writeFlag.store(1);
    // Set before the model is made, so getSingleton() already answers while it activates and
    // jumps.
    gViewState = vs;

    gStartupModel = new (std::nothrow) AutopilotMMImpl;
    if (gStartupModel) {
        gStartupModel->activate();
        gStartupModel->jumpTo(-96.5, 40.5, 4 * ku::System::getPlanetRadius(), 0, 0);
    }
    // Each slot keeps its own window size and field of view. Setting them all gives the view the
    // same projection whichever slot comes next.
    for (auto& r : vs->_records)
        r.setViewport(640, 480, 60);
    return vs;
}

int kuViewState::destroySingleton()
{
    if (gViewState) {
        // The model goes first, while the state it works with still exists.
        delete gStartupModel;
        gStartupModel = nullptr;
        delete gViewState;
        gViewState = nullptr;
    }
    return 0;
}

kuViewRecord& kuViewState::getRecord(int rel)
{
    // The reference is not counted as a reader, so the writer may refill the slot once the ring
    // comes round. Other threads should use copyRecord().
    return _records[slot(_ringIndex.load(std::memory_order_acquire), rel)];
}

const kuViewRecord& kuViewState::getRecord(int rel) const
{
    return _records[slot(_ringIndex.load(std::memory_order_acquire), rel)];
}

void kuViewState::copyRecord(int rel, kuViewRecord& out) const
{
    for (;;) {
        const int s = slot(_ringIndex.load(std::memory_order_acquire), rel);
        // The reader announces itself and then looks at the writing slot; the writer marks the
        // slot and then looks at the readers. Sequential consistency ensures that at least one of
        // them sees the other, which weaker ordering would not.
        _readers[s].fetch_add(1, std::memory_order_seq_cst);
        if (_writingSlot.load(std::memory_order_seq_cst) == s) {
            // The ring came round to this record while we looked: take the new current one.
            _readers[s].fetch_sub(1, std::memory_order_release);
            std::this_thread::yield();
            continue;
        }
        out = _records[s];
        _readers[s].fetch_sub(1, std::memory_order_release);
        return;
    }
}

// Reserves a record for editing in place and waits for its readers to leave. endChange() must
// follow, or copies of this slot would retry forever. There is one writing slot, so changes and
// writes must not overlap.
int kuViewState::beginChange(int rel)
{
    const int s = slot(_ringIndex.load(std::memory_order_relaxed), rel);
    _writingSlot.store(s, std::memory_order_seq_cst);
    while (_readers[s].load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    return s;
}

void kuViewState::endChange() { _writingSlot.store(-1, std::memory_order_release); }

// False means either that the matrix was refused or that it was taken and the focus did not move,
// so it is no error signal.
bool kuViewState::write(const kuMotionModel* writer, const double m[16])
{
    if (!writer || writer != _activeModel || !m)
        return false;
    // A matrix with NaN or infinity, or one that cannot be inverted, would
    // spread through every derived value: the ring keeps its last good view.
    kuMat4d v;
    v.set(m);
    kuMat4d inv;
    if (!v.isFinite() || !inv.invert(v) || !inv.isFinite())
        return false;
    _writeFlag.store(0, std::memory_order_release);
    const int ring = _ringIndex.load(std::memory_order_relaxed);
    // The next slot is filled while readers of the current one carry on undisturbed.
    const int s = slot(ring, 1);
    _writingSlot.store(s, std::memory_order_seq_cst);
    while (_readers[s].load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    const bool result = _records[s].setViewMatrix(m);
    // Advancing the index publishes the finished record: a reader that loads the new index also
    // sees the data written before it. The slot is released only afterwards.
    _ringIndex.store(s, std::memory_order_release);
    _writingSlot.store(-1, std::memory_order_release);
    _writeFlag.store(1, std::memory_order_release);
    return result;
}

// Stores the hit twice: entries 3 and 2 hold the point on the unit sphere, entries 1 and 0 the
// terrain point, each as Cartesian then spherical. Without a terrain hit the second pair repeats
// the first. The result reports the sphere only, and the entries are overwritten even on a miss.
bool kuViewState::pick(const double& x, const double& y, bool* refined)
{
    if (refined)
        *refined = false;
    const kuViewRecord& r = getRecord(0);
    kuVec3d hit;
    const bool onGlobe = castScreenRay(x, y, r.eye, r.forwardStep, r.upStep, r.rightStep, kuZeroVec3d, 1, hit);
    _pick[3] = hit;
    _pick[2] = hit;
    _pick[2].cartesianToSpherical();
    _pick[1] = _pick[3];
    _pick[0] = _pick[2];
    if (onGlobe && renderSide::terrainDrawListExists()) {
        const kuVec3f o(static_cast<float>(r.eye.x), static_cast<float>(r.eye.y), static_cast<float>(r.eye.z));
        const kuVec3f t(static_cast<float>(hit.x), static_cast<float>(hit.y), static_cast<float>(hit.z));
        kuVec3f p;
        if (renderSide::terrainIntersectRay(o, t, p)) {
            _pick[1].set(p.x, p.y, p.z);
            _pick[0] = _pick[1];
            _pick[0].cartesianToSpherical();
            if (refined)
                *refined = true;
        }
    }
    return onGlobe;
}

// Projects p with the current record and compares its distance from (x, y) in pixels.
bool kuViewState::isNearScreenPoint(const kuVec3d& p, const double& x, const double& y, int radius) const
{
    const kuViewRecord& r = getRecord(0);
    kuMat4d vp;
    vp.multiply(r.viewMatrix, r.projection);
    kuVec4d c;
    c.transformPoint(p, 1, vp);
    if (c.w == 0)
        return false;
    const double cx = c.x / c.w, cy = c.y / c.w;
    // Projected coordinates span 2 across the viewport, hence the half. At 640 pixels a difference
    // of 0.01 is 3.2 pixels, inside a radius of 5.
    const double dx = r.viewportWidth * (cx - x) / 2, dy = r.viewportHeight * (cy - y) / 2;
    return static_cast<double>(radius) * radius >= dx * dx + dy * dy;
}

} // namespace ku::ZARN
