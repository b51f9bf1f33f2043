#pragma once

// The concrete motions the navigation models forward to: the autopilot, the
// trackball camera and the rate-driven, look-at, flyover and model-view
// cameras. Their motion is not built into this library yet: each takes over
// the view as a still camera, and every request that would move it reports
// "not available yet" and answers false.
#include "core/nav/kuMotionModel.h"

namespace ku::ZARN {

// A flight request; each double holds the sentinel when it keeps its current value.
struct kuAutopilotTarget {
    static constexpr double kKeep = -9999.9;
    double longitude = kKeep, latitude = kKeep, altitude = kKeep, range = kKeep, level = kKeep, tilt = kKeep,
           heading = kKeep;
    bool fixedSpeed = false, jump = false, third = false;
    void setFlags(bool a, bool b, bool c)
    {
        fixedSpeed = a;
        jump = b;
        third = c;
    }
};

class kuStillMotion : public kuMotionModel {
public:
    void initialize() override {}
    bool computeView() override { return false; }
    bool correctForTerrain(bool, double) override { return false; }
    bool onActivate() override { return true; }

protected:
    bool notYet(const char* what) const;
};

class kuAviAutopilot : public kuStillMotion {
public:
    kuAviAutopilot() { _name = u"kuAviAutopilot"; }
    virtual bool flyTo(const kuAutopilotTarget& target, double speed);
    virtual int countSteps(double speed);
};

class kuViewpointCamera : public kuStillMotion {
public:
    kuViewpointCamera() { _name = u"kuViewpointCamera"; }
    bool setHeadingRate(double radiansPerSecond);
    bool setTiltRate(double radiansPerSecond);
    bool setZoomRate(double levelsPerSecond);
};

class kuEvilCamera : public kuStillMotion {
public:
    kuEvilCamera() { _name = u"kuEvilCamera"; }
    bool grab(double x, double y, bool press);
    bool zoom(double x, double y, bool press);
    bool spinHeading(double radiansPerSecond);
    bool rotate(double a, double b, double twist, double last);
};

class kuLookAtCamera : public kuStillMotion {
public:
    kuLookAtCamera() { _name = u"kuLookAtCamera"; }
    bool setEye(const kuVec3d& cartesian);
    bool setTarget(const kuVec3d& cartesian);
};

class kuFlyoverCamera : public kuStillMotion {
public:
    kuFlyoverCamera() { _name = u"kuFlyoverCamera"; }
    bool setTurnAndPitch(float turn, float pitch);
    bool setSpeed(double planetRadiiPerSecond);
};

class kuModelviewCamera : public kuStillMotion {
public:
    kuModelviewCamera() { _name = u"kuModelviewCamera"; }
    bool setMatrix(const double m[16]);
    bool getMatrix(double out[16]);
};

} // namespace ku::ZARN
