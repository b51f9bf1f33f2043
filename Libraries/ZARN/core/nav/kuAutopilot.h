#pragma once

// Autopilot flights: the two trackballs carry the view from where it is to a
// target location, zoom level, tilt and heading while a progress value runs
// from 0 to 1.
#include "core/nav/kuTrackball.h"

namespace ku::ZARN {

// A flight request; each double holds the sentinel when it keeps its current value.
struct kuAutopilotTarget {
    static constexpr double kKeep = -9999.9;
    double longitude = kKeep, latitude = kKeep, altitude = kKeep, range = kKeep, level = kKeep, tilt = kKeep,
           heading = kKeep;
    bool fixedSpeed = false, jump = false, third = false;

    void setLongitude(double v) { longitude = v; }
    void setLatitude(double v) { latitude = v; }
    void setAltitude(double v) { altitude = v; }
    void setHeading(double v) { heading = v; }
    void setRange(double r);
    void setTilt(double t);
    void setFlags(bool a, bool b, bool c)
    {
        fixedSpeed = a;
        jump = b;
        third = c;
    }
};

class kuAutopilot {
public:
    virtual ~kuAutopilot() = default;
    virtual bool flyTo(const kuAutopilotTarget& target, double speed);
    // Frames a flight at this speed takes with the current frame time; 0 when
    // the speed or the frame time is not positive.
    virtual int countSteps(double speed);

    void advance(double speed, bool adaptive);
    double progress() const { return _t; }
    bool isAdaptive() const { return _adaptive; }

protected:
    // The eye and range of the current view, which the slow-down watches.
    virtual bool flightEye(kuVec3d& eye, double& range) const = 0;

    double _t = 0;
    bool _adaptive = true;
};

class kuTrackballAutopilotMotion : public kuTrackballMotion, public kuAutopilot {
public:
    kuTrackballAutopilotMotion() { _name = u"kuTrackballAutopilotMotion"; }
    bool isIdle() override { return _pendingFrames <= 0 && _t >= 1; }
    bool computeView() override;
    bool onActivate() override;
    void stop() override;
    virtual void advanceFlight(double speed) { advance(speed, true); }

    double flightSpeed() const { return _speed; }

protected:
    bool flightEye(kuVec3d& eye, double& range) const override;
    double _speed = 0;
};

class kuAviAutopilot : public kuTrackballAutopilotMotion {
public:
    kuAviAutopilot() { _name = u"kuAviAutopilot"; }
    bool flyTo(const kuAutopilotTarget& target, double speed) override;
    bool computeView() override;
    // While a flight runs: the range (planet radii) it ends at.
    bool flightTargetRange(double& range) const;

private:
    double _targetLevel = 4;
};

} // namespace ku::ZARN
