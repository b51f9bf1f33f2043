#include "render/context/kuRenderParts.h"

#include <atomic>

namespace ku::ZARN {
namespace {

// Database manager ---------------------------------------------------------------------
void dbNothing() {}
bool dbFalse() { return false; }
int dbNone() { return 0; }
ku::landbook::AbstractFeature* dbPick(const float*, const kuMat4d&, float*, int*) { return nullptr; }
const kuDatabaseParts kDatabase{dbNothing, dbNothing, dbFalse, dbFalse, dbFalse, dbNone, dbNothing, dbNothing,
                                dbNothing, dbNothing, dbNothing, dbPick};

// Terrain draw list --------------------------------------------------------------------
void tNothing() {}
bool tFalse() { return false; }
double tZero() { return 0; }
void tUnbounded(bool) {}
double tElevation(double, double, bool* found)
{
    if (found)
        *found = false;
    return 0;
}
const kuTerrainParts kTerrain{tNothing, tNothing, tNothing, tNothing, tNothing, tFalse, tZero, tUnbounded, tElevation};

// Text layer ---------------------------------------------------------------------------
void xCreate(qxVisualContext*) {}
void xNothing() {}
void xLabelsBegin(const kuMat4d&, const kuMat4d&, const kuVec3d&, double, double, int) {}
bool xFalse() { return false; }
void xFlag(bool) {}
bool xSetFont(int, const char16_t*, int, int, int) { return false; }
bool xGetFont(int, std::u16string&, int&, int&, int&) { return false; }
void cNothing() {}
bool cFalse() { return false; }
void cLine(int, const char16_t*) {}
QStringList cStrings() { return {}; }
void sNothing() {}
bool sFalse() { return false; }
void sVisible(bool) {}
int sSetItem(int, const StatusItem&) { return 1; }
const StatusItem* sGetItem(int) { return nullptr; }
int sCount() { return 0; }
void sSetCount(int) {}
const kuTextParts kText{xCreate,  xNothing, xNothing, xLabelsBegin, xNothing, xFalse,   xFlag,    xFlag,
                        xNothing, xSetFont, xGetFont, cNothing,     cNothing, cFalse,   cLine,    cStrings,
                        sNothing, sNothing, sFalse,   sFalse,       sVisible, sSetItem, sGetItem, sCount,
                        sSetCount};

// Overlays -----------------------------------------------------------------------------
void oCreate(qxVisualContext*) {}
void oNothing() {}
void pNothing() {}
const kuOverlayParts kOverlay{oCreate, oNothing, oNothing, oNothing, oNothing, pNothing, pNothing};

std::atomic<const kuDatabaseParts*> gDatabase{&kDatabase};
std::atomic<const kuTerrainParts*> gTerrain{&kTerrain};
std::atomic<const kuTextParts*> gText{&kText};
std::atomic<const kuOverlayParts*> gOverlay{&kOverlay};

} // namespace

const kuDatabaseParts& databaseParts() { return *gDatabase.load(std::memory_order_acquire); }
const kuTerrainParts& terrainParts() { return *gTerrain.load(std::memory_order_acquire); }
const kuTextParts& textParts() { return *gText.load(std::memory_order_acquire); }
const kuOverlayParts& overlayParts() { return *gOverlay.load(std::memory_order_acquire); }

void installDatabaseParts(const kuDatabaseParts* p) { gDatabase.store(p ? p : &kDatabase, std::memory_order_release); }
void installTerrainParts(const kuTerrainParts* p) { gTerrain.store(p ? p : &kTerrain, std::memory_order_release); }
void installTextParts(const kuTextParts* p) { gText.store(p ? p : &kText, std::memory_order_release); }
void installOverlayParts(const kuOverlayParts* p) { gOverlay.store(p ? p : &kOverlay, std::memory_order_release); }

} // namespace ku::ZARN
