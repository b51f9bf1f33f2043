/*
 * Turns rates, eye and target points or a ready matrix into the view matrix of the next record. A
 * camera's computeView() usually starts from the current record, applies this frame's share of its
 * rates and calls writeView(). If the terrain query finds the new view too low,
 * correctForTerrain() starts from the record just written and writes a raised one. The orbit and
 * look-at cameras also update their own range, tilt or altitude there, so that the next step goes
 * on from the corrected place.
 */
#include "core/nav/kuCameras.h"

#include "core/geom/kuNavGeometry.h"
#include "core/nav/kuCameraMath.h"
#include "core/nav/kuTrackball.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

using namespace cameraMath;

// The view state writes a record and moves the ring at once, so the record a
// step has just written is the current one (offset 0).

// Viewpoint camera -------------------------------------------------------------------------

void kuViewpointCamera::initialize()
{
    _range = 0;
    _headingRate = 0;
    _tiltRate = 0;
}

// Ends a running tilt, while setTiltRate() leaves the heading rate alone. To turn and tilt
// together, set the heading rate first.
bool kuViewpointCamera::setHeadingRate(double rate)
{
    _headingRate = rate;
    _tiltRate = 0;
    addPendingFrames(1);
    return true;
}

bool kuViewpointCamera::setTiltRate(double rate)
{
    _tiltRate = rate;
    addPendingFrames(1);
    return true;
}

bool kuViewpointCamera::setZoomRate(double rate)
{
    _zoomRate = rate;
    return true;
}

bool kuViewpointCamera::computeView()
{
    if (!_viewState)
        return false;
    const double dt = ku::System::getGlobalDT();
    kuMat4d V = record(0).viewMatrix;
    // Noted before the clamp below can bring the rate to 0, so a step that began with a tilt rate
    // still writes its view.
    const bool tiltWasStill = _tiltRate == 0;
    if (_tiltRate != 0) {
        _previousTilt = _tilt;
        // With tilt 0.5, limit 0.55, rate 0.2 and dt 0.5, the tilt stops at 0.55 and the rate
        // becomes 0.05 / 0.5 = 0.1; the next step gains nothing and the rate reaches 0.
        _tilt = std::clamp(_tilt + dt * _tiltRate, 0.0, _maxTilt);
        // The rate drops to 0 at a limit.
        _tiltRate = dt > 0 ? (_tilt - _previousTilt) / dt : 0;
        // The focus lies _range in front of the eye, along -z. Shifting it to the origin, turning
        // about x and shifting back swings the eye around the focus and keeps the distance.
        V.multiply(V, translation(0, 0, _range));
        V.multiply(V, axisRotation(kuVec3d(1, 0, 0), _tilt - _previousTilt));
        V.multiply(V, translation(0, 0, -_range));
    }
    if (_zoomRate != 0) {
        // A positive rate lowers the level and so moves the eye out. Only the far end is limited
        // here, at range 10.
        double next = zoomRange(zoomLevel(_range) - dt * _zoomRate);
        if (next > 10) {
            next = 10;
            _zoomRate = 0;
        }
        V.multiply(V, translation(0, 0, _range - next));
        _range = next;
    }
    kuMat4d R;
    if (_headingRate != 0)
        R = axisRotation(_axis, dt * _headingRate);
    else if (tiltWasStill && _zoomRate == 0)
        return false;
    // R stands on the left, so the world turns about the axis through the planet's centre and the
    // focus before the old view applies.
    V.multiply(R, V);
    writeView(V.m);
    return true;
}

