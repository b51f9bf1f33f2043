/*
 * Defines the contract between a camera and the frame loop. A derived class supplies the view in
 * computeView(), the reaction to terrain in correctForTerrain() and its start-up in onActivate();
 * step() and makeActive() decide when these run. Their bool results matter, as they tell the base
 * class whether the view changed and so whether more frames are needed. Optional hooks have empty
 * bodies.
 */
#pragma once

// The engine side of camera motion: a motion model computes views; the one the
// view state calls active writes the next view record once per frame.
#include "core/geom/kuGeometry.h"

namespace ku::ZARN {

class kuViewState;
class kuViewRecord;

class kuMotionModel {
public:
    kuMotionModel();
    // The view state tells models apart by address, so a copy could not stand in for the active
    // one.
    kuMotionModel(const kuMotionModel&) = delete;
    kuMotionModel& operator=(const kuMotionModel&) = delete;
    virtual ~kuMotionModel();

    // An idle model still computes its view; being idle only lets step() skip the correction and
    // afterStep() when nothing moved or collided.
    virtual bool isIdle() { return _pendingFrames <= 0; }
    virtual void initialize() = 0;
    // Returns true if the view changed. On false, step() writes the current view again itself.
    virtual bool computeView() = 0;
    // step() passes a negative clearance, the missing height; true means the view was moved.
    virtual bool correctForTerrain(bool collided, double clearance) = 0;
    // Runs when the model is already active, so it may write a view. Returning true makes
    // makeActive() step at once.
    virtual bool onActivate() = 0;
    // Called near the end of an active step, after any terrain correction, but not when the model
    // is idle and nothing moved or collided.
    virtual void afterStep() {}
    virtual void onDeactivate() {}
    virtual void onRelease() {}
    virtual void stop() {}
    virtual void onSuspend() {}
    virtual void onResume() {}
    virtual void reservedHook() {}
    virtual bool queryTerrainClearance(double* clearance);

    // Returns whether a view was written or changed, and false while suspended.
    bool step();
    bool writeView(const double m[16]);
    bool makeActive();
    bool isActive() const;
    void addPendingFrames(int n);
    int getPendingFrames() const { return _pendingFrames; }
    double getLastChange() const { return _lastChange; }
    bool suspend();
    bool resume();
    bool isSuspended() const { return _suspended; }
    const char16_t* getName() const { return _name; }

    // These let outside code run the hooks without going through step().
    void callInitialize() { initialize(); }
    void callAfterStep() { afterStep(); }
    void callOnRelease() { onRelease(); }
    void callStop() { stop(); }

    bool pick(const double& x, const double& y);
    kuVec3d& getPickPoint(kuVec3d& out) const;
    kuVec3d& getPickPointCartesian(kuVec3d& out) const;
    kuVec3d& getGlobePickPoint(kuVec3d& out) const;
    kuVec3d& getGlobePickPointCartesian(kuVec3d& out) const;

    // Record accessors by offset from the current record (0 current, -1 previous).
    double getHorizontalFov(int rel) const;
    double getVerticalFov(int rel) const;
    double getViewportWidth(int rel) const;
    double getViewportHeight(int rel) const;
    double getAspect(int rel) const;
    double getPixelScale(int rel) const;
    double getLongitude(int rel) const;
    double getLatitude(int rel) const;
    double getRange(int rel) const;
    double getRangeLevel(int rel) const;
    double getTilt(int rel) const;
    double getHeading(int rel) const;
    double getClampedFocusDistance(int rel) const;
    // This and the other pointer getters refer to the view state's own records, not to copies.
    const kuViewRecord* getRecord(int rel) const;
    const kuMat4d* getInverseViewMatrix(int rel) const;
    const kuVec3d* getUpStep(int rel) const;
    const kuVec3d* getRightStep(int rel) const;
    const kuVec3d* getForwardStep(int rel) const;
    const kuVec3d* getEye(int rel) const;
    const kuVec3d* getEyeSpherical(int rel) const;
    const kuVec3d* getFocusPoint(int rel) const;
    double getFocusLongitude(int rel) const;
    double getFocusLatitude(int rel) const;
    double getFocusAltitude(int rel) const;
    double getFocusDistance(int rel) const;
    double getFocusLevel(int rel) const;
    double getHorizonDistance(int rel) const;
    double getNear(int rel) const;
    double getFar(int rel) const;
    const kuBoundingSphered* getNearSphere(int rel) const;
    const kuMat4d* getProjection(int rel) const;
    const kuMat4d* getWideProjection(int rel) const;
    const kuMat4d* getWindowMatrix(int rel) const;
    const kuVec3d* getRenderOrigin(int rel) const;
    const kuMat4d* getEyeRelativeViewMatrix(int rel) const;
    const kuBoundingBoxd* getVisibleBox(int rel) const;
    double getWindowLeft(int rel) const;
    double getWindowRight(int rel) const;
    double getWindowBottom(int rel) const;
    double getWindowTop(int rel) const;

protected:
    const kuViewRecord& record(int rel) const;

    // Taken from the singleton at construction and may be null; the record accessors do not check
    // it.
    kuViewState* _viewState = nullptr;
    const char16_t* _name = u"kuMotionModel";
    // Frames still wanted; addPendingFrames() keeps it from going below 0, and each step that is
    // not suspended takes one off.
    int _pendingFrames = 0;
    // Clock reading of the last active step that moved the view, corrections included.
    double _lastChange = 0;
    bool _suspended = false;
};

} // namespace ku::ZARN
