// The render layer's parts that have been built, installed in the tables the
// frame loop and the render context call (render/context/kuRenderParts.h):
// the database manager and the text layer (glyphs, labels, status bar,
// copyright block; the terrain draw list installs its own); the render
// context's database steps in the database manager's globe side; and the
// engine core's terrain questions. Part of the engine library only:
// the render context's own tests use stand-ins instead.
#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuGlobeSide.h"
#include "Cache/kuCache.h"
#include "core/seams/kuRenderSide.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuRenderParts.h"
#include "render/text/kuCopyrightBlock.h"
#include "render/text/kuGlyphManager.h"
#include "render/text/kuLabel.h"
#include "render/text/kuLabelManager.h"
#include "render/text/kuStatusBar.h"
#include "render/texture/kuTexture.h"
#include "terrain/kuTerrainDrawList.h"
#include "vectors/kuVectorSides.h"

#include "qxMathTypes.h"
#include "qxVisualContext.h"

namespace ku::ZARN {

namespace {

// Database manager ----------------------------------------------------------------------
kuDatabaseManager* db() { return kuDatabaseManager::getSingleton(); }
void dbCreate() { kuDatabaseManager::createSingleton(); }
void dbDestroy() { kuDatabaseManager::destroySingleton(); }
bool dbOpen() { return db() && db()->hasOpenDatabase(); }
bool dbUpdateCache() { return db() && db()->updateCache(0) != 0; }
bool dbRelock() { return db() && db()->relockCache(); }
int dbQueued()
{
    kuCache* c = kuCache::getSingleton();
    return c ? c->queuedCount() : 0;
}
void dbLevelOfDetail()
{
    if (db())
        db()->updateLevelOfDetail();
}
void dbTessellate()
{
    if (db())
        db()->tessellateTerrain();
}
void dbUpdateDrawables()
{
    if (db())
        db()->updateDrawables();
}
void dbDrawDrawables()
{
    if (db())
        db()->drawDrawables();
}
void dbDrawTerrain()
{
    double seconds = 0;
    if (db())
        db()->drawTerrain(&seconds);
}
ku::landbook::AbstractFeature* dbPick(const float* region, const kuMat4d&, float* labelBounds, int* labelCount)
{
    return kuPickFeature(region, labelBounds, labelCount);
}
const kuDatabaseParts kDatabase{dbCreate,      dbDestroy,    dbOpen,           dbUpdateCache,
                                dbRelock,      dbQueued,     dbLevelOfDetail,  dbTessellate,
                                dbUpdateDrawables, dbDrawDrawables, dbDrawTerrain, dbPick};

// Terrain draw list ---------------------------------------------------------------------
kuTerrainDrawList* terrain() { return kuTerrainDrawList::getSingleton(); }
qxVisualContext* kitOfRenderContext()
{
    RenderContextImpl* rc = RenderContextImpl::peekSingleton();
    return rc && rc->visualContext() ? rc->visualContext()->kit() : nullptr;
}

// The engine core's terrain questions (the view state, the motion models).
bool sideExists() { return terrain() != nullptr; }
bool sideRay(const kuVec3f& origin, const kuVec3f& target, kuVec3f& out)
{
    kuTerrainDrawList* list = terrain();
    if (!list)
        return false;
    const float o[3] = {origin.x, origin.y, origin.z}, t[3] = {target.x, target.y, target.z};
    float hit[3] = {0, 0, 0}, boxPoint[3] = {0, 0, 0}, centre[2] = {0, 0};
    uint8_t boxHit = 0;
    // Only a hit of the mesh itself refines a point; a box alone says too little.
    if (!list->intersectRay(o, t, hit, &boxHit, boxPoint, centre))
        return false;
    out.set(hit[0], hit[1], hit[2]);
    return true;
}
bool sideKeepAbove(const kuVec3d& centre, double radius, double* clearance, const kuVec3d&)
{
    kuTerrainDrawList* list = terrain();
    const double position[3] = {centre.x, centre.y, centre.z};
    return list && list->keepAboveTerrain(position, radius, clearance, nullptr);
}
const renderSide::kuRenderTerrainSide kTerrainSide{sideExists, sideRay, sideKeepAbove};

// Text layer -----------------------------------------------------------------------------
qxMatrix44f toKit(const kuMat4d& m)
{
    qxMatrix44f out;
    for (int k = 0; k < 16; ++k)
        out.m[k] = static_cast<float>(m.m[k]);
    return out;
}
void xCreate(qxVisualContext* vc)
{
    kuGlyphManager::create(vc, 1024, 1024, 0, 1, 0);
    kuLabelManager::create(vc);
    kuCopyrightBlock::create(vc);
    kuStatusBar::create(vc);
    // The icons of sites and placemarks come from here.
    kuIconTextureManager::createSingleton(vc);
}
void xDestroy()
{
    kuGlyphManager::destroy();
    kuLabelManager::destroy();
    kuCopyrightBlock::destroy();
    kuStatusBar::destroy();
    kuIconTextureManager::destroySingleton();
}
void xGlyphsBegin()
{
    if (kuGlyphManager* g = kuGlyphManager::getInstance())
        g->beginFrame();
}
void xLabelsBegin(const kuMat4d& view, const kuMat4d& projection, const kuVec3d& origin, double scale,
                  double altitudeChange, int flags)
{
    if (kuLabelManager* l = kuLabelManager::getInstance())
        l->beginFrame(toKit(view), toKit(projection), origin, static_cast<float>(scale),
                      static_cast<float>(altitudeChange), flags != 0);
}
void xCull()
{
    if (kuLabelManager* l = kuLabelManager::getInstance())
        l->cull();
}
bool xDraw()
{
    kuLabelManager* l = kuLabelManager::getInstance();
    return l && l->draw();
}
void xCapture(bool on) { kuLabelManager::setCaptureRunning(on); }
void xFixedRate(bool on) { kuLabel::setFixedFrameRate(on); }
void xPageMap()
{
    if (kuGlyphManager* g = kuGlyphManager::getInstance())
        g->drawPageMap(kitOfRenderContext());
}
bool xSetFont(int palette, const char16_t* face, int size, int attributes, int flags)
{
    kuGlyphManager* g = kuGlyphManager::getInstance();
    return g && g->setFont(palette, face, size, attributes, flags);
}
bool xGetFont(int palette, std::u16string& face, int& size, int& attributes, int& flags)
{
    kuGlyphManager* g = kuGlyphManager::getInstance();
    return g && g->getFont(palette, face, size, attributes, flags);
}
void cReset()
{
    if (kuCopyrightBlock* c = kuCopyrightBlock::getInstance())
        c->reset();
}
void cUpdate()
{
    if (kuCopyrightBlock* c = kuCopyrightBlock::getInstance())
        c->update();
}
bool cDraw()
{
    kuCopyrightBlock* c = kuCopyrightBlock::getInstance();
    return c && c->draw();
}
void cLine(int line, const char16_t* text)
{
    if (kuCopyrightBlock* c = kuCopyrightBlock::getInstance())
        c->setLineText(line, text);
}
QStringList cStrings() { return kuCopyrightBlock::getCopyrightStrings(); }
kuStatusBar* bar() { return kuStatusBar::getInstance(); }
void sReset()
{
    if (bar())
        bar()->reset();
}
void sUpdate()
{
    if (bar())
        bar()->update();
}
bool sDraw() { return bar() && bar()->draw(); }
bool sVisible() { return bar() && bar()->isVisible(); }
void sSetVisible(bool v)
{
    if (bar())
        bar()->setVisible(v);
}
int sSetItem(int index, const StatusItem& item)
{
    if (!bar() || index < 0)
        return 1;
    kuStatusItem i;
    i.text = item.text;
    i.width = item.width;
    i.colour = item.color;
    bar()->setItem(index, i);
    return 0;
}
const StatusItem* sGetItem(int index)
{
    // The host reads one item at a time on the main thread.
    static StatusItem copy;
    kuStatusItem* i = bar() && index >= 0 ? bar()->getItem(index) : nullptr;
    if (!i)
        return nullptr;
    copy.text = i->text;
    copy.width = i->width;
    copy.color = i->colour;
    return &copy;
}
int sCount() { return bar() ? bar()->getItemCount() : 0; }
void sSetCount(int n)
{
    if (bar())
        bar()->setItemCount(n);
}
const kuTextParts kText{xCreate,  xDestroy, xGlyphsBegin, xLabelsBegin, xCull,    xDraw,    xCapture,
                        xFixedRate, xPageMap, xSetFont,   xGetFont,     cReset,   cUpdate,  cDraw,
                        cLine,    cStrings, sReset,       sUpdate,      sDraw,    sVisible, sSetVisible,
                        sSetItem, sGetItem, sCount,       sSetCount};

// The render context's database steps, called by the database manager.
void started()
{
    if (RenderContextImpl* rc = RenderContextImpl::peekSingleton())
        rc->databaseStarted();
}
void ended()
{
    if (RenderContextImpl* rc = RenderContextImpl::peekSingleton())
        rc->databaseEnded();
}

struct Install {
    kuGlobeSide globe;
    Install()
    {
        installDatabaseParts(&kDatabase);
        installTextParts(&kText);
        renderSide::installRenderTerrainSide(&kTerrainSide);
        globe = globeSide();
        globe.databaseStarted = started;
        globe.databaseEnded = ended;
        setGlobeSide(&globe);
    }
};
Install gInstall;

} // namespace

} // namespace ku::ZARN
