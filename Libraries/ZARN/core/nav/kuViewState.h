#pragma once

// The view state: a ring of four view records. The active motion model writes
// the record after the current one and then advances the ring; readers address
// records by their offset from the current one (0 current, -1 previous).
#include "core/geom/kuGeometry.h"

#include <atomic>

namespace ku::ZARN {

class kuMotionModel;
class AutopilotMMImpl;

class kuViewRecord {
public:
    kuViewRecord();
    kuViewRecord(const kuViewRecord&) = default;
    kuViewRecord& operator=(const kuViewRecord&) = default;
    ~kuViewRecord() = default;

    // Takes a new view matrix and derives the record; true when the focus moved.
    bool setViewMatrix(const double m[16]);
    void setViewport(double width, double height, double fovDegrees);
    void setOrtho(double left, double right, double bottom, double top, double nearZ, double farZ);
    void setNearExponent(int e);
    void setFocusPoint(const kuVec3d& p);

    bool snapFocusToTerrain();
    void updateProjections();
    void updateHorizon();
    void updateNearFar();
    void updateNearSphere();
    void updateVisibleBounds();
    void updateFocusDistance(const kuVec3d& a, const kuVec3d& b);
    void updateClampedFocusDistance();
    void setRenderOrigin(const kuVec3d& eye, const kuMat4d& view);
    kuVec3d& nearestGroundPoint(kuVec3d& out);

    enum Flags { kNoTerrainSnap = 1, kIgnoreMatrix = 2, kKeepFocusDistance = 4 };

    kuMat4d viewMatrix;
    kuMat4d inverseViewMatrix;
    kuVec3d upStep, rightStep, forwardStep;
    kuVec3d groundUpStep, groundRightStep, groundForwardStep;
    kuVec3d eye;
    kuVec3d eyeSpherical;
    double centreLongitude = 0, centreLatitude = 0;
    double range = 0, rangeLevel = 0;
    double tilt = 0, roll = 0;
    double clampedFocusDistance = 0;
    double heading = 0;
    kuVec3d focusPoint;
    double focusLatitude = 0, focusLongitude = 0, focusAltitude = 0;
    double focusDistance = 0, focusLevel = 0;
    double horizonDistance = 0, nearDistance = 0, farDistance = 0;
    kuBoundingSphered nearSphere;
    kuMat4d projection, wideProjection, windowMatrix;
    kuVec3d renderOrigin;
    kuMat4d eyeRelativeViewMatrix;
    double viewportWidth = 600, viewportHeight = 600, aspect = 1;
    double horizontalFov = 90, verticalFov = 90;
    double focalLengthX = 0, focalLengthY = 0;
    kuBoundingBoxd visibleBox, interestBox;
    kuVec3d groundCorners[4];
    kuMat4d groundFrame;
    double horizonMinimum = 0, nearMinimum = 0;
    double windowLeft = -1, windowRight = 1, windowBottom = -1, windowTop = 1;
    double pixelScale = 1;
    int flags = 0;
    int nearExponent = 16;

private:
    void scaleSteps();
    double groundAngle_ = 0; // angle of the ground frame from straight down
};

class kuViewState {
public:
    static kuViewState* createSingleton();
    static int destroySingleton();
    static kuViewState* getSingleton();

    // The record at (ring index + rel + 4) mod 4. The address is valid on the
    // thread that steps the motion model; other threads use copyRecord.
    kuViewRecord& getRecord(int rel);
    const kuViewRecord& getRecord(int rel) const;
    // A complete copy of a record, safe from any thread while the ring moves.
    void copyRecord(int rel, kuViewRecord& out) const;
    // Changes a record in place on the thread that steps the motion model;
    // a copy on another thread waits until the change is made.
    template <class Change> void changeRecord(int rel, Change&& change)
    {
        change(_records[beginChange(rel)]);
        endChange();
    }
    int getRingIndex() const { return _ringIndex.load(std::memory_order_acquire); }
    int getWriteFlag() const { return _writeFlag.load(std::memory_order_acquire); }

    const kuVec3d* getUpStep(int rel) const { return &getRecord(rel).upStep; }
    const kuVec3d* getForwardStep(int rel) const { return &getRecord(rel).forwardStep; }
    const kuVec3d* getRightStep(int rel) const { return &getRecord(rel).rightStep; }
    const kuVec3d* getEye(int rel) const { return &getRecord(rel).eye; }
    double getFocusX(int rel) const { return getRecord(rel).focusLongitude; }
    double getFocusY(int rel) const { return getRecord(rel).focusLatitude; }

    bool pick(const double& x, const double& y, bool* refined);
    kuVec3d& getPickPoint(kuVec3d& out) const { return out = _pick[0]; }
    kuVec3d& getPickPointCartesian(kuVec3d& out) const { return out = _pick[1]; }
    kuVec3d& getGlobePickPoint(kuVec3d& out) const { return out = _pick[2]; }
    kuVec3d& getGlobePickPointCartesian(kuVec3d& out) const { return out = _pick[3]; }
    bool isNearScreenPoint(const kuVec3d& point, const double& x, const double& y, int radius) const;

    kuMotionModel* getActiveModel() const { return _activeModel; }
    void setActiveModel(kuMotionModel* m) { _activeModel = m; }

    // The ring write: only the active model may write.
    bool write(const kuMotionModel* writer, const double m[16]);

    static AutopilotMMImpl* getStartupModel();

private:
    kuViewState();
    ~kuViewState() = default;
    static int slot(int ring, int rel) { return ((ring + rel) % 4 + 4) % 4; }
    // The slot of the record to change once its copying readers have left.
    int beginChange(int rel);
    void endChange();

    kuViewRecord _records[4];
    std::atomic<int> _ringIndex{0};
    std::atomic<int> _writeFlag{1};
    kuMotionModel* _activeModel = nullptr;
    kuVec3d _pick[4];
    // Copying readers announce themselves on a record; the writer waits for
    // them to leave the slot it is about to fill.
    mutable std::atomic<int> _readers[4];
    mutable std::atomic<int> _writingSlot{-1};
};

} // namespace ku::ZARN
