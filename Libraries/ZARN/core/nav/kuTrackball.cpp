/*
 * Turns pointer drags, releases and timed flights into a globe rotation and an eye position, and
 * builds from them the matrix handed to the view state. Input methods such as drag() and
 * zoomDrag() change q or p and note a speed; update() then acts on state, coasting in kFree,
 * interpolating in kFlight or landing in kJump, and rebuilds M and Minv. stepTrackballs() runs
 * both updates and writes the product of the two matrices. Setting a flight target starts nothing:
 * the caller must also set state and the animate flags. Lengths are in planet radii, with the
 * globe's surface at 1.
 */
#include "core/nav/kuTrackball.h"

#include "core/geom/kuNavGeometry.h"
#include "core/nav/kuCameraMath.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

using namespace cameraMath;

// A range of 0 or less has no level; the smallest positive range stands in so
// a zoom onto the ground stays finite.
double zoomLevel(double range)
{
    // Range 10 gives level 4, range 5 level 5 and range 2.5 level 6. At the floor of 1e-12 the
    // level is about 47.2.
    return 4 - std::log2(std::max(range, 1e-12) / 10);
}

// The inverse of zoomLevel() above its floor: level 6 gives 10 * 2^-2 = 2.5.
double zoomRange(double level)
{
    return 10 * std::exp2(4 - level);
}

// Trackball base ---------------------------------------------------------------------

void kuTrackball::reset()
{
    // Only motion is forgotten. q, p and the matrices stay, so a reset does not move the view.
    state = kIdle;
    lastMove = 0;
    linear = false;
    animateOrientation = false;
    continuous = false;
}

// Takes q from the rotation part and p from the fourth row, where this layout keeps the
// translation. Both flight ends become q, so a flight started without a new target holds still.
// state is not touched; a caller that wants motion to end must also call reset().
void kuTrackball::setMatrix(const kuMat4d& m)
{
    M = m;
    Minv.invert(M);
    q.fromMatrix(M);
    p.set(M.m[12], M.m[13], M.m[14]);
    flightStart = q;
    flightTarget = q;
    animateOrientation = false;
}

// The first point becomes its own predecessor, so lastMove is 0 and a press without a drag cannot
// coast. Later calls keep the length of the latest step only, not of the whole drag.
void kuTrackball::recordPoint(double x, double y, bool first)
{
    if (first) {
        lastX = x;
        lastY = y;
    }
    lastMove = std::hypot(x - lastX, y - lastY);
    lastX = x;
    lastY = y;
}

