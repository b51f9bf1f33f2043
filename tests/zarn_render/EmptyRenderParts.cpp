/*
 * Fills four tables with functions that do nothing and return empty results, then installs them
 * while static objects are initialised, so the render context has a function behind every slot.
 * The tables are filled by position, so one function can serve many slots and the entries must
 * keep the order of the struct's fields.
 */
#include "EmptyRenderParts.h"

namespace ku::ZARN::test {
namespace {

void dbNothing() {}
bool dbFalse() { return false; }
int dbNone() { return 0; }
ku::landbook::AbstractFeature* dbPick(const float*, const kuMat4d&, float*, int*) { return nullptr; }

void tNothing() {}
bool tFalse() { return false; }
double tZero() { return 0; }
void tUnbounded(bool) {}
double tElevation(double, double, bool* found)
{
    // The pointer may be null. Where it is given, false marks the zero below as no elevation
    // found.
    if (found)
        *found = false;
    return 0;
}

void xCreate(qxVisualContext*) {}
void xNothing() {}
void xLabelsBegin(const kuMat4d&, const kuMat4d&, const kuVec3d&, double, double, int) {}
bool xFalse() { return false; }
void xFlag(bool) {}
bool xSetFont(int, const char16_t*, int, int, int) { return false; }
bool xGetFont(int, std::u16string&, int&, int&, int&) { return false; }
void xLine(int, const char16_t*) {}
QStringList xStrings() { return {}; }
int xSetItem(int, const StatusItem&) { return 1; }
const StatusItem* xGetItem(int) { return nullptr; }
int xCount() { return 0; }
void xSetCount(int) {}

void oCreate(qxVisualContext*) {}
void oNothing() {}

} // namespace

// The header's extern declarations give these const tables external linkage; without them each
// would be private to this file.
const kuDatabaseParts kEmptyDatabase{dbNothing, dbNothing, dbFalse, dbFalse, dbFalse, dbNone, dbNothing, dbNothing,
                                     dbNothing, dbNothing, dbNothing, dbPick};
const kuTerrainParts kEmptyTerrain{tNothing, tNothing, tNothing, tNothing, tNothing,
                                   tFalse,   tZero,    tUnbounded, tElevation};
const kuTextParts kEmptyText{xCreate,  xNothing, xNothing, xLabelsBegin, xNothing, xFalse,   xFlag,    xFlag,
                             xNothing, xSetFont, xGetFont, xNothing,     xNothing, xFalse,   xLine,    xStrings,
                             xNothing, xNothing, xFalse,   xFalse,       xFlag,    xSetItem, xGetItem, xCount,
                             xSetCount};
const kuOverlayParts kEmptyOverlay{oCreate, oNothing, oNothing, oNothing, oNothing, oNothing, oNothing};

namespace {
// The comma operator runs the four installers from left to right and yields true. They receive
// addresses, which stay valid because the tables have static storage.
const bool gInstalled = (installDatabaseParts(&kEmptyDatabase), installTerrainParts(&kEmptyTerrain),
                         installTextParts(&kEmptyText), installOverlayParts(&kEmptyOverlay), true);
} // namespace

} // namespace ku::ZARN::test
