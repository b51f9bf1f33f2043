#pragma once

// The engine's one camera: where the eye is and what is visible, read from
// the view state's current record, and the observers told when the view
// starts moving, moves and stops (always on the main thread).
#include "core/IRender.h"

#include "kuestd/Emitter.h"

namespace ku::ZARN {

class CameraImpl final : public ku::ICamera {
public:
    static CameraImpl& instance();

    int32_t getFieldOfView(float* horizontal, float* vertical) override;
    int32_t getViewBounds(double* north, double* south, double* east, double* west) override;
    int32_t getEyePosition(double* longitude, double* latitude, double* altitude) override;
    int32_t getLookAt(double* latitude, double* longitude, double* range, double* tilt, double* heading) override;
    int32_t getFrame(double position[3], double x[3], double y[3], double z[3]) override;
    bool addObserver(IObserver* o) override { return _observers.add(o); }
    bool removeObserver(IObserver* o) override { return _observers.remove(o); }
    bool hasObserver(IObserver* o) override { return o && _observers.contains(o); }
    int32_t getObserverCount() override { return _observers.size(); }

    // Called by the active motion model after every step.
    void setMoving(bool moving);
    bool isMoving() const { return _moving; }

private:
    CameraImpl() = default;
    ~CameraImpl() = default;
    bool _moving = false;
    ku::estd::Emitter<ICameraObserver, ICameraEvent> _observers;
};

} // namespace ku::ZARN
