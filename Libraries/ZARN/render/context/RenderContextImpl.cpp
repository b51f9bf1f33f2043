/*
 * Owns the process's single render context: it brings the graphics kit up and down, binds the
 * device, creates the managers that draw on it, and passes host calls on to them. Static
 * registration publishes entry points at load time, but the context itself is made by the first
 * getSingleton. After that init must succeed before renderFrame draws anything, since it makes the
 * visual and then the managers that need its kit. Redraw requests go to observers rather than
 * drawing directly, and renderFrame does the drawing and reports it. Teardown runs the other way:
 * managers, visual, then kit. Options, view state, camera and registry are shared process-wide
 * objects, so changes made here are seen outside the context.
 */
#include "render/context/RenderContextImpl.h"

#include "bedrock/Setting.h"
#include "bedrock/System.h"
#include "core/APIImpl.h"
#include "core/geom/kuGlobe.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/measure/GeoManagers.h"
#include "core/nav/kuViewState.h"
#include "core/seams/RenderContextEntry.h"
#include "core/seams/kuDataSide.h"
#include "core/seams/kuRenderSide.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuCamera.h"
#include "render/context/kuMessageSink.h"
#include "render/context/kuRenderHelpers.h"
#include "render/context/kuRenderParts.h"

#include "qxCore.h"
#include "qxDriverDatabase.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxRegistry.h"
#include "qxVisualContext.h"

#include <QString>

#include <cctype>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace ku::ZARN {

namespace {

// Serialises creation and destruction. Reads of gSingleton go without it, which is why the pointer
// is atomic.
std::mutex gSingletonMutex;
std::atomic<RenderContextImpl*> gSingleton{nullptr};

// A missing registry, a missing key and a stored false all give false, so callers cannot tell "not
// set" from "off".
bool gfxBool(const char* name)
{
    bool v = false;
    qxRegistry* r = qxGetCoreRegistry();
    return r && r->getBool(4, name, &v, false, false) && v;
}

// The machine's figures the minimum specification is checked against.
double processorMHz()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    // Takes the first matching line that has a colon, so one core stands for the machine. "cpu MHz
    // : 2400.000" gives 2400, as strtod skips the blank after the colon. A file that cannot be
    // opened ends the loop at once and falls to the 0 below.
    while (std::getline(in, line))
        if (line.rfind("cpu MHz", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                return std::strtod(line.c_str() + colon + 1, nullptr);
        }
    return 0; // unknown: not held against the machine
}

long totalMemoryKB()
{
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // Dividing before multiplying gives KB directly and keeps the intermediate value small:
    // 4194304 pages of 4096 bytes are 4096 * 4096 = 16777216 KB, or 16 GB. A failed sysconf
    // returns -1 and ends as 0, which the check treats as unknown.
    return pages > 0 && size > 0 ? pages / 1024 * size : 0;
}

// Entries of the core seams.
RenderContext* opGet() { return RenderContextImpl::getSingleton(); }
int32_t opDestroy() { return RenderContextImpl::destroySingleton(); }
// The two entries differ in effect: opGet creates the context if there is none, opDestroy does
// nothing without one.
const kuRenderContextOps kEntry{opGet, opDestroy};

void sideRedraw(int reason)
{
    // Peeks instead of getting, so a redraw request arriving before start or after shutdown is
    // dropped and does not bring up the whole kit.
    if (RenderContextImpl* rc = RenderContextImpl::peekSingleton())
        rc->requestRedraw(reason);
}
// The camera calls go to the camera's own singleton and therefore work whether or not a render
// context exists.
void sideMoving(bool moving) { CameraImpl::instance().setMoving(moving); }
bool sideAdd(ku::ICameraObserver* o) { return CameraImpl::instance().addObserver(o); }
bool sideRemove(ku::ICameraObserver* o) { return CameraImpl::instance().removeObserver(o); }
bool sideHas(ku::ICameraObserver* o) { return CameraImpl::instance().hasObserver(o); }
const renderSide::kuRenderContextSide kSide{sideRedraw, sideMoving, sideAdd, sideRemove, sideHas};

// Runs during static initialisation, before any render context exists. It hands out pointers to
// kEntry and kSide, which are defined above it and have static storage, so they are already filled
// in and stay valid.
struct Install {
    Install()
    {
        RenderContextEntry::install(&kEntry);
        renderSide::installRenderContextSide(&kSide);
        installMeasureDrawing();
    }
};
Install gInstall;

} // namespace