// Exact comparison on purpose of change detection: even a difference in the last bit counts as a
// change.
static bool sameQuat(const kuQuatd& a, const kuQuatd& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

static bool sameMatrix(const kuMat4d& a, const kuMat4d& b)
{
    return std::equal(a.m, a.m + 16, b.m);
}

// Eye trackball -------------------------------------------------------------------------

void kuEyeTrackball::reset()
{
    // Both levels are set from the present distance, so there is no pending zoom. With p.z = -3
    // the range is 2 and both become about 6.3.
    kuTrackball::reset();
    zoomVelocity.set(0, 0, 0);
    focusAltitude = 0;
    animateRange = false;
    startLevel = targetLevel = zoomLevel(-p.z - 1);
}

// Scales p so that the distance to the picked ground, not to the unit sphere, follows the zoom
// level. The press only anchors the pointer and returns true; later calls return whether y
// changed.
bool kuEyeTrackball::zoomDrag(double x, double y, bool first, double pickDistance)
{
    recordPoint(x, y, first);
    if (first) {
        reset();
        lastPointerY = y;
        return true;
    }
    // recordPoint() has already overwritten lastY, so the previous height must come from
    // lastPointerY. A falling y gives a positive dy, a higher level and a closer eye.
    const double dy = lastPointerY - y;
    lastPointerY = y;
    zoomVelocity.set(0, 0, dy);
    const double d0 = p.length();
    // With d0 = 1.5 and the pick 0.4 away the offset is 0.1. A dy of 1 halves the 0.4 to 0.2, so
    // d1 = 0.2 + 0.1 + 1 = 1.3. The offset is kept for coasting in update().
    groundOffset = std::max(0.0, d0 - 1 - pickDistance);
    const double level = zoomLevel(d0 - 1 - groundOffset) + dy;
    const double d1 = zoomRange(level) + groundOffset + 1;
    if (d0 > 0)
        p.scale(d1 / d0);
    // Range 10 is the outer limit. The eye is put back on the axis at 11 from the centre, and the
    // speed is cleared so a release does not push it out again.
    if (d1 - 1 > 10) {
        p.set(0, 0, -11);
        zoomVelocity.set(0, 0, 0);
    }
    state = kIdle;
    return dy != 0;
}

// Angles are in radians. Only the orientation of the composed matrix is used, so its unit range
// has no effect on p. The result is false when the eye already has this orientation.
bool kuEyeTrackball::setTargetOrientation(double tilt, double heading)
{
    kuMat4d m;
    composeTrackballView(kuViewParams{-kPi, 0, 1, tilt, heading, 0, 0}, m);
    flightTarget.fromMatrix(m);
    flightStart = q;
    zoomVelocity.set(0, 0, 0);
    return !sameQuat(flightStart, flightTarget);
}

// The start level is measured above focusAltitude, the same height that update() adds back when it
// places the eye. distance only shapes the hop of a flight that is not linear.
bool kuEyeTrackball::setTargetRange(double level, double distance)
{
    flightDistance = distance;
    startLevel = zoomLevel(-p.z - 1 - focusAltitude);
    targetLevel = level;
    return startLevel != targetLevel;
}

bool kuEyeTrackball::update(double t)
{
    // Kept to report whether this step changed anything.
    const kuMat4d before = M;
    if (state == kFree) {
        if (coasting()) {
            // The time step is capped at half a second, so a long stall between frames cannot turn
            // into one huge zoom. A last dy of 0.02 coasts at 0.2 levels per second.
            const double dt = std::min(ku::System::getGlobalDT(), 0.5);
            const double d0 = p.length();
            const double level = zoomLevel(d0 - 1 - groundOffset) + dt * 10 * zoomVelocity.z;
            const double d1 = zoomRange(level) + groundOffset + 1;
            if (d0 > 0)
                p.scale(d1 / d0);
            if (d1 - 1 >= 10) {
                state = kIdle;
                zoomVelocity.set(0, 0, 0);
                p.set(0, 0, -11);
            }
        }
    } else if (state == kFlight) {
        // Eases from 0 to 1 with no speed at either end: t = 0.25 gives about 0.15, t = 0.5 gives
        // 0.5.
        const double s = (1 - std::cos(kPi * t)) / 2;
        if (animateRange) {
            double r;
            if (!linear) {
                const double r0 = zoomRange(startLevel), r1 = zoomRange(targetLevel);
                // The hop is 0 at both ends and full at t = 0.5, where a flightDistance of 1 adds
                // 0.5 radii. The max() matters because pow() of a negative base with exponent 1.2
                // is NaN.
                const double rise = std::pow(std::max(0.0, std::sin(kPi * t)), 1.2);
                r = (1 - s) * r0 + s * r1 + 0.5 * std::pow(std::max(0.0, flightDistance), 0.4) * rise;
            } else {
                r = zoomRange(startLevel + (targetLevel - startLevel) * (s + t) / 2);
            }
            // A level below 4 means a range above 10, which a high hop can reach, so the range is
            // held at 10.
            if (zoomLevel(r) < 4)
                r = 10;
            p.set(0, 0, -(r + 1 + focusAltitude));
        }
        if (animateOrientation)
            kuQuatd::slerp(q, flightStart, flightTarget, linear ? t : s);
    } else if (state == kJump) {
        // A jump ignores t and takes the target at once, with the same limit of range 10.
        if (animateRange) {
            if (targetLevel < 4)
                targetLevel = 4;
            p.set(0, 0, -(zoomRange(targetLevel) + 1 + focusAltitude));
        }
        if (animateOrientation)
            q = flightTarget;
    }
    // The eye turns about the focus point and stands behind it.
    M = translation(0, 0, -1);
    // The shift by -1 brings the focus point at (0, 0, 1) to the origin for the turn. With no
    // rotation the two unit shifts cancel, and p.z = -11 leaves the focus 10 in front of the eye.
    M.multiply(M, rotation(q));
    M.multiply(M, translation(p.x, p.y, p.z));
    M.multiply(M, translation(0, 0, 1));
    Minv.invert(M);
    return !sameMatrix(before, M);
}

// Earth trackball ---------------------------------------------------------------------

void kuEarthTrackball::reset()
{
    kuTrackball::reset();
    spinStep.set(0, 0, 0, 1);
    spinAxis.set(0, 0, 0);
    spinSpeed = 0;
}

// Both grab points must be unit vectors, and currentGrab must be set before the call. The press
// stores the starting point and turns nothing.
bool kuEarthTrackball::drag(double x, double y, bool first)
{
    recordPoint(x, y, first);
    if (first) {
        reset();
        previousGrab = currentGrab;
        return false;
    }
    const kuVec3d& g0 = previousGrab;
    const kuVec3d& g1 = currentGrab;
    // For unit vectors at angle A, d is 2cos(A/2) and the cross product has length sin(A), so
    // dividing by d leaves sin(A/2): the quaternion needs no trigonometry. At 60 degrees d is
    // about 1.732 and w about 0.866. Opposite points give d = 0 and no axis, hence the identity
    // step.
    const double d = (g0 + g1).length();
    if (d != 0) {
        kuVec3d axis;
        axis.setCross(g1, g0);
        axis.scale(1 / d);
        spinStep.set(axis, d / 2);
        spinAxis = axis;
        const double dt = ku::System::getGlobalDT();
        // Rounding can lift w just above 1, where acos() would return NaN. Without a positive time
        // step the speed is 0.
        spinSpeed = dt > 0 ? 2 * std::acos(std::min(spinStep.w, 1.0)) / dt : 0;
    } else {
        spinStep.set(0, 0, 0, 1);
    }
    q.multiply(spinStep);
    previousGrab = g1;
    return true;
}

bool kuEarthTrackball::setTargetLocation(double u, double v, double* distance)
{
    const double a = (u - 1) * kPi / 2, b = -v * kPi / 2;
    kuQuatd lon(0, std::sin(a), 0, std::cos(a));
    const kuQuatd lat(std::sin(b), 0, 0, std::cos(b));
    lon.multiply(lat);
    flightTarget = lon;
    flightStart = q;
    kuQuatd unused;
    // slerp() is called for its return value only; the interpolated result is thrown away.
    const double d = kuQuatd::slerp(unused, flightStart, flightTarget, 0);
    flightDistance = d;
    if (distance)
        *distance = d;
    return !sameQuat(flightStart, flightTarget);
}

// Prepares a step for update(), which applies it only in kFree. With twist set, a turns about the
// eye's own radial direction and is not slowed near the ground.
bool kuEarthTrackball::rotateContinuous(double a, double b, bool twist, const kuMat4d& eyeInverse)
{
    // The step stops growing at 0.05, reached when a frame takes 25 ms.
    const double h = std::min(std::max(2 * ku::System::getGlobalDT(), 0.0), 0.05);
    // A speed of 0 makes update() use spinStep as it is instead of rebuilding it from spinAxis.
    spinSpeed = 0;
    continuous = true;
    const kuVec3d E(eyeInverse.m[12], eyeInverse.m[13], eyeInverse.m[14]);
    const double K = E.length();
    // Turning slows to nothing as the eye nears the surface (ln K -> 0).
    const double lnK = K > 0 ? std::log(K) : 0;
    kuVec3d u;
    u.setNormalized(E);
    const kuVec3d X(eyeInverse.m[0], eyeInverse.m[1], eyeInverse.m[2]);
    kuVec3d F;
    F.setCross(u, X);
    kuQuatd q1(0, 0, 0, 1), q2(0, 0, 0, 1);
    if (a != 0) {
        const kuVec3d axis = twist ? u * -1.0 : F;
        const double angle = twist ? h * a : lnK * h * a;
        q1 = axisAngle(axis, angle);
    }
    if (b != 0)
        q2 = axisAngle(X * -1.0, lnK * h * b);
    q1.multiply(q2);
    spinStep = q1;
    return a != 0 || b != 0;
}

bool kuEarthTrackball::update(double t)
{
    const kuMat4d before = M;
    if (state == kFree) {
        if (coasting()) {
            // After a drag the step is rebuilt from the speed, so the coast follows elapsed time
            // and not the frame rate at which the last drag step was made.
            if (spinSpeed != 0) {
                const double theta = ku::System::getGlobalDT() * spinSpeed;
                kuVec3d n;
                n.setNormalized(spinAxis);
                spinStep.set(n * std::sin(theta / 2), std::cos(theta / 2));
            }
            // A larger scalar part damps each applied step to about a quarter.
            kuQuatd damped = spinStep;
            damped.w *= 4;
            q.multiply(damped);
        }
    } else if (state == kFlight) {
        if (animateOrientation)
            kuQuatd::slerp(q, flightStart, flightTarget, linear ? t : (1 - std::cos(kPi * t)) / 2);
    } else if (state == kJump) {
        if (animateOrientation)
            q = flightTarget;
    }
    M = rotation(q);
    M.multiply(M, translation(p.x, p.y, p.z));
    Minv.invert(M);
    return !sameMatrix(before, M);
}

// Trackball motion ----------------------------------------------------------------------

kuTrackballMotion::~kuTrackballMotion()
{
    delete _earth;
    delete _eye;
}

void kuTrackballMotion::initialize()
{
    // Calling this again replaces both trackballs, so pointers taken earlier from earth() or eye()
    // no longer hold.
    delete _earth;
    delete _eye;
    _earth = new kuEarthTrackball;
    _eye = new kuEyeTrackball;
}

// The trackballs take over the current view, so switching to this motion keeps
// the view where it is.
bool kuTrackballMotion::onActivate()
{
    if (_earth && _eye && _viewState)
        loadTrackballs(record(0).viewMatrix);
    addPendingFrames(1);
    return true;
}

void kuTrackballMotion::stop()
{
    if (_earth)
        _earth->reset();
    if (_eye)
        _eye->reset();
}

bool kuTrackballMotion::stepTrackballs(double t)
{
    // Both updates run before the results are combined; joining the calls with || would skip the
    // globe whenever the eye moved.
    const bool eyeChanged = _eye->update(t);
    const bool earthChanged = _earth->update(t);
    kuMat4d view;
    view.multiply(_earth->M, _eye->M);
    const bool written = writeView(view.m);
    return eyeChanged || earthChanged || written;
}

bool kuTrackballMotion::computeView()
{
    if (!_earth || !_eye || !_viewState)
        return false;
    const double width = getViewportWidth(0);
    // At 640 pixels the threshold is about 0.0078. Without a width the default of 0.02 stands in.
    const double threshold = width > 0 ? 5 / width : 0.02;
    _eye->inertiaThreshold = threshold;
    _earth->inertiaThreshold = threshold;
    return stepTrackballs(1);
}

// Sets the pose only and leaves state and speeds alone. The local range is held to 0 to 10, the
// span that zooming allows.
void kuTrackballMotion::loadTrackballs(const kuMat4d& view)
{
    kuViewParams globe, local;
    splitView(view, globe, local);
    local.range = std::clamp(local.range, 0.0, 10.0);
    kuMat4d m;
    composeTrackballView(local, m);
    _eye->setMatrix(m);
    composeTrackballView(globe, m);
    _earth->setMatrix(m);
}

// Moves the eye by clearance along its own vertical and tilts the view so the same globe point
// stays on the centre ray. A negative clearance raises the eye.
bool kuTrackballMotion::correctForTerrain(bool collided, double clearance)
{
    if (!collided || !_earth || !_eye || !_viewState)
        return false;
    // The view turns about the globe point on its centre ray: a pick made
    // earlier (or none at all, after a jump) may lie anywhere, and a pivot
    // off the view's axis swings the view round the globe.
    const kuViewRecord& current = record(0);
    kuVec3d P(current.centreLongitude / 180, current.centreLatitude / 180, 0);
    P.sphericalToCartesian();
    kuVec3d u;
    u.setNormalized(P);
    const kuVec3d E = *getEye(0);
    const double e = (P - E).length();
    kuVec3d up;
    up.setNormalized(E);
    kuVec3d w = (E - P) - up * clearance;
    const double e2 = w.length();
    w.setNormalized(w);
    // alpha is the tilt needed at the new eye position minus the present one: 58 degrees needed
    // against 60 gives -2. The clamp keeps acos() in its domain after rounding.
    const double alpha = std::acos(std::clamp(kuVec3d::dot(u, w), -1.0, 1.0)) - getTilt(0) * kRad;
    kuMat4d V = record(0).viewMatrix;
    // The pivot lies e in front of the eye, so this shift brings it to the origin. The turn is
    // made there, and the last shift backs off to the new distance e2.
    V.multiply(V, translation(0, 0, e));
    rotateAboutAxis(V, 0, -alpha);
    V.multiply(V, translation(0, 0, -e2));
    // A flight left running would overwrite the corrected view on its next step.
    if (_earth->state == kuTrackball::kFlight)
        _earth->state = kuTrackball::kIdle;
    _eye->reset();
    loadTrackballs(V);
    writeView(V.m);
    return true;
}

// Trackball camera --------------------------------------------------------------------------

bool kuEvilCamera::grab(double x, double y, bool press)
{
    if (!_earth || !_eye || !_viewState)
        return false;
    pick(x, y);
    kuVec3d point;
    if (press) {
        getPickPointCartesian(point);
        kuVec3d s;
        getPickPoint(s);
        // The drag keeps the radius of the point that was pressed. Later moves meet a sphere of
        // that size, so a grabbed hilltop stays under the pointer.
        _earth->grabRadius = 1 + s.z;
    } else {
        const kuViewRecord& r = record(0);
        castScreenRay(x, y, r.eye, r.forwardStep, r.upStep, r.rightStep, kuVec3d(), _earth->grabRadius, point);
    }
    kuVec3d n;
    n.setNormalized(point);
    // The globe's current rotation is applied to the direction, so drag() compares points in the
    // frame that lies between the two trackballs.
    _earth->currentGrab = rotateDirection(n, _earth->M);
    _earth->drag(x, y, press);
    // Clears what an earlier zoom left in lastMove, so a release coasts the globe alone. zoom()
    // does the same the other way round.
    _eye->reset();
    _eventTime = ku::System::read_clockd();
    _changed = true;
    return true;
}

bool kuEvilCamera::zoom(double x, double y, bool press)
{
    if (!_earth || !_eye || !_viewState)
        return false;
    // The distance is taken at the window centre, whatever the pointer's position, because the
    // zoom moves along the view's axis.
    pick(0, 0);
    kuVec3d point;
    getPickPointCartesian(point);
    const double pickDistance = (*getEye(0) - point).length();
    _eye->zoomDrag(x, y, press, pickDistance);
    _earth->reset();
    _eventTime = ku::System::read_clockd();
    _changed = true;
    return true;
}

bool kuEvilCamera::spinHeading(double rate)
{
    if (!_earth || !_eye || !_viewState)
        return false;
    _earth->state = kuTrackball::kIdle;
    _eye->state = kuTrackball::kIdle;
    // _heading is a running total in radians: a rate of 0.5 over a 0.02 second frame adds 0.01.
    // The eye jumps to it on the next update, keeping its tilt.
    _heading += ku::System::getGlobalDT() * rate;
    _eye->setTargetOrientation(getTilt(0) * kRad, _heading);
    _eye->state = kuTrackball::kJump;
    _eye->animateOrientation = true;
    _eye->animateRange = false;
    _eye->linear = true;
    _eventTime = ku::System::read_clockd();
    _changed = true;
    return true;
}

bool kuEvilCamera::rotate(double a, double b, double twist, double)
{
    if (!_earth || !_eye)
        return false;
    // Zero rates clear _changed and leave the event time as it was, so they do not extend the time
    // allowed for a coasting release.
    _changed = _earth->rotateContinuous(a, b, twist != 0, _eye->Minv);
    if (_changed)
        _eventTime = ku::System::read_clockd();
    return true;
}

void kuEvilCamera::onRelease()
{
    // A release right after a move lets the globe coast; a late one leaves it still.
    if (!_earth || !_eye || ku::System::read_clockd() - _eventTime > 0.1)
        return;
    _earth->state = kuTrackball::kFree;
    _eye->state = kuTrackball::kFree;
    addPendingFrames(1);
}

bool kuEvilCamera::computeView()
{
    const bool moved = kuTrackballMotion::computeView();
    // Read and cleared here, so each input reports a change once even if the matrix came out
    // equal.
    const bool changed = _changed;
    _changed = false;
    return moved || changed;
}

} // namespace ku::ZARN
