/*
 * Turns host requests into calls on the motion each model owns. A request is first checked for
 * non-finite numbers, then converted to the motion's units, forwarded, and its result passed
 * through redraw(), which wakes the renderer only on a change. Autopilot requests take one step
 * more: they fill a target first and then fly to it, so flights, jumps and zoom steps share the
 * motion's flyTo. Stop, suspend and resume go straight to the motion and ask for no redraw here.
 */
#include "core/nav/NavigationModels.h"

#include "core/geom/kuNavGeometry.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuRenderSide.h"

#include "bedrock/System.h"

#include <cmath>
#include <initializer_list>

namespace ku::ZARN {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// Host input that is NaN or infinite changes nothing.
bool finite(std::initializer_list<double> values)
{
    // An empty list counts as finite; one bad value rejects the whole request before the motion
    // sees any of it.
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}
} // namespace

template <typename I, typename M>
bool kuNavigationModelBase<I, M>::redraw(bool changed)
{
    // The argument comes back unchanged, so a caller can wrap the motion call and return the
    // result in one expression.
    if (!changed)
        return false;
    renderSide::requestRedraw(3);
    return true;
}

// The body of redraw() is visible only in this source, while the header's activate() calls it from
// wherever a model is constructed. These lines supply the definitions, must follow that body, and
// need a new entry for each new pairing of interface and motion.
template class kuNavigationModelBase<ku::IAutopilot, kuAviAutopilot>;
template class kuNavigationModelBase<ku::IViewpoint, kuViewpointCamera>;
template class kuNavigationModelBase<ku::ITrackBall, kuEvilCamera>;
template class kuNavigationModelBase<ku::ILookAt, kuLookAtCamera>;
template class kuNavigationModelBase<ku::IFlyingSaucer, kuFlyoverCamera>;
template class kuNavigationModelBase<ku::IModelview, kuModelviewCamera>;

// Autopilot ------------------------------------------------------------------------

int AutopilotMMImpl::countFlightSteps(double speed)
{
    if (!finite({speed}))
        return 0;
    return _motion->countSteps(speed);
}

bool AutopilotMMImpl::makeTarget(double longitude, double latitude, double range, double tilt, double heading,
                                 kuAutopilotTarget& t)
{
    // The target is reset even when the input is then refused, so the caller never sees values
    // left from an earlier request.
    t = kuAutopilotTarget{};
    if (!finite({longitude, latitude, range, tilt, heading}))
        return false;
    t.longitude = longitude * kRad;
    t.latitude = latitude * kRad;
    t.altitude = 0;
    // A zero or negative range is not an error: the target keeps its default range. A positive one
    // goes from metres to planet radii.
    if (range > 0)
        t.setRange(range / ku::System::getPlanetRadius());
    t.setTilt(tilt * kRad);
    t.heading = heading * kRad;
    return true;
}

bool AutopilotMMImpl::flyTo(double longitude, double latitude, double range, double tilt, double heading,
                            double speed, bool fixedSpeed)
{
    kuAutopilotTarget t;
    if (!makeTarget(longitude, latitude, range, tilt, heading, t) || !finite({speed}))
        return false;
    t.setFlags(fixedSpeed, false, true);
    return redraw(_motion->flyTo(t, speed));
}

bool AutopilotMMImpl::jumpTo(double longitude, double latitude, double range, double tilt, double heading)
{
    kuAutopilotTarget t;
    if (!makeTarget(longitude, latitude, range, tilt, heading, t))
        return false;
    // A jump takes the same path as a flight; what sets it apart is the second flag, which flyTo
    // and the zoom steps leave false.
    t.setFlags(false, true, true);
    return redraw(_motion->flyTo(t, 1.0));
}

bool AutopilotMMImpl::stop()
{
    _motion->callStop();
    return true;
}

bool AutopilotMMImpl::suspend()
{
    return _motion->suspend();
}

// Makes the target for one zoom step towards or away from the terrain under a screen point. It
// composes a view at the picked longitude and latitude with the current tilt and heading, shifts
// it to the terrain's height, and decomposes it again. The new range is then worked out from the
// eye's distance to the picked point.
bool AutopilotMMImpl::makeZoomTarget(double x, double y, bool zoomIn, kuAutopilotTarget& t)
{
    t = kuAutopilotTarget{};
    if (!finite({x, y}) || !_motion->pick(x, y))
        return false;
    kuVec3d C, P;
    _motion->getPickPointCartesian(C);
    _motion->getPickPoint(P);
    const kuVec3d E = *_motion->getEye(0);
    double d = (C - E).length();

    // The pick point holds half turns, so kPi * 0.25 gives 45 degrees in radians; tilt and heading
    // come in degrees and need kRad instead.
    kuViewParams p{kPi * P.x, kPi * P.y, 1, _motion->getTilt(0) * kRad, _motion->getHeading(0) * kRad, 0, 0};
    kuMat4d M;
    composeView(p, M);
    kuVec3d n = C;
    n.setNormalized(C);
    // The centre of the globe has no direction, so n becomes zero and the shift h below is zero
    // too.
    if (C.length() == 0)
        n = kuVec3d(0, 0, 0);
    // The offset from the unit sphere to the picked point along its own radius. The translation is
    // applied to the inverted view and the result inverted back, which moves the view by the
    // terrain's height.
    const kuVec3d h = C - n;
    kuMat4d inv, shifted, lift;
    inv.invert(M);
    lift.setTranslation(h.x, h.y, h.z);
    shifted.multiply(inv, lift);
    M.invert(shifted);

    decomposeView(M, p);
    kuVec3d O(p.longitude / kPi, p.latitude / kPi, 0);
    O.sphericalToCartesian();
    // The target's range counts from O, the altitude-zero point at the decomposed position, while
    // zooming scales the distance to the picked point C. The gap w between them is therefore left
    // out of the scaling and added back afterwards.
    const double w = (C - O).length();
    // A step while the flight of the one before runs starts from where that
    // flight ends, so steps in and out stay each other's inverse however
    // fast they come.
    double target = 0;
    // With d = 0.4 and w = 0.01, zooming in targets 0.11. A step out during that flight takes d =
    // 0.11 - 0.01 = 0.1 and targets 0.41, which is the starting d + w. A target no larger than w
    // would leave no distance to scale, so the measured d stays.
    if (_motion->flightTargetRange(target) && target > w)
        d = target - w;
    const double nearRadius = _motion->getNearSphere(0)->radius;
    // Zooming in stops 1 percent outside the near sphere's radius; zooming out has no upper limit
    // here.
    const double range = zoomIn ? std::max(d / 4 + w, 1.01 * nearRadius) : 4 * d + w;

    t.longitude = p.longitude;
    t.latitude = p.latitude;
    t.setRange(range);
    t.setTilt(p.tilt);
    t.heading = p.heading;
    t.setFlags(false, false, true);
    return true;
}