RenderContextImpl* RenderContextImpl::getSingleton()
{
    // Double-checked creation: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished object. The second test, under the lock, stops
    // two threads that both saw null from making two contexts. The constructor runs while the
    // mutex is held and the mutex is not recursive, so nothing it calls may come back to
    // getSingleton; peekSingleton is fine there and gives null.
    if (RenderContextImpl* rc = gSingleton.load(std::memory_order_acquire))
        return rc;
    std::lock_guard<std::mutex> lock(gSingletonMutex);
    if (!gSingleton.load(std::memory_order_relaxed))
        gSingleton.store(new RenderContextImpl, std::memory_order_release);
    return gSingleton.load(std::memory_order_relaxed);
}

// Never creates; null means not yet made, still under construction, or already being destroyed.
RenderContextImpl* RenderContextImpl::peekSingleton() { return gSingleton.load(std::memory_order_acquire); }

int32_t RenderContextImpl::destroySingleton()
{
    std::lock_guard<std::mutex> lock(gSingletonMutex);
    // The pointer is cleared before the destructor runs, so peekSingleton gives null during
    // teardown. The lock is held throughout, so destructor code must not call getSingleton.
    // Pointers handed out earlier dangle afterwards. A second call deletes null, which does
    // nothing.
    delete gSingleton.exchange(nullptr, std::memory_order_acq_rel);
    return 0;
}

RenderContextImpl::RenderContextImpl()
{
    // The kit comes up with the render context and goes with it (counted).
    qxDx8InstallBackEnd();
    qxCoreInit(kQxHeaderVersion);
    _kitStarted = true;
    // The measure tools' planet-radius unit follows the planet in use.
    scaleLengthUnitsToPlanetRadius(ku::System::getPlanetRadius() * 0.001);
    // Blinking styles ask for the frames that show them.
    ku::landbook::StyleBlinker::attach(this);
}

// The order matters: the blinker is detached first so it no longer refers to this object, the
// managers go while the visual whose kit they were given still exists, and the kit is shut down
// last, after everything built on it.
RenderContextImpl::~RenderContextImpl()
{
    ku::landbook::StyleBlinker::detach(this);
    destroyManagers();
    _visual.reset();
    if (_kitStarted)
        qxCoreExit();
}

// Returns 0 on success and 1 when the info is not an InitInfoX or the device is not ready. After a
// failure the visual object is kept and the next call tries it again; the managers are not made,
// so renderFrame stays idle.
int32_t RenderContextImpl::init(const InitInfo& info)
{
    const auto* x = dynamic_cast<const InitInfoX*>(&info);
    if (!x)
        return 1; // nothing to bind the device to
    if (!_visual)
        _visual = std::make_unique<VisualContextX>();
    const int status = _visual->init(*x);
    // Comes before the status test so that the user gets the hardware messages even when the
    // device could not be set up.
    minimumSpecificationCheck();
    if (status != VisualContextX::kReady)
        return 1;
    // Zero or negative window sizes become 1, so the viewport is never empty.
    _visual->setViewport(0, 0, x->width > 0 ? x->width : 1, x->height > 0 ? x->height : 1);
    loadSettings();
    qxVisualContext* vc = _visual->kit();
    // Has to follow loadSettings: a texture size or fill option read from the registry may exceed
    // what the card can do, and this step cuts it back.
    applyCardLimits(vc->getRenderDestinationAlphaBits(vc->getCurrentRenderDestination()),
                    static_cast<int>(vc->getCapability(QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE)));
    createManagers();
    // A database opened before the window existed (the login comes first)
    // gets its start steps now: they need the managers just made.
    if (databaseParts().isOpen())
        databaseStarted();
    // The API that handed this context out hears it is ready; none is made here.
    if (APIImpl* api = APIImpl::peekSingleton())
        api->setRenderContextReady();
    return 0;
}

