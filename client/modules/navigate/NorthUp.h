#pragma once

namespace ku {
class ICamera;
class IAutopilot;
}  // namespace ku

namespace ku::navigate {

// The speed the compass turns the view with (the autopilot's plain speed).
constexpr double kNorthUpSpeed = 1.0;

// Flies to the camera's look-at with heading 0, keeping the centre, range and
// tilt. The camera answers the range in planet radii; the autopilot takes
// metres. False when the view cannot be read or the autopilot refuses.
bool turnNorthUp(ICamera& camera, IAutopilot& autopilot, double planetRadiusMetres);

}  // namespace ku::navigate