bool kuViewpointCamera::onActivate()
{
    if (!_viewState)
        return false;
    kuMat4d V = record(0).viewMatrix;
    const bool changed = levelView(V);
    if (changed)
        writeView(V.m);
    // The pick has to follow the levelling, as the focus, range and tilt below must belong to the
    // levelled view.
    pick(0, 0);
    getPickPointCartesian(_focus);
    _axis.setNormalized(_focus);
    const double f = _focus.length();
    // Beyond this tilt the line from the eye through a focus above the surface would miss the unit
    // globe. A focus at distance 2 gives asin(1/2), or 30 degrees.
    _maxTilt = f > 1 ? std::asin(1 / f) : kPi / 2;
    _range = (*getEye(0) - _focus).length();
    _tilt = getTilt(0) * kRad;
    _tiltRate = 0;
    addPendingFrames(1);
    _zoomRate = 0;
    return changed;
}

// step() calls this with a negative clearance. If a tilt was running, its last change is undone.
// Otherwise the eye is raised along its vertical by -clearance, and the new distance and angle to
// the focus are worked out from that point. Either way the view is swung about the focus, and the
// tilt rate ends at 0 so the camera does not push into the ground again.
bool kuViewpointCamera::correctForTerrain(bool collided, double clearance)
{
    if (!collided || !_viewState)
        return false;
    double alpha, e2;
    if (_tiltRate != 0) {
        alpha = _previousTilt - _tilt;
        e2 = (*getEye(0) - _focus).length();
    } else {
        const kuVec3d E = *getEye(0);
        kuVec3d up;
        up.setNormalized(E);
        kuVec3d w = (E - _focus) - up * clearance;
        e2 = w.length();
        w.setNormalized(w);
        alpha = std::acos(std::clamp(kuVec3d::dot(w, _axis), -1.0, 1.0)) - getTilt(0) * kRad;
    }
    kuMat4d V = record(0).viewMatrix;
    V.multiply(V, translation(0, 0, _range));
    V.multiply(V, axisRotation(kuVec3d(1, 0, 0), alpha));
    V.multiply(V, translation(0, 0, -e2));
    writeView(V.m);
    _range = e2;
    _tilt = getTilt(0) * kRad;
    _tiltRate = 0;
    addPendingFrames(1);
    return true;
}

// Look-at camera ---------------------------------------------------------------------------

static void splitPoint(const kuVec3d& v, kuVec3d& direction, double& altitude)
{
    // Lengths are in planet radii: a point at length 1.5 has altitude 0.5, and one below the
    // surface has a negative altitude.
    const double length = v.length();
    direction.setNormalized(v);
    altitude = length - 1;
}

// The matrix is rebuilt at once, so a new eye or target shows on the next frame.
bool kuLookAtCamera::setEye(const kuVec3d& v)
{
    splitPoint(v, _eyeDir, _eyeAltitude);
    rebuild();
    return true;
}

bool kuLookAtCamera::setTarget(const kuVec3d& v)
{
    splitPoint(v, _targetDir, _targetAltitude);
    rebuild();
    return true;
}

void kuLookAtCamera::rebuild()
{
    const kuVec3d E = getEye();
    kuVec3d T = getTarget();
    // Without a distinct target there is no view direction, so the target moves towards the
    // planet's centre and the camera looks straight down.
    if (E == T)
        T = T * 0.9;
    const kuVec3d d = T - E;
    kuVec3d ed, up;
    // The two products give up = E(d.d) - d(d.E), the part of the eye's vertical that is
    // perpendicular to the line of sight.
    ed.setCross(E, d);
    up.setCross(d, ed);
    makeLookAt(_matrix, E, T, up);
    _dirty = true;
}

bool kuLookAtCamera::computeView()
{
    if (!_dirty)
        return false;
    writeView(_matrix.m);
    _dirty = false;
    return true;
}

bool kuLookAtCamera::correctForTerrain(bool collided, double clearance)
{
    if (!collided)
        return false;
    // Clearance is negative, so subtracting it raises the eye: 0.01 with -0.002 becomes 0.012. The
    // stored altitude changes, so later rebuilds keep the lift.
    _eyeAltitude -= clearance;
    rebuild();
    writeView(_matrix.m);
    _dirty = true;
    return true;
}

