/*
 * Runs one camera model per frame and gives the models access to the view records. step() lets the
 * active model compute and write a view, then checks the new view against the terrain and has the
 * model correct it if it is too low. makeActive() hands control from one model to another, and
 * writeView() refuses a model that is not active. Pending frames keep a model from counting as
 * idle, and the record accessors all go through record().
 */
#include "core/nav/kuMotionModel.h"

#include "core/nav/kuViewState.h"
#include "core/seams/kuRenderSide.h"

#include "bedrock/System.h"

namespace ku::ZARN {

kuMotionModel::kuMotionModel() : _viewState(kuViewState::getSingleton()) {}

kuMotionModel::~kuMotionModel()
{
    // Clears the active pointer if it names this object, so the view state is not left pointing at
    // a destroyed model.
    if (kuViewState* vs = kuViewState::getSingleton()) {
        if (kuMotionModel* active = vs->getActiveModel()) {
            if (active == this)
                vs->setActiveModel(nullptr); // its own hook is the empty one by now
            else
                active->onDeactivate();
        }
    }
}

bool kuMotionModel::isActive() const
{
    // A model keeps the view state it was built with, so it no longer counts as active once the
    // singleton is a different one.
    return _viewState && _viewState == kuViewState::getSingleton() && _viewState->getActiveModel() == this;
}

bool kuMotionModel::writeView(const double m[16])
{
    return _viewState && isActive() && _viewState->write(this, m);
}

bool kuMotionModel::step()
{
    if (_suspended)
        return false;
    // Counted down before the view is computed, so a step that moves adds its frame afterwards and
    // ends with at least 1 pending; such a model is not idle by the default test.
    _pendingFrames = _pendingFrames > 1 ? _pendingFrames - 1 : 0;
    bool moved = false, result = false;
    if (isActive()) {
        moved = computeView();
        if (moved) {
            addPendingFrames(1);
            result = true;
        } else {
            // Without movement the current view is written again, so each active step still
            // produces a record. It is copied first because the write moves the ring that
            // record(0) looks into.
            const kuMat4d current = record(0).viewMatrix;
            result = writeView(current.m);
        }
        double clearance = 0;
        // Must follow the write: the query tests the current record and compares it with the eye
        // of the previous one.
        const bool collided = queryTerrainClearance(&clearance);
        const bool idle = isIdle();
        if (!(idle && !collided && !moved)) {
            // A hit with clearance of 0 or more is only inside the margin and needs no correction.
            // The call stands before || so that it runs even when the view has already moved.
            if (collided && clearance < 0)
                moved = correctForTerrain(collided, clearance) || moved;
            afterStep();
            if (moved)
                _lastChange = ku::System::read_clockd();
        }
    }
    // Also reached by an inactive model, which reports false; a suspended one has returned earlier
    // and reports nothing.
    renderSide::cameraSetMoving(moved);
    return result;
}

// The old model is told before the switch, and onActivate() runs after it, because writeView()
// works only for the active model. False does not mean failure: it is also the result when the new
// model took over without changing the view.
bool kuMotionModel::makeActive()
{
    if (!_viewState || _viewState != kuViewState::getSingleton())
        return false;
    kuMotionModel* previous = _viewState->getActiveModel();
    if (previous == this)
        return false;
    if (previous)
        previous->onDeactivate();
    _viewState->setActiveModel(this);
    return onActivate() ? step() : false;
}

void kuMotionModel::addPendingFrames(int n)
{
    // Pending frames never go below 0 nor wrap past the largest count.
    const long long v = static_cast<long long>(_pendingFrames) + n;
    _pendingFrames = v < 0 ? 0 : (v > 0x7fffffff ? 0x7fffffff : static_cast<int>(v));
}

// Calling it again is harmless: onSuspend() runs only on the change, and the result is true either
// way. resume() instead returns false when there was nothing to resume.
bool kuMotionModel::suspend()
{
    if (_suspended)
        return true;
    _suspended = true;
    onSuspend();
    return true;
}

bool kuMotionModel::resume()
{
    if (!_suspended)
        return false;
    _suspended = false;
    onResume();
    return true;
}

bool kuMotionModel::queryTerrainClearance(double* clearance)
{
    if (!renderSide::terrainDrawListExists() || !_viewState)
        return false;
    const kuViewRecord& cur = record(0);
    // Centre and eye are copies, since the conversion to spherical coordinates works in place and
    // must not alter the records.
    kuVec3d c = cur.nearSphere.centre;
    c.cartesianToSpherical();
    kuVec3d e = record(-1).eye;
    e.cartesianToSpherical();
    const double r = cur.nearSphere.radius;
    // The terrain is asked for 2% more than the sphere's radius, and that margin is then added
    // back. With r = 0.01, a reported -0.0001 becomes 0.0001, so the hit is known but step()
    // corrects nothing. The addition happens whatever the result, so callers should pass an
    // initialised value, as step() does.
    const bool result = renderSide::terrainKeepAbove(c, 1.02 * r, clearance, e);
    if (clearance)
        *clearance += 0.02 * r;
    return result;
}

bool kuMotionModel::pick(const double& x, const double& y)
{
    return _viewState && _viewState->pick(x, y, nullptr);
}

// These four need a view state, which pick() checks but they do not, so call them after a
// successful pick().
kuVec3d& kuMotionModel::getPickPoint(kuVec3d& out) const { return _viewState->getPickPoint(out); }
kuVec3d& kuMotionModel::getPickPointCartesian(kuVec3d& out) const { return _viewState->getPickPointCartesian(out); }
kuVec3d& kuMotionModel::getGlobePickPoint(kuVec3d& out) const { return _viewState->getGlobePickPoint(out); }
kuVec3d& kuMotionModel::getGlobePickPointCartesian(kuVec3d& out) const
{
    return _viewState->getGlobePickPointCartesian(out);
}

// Needs a view state as well; the accessors below inherit that condition. The offset counts from
// the current record, so after a write the same offset names a different one.
const kuViewRecord& kuMotionModel::record(int rel) const
{
    return _viewState->getRecord(rel);
}

double kuMotionModel::getHorizontalFov(int rel) const { return record(rel).horizontalFov; }
double kuMotionModel::getVerticalFov(int rel) const { return record(rel).verticalFov; }
double kuMotionModel::getViewportWidth(int rel) const { return record(rel).viewportWidth; }
double kuMotionModel::getViewportHeight(int rel) const { return record(rel).viewportHeight; }
double kuMotionModel::getAspect(int rel) const { return record(rel).aspect; }
double kuMotionModel::getPixelScale(int rel) const { return record(rel).pixelScale; }
double kuMotionModel::getLongitude(int rel) const { return record(rel).centreLongitude; }
double kuMotionModel::getLatitude(int rel) const { return record(rel).centreLatitude; }
double kuMotionModel::getRange(int rel) const { return record(rel).range; }
double kuMotionModel::getRangeLevel(int rel) const { return record(rel).rangeLevel; }
double kuMotionModel::getTilt(int rel) const { return record(rel).tilt; }
double kuMotionModel::getHeading(int rel) const { return record(rel).heading; }
double kuMotionModel::getClampedFocusDistance(int rel) const { return record(rel).clampedFocusDistance; }
const kuViewRecord* kuMotionModel::getRecord(int rel) const { return &record(rel); }
const kuMat4d* kuMotionModel::getInverseViewMatrix(int rel) const { return &record(rel).inverseViewMatrix; }
const kuVec3d* kuMotionModel::getUpStep(int rel) const { return &record(rel).upStep; }
const kuVec3d* kuMotionModel::getRightStep(int rel) const { return &record(rel).rightStep; }
const kuVec3d* kuMotionModel::getForwardStep(int rel) const { return &record(rel).forwardStep; }
const kuVec3d* kuMotionModel::getEye(int rel) const { return &record(rel).eye; }
const kuVec3d* kuMotionModel::getEyeSpherical(int rel) const { return &record(rel).eyeSpherical; }
const kuVec3d* kuMotionModel::getFocusPoint(int rel) const { return &record(rel).focusPoint; }
double kuMotionModel::getFocusLongitude(int rel) const { return record(rel).focusLongitude; }
double kuMotionModel::getFocusLatitude(int rel) const { return record(rel).focusLatitude; }
double kuMotionModel::getFocusAltitude(int rel) const { return record(rel).focusAltitude; }
double kuMotionModel::getFocusDistance(int rel) const { return record(rel).focusDistance; }
double kuMotionModel::getFocusLevel(int rel) const { return record(rel).focusLevel; }
double kuMotionModel::getHorizonDistance(int rel) const { return record(rel).horizonDistance; }
double kuMotionModel::getNear(int rel) const { return record(rel).nearDistance; }
double kuMotionModel::getFar(int rel) const { return record(rel).farDistance; }
const kuBoundingSphered* kuMotionModel::getNearSphere(int rel) const { return &record(rel).nearSphere; }
const kuMat4d* kuMotionModel::getProjection(int rel) const { return &record(rel).projection; }
const kuMat4d* kuMotionModel::getWideProjection(int rel) const { return &record(rel).wideProjection; }
const kuMat4d* kuMotionModel::getWindowMatrix(int rel) const { return &record(rel).windowMatrix; }
const kuVec3d* kuMotionModel::getRenderOrigin(int rel) const { return &record(rel).renderOrigin; }
const kuMat4d* kuMotionModel::getEyeRelativeViewMatrix(int rel) const { return &record(rel).eyeRelativeViewMatrix; }
const kuBoundingBoxd* kuMotionModel::getVisibleBox(int rel) const { return &record(rel).visibleBox; }
double kuMotionModel::getWindowLeft(int rel) const { return record(rel).windowLeft; }
double kuMotionModel::getWindowRight(int rel) const { return record(rel).windowRight; }
double kuMotionModel::getWindowBottom(int rel) const { return record(rel).windowBottom; }
double kuMotionModel::getWindowTop(int rel) const { return record(rel).windowTop; }

} // namespace ku::ZARN
