/*
 * Answers questions about the view from record 0 of the view state, converting to degrees and
 * metres where the record keeps other units. Each getter fetches the record afresh, returns 1 with
 * its outputs untouched when there is no view state, and otherwise fills the pointers that are not
 * null and returns 0. Movement goes the other way: setMoving compares the reported state with the
 * last one and turns the difference into observer events.
 */
#include "render/context/kuCamera.h"

#include "core/nav/kuMotionModel.h"
#include "core/nav/kuViewState.h"

#include <atomic>

namespace ku::ZARN {

namespace {
const kuViewRecord* current()
{
    kuViewState* vs = kuViewState::getSingleton();
    return vs ? &vs->getRecord(0) : nullptr;
}
} // namespace

CameraImpl& CameraImpl::instance()
{
    static CameraImpl camera;
    return camera;
}

int32_t CameraImpl::getFieldOfView(float* horizontal, float* vertical)
{
    const kuViewRecord* r = current();
    if (!r)
        return 1;
    if (horizontal)
        *horizontal = static_cast<float>(r->horizontalFov);
    if (vertical)
        *vertical = static_cast<float>(r->verticalFov);
    return 0;
}

int32_t CameraImpl::getViewBounds(double* north, double* south, double* east, double* west)
{
    const kuViewRecord* r = current();
    if (!r)
        return 1;
    // The box holds angles as fractions of 180 degrees: a max.y of 0.25 gives a north bound of 45.
    if (north)
        *north = r->visibleBox.max.y * 180;
    if (south)
        *south = r->visibleBox.min.y * 180;
    if (east)
        *east = r->visibleBox.max.x * 180;
    if (west)
        *west = r->visibleBox.min.x * 180;
    return 0;
}

int32_t CameraImpl::getEyePosition(double* longitude, double* latitude, double* altitude)
{
    const kuViewRecord* r = current();
    if (!r)
        return 1;
    if (longitude)
        *longitude = r->eyeSpherical.x * 180;
    if (latitude)
        *latitude = r->eyeSpherical.y * 180;
    // Height is kept in Earth radii, so 0.001 becomes 6378.137 metres.
    if (altitude)
        *altitude = r->eyeSpherical.z * 6378137.0;
    return 0;
}

int32_t CameraImpl::getLookAt(double* latitude, double* longitude, double* range, double* tilt, double* heading)
{
    const kuViewRecord* r = current();
    if (!r)
        return 1;
    // The view centre of the record the active model last wrote (the record
    // keeps it in degrees already).
    if (latitude)
        *latitude = r->centreLatitude;
    if (longitude)
        *longitude = r->centreLongitude;
    if (range)
        *range = r->range;
    if (tilt)
        *tilt = r->tilt;
    if (heading)
        *heading = r->heading;
    return 0;
}

int32_t CameraImpl::getFrame(double position[3], double x[3], double y[3], double z[3])
{
    const kuViewRecord* r = current();
    if (!r)
        return 1;
    // The loop pairs these two arrays by index, so their order must match.
    const kuVec3d* v[4] = {&r->eye, &r->rightStep, &r->upStep, &r->forwardStep};
    double* out[4] = {position, x, y, z};
    for (int i = 0; i < 4; ++i)
        if (out[i]) {
            out[i][0] = v[i]->x;
            out[i][1] = v[i]->y;
            out[i][2] = v[i]->z;
        }
    return 0;
}

// Reports true, true, false as started and moved, then moved, then stopped; false while already
// still emits nothing.
void CameraImpl::setMoving(bool moving)
{
    const ICameraEvent event{this};
    if (moving && !_moving) {
        _observers.emit(&ICameraObserver::onCameraStarted, event);
        _observers.emit(&ICameraObserver::onCameraMoved, event);
    } else if (moving) {
        _observers.emit(&ICameraObserver::onCameraMoved, event);
    } else if (_moving) {
        _observers.emit(&ICameraObserver::onCameraStopped, event);
    }
    // Stored after the events, so an observer that asks isMoving() inside onCameraStarted still
    // gets false.
    _moving = moving;
}

} // namespace ku::ZARN
