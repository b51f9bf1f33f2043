/*
 * A template base ties each host interface to its motion class and handles lifetime, activation
 * and redraws, leaving the derived models only their own requests. Apart from the motion pointer
 * the models store nothing, so all movement state lives in the motion. A request's bool is usually
 * the motion's own answer, or false when the input was refused.
 */
#pragma once

// The six navigation models: each owns one motion, converts the host's degrees
// and metres into radians and planet radii, forwards the request and asks for
// a redraw when it changed something.
#include "core/INavigation.h"
#include "core/nav/kuMotions.h"

namespace ku::ZARN {

// Copying is disabled because the destructor deletes the motion, and two copies would delete the
// same one.
template <typename Interface, typename Motion>
class kuNavigationModelBase : public Interface {
public:
    kuNavigationModelBase()
    {
        // Plain new throws instead of answering null, so the other methods can use _motion without
        // a check. Initialization runs here, before any request can reach the motion.
        _motion = new Motion;
        _motion->callInitialize();
    }
    kuNavigationModelBase(const kuNavigationModelBase&) = delete;
    kuNavigationModelBase& operator=(const kuNavigationModelBase&) = delete;
    ~kuNavigationModelBase() override { delete _motion; }

    // Making a motion active counts as a change, so a redraw follows only if makeActive answers
    // true.
    bool activate() override { return redraw(_motion->makeActive()); }
    // The model keeps ownership; the pointer ends with the model.
    Motion* getMotion() const { return _motion; }

protected:
    static bool redraw(bool changed);
    Motion* _motion = nullptr;
};

class AutopilotMMImpl : public kuNavigationModelBase<ku::IAutopilot, kuAviAutopilot> {
public:
    int countFlightSteps(double speed) override;
    bool flyTo(double longitude, double latitude, double range, double tilt, double heading, double speed,
               bool fixedSpeed) override;
    bool jumpTo(double longitude, double latitude, double range, double tilt, double heading) override;
    bool stop() override;
    bool suspend() override;
    bool zoomToScreenPoint(double x, double y, bool zoomIn, double speed) override;

    // The flight targets these requests make, without flying.
    static bool makeTarget(double longitude, double latitude, double range, double tilt, double heading,
                           kuAutopilotTarget& out);
    // Not static, unlike makeTarget, because it reads the motion's pick, eye and running flight.
    // The pick itself is made on the motion even though no flight starts.
    bool makeZoomTarget(double x, double y, bool zoomIn, kuAutopilotTarget& out);
};

class ViewPointMMImpl : public kuNavigationModelBase<ku::IViewpoint, kuViewpointCamera> {
public:
    bool setHeadingRate(double degreesPerSecond, double unused) override;
    bool setTiltRate(double degreesPerSecond) override;
    // Levels pass through unconverted, while the two angular rates above change from degrees to
    // radians.
    bool setZoomRate(double levelsPerSecond) override;
};

class TrackBallMMImpl : public kuNavigationModelBase<ku::ITrackBall, kuEvilCamera> {
public:
    bool grab(double x, double y, bool press) override;
    bool zoom(double x, double y, bool press) override;
    bool spinHeading(double degreesPerSecond) override;
    // All four values reach the motion without unit conversion, unlike spinHeading, which takes
    // degrees.
    bool rotate(double a, double b, double twist, double last) override;
    bool release() override;
    bool stop() override;
    bool suspend() override;
    bool resume() override;
};

class LookAtMMImpl : public kuNavigationModelBase<ku::ILookAt, kuLookAtCamera> {
public:
    // Eye and target are set separately, and each call asks for its own redraw if the motion
    // reports a change.
    bool setEye(double longitude, double latitude, double altitude) override;
    bool setTarget(double longitude, double latitude, double altitude) override;
    // Degrees and metres to a cartesian point of the globe frame.
    static kuVec3d toCartesian(double longitude, double latitude, double altitude);
};

class FlyingSaucerMMImpl : public kuNavigationModelBase<ku::IFlyingSaucer, kuFlyoverCamera> {
public:
    bool setTurnAndPitch(double turn, double pitch) override;
    // Divided by the planet radius, so the motion receives radii per second.
    bool setSpeed(double metresPerSecond) override;
};

class ModelviewMMImpl : public kuNavigationModelBase<ku::IModelview, kuModelviewCamera> {
public:
    bool setMatrix(const double m[16]) override;
    // Answers false for a null array or when the motion supplies no matrix.
    bool getMatrix(double out[16]) override;
};

} // namespace ku::ZARN
