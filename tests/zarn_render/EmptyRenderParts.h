#pragma once

// The render layer's other parts as an engine without data has them, for the
// programs that run the render context without those libraries: no database
// is open, nothing loads, nothing is drawn, nothing still changes. Installed
// when the program starts; a test that installs a part of its own puts the
// empty one back when it ends.
#include "render/context/kuRenderParts.h"

namespace ku::ZARN::test {

extern const kuDatabaseParts kEmptyDatabase;
extern const kuTerrainParts kEmptyTerrain;
extern const kuTextParts kEmptyText;
extern const kuOverlayParts kEmptyOverlay;

} // namespace ku::ZARN::test
