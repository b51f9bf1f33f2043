#include "render/context/kuRenderParts.h"

#include "core/kuStatus.h"

#include <atomic>

// Said once per call site; the frame loop calls these every frame, so the
// check after the first must cost nothing.
#define NOT_YET(what)                                            \
    do {                                                         \
        static std::atomic<bool> said{false};                    \
        if (!said.load(std::memory_order_relaxed) && !said.exchange(true)) \
            reportNotAvailable(what);                            \
    } while (0)

namespace ku::ZARN {
namespace {

// Database manager ---------------------------------------------------------------------
void dbNothing() { NOT_YET("database manager"); }
bool dbFalse()
{
    NOT_YET("database manager");
    return false;
}
int dbNone()
{
    NOT_YET("memory cache (queued loads)");
    return 0;
}
ku::landbook::AbstractFeature* dbPick(const float*, const kuMat4d&, float*, int*)
{
    NOT_YET("database manager (pick)");
    return nullptr;
}
const kuDatabaseParts kDatabase{dbNothing, dbNothing, dbFalse, dbFalse, dbFalse, dbNone, dbNothing, dbNothing,
                                dbNothing, dbNothing, dbNothing, dbPick};

// Terrain draw list --------------------------------------------------------------------
void tNothing() { NOT_YET("terrain draw list"); }
bool tFalse()
{
    NOT_YET("terrain draw list");
    return false;
}
double tZero()
{
    NOT_YET("terrain draw list");
    return 0;
}
void tUnbounded(bool) { NOT_YET("terrain draw list"); }
double tElevation(double, double, bool* found)
{
    NOT_YET("terrain draw list");
    if (found)
        *found = false;
    return 0;
}
const kuTerrainParts kTerrain{tNothing, tNothing, tNothing, tNothing, tNothing, tFalse, tZero, tUnbounded, tElevation};

// Text layer ---------------------------------------------------------------------------
void xCreate(qxVisualContext*) { NOT_YET("glyph and label managers"); }
void xNothing() { NOT_YET("glyph and label managers"); }
void xLabelsBegin(const kuMat4d&, const kuMat4d&, const kuVec3d&, double, double, int)
{
    NOT_YET("label manager");
}
bool xFalse()
{
    NOT_YET("label manager");
    return false;
}
void xFlag(bool) { NOT_YET("label manager"); }
bool xSetFont(int, const char16_t*, int, int, int)
{
    NOT_YET("glyph manager");
    return false;
}
bool xGetFont(int, std::u16string&, int&, int&, int&)
{
    NOT_YET("glyph manager");
    return false;
}
void cNothing() { NOT_YET("copyright block"); }
bool cFalse()
{
    NOT_YET("copyright block");
    return false;
}
void cLine(int, const char16_t*) { NOT_YET("copyright block"); }
QStringList cStrings()
{
    NOT_YET("copyright block");
    return {};
}
void sNothing() { NOT_YET("status bar"); }
bool sFalse()
{
    NOT_YET("status bar");
    return false;
}
void sVisible(bool) { NOT_YET("status bar"); }
int sSetItem(int, const StatusItem&)
{
    NOT_YET("status bar");
    return 1;
}
const StatusItem* sGetItem(int)
{
    NOT_YET("status bar");
    return nullptr;
}
int sCount()
{
    NOT_YET("status bar");
    return 0;
}
void sSetCount(int) { NOT_YET("status bar"); }
const kuTextParts kText{xCreate,  xNothing, xNothing, xLabelsBegin, xNothing, xFalse,   xFlag,    xFlag,
                        xNothing, xSetFont, xGetFont, cNothing,     cNothing, cFalse,   cLine,    cStrings,
                        sNothing, sNothing, sFalse,   sFalse,       sVisible, sSetItem, sGetItem, sCount,
                        sSetCount};

// Overlays -----------------------------------------------------------------------------
void oCreate(qxVisualContext*) { NOT_YET("overlay managers"); }
void oNothing() { NOT_YET("overlay managers"); }
void pNothing() { NOT_YET("filled polygons"); }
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
