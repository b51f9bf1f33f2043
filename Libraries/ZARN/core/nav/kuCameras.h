/*
 * Declares four motion models that differ in what they remember between frames. The orbit camera
 * keeps a focus with range and tilt, and the look-at camera two points and the matrix built from
 * them. The flyover camera keeps only rates and takes its position from the current record, and
 * the last one keeps just a matrix. Setters store values, and the view record changes when step()
 * next calls computeView() on the active model.
 */
#pragma once

// The rate-driven and matrix cameras: orbit about the focus point, look from an
// eye at a target, fly a banking craft, or take a view matrix from outside.
#include "core/nav/kuMotionModel.h"

namespace ku::ZARN {

class kuViewpointCamera : public kuMotionModel {
public:
    kuViewpointCamera() { _name = u"kuViewpointCamera"; }
    void initialize() override;
    bool computeView() override;
    bool correctForTerrain(bool collided, double clearance) override;
    bool onActivate() override;

    bool setHeadingRate(double radiansPerSecond);
    bool setTiltRate(double radiansPerSecond);
    bool setZoomRate(double levelsPerSecond);

    double tilt() const { return _tilt; }
    double maximumTilt() const { return _maxTilt; }
    double tiltRate() const { return _tiltRate; }
    double range() const { return _range; }
    double zoomRate() const { return _zoomRate; }

private:
    // Both are set in onActivate() and stay fixed while the camera orbits; _axis is the unit
    // direction of _focus.
    kuVec3d _axis, _focus;
    double _range = 0, _zoomRate = 0, _headingRate = 0;
    // Angles in radians. _previousTilt is the tilt before the last tilting step, which the terrain
    // correction goes back to.
    double _maxTilt = 0, _previousTilt = 0, _tilt = 0, _tiltRate = 0;
};

class kuLookAtCamera : public kuMotionModel {
public:
    kuLookAtCamera() { _name = u"kuLookAtCamera"; }
    void initialize() override {}
    bool computeView() override;
    bool correctForTerrain(bool collided, double clearance) override;
    bool onActivate() override;

    bool setEye(const kuVec3d& cartesian);
    bool setTarget(const kuVec3d& cartesian);
    kuVec3d getEye() const { return _eyeDir * (_eyeAltitude + 1); }
    kuVec3d getTarget() const { return _targetDir * (_targetAltitude + 1); }
    void rebuild();
    const kuMat4d& cameraMatrix() const { return _matrix; }

private:
    kuVec3d _eyeDir{0, 0, 1}, _targetDir;
    // Altitudes are lengths minus 1, so -1 puts the initial target at the planet's centre.
    double _eyeAltitude = 0, _targetAltitude = -1;
    kuMat4d _matrix;
    // Set by rebuild() and cleared once computeView() has passed the matrix on.
    bool _dirty = false;
};

class kuFlyoverCamera : public kuMotionModel {
public:
    kuFlyoverCamera() { _name = u"kuFlyoverCamera"; }
    void initialize() override { stop(); }
    bool computeView() override;
    bool correctForTerrain(bool collided, double clearance) override;
    bool onActivate() override;
    void stop() override;

    bool setTurnAndPitch(float turn, float pitch);
    bool setSpeed(double planetRadiiPerSecond);

private:
    double _speed = 0;
    // Both stay in force from frame to frame until set again or cleared by stop().
    float _turn = 0, _pitch = 0;
};

class kuModelviewCamera : public kuMotionModel {
public:
    kuModelviewCamera() { _name = u"kuModelviewCamera"; }
    void initialize() override {}
    bool computeView() override;
    bool correctForTerrain(bool collided, double clearance) override;
    bool onActivate() override { return false; }

    bool setMatrix(const double m[16]);
    bool getMatrix(double out[16]);

private:
    kuMat4d _matrix;
};

} // namespace ku::ZARN