// Advisory throughout: it shows messages and may change registry values, but returns nothing and
// does not stop init. The machine message can appear together with one card message; the card
// messages exclude each other, in the order unknown, cannot run, software.
void RenderContextImpl::minimumSpecificationCheck()
{
    const double mhz = processorMHz();
    const long kb = totalMemoryKB();
    // Figures of 0 mean unknown and are passed over. 131072 KB is 128 MB, so a machine reporting
    // 130000 KB gets the message and one reporting exactly 131072 does not.
    if ((mhz > 0 && mhz < 500) || (kb > 0 && kb < 131072))
        showMessage(u"system-minspec", u"Solvane: Minimum Specification Not Met",
                    u"To run Solvane, your machine must meet a minimum specification\nto allow the application to "
                    u"run properly. It is Windows 98 or\nlater, 128MB of RAM and a Pentium III processor at 500 "
                    u"Mhz.\nYour system does not meet this.\n\nYou may continue and try to run Solvane but it is "
                    u"likely to be slow\nand may not work at all.");
    const bool cantRun = gfxBool("cantRun");
    const bool software = gfxBool("softwareRendering");
    const char* vendor = nullptr;
    qxDriverDatabase* db = qxDriverDatabase::instantiateFromPool(nullptr);
    // Without a kit, as after a failed device start, the vendor stays null and the card counts as
    // unknown.
    if (db && _visual && _visual->kit()) {
        _visual->kit()->describeDriver(db);
        vendor = db->getProperty(3 /* VENDOR */);
    }
    const bool unknown = !vendor || std::string(vendor) == "UNKNOWN" || !*vendor;
    if (unknown) {
        showMessage(u"render-unknown_card", u"Solvane: Unknown Graphics Card",
                    u"Solvane is unable to identify the graphics card in your\nmachine. This is probably because the "
                    u"drivers for the card\nneed to be updated. You may continue but the application is\nunlikely "
                    u"to work until new drivers have been installed.");
    } else if (cantRun) {
        showMessage(u"render-cantrun", u"Solvane: Minimum Specification Not Met",
                    u"Your graphics card does not meet the minimum spec required to\nrun Solvane: 3D accelerated card "
                    u"with 16MB. It is strongly\nrecommended that you upgrade your graphics card. You may\ncontinue "
                    u"but the application is unlikely to work.");
    } else if (software) {
        // Written before init calls loadSettings, so a value stored here under a "group/name" key
        // can take effect in the same start.
        if (qxRegistry* r = qxGetCoreRegistry()) {
            r->setBool(4, "enableMipMaps", false);
            r->setBool(4, "disableAnisotropicFiltering", true);
            r->setBool(4, "Render/fillPolysEnable", false);
        }
        showMessage(u"render-softwarerendering", u"Solvane: Minimum Specification Not Met",
                    u"You are using software emulation to render Solvane, this is most likely\nbecause you do not "
                    u"have a 3D accelerated graphics card (or possibly your\ngraphics card drivers are not up to "
                    u"date). You may continue but the\napplication is likely to be very slow and may not work at "
                    u"all.\n\nTo fix this first try updating your drivers. If this does not work then\nthe only other "
                    u"option is to upgrade your graphics card");
    }
    // Released last, after the vendor text obtained from it has been compared.
    if (db)
        db->unref();
}

