#pragma once

// Every concrete motion the navigation models drive.
#include "core/nav/kuAutopilot.h"
#include "core/nav/kuCameras.h"
#include "core/nav/kuTrackball.h"
