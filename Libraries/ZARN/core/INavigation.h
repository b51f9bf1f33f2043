/*
 * Declares the camera control surface as abstract classes only. A caller takes a model from
 * INavigationContext and drives it through that model's own operations, while activate is common
 * to all models. Camera observers are registered on the context, not on a model.
 */
#pragma once

// The navigation interfaces the host and its modules drive the camera with.
// Angles are degrees and distances metres here; the engine converts.
namespace ku {

// Declared only, since pointers suffice here; core/IRender.h defines it.
class ICameraObserver;

class INavigationModel {
public:
    virtual ~INavigationModel() = default;
    virtual bool activate() = 0;
};

class IAutopilot : public INavigationModel {
public:
    virtual int countFlightSteps(double speed) = 0;
    // Longitude comes before latitude, whereas ICamera::getLookAt gives latitude first. Its
    // results must be swapped before they are passed here or to jumpTo; range, tilt and heading
    // keep their order.
    virtual bool flyTo(double longitude, double latitude, double range, double tilt, double heading, double speed,
                       bool fixedSpeed) = 0;
    virtual bool jumpTo(double longitude, double latitude, double range, double tilt, double heading) = 0;
    virtual bool stop() = 0;
    virtual bool suspend() = 0;
    virtual bool zoomToScreenPoint(double x, double y, bool zoomIn, double speed) = 0;
};

class IViewpoint : public INavigationModel {
public:
    // These three calls take rates per second, not target values.
    virtual bool setHeadingRate(double degreesPerSecond, double unused) = 0;
    virtual bool setTiltRate(double degreesPerSecond) = 0;
    virtual bool setZoomRate(double levelsPerSecond) = 0;
};

class ITrackBall : public INavigationModel {
public:
    virtual bool grab(double x, double y, bool press) = 0;
    virtual bool zoom(double x, double y, bool press) = 0;
    virtual bool spinHeading(double degreesPerSecond) = 0;
    virtual bool rotate(double a, double b, double twist, double last) = 0;
    virtual bool release() = 0;
    virtual bool stop() = 0;
    virtual bool suspend() = 0;
    virtual bool resume() = 0;
};

class ILookAt : public INavigationModel {
public:
    virtual bool setEye(double longitude, double latitude, double altitude) = 0;
    virtual bool setTarget(double longitude, double latitude, double altitude) = 0;
};

class IFlyingSaucer : public INavigationModel {
public:
    virtual bool setTurnAndPitch(double turn, double pitch) = 0;
    virtual bool setSpeed(double metresPerSecond) = 0;
};

class IModelview : public INavigationModel {
public:
    // An array parameter is only a pointer, so the compiler does not check the bound: both calls
    // need room for 16 doubles.
    virtual bool setMatrix(const double m[16]) = 0;
    virtual bool getMatrix(double out[16]) = 0;
};

class INavigationContext {
public:
    virtual IViewpoint* getViewpointModel() = 0;
    virtual ITrackBall* getTrackBallModel() = 0;
    virtual IAutopilot* getAutopilotModel() = 0;
    // The numbered entries hold places among the virtual functions. Removing or reordering one
    // shifts those after it, so every module using this interface would have to be rebuilt.
    virtual bool unsupported1(void*) = 0;
    virtual ILookAt* getLookAtModel() = 0;
    virtual IFlyingSaucer* getFlyingSaucerModel() = 0;
    virtual bool unsupported2(void*) = 0;
    virtual bool unsupported3(void*) = 0;
    virtual bool unsupported4(void*) = 0;
    virtual bool unsupported5(void*) = 0;
    virtual bool unsupported6(void*) = 0;
    virtual bool addCameraObserver(ICameraObserver* o) = 0;
    virtual bool removeCameraObserver(ICameraObserver* o) = 0;
    virtual bool hasCameraObserver(ICameraObserver* o) = 0;
    virtual ~INavigationContext() = default;
};

} // namespace ku