// Registry values are laid over the current settings. The mipmap and anisotropy switches are
// turned off first and stay off even when there is no registry to read.
void RenderContextImpl::loadSettings()
{
    const bool mipmaps = gfxBool("enableMipmaps");
    if (!mipmaps) {
        ku::Setting* off[3] = {&RenderingOptions::sInstance.mipMapEnable, &UnitexOptions::sInstance.mipMapEnable,
                               &GlyphOptions::sInstance.mipMapEnable};
        for (ku::Setting* s : off) {
            s->setValue(0);
            s->setEnabled(false);
        }
    }
    ku::Setting* aniso[3] = {&RenderingOptions::sInstance.anisotropyEnable, &GlyphOptions::sInstance.anisotropyEnable,
                             &UnitexOptions::sInstance.anisotropyEnable};
    for (ku::Setting* s : aniso) {
        s->setValue(0);
        s->setEnabled(false);
    }
    qxRegistry* reg = qxGetCoreRegistry();
    if (!reg)
        return;
    for (int g = 0; g < ku::SettingGroup::getGroupCount(); ++g) {
        ku::SettingGroup* group = ku::SettingGroup::getGroup(g);
        if (!group)
            continue;
        for (int i = 0; i < group->getSettingCount(); ++i) {
            ku::Setting* s = group->getSetting(i);
            if (!s)
                continue;
            // Keys have the form "group/name", for example "Render/fillPolysEnable". A getter that
            // returns false leaves the setting at its present value, so absent keys do not reset
            // anything to 0.
            const std::string key = std::string(group->getName()) + "/" + s->getName();
            switch (s->getType()) {
            case 0: {
                bool v = false;
                if (reg->getBool(4, key.c_str(), &v, false, false))
                    s->setValue(v ? 1 : 0);
                break;
            }
            case 1: {
                int v = 0;
                if (reg->getInt(4, key.c_str(), &v, 0, false))
                    s->setValue(v);
                break;
            }
            case 2:
            // Types 2 and 3 are both stored as floats; types beyond these are left untouched.
            case 3: {
                float v = 0;
                if (reg->getFloat(4, key.c_str(), &v, 0, false))
                    s->setValue(v);
                break;
            }
            default:
                break;
            }
        }
    }
}

// Without destination alpha, filled polygons are switched off, and a second option records that
// this was the reason.
void RenderContextImpl::applyCardLimits(int alphaBits, int most)
{
    RenderingOptions& o = RenderingOptions::sInstance;
    if (o.fillPolysEnable.get() && alphaBits == 0) {
        o.fillPolysEnable.setValue(0);
        o.fillPolysAlphaDisabled.setValue(1);
    }
    const int asked = o.maxTextureSize.get();
    // Zero or less means no wish and takes the card's maximum. With most = 2048, a request of 0 or
    // 4096 becomes 2048 and a request of 1024 stays.
    if (asked <= 0 || asked >= most)
        o.maxTextureSize.setValue(most);
}

// Needs a visual with a live kit, as most of these managers are given its context. The flag makes
// a repeated init harmless: existing managers are kept.
void RenderContextImpl::createManagers()
{
    if (_managersMade)
        return;
    qxVisualContext* vc = _visual->kit();
    databaseParts().create();
    textParts().create(vc);
    textParts().copyrightReset();
    textParts().statusReset();
    terrainParts().create();
    overlayParts().create(vc);
    overlayParts().beginDatabase();
    GeoLineManagerImpl::createSingleton(vc);
    GeoPolyLineManagerImpl::createSingleton(vc);
    GeoPolygonManagerImpl::createSingleton(vc);
    GeoCircleManagerImpl::createSingleton(vc);
    _managersMade = true;
}

void RenderContextImpl::destroyManagers()
{
    if (!_managersMade)
        return;
    textParts().destroy();
    terrainParts().destroy();
    overlayParts().destroy();
    GeoLineManagerImpl::destroySingleton();
    GeoPolyLineManagerImpl::destroySingleton();
    GeoPolygonManagerImpl::destroySingleton();
    GeoCircleManagerImpl::destroySingleton();
    // Made first and destroyed last, so the database parts outlive the other managers. Clearing
    // the flag afterwards lets createManagers run again.
    databaseParts().destroy();
    _managersMade = false;
}

