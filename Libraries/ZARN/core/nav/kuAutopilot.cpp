/*
 * Flies the camera by raising a progress value, _t, from 0 to 1 and handing it to two trackballs.
 * flyTo() fills the unset parts of a request from the current view, arms both trackballs and sets
 * _t to 0. Each computeView() then advances _t before stepping the trackballs, and a step that
 * finds _t at 1 puts them back to idle. The slow-down near the end compares the eye with that of
 * the step before, which is kept in file-level variables rather than in the autopilot.
 */
#include "core/nav/kuAutopilot.h"

#include "core/nav/kuCameraMath.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <algorithm>
#include <cmath>

namespace ku::ZARN {

using namespace cameraMath;

namespace {
// The slow-down's memory of the previous step, shared by every autopilot.
kuVec3d gPreviousEye;
double gPreviousTime = 0;
double gPreviousIncrement = 0;
constexpr int kMaxSteps = 10000000;
} // namespace

void kuAutopilotTarget::setRange(double r)
{
    range = r;
    level = zoomLevel(r);
}

// To keep the current tilt, leave the field alone: kKeep passed in here would be clamped to -pi/2
// and become a real target.
void kuAutopilotTarget::setTilt(double t)
{
    tilt = std::clamp(t, -kPi / 2, kPi / 2);
}

bool kuAutopilot::flyTo(const kuAutopilotTarget&, double)
{
    return false;
}

void kuAutopilot::advance(double speed, bool adaptive)
{
    double d = ku::System::getGlobalDT() * speed;
    if (_adaptive) {
        kuVec3d eye;
        double range = 0;
        flightEye(eye, range);
        // Up to 0.88 the steps are equal; after that they shrink with the way left. With dt *
        // speed = 0.01, a step at _t = 0.94 is 0.06 * 0.01 / 0.12 = 0.005. Once the eye moves less
        // than 0.0002 of the range in a step, the last increment is repeated, so the tail does not
        // shrink any further.
        if (_t > 0.88) {
            const double moved = (gPreviousEye - eye).length();
            if (!adaptive || (range > 0 && moved / range >= 0.0002))
                d = (1 - _t) * d / 0.12;
            else
                d = gPreviousIncrement;
        }
        gPreviousEye = eye;
        gPreviousTime = ku::System::read_clockd();
        gPreviousIncrement = d;
    }
    _t += d;
    // Shrinking steps approach 1 without landing on it, and the end of a flight is tested as _t >=
    // 1, so the last sliver is snapped.
    if (_t >= 0.999999)
        _t = 1;
}

// Plays the flight through advance() from 0 and counts the calls, then puts _t back. Passing false
// makes the slow-down depend on _t alone, not on how far the eye moved. With dt * speed = 0.25 the
// answer is 4. kMaxSteps ends the loop when the increment is tiny.
int kuAutopilot::countSteps(double speed)
{
    const double d = ku::System::getGlobalDT() * speed;
    if (!(d > 0) || !std::isfinite(d))
        return 0;
    const double saved = _t;
    _t = 0;
    int n = 0;
    while (_t < 1 && n < kMaxSteps) {
        advance(speed, false);
        ++n;
    }
    _t = saved;
    return n;
}

// Trackball autopilot motion ------------------------------------------------------------

bool kuTrackballAutopilotMotion::flightEye(kuVec3d& eye, double& range) const
{
    if (!_viewState)
        return false;
    eye = *getEye(0);
    range = getRange(0);
    return true;
}

bool kuTrackballAutopilotMotion::computeView()
{
    if (!_earth || !_eye || !_viewState)
        return false;
    advanceFlight(_speed);
    // True for as long as the flight runs, even if the trackballs report no change, so step()
    // keeps a frame pending.
    return stepTrackballs(_t) || _t < 1;
}

void kuTrackballAutopilotMotion::stop()
{
    kuTrackballMotion::stop();
    _t = 1;
}

bool kuTrackballAutopilotMotion::onActivate()
{
    if (!_earth || !_eye || !_viewState)
        return false;
    kuMat4d view = record(0).viewMatrix;
    const bool changed = levelView(view);
    loadTrackballs(view);
    // Sets _t to 1, so taking over the camera does not start a flight. The levelled view is only
    // loaded into the trackballs here; returning true makes makeActive() step at once.
    stop();
    return changed;
}

// The concrete autopilot ---------------------------------------------------------------------

bool kuAviAutopilot::flyTo(const kuAutopilotTarget& in, double speed)
{
    if (speed == 0 || !std::isfinite(speed) || !_earth || !_eye || !_viewState)
        return false;
    _speed = speed;
    if (in.fixedSpeed)
        _adaptive = false;
    constexpr double keep = kuAutopilotTarget::kKeep;
    kuAutopilotTarget t = in;
    // A given level wins; the range counts only when no level was set.
    if (t.level == keep && t.range != keep && t.range > 0)
        t.level = zoomLevel(t.range);
    // These flags must be taken before the sentinels are replaced by current values below, or
    // every part would look requested.
    const bool location = t.latitude != keep || t.longitude != keep;
    const bool range = t.level != keep;
    const bool orientation = t.tilt != keep || t.heading != keep || t.altitude != keep;
    if (t.latitude == keep)
        t.latitude = getLatitude(0) * kRad;
    if (t.longitude == keep)
        t.longitude = getLongitude(0) * kRad;
    if (t.level == keep)
        t.level = getRangeLevel(0);
    if (t.tilt == keep)
        t.tilt = getTilt(0) * kRad;
    if (t.heading == keep)
        t.heading = getHeading(0) * kRad;
    // Unlike the other parts, an unset altitude becomes 0, not the current value.
    if (t.altitude == keep)
        t.altitude = 0;
    // Nothing to move: the trackballs keep what they do.
    if (!location && !range && !orientation)
        return false;

    for (kuTrackball* b : {static_cast<kuTrackball*>(_earth), static_cast<kuTrackball*>(_eye)}) {
        b->state = kuTrackball::kFlight;
        b->animateOrientation = false;
        b->linear = false;
    }
    _eye->animateRange = false;
    _eye->focusAltitude = t.altitude;
    double distance = 0;
    if (location) {
        // Angles go in as fractions of pi, so 90 degrees is 0.5. The call also yields the distance
        // that setTargetRange() needs, so it has to come first.
        _earth->setTargetLocation(t.longitude / kPi, t.latitude / kPi, &distance);
        _eye->linear = distance < 0.000001 ? true : t.fixedSpeed;
    } else {
        _eye->linear = t.fixedSpeed;
    }
    if (range)
        _eye->setTargetRange(t.level, distance);
    if (orientation)
        _eye->setTargetOrientation(t.tilt, t.heading);
    _earth->animateOrientation = location;
    _earth->linear = t.fixedSpeed;
    _eye->animateOrientation = orientation;
    _eye->animateRange = range;
    if (t.jump) {
        _earth->state = kuTrackball::kJump;
        _eye->state = kuTrackball::kJump;
    }
    _targetLevel = t.level;
    _t = 0;
    addPendingFrames(1);
    return true;
}

// Levels below 4 count as 4: level 2 and level 4 both give 10, level 6 gives 10 * 2^-2 = 2.5.
// Returns false and leaves range alone once the flight is over.
bool kuAviAutopilot::flightTargetRange(double& range) const
{
    if (_t >= 1)
        return false;
    // The eye flies no further out than level 4.
    range = 10 * std::exp2(4 - std::max(_targetLevel, 4.0));
    return true;
}

bool kuAviAutopilot::computeView()
{
    const bool result = kuTrackballAutopilotMotion::computeView();
    // Done after the base step, so the trackballs still get their step at _t = 1 before going
    // idle.
    if (_t >= 1 && _earth && _eye) {
        _earth->state = kuTrackball::kIdle;
        _eye->state = kuTrackball::kIdle;
    }
    return result;
}

} // namespace ku::ZARN
