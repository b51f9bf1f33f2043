#pragma once

// Mouse navigation of the globe: an earth trackball holds the globe's rotation,
// an eye trackball the eye's orientation and distance about the focus point;
// the view is earth matrix * eye matrix.
#include "core/nav/kuMotionModel.h"

namespace ku::ZARN {

// Zoom levels: level 4 is a range of 10 planet radii, each level halves it.
double zoomLevel(double range);
double zoomRange(double level);

class kuTrackball {
public:
    enum State { kIdle = -1, kFree = 0, kFlight = 1, kJump = 2 };

    virtual ~kuTrackball() = default;
    virtual void reset();
    virtual void setMatrix(const kuMat4d& m);
    void recordPoint(double x, double y, bool first);

    int state = kIdle;
    bool linear = false;
    bool animateOrientation = false;
    kuQuatd q{0, 0, 0, 1};
    kuVec3d p;
    double inertiaThreshold = 0.02;
    double lastMove = 0;
    double lastX = 0, lastY = 0;
    bool continuous = false;
    kuMat4d M, Minv;
    double flightDistance = 0;
    kuQuatd flightStart{0, 0, 0, 1}, flightTarget{0, 0, 0, 1};

protected:
    // Coasting applies only while turning continuously or after a real move.
    bool coasting() const { return continuous || lastMove > inertiaThreshold; }
};

class kuEyeTrackball : public kuTrackball {
public:
    void reset() override;
    bool zoomDrag(double x, double y, bool first, double pickDistance);
    bool setTargetOrientation(double tilt, double heading);
    bool setTargetRange(double targetLevel, double distance);
    bool update(double t);

    double startLevel = 0, targetLevel = 0;
    kuVec3d zoomVelocity;
    bool animateRange = false;
    double lastPointerY = 0;
    double groundOffset = 0;
    double focusAltitude = 0;
};

class kuEarthTrackball : public kuTrackball {
public:
    void reset() override;
    bool drag(double x, double y, bool first);
    bool setTargetLocation(double u, double v, double* distance);
    bool rotateContinuous(double a, double b, bool twist, const kuMat4d& eyeInverse);
    bool update(double t);

    kuVec3d spinAxis;
    double spinSpeed = 0;
    kuQuatd spinStep{0, 0, 0, 1};
    kuVec3d previousGrab, currentGrab;
    double grabRadius = 1;
};

class kuTrackballMotion : public kuMotionModel {
public:
    kuTrackballMotion() { _name = u"kuTrackballMotion"; }
    ~kuTrackballMotion() override;

    bool isIdle() override { return _pendingFrames <= 0; }
    void initialize() override;
    bool computeView() override;
    bool correctForTerrain(bool collided, double clearance) override;
    bool onActivate() override;
    void onRelease() override { addPendingFrames(1); }
    void stop() override;

    kuEarthTrackball* earth() const { return _earth; }
    kuEyeTrackball* eye() const { return _eye; }
    // Loads both trackballs from a view matrix (globe part and local part).
    void loadTrackballs(const kuMat4d& view);

protected:
    bool stepTrackballs(double t);

    kuEarthTrackball* _earth = nullptr;
    kuEyeTrackball* _eye = nullptr;
    double _heading = 0;
};

// The trackball camera: drag, zoom, spin and continuous turning.
class kuEvilCamera : public kuTrackballMotion {
public:
    kuEvilCamera() { _name = u"kuEvilCamera"; }
    bool grab(double x, double y, bool press);
    bool zoom(double x, double y, bool press);
    bool spinHeading(double radiansPerSecond);
    // The last value is the host's and passes through unchanged.
    bool rotate(double a, double b, double twist, double last);
    void onRelease() override;
    bool computeView() override;

    double lastEventTime() const { return _eventTime; }

private:
    bool _changed = false;
    double _eventTime = 0;
};

} // namespace ku::ZARN