// A database that starts or ends takes the measured shape with it.
void hideMeasuredShapes()
{
    if (auto* m = GeoLineManagerImpl::getSingleton())
        m->setShown(false);
    if (auto* m = GeoPolyLineManagerImpl::getSingleton())
        m->setShown(false);
    if (auto* m = GeoPolygonManagerImpl::getSingleton())
        m->setShown(false);
}

// Peeks at the root, so merely asking whether a capture runs does not create one.
bool RenderContextImpl::captureRunning() const
{
    kuRoot* root = kuRoot::peekSingleton();
    return root && root->synchronization.enable.get();
}

int32_t RenderContextImpl::renderFrame()
{
    // Returns 0 here as well, so the caller cannot tell from the result whether a frame was drawn.
    // A running capture suppresses ordinary frames.
    if (!_visual || !_visual->kit() || !_managersMade || captureRunning())
        return 0;
    _framesCounted.fetch_add(1, std::memory_order_relaxed);
    _visual->frame(true, false);
    // Sent after the frame is finished, so observers see the state that was just drawn.
    _updates.emit(&UpdateObserver::onFrameDrawn, UpdateEvent{this});
    return 0;
}

// Merges requests: of three made during frame 120, the first notifies the observers and the other
// two return at once. The reason is ignored.
int32_t RenderContextImpl::requestRedraw(int)
{
    const unsigned frame = ku::System::getCurrentFrame();
    if (_lastRequestedFrame.load(std::memory_order_relaxed) == frame)
        return 0;
    // Stored before the notification, so an observer that asks for another redraw from its
    // callback, in the same frame, returns early instead of recursing.
    _lastRequestedFrame.store(frame, std::memory_order_relaxed);
    _framesCounted.store(frame, std::memory_order_relaxed);
    _updates.emit(&UpdateObserver::onRedrawRequested, UpdateEvent{this});
    return 0;
}

QStringList RenderContextImpl::getCopyrightStrings()
{
    _copyrights = textParts().copyrightStrings();
    return _copyrights;
}

int32_t RenderContextImpl::setViewport(int x, int y, int width, int height)
{
    return _visual ? _visual->setViewport(x, y, width, height) : 0;
}

int32_t RenderContextImpl::getViewport(int& x, int& y, int& width, int& height)
{
    // Defaults for the time before init; a size of 1 by 1 keeps callers from dividing by zero when
    // they work out an aspect ratio.
    x = y = 0;
    width = height = 1;
    if (_visual)
        _visual->getViewport(x, y, width, height);
    return 0;
}

// Before init there is no visual to hold the flag: the value is dropped, and getVisualContextFlag
// answers false.
int32_t RenderContextImpl::setVisualContextFlag(bool flag)
{
    if (_visual)
        _visual->hostFlag = flag;
    return 0;
}

bool RenderContextImpl::getVisualContextFlag() { return _visual && _visual->hostFlag; }

int32_t RenderContextImpl::setScreenBounds(float left, float right, float bottom, float top)
{
    // All four view records get the same orthographic bounds. Without a view state nothing
    // changes, yet the result is still 0.
    if (kuViewState* vs = kuViewState::getSingleton())
        for (int i = 0; i < 4; ++i)
            vs->changeRecord(i, [&](kuViewRecord& r) { r.setOrtho(left, right, bottom, top, 1, -1); });
    return 0;
}

bool RenderContextImpl::testCaptureReadback() { return _visual && _visual->testCaptureReadback(); }

int32_t RenderContextImpl::cancelCapture()
{
    // Returns 1 when there is nothing to cancel. Otherwise it just raises the flag and returns
    // without waiting for the capture to end.
    if (!captureRunning())
        return 1;
    _cancelRequested = true;
    return 0;
}