bool AutopilotMMImpl::zoomToScreenPoint(double x, double y, bool zoomIn, double speed)
{
    kuAutopilotTarget t;
    // Speed is tested first, so a bad one is refused before a pick is made.
    if (!finite({speed}) || !makeZoomTarget(x, y, zoomIn, t))
        return false;
    return redraw(_motion->flyTo(t, speed));
}

// Viewpoint ------------------------------------------------------------------------

bool ViewPointMMImpl::setHeadingRate(double degreesPerSecond, double)
{
    // The second parameter is ignored, so even a non-finite value there does not block the
    // request.
    return finite({degreesPerSecond}) && redraw(_motion->setHeadingRate(degreesPerSecond * kRad));
}

bool ViewPointMMImpl::setTiltRate(double degreesPerSecond)
{
    return finite({degreesPerSecond}) && redraw(_motion->setTiltRate(degreesPerSecond * kRad));
}

bool ViewPointMMImpl::setZoomRate(double levelsPerSecond)
{
    return finite({levelsPerSecond}) && redraw(_motion->setZoomRate(levelsPerSecond));
}

// Trackball --------------------------------------------------------------------------

bool TrackBallMMImpl::grab(double x, double y, bool press)
{
    return finite({x, y}) && redraw(_motion->grab(x, y, press));
}

bool TrackBallMMImpl::zoom(double x, double y, bool press)
{
    return finite({x, y}) && redraw(_motion->zoom(x, y, press));
}

bool TrackBallMMImpl::spinHeading(double degreesPerSecond)
{
    return finite({degreesPerSecond}) && redraw(_motion->spinHeading(degreesPerSecond * kRad));
}

bool TrackBallMMImpl::rotate(double a, double b, double twist, double last)
{
    return finite({a, b, twist, last}) && redraw(_motion->rotate(a, b, twist, last));
}

bool TrackBallMMImpl::release()
{
    // A release reports no result to test, so the redraw is requested every time.
    _motion->callOnRelease();
    renderSide::requestRedraw(3);
    return true;
}

bool TrackBallMMImpl::stop()
{
    _motion->callStop();
    return true;
}

bool TrackBallMMImpl::suspend() { return _motion->suspend(); }
bool TrackBallMMImpl::resume() { return _motion->resume(); }

// Look-at ----------------------------------------------------------------------------

kuVec3d LookAtMMImpl::toCartesian(double longitude, double latitude, double altitude)
{
    // The conversion expects half turns and radii, not radians: longitude 90 becomes 0.5, and an
    // altitude of one planet radius becomes 1.
    kuVec3d v(longitude / 180, latitude / 180, altitude / ku::System::getPlanetRadius());
    v.sphericalToCartesian();
    return v;
}

bool LookAtMMImpl::setEye(double longitude, double latitude, double altitude)
{
    return finite({longitude, latitude, altitude}) &&
           redraw(_motion->setEye(toCartesian(longitude, latitude, altitude)));
}

bool LookAtMMImpl::setTarget(double longitude, double latitude, double altitude)
{
    return finite({longitude, latitude, altitude}) &&
           redraw(_motion->setTarget(toCartesian(longitude, latitude, altitude)));
}

// Flying saucer -----------------------------------------------------------------------

bool FlyingSaucerMMImpl::setTurnAndPitch(double turn, double pitch)
{
    return finite({turn, pitch}) &&
           redraw(_motion->setTurnAndPitch(static_cast<float>(turn), static_cast<float>(pitch)));
}

bool FlyingSaucerMMImpl::setSpeed(double metresPerSecond)
{
    return finite({metresPerSecond}) && redraw(_motion->setSpeed(metresPerSecond / ku::System::getPlanetRadius()));
}

// Model-view --------------------------------------------------------------------------

bool ModelviewMMImpl::setMatrix(const double m[16])
{
    if (!m)
        return false;
    double copy[16];
    // All sixteen values are checked and copied before the motion is called, so a bad last element
    // cannot leave it with half a matrix.
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m[i]))
            return false;
        copy[i] = m[i];
    }
    const bool ok = _motion->setMatrix(copy);
    // Unlike redraw(), this asks for a frame even when the motion refuses the matrix.
    renderSide::requestRedraw(3);
    return ok;
}

bool ModelviewMMImpl::getMatrix(double out[16])
{
    if (!out)
        return false;
    // Reading into a local copy keeps the caller's array untouched when the motion has no matrix
    // to give.
    double copy[16];
    if (!_motion->getMatrix(copy))
        return false;
    for (int i = 0; i < 16; ++i)
        out[i] = copy[i];
    return true;
}

} // namespace ku::ZARN
