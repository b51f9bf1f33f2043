// The terrain draw list as the render context and its frame loop reach it:
// made on the render context's visual context, its buffers with the open
// database, each frame's start, clip texture uploads and the eye's correction
// above the terrain.
#include "terrain/kuRoamingTexture.h"
#include "terrain/kuTerrainDrawList.h"

#include "Cache/Database/kuProviderStat.h"

#include "core/nav/kuViewState.h"
#include "render/context/kuRenderParts.h"

#include "qxVisualContext.h"

#include <cstdio>

namespace ku::ZARN {

namespace {

// Each imagery tile drawn counts one use of its provider, for the copyright block.
void countProvider(int id)
{
    if (kuProviderStat* stats = kuProviderStat::getSingleton())
        stats->markSeen(id);
}

void create()
{
    kuRoamingTexture::setProviderCounter(countProvider);
    if (kuTerrainDrawList::getSingleton())
        return;
    // The render context has made its visual context before its managers.
    if (qxVisualContext* vc = qxVisualContext::getFirstInstance())
        kuTerrainDrawList::createSingleton(vc);
    else
        std::fprintf(stderr, "zarn: terrain draw list: no visual context to draw with\n");
}

void destroy()
{
    kuRoamingTexture::setProviderCounter(nullptr);
    kuTerrainDrawList::destroySingleton();
}

void allocateBuffers()
{
    if (kuTerrainDrawList* list = kuTerrainDrawList::getSingleton())
        list->allocateBuffers();
}

void freeBuffers()
{
    if (kuTerrainDrawList* list = kuTerrainDrawList::getSingleton())
        list->freeBuffers();
}

void beginFrame()
{
    if (kuTerrainDrawList* list = kuTerrainDrawList::getSingleton())
        list->beginFrame();
}

bool updateClipTexture()
{
    kuTerrainDrawList* list = kuTerrainDrawList::getSingleton();
    return list && list->updateClipTexture();
}

// How far the eye lies below the terrain of the last tessellation (negative),
// 0 above it.
double eyeCorrection()
{
    kuTerrainDrawList* list = kuTerrainDrawList::getSingleton();
    kuViewState* vs = kuViewState::getSingleton();
    if (!list || !vs)
        return 0;
    const kuVec3d& e = vs->getRecord(0).eyeSpherical;
    const double position[3] = {e.x, e.y, e.z};
    double d = 0;
    return list->keepAboveTerrain(position, 0, &d, nullptr) ? d : 0;
}

void setUnbounded(bool on)
{
    if (kuTerrainDrawList* list = kuTerrainDrawList::getSingleton())
        list->setUnbounded(on);
}

double getElevation(double latitude, double longitude, bool* found)
{
    kuTerrainDrawList* list = kuTerrainDrawList::getSingleton();
    uint8_t f = 0;
    const double metres = list ? list->getElevationMeters(latitude, longitude, &f) : 0;
    if (found)
        *found = f != 0;
    return metres;
}

const kuTerrainParts kParts{create,           destroy,       allocateBuffers, freeBuffers, beginFrame,
                            updateClipTexture, eyeCorrection, setUnbounded,    getElevation};

const bool gInstalled = (installTerrainParts(&kParts), true);

} // namespace

} // namespace ku::ZARN