int32_t RenderContextImpl::setFixedFrameRate(bool on, const FixedFrameRate& rate)
{
    // Asking for the state already in force changes nothing, not even the rate: on at 30 followed
    // by on at 60 stays at 30. To change the rate, switch off first.
    if (on == _fixedFrameRate)
        return 0;
    // Switching off must undo what switching on did, and the rate passed in may not match it, so
    // the stored mode decides.
    const bool wasOffscreen = _fixedRate.offscreen;
    _fixedFrameRate = on;
    if (on) {
        _fixedRate = rate;
        // The offscreen mode makes an image and leaves clock, labels, loader thread and terrain
        // alone, so its counterpart below only releases the image.
        if (rate.offscreen) {
            if (_visual)
                _visual->createOffscreenImage();
            return 0;
        }
        // These four switches belong together and are all reverted in the last branch; a step
        // added here needs its reverse there.
        ku::System::setFixedFrameRate(true, rate.framesPerSecond);
        textParts().labelsSetFixedFrameRate(true);
        dataSide().enableLoaderThread(false);
        terrainParts().setUnbounded(true);
    } else if (wasOffscreen) {
        if (_visual)
            _visual->releaseOffscreenImage();
    } else {
        ku::System::setFixedFrameRate(false, 0);
        textParts().labelsSetFixedFrameRate(false);
        terrainParts().setUnbounded(false);
        dataSide().enableLoaderThread(true);
    }
    return 0;
}

ku::ICamera* RenderContextImpl::getCamera() { return &CameraImpl::instance(); }

ku::landbook::AbstractFeature* RenderContextImpl::pickFeature(const float region[4], float* labelBounds,
                                                             int* labelCount)
{
    kuViewState* vs = kuViewState::getSingleton();
    if (!vs || !region)
        return nullptr;
    // Record 0 supplies the matrices, as in projectToScreen, so picking and projecting agree on
    // the same view.
    const kuViewRecord& r = vs->getRecord(0);
    kuMat4d vp;
    vp.multiply(r.viewMatrix, r.projection);
    return databaseParts().pickFeature(region, vp, labelBounds, labelCount);
}

double RenderContextImpl::getElevation(double latitude, double longitude, bool* found)
{
    return terrainParts().getElevation(latitude, longitude, found);
}

int32_t RenderContextImpl::projectToScreen(float out[2], const kuVec3d& spherical)
{
    kuViewState* vs = kuViewState::getSingleton();
    if (!vs || !out)
        return 1;
    const kuViewRecord& r = vs->getRecord(0);
    // Worked on as a copy because both conversions change the vector in place. No viewport is
    // applied, so the result is in projected coordinates, not pixels. Returns 1, with out
    // untouched, when there is no view state.
    kuVec3d p = spherical;
    p.sphericalToCartesian();
    kuMat4d vp;
    vp.multiply(r.viewMatrix, r.projection);
    p.transformProjective(vp);
    out[0] = static_cast<float>(p.x);
    out[1] = static_cast<float>(p.y);
    return 0;
}

int32_t RenderContextImpl::applyTextureSettings()
{
    UnitexOptions::sInstance.applyPendingChanges();
    return 0;
}