// Takes over the current view, so activation itself moves nothing. The stored eye and target stay
// as they were and show again at the next rebuild().
bool kuLookAtCamera::onActivate()
{
    if (_viewState)
        _matrix = record(0).viewMatrix;
    return false;
}

// Flyover camera ------------------------------------------------------------------------------

void kuFlyoverCamera::stop()
{
    _speed = 0;
    _turn = 0;
    _pitch = 0;
}

bool kuFlyoverCamera::setTurnAndPitch(float turn, float pitch)
{
    _turn = turn;
    _pitch = pitch;
    return true;
}

bool kuFlyoverCamera::setSpeed(double speed)
{
    _speed = speed;
    return true;
}

// Turning rolls the craft about its line of sight, and the yaw then follows from the sine of the
// bank, so a banked craft flies a curve.
bool kuFlyoverCamera::computeView()
{
    if (!_viewState)
        return false;
    const double dt = ku::System::getGlobalDT();
    kuMat4d V = record(0).viewMatrix;
    const double alpha = dt * _turn * kPi;
    const double beta = std::atan(dt * _pitch);
    kuVec3d up, right;
    up.setNormalized(*getEye(0));
    right.setNormalized(*getRightStep(0));
    const double bank = -std::asin(std::clamp(kuVec3d::dot(right, up), -1.0, 1.0));
    // The craft levels its wings by itself while it does not turn.
    double level = _turn == 0 ? -0.03 * bank : 0;
    // Levelling is held to 0.1 * dt a step: a bank of 0.5 asks for -0.015, but with dt = 0.02 gets
    // -0.002. The absolute value keeps the clamp bounds in order.
    const double limit = std::fabs(0.1 * dt);
    level = std::clamp(level, -limit, limit);
    const double yaw = 0.004 * kPi * std::sin(bank);
    rotateAboutAxis(V, 0, beta);
    rotateAboutAxis(V, 1, yaw);
    rotateAboutAxis(V, 2, alpha + level);
    V.multiply(V, translation(0, 0, dt * _speed));
    const bool written = writeView(V.m);
    return alpha != 0 || beta != 0 || _speed != 0 || level != 0 || written;
}

// Lifts the view along the eye's local vertical by the missing clearance.
static bool liftView(kuMotionModel& m, const kuMat4d& view, const kuVec3d& eye, double clearance)
{
    // The caller's clearance is negative, so the world is shifted down before the view applies,
    // which is the same as the eye rising.
    kuVec3d up;
    up.setNormalized(eye);
    kuMat4d V = translation(up.x * clearance, up.y * clearance, up.z * clearance);
    V.multiply(V, view);
    m.writeView(V.m);
    return true;
}

bool kuFlyoverCamera::correctForTerrain(bool collided, double clearance)
{
    if (!collided || !_viewState)
        return false;
    return liftView(*this, record(0).viewMatrix, *getEye(0), clearance);
}

bool kuFlyoverCamera::onActivate()
{
    stop();
    return false;
}

// Model-view camera -----------------------------------------------------------------------------

bool kuModelviewCamera::setMatrix(const double m[16])
{
    if (!m)
        return false;
    _matrix.set(m);
    return true;
}

bool kuModelviewCamera::getMatrix(double out[16])
{
    if (!out || !_viewState)
        return false;
    const kuMat4d& v = record(0).viewMatrix;
    std::copy(v.m, v.m + 16, out);
    return true;
}

bool kuModelviewCamera::computeView()
{
    // Written on each step, changed or not, so a successful write counts as movement in step().
    return writeView(_matrix.m);
}

// Lifts the record only; _matrix keeps what setMatrix() gave, while getMatrix() reads the lifted
// view.
bool kuModelviewCamera::correctForTerrain(bool collided, double clearance)
{
    if (!collided || !_viewState)
        return false;
    return liftView(*this, record(0).viewMatrix, *getEye(0), clearance);
}

} // namespace ku::ZARN
