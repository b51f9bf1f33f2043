/*
 * Keeps one atomic pointer per render part: the install functions set it, and the accessors return
 * the table behind it or abort when there is none.
 */
#include "render/context/kuRenderParts.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ku::ZARN {
namespace {

// These become null by constant initialisation, before dynamic initialisers run, so a static
// initialiser in another file can install a table without having it reset afterwards.
std::atomic<const kuDatabaseParts*> gDatabase{nullptr};
std::atomic<const kuTerrainParts*> gTerrain{nullptr};
std::atomic<const kuTextParts*> gText{nullptr};
std::atomic<const kuOverlayParts*> gOverlay{nullptr};

// A part missing is a build that left its library out, not a state to draw in.
template <class P>
const P& installed(const std::atomic<const P*>& part, const char* name)
{
    // Acquire pairs with the release stores below: a thread that sees the pointer also sees the
    // filled table.
    const P* p = part.load(std::memory_order_acquire);
    if (!p) {
        std::fprintf(stderr, "zarn: the engine was built without its %s\n", name);
        std::abort();
    }
    return *p;
}

} // namespace

const kuDatabaseParts& databaseParts() { return installed(gDatabase, "database manager"); }
const kuTerrainParts& terrainParts() { return installed(gTerrain, "terrain draw list"); }
const kuTextParts& textParts() { return installed(gText, "text layer"); }
const kuOverlayParts& overlayParts() { return installed(gOverlay, "overlays"); }

void installDatabaseParts(const kuDatabaseParts* p) { gDatabase.store(p, std::memory_order_release); }
void installTerrainParts(const kuTerrainParts* p) { gTerrain.store(p, std::memory_order_release); }
void installTextParts(const kuTextParts* p) { gText.store(p, std::memory_order_release); }
void installOverlayParts(const kuOverlayParts* p) { gOverlay.store(p, std::memory_order_release); }

} // namespace ku::ZARN