// Judges by name alone and does not open the file. "IMG.JPG" passes as "jpg"; "photo." has an
// empty extension and fails.
bool RenderContextImpl::isSupportedImageFile(const char16_t* path)
{
    if (!path)
        return false;
    const std::u16string p(path);
    // The last dot counts, so "a.png.txt" is taken as "txt". A dot in a folder name gives
    // something like "d/readme", which matches no entry.
    const auto dot = p.rfind(u'.');
    if (dot == std::u16string::npos)
        return false;
    std::string ext;
    for (char16_t c : p.substr(dot + 1)) {
        // Rejecting non-ASCII first makes the narrowing to char below lossless.
        if (c > 127)
            return false;
        ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    static const char* const kNames[] = {"png", "jpg", "jpeg", "bmp", "ico", "jng", "koala", "lmb", "mng", "pbm",
                                         "pcd", "pcx", "pgm", "ppm", "ras", "tga", "tiff", "tif", "psd"};
    for (const char* n : kNames)
        if (ext == n)
            return true;
    return false;
}

int32_t RenderContextImpl::getMaxTextureSize() { return RenderingOptions::sInstance.maxTextureSize.get(); }

int32_t RenderContextImpl::setStatusItem(int index, const StatusItem& item)
{
    return textParts().statusSetItem(index, item);
}
const StatusItem* RenderContextImpl::getStatusItem(int index) { return textParts().statusGetItem(index); }
int32_t RenderContextImpl::getStatusItemCount() { return textParts().statusItemCount(); }
int32_t RenderContextImpl::setStatusItemCount(int n)
{
    // Negative counts are refused with 1; zero is passed on.
    if (n < 0)
        return 1;
    textParts().statusSetItemCount(n);
    return 0;
}
bool RenderContextImpl::isStatusBarVisible() { return textParts().statusIsVisible(); }
int32_t RenderContextImpl::setStatusBarVisible(bool visible)
{
    textParts().statusSetVisible(visible);
    return 0;
}
bool RenderContextImpl::setFont(int palette, const char16_t* face, int size, int attributes, int flags)
{
    return textParts().setFont(palette, face, size, attributes, flags);
}
bool RenderContextImpl::getFont(int palette, std::u16string& face, int& size, int& attributes, int& flags)
{
    return textParts().getFont(palette, face, size, attributes, flags);
}

// Returns the user's answer, or false when no question was asked. Nothing is switched here; acting
// on a yes is left to the caller.
bool RenderContextImpl::checkRendererRecommendation()
{
    const bool recommendDX = gfxBool("recommendDX"), recommendOGL = gfxBool("recommendOGL");
    const bool forceDX = gfxBool("forceDX"), forceOGL = gfxBool("forceOGL");
    const bool dx = DebugOptions::sInstance.isDxContext.get();
    const QString other = dx ? QStringLiteral("OpenGL") : QStringLiteral("DirectX");
    // Linux is no Windows NT (the operating-system code 5 never applies).
    if ((forceOGL && dx) || (forceDX && !dx)) {
        const QString text =
            QStringLiteral("On your graphics card, Solvane may exhibit severe problems unless you change to %1 "
                           "mode.\n")
                .arg(other) +
            QStringLiteral("Do you want to follow this recommendation?");
        return askYesNo(QStringLiteral("Solvane: Strongly recommend ") + other + QStringLiteral(" mode"), text, true);
    }
    if ((recommendOGL && dx) || (recommendDX && !dx)) {
        const QString text = QStringLiteral("To improve the compatibility and performance of Solvane on your "
                                            "graphics card,\nit is recommended that you run in %1 mode.")
                                 .arg(other) +
                             QStringLiteral(" Do you want to do this?");
        return askYesNo(QStringLiteral("Solvane: Recommend ") + other + QStringLiteral(" mode"), text, false);
    }
    return false;
}

// Needs the managers, which is why init calls it after createManagers for a database that was
// opened earlier. The terrain buffers allocated here are freed in databaseEnded.
void RenderContextImpl::databaseStarted()
{
    textParts().copyrightReset();
    textParts().statusReset();
    terrainParts().allocateBuffers();
    overlayParts().beginDatabase();
    hideMeasuredShapes();
}

void RenderContextImpl::databaseEnded()
{
    terrainParts().freeBuffers();
    overlayParts().endDatabase();
    hideMeasuredShapes();
}

// The member pointer chooses which observer callback receives the event, so one function serves
// all progress notifications.
void RenderContextImpl::emitProgress(void (CaptureProgressObserver::*fn)(const CaptureProgressEvent&), int progress,
                                     int state)
{
    CaptureProgressEvent e;
    e.context = this;
    e.progress = progress;
    e.state = state;
    _captures.emit(fn, e);
}

} // namespace ku::ZARN
