/*
 * Motion controls that refuse to act: each ignores its arguments, names its feature to notYet and
 * passes on the false it gets back. No motion state is changed here.
 */
#include "core/seams/kuMotionSeams.h"

#include "core/kuStatus.h"

namespace ku::ZARN {

// Reports and refuses in one call, so that a control needs only a single return statement.
bool kuStillMotion::notYet(const char* what) const
{
    reportNotAvailable(what);
    return false;
}

bool kuAviAutopilot::flyTo(const kuAutopilotTarget&, double) { return notYet("autopilot flights"); }
int kuAviAutopilot::countSteps(double)
{
    // The false is dropped because this method answers a count; 0 says that there are no steps to
    // play.
    notYet("autopilot flights");
    return 0;
}

bool kuViewpointCamera::setHeadingRate(double) { return notYet("viewpoint camera"); }
bool kuViewpointCamera::setTiltRate(double) { return notYet("viewpoint camera"); }
bool kuViewpointCamera::setZoomRate(double) { return notYet("viewpoint camera"); }

bool kuEvilCamera::grab(double, double, bool) { return notYet("trackball camera"); }
bool kuEvilCamera::zoom(double, double, bool) { return notYet("trackball camera"); }
bool kuEvilCamera::spinHeading(double) { return notYet("trackball camera"); }
bool kuEvilCamera::rotate(double, double, double, double) { return notYet("trackball camera"); }

bool kuLookAtCamera::setEye(const kuVec3d&) { return notYet("look-at camera"); }
bool kuLookAtCamera::setTarget(const kuVec3d&) { return notYet("look-at camera"); }

bool kuFlyoverCamera::setTurnAndPitch(float, float) { return notYet("flyover camera"); }
bool kuFlyoverCamera::setSpeed(double) { return notYet("flyover camera"); }

bool kuModelviewCamera::setMatrix(const double*) { return notYet("model-view camera"); }
// The output array is not written, so a caller must check the result before reading it.
bool kuModelviewCamera::getMatrix(double*) { return notYet("model-view camera"); }

} // namespace ku::ZARN
