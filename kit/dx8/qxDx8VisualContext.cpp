/*
 * Creates and runs the Direct3D 8 device behind a visual context: it chooses formats, clears and
 * presents frames, and brings the device back after a loss. Construction makes the Direct3D object
 * and empty render-destination records; a destination must then be created before initializeDevice
 * can make a device for it. Buffers and textures register here, so that a reset can release them,
 * reset the device, restore them and send all state again in that order. Values such as the
 * viewport and clear colour are kept in the context, so they outlive the device's own state. The
 * derived class at the end answers capability questions from the device's caps.
 */
#include "qxDx8VisualContext.h"

#include "qxCore.h"
#include "qxCoreServices.h"
#include "qxObjectList.h"
#include "qxDx8DeviceSetup.h"
#include "qxDx8FrameStatistics.h"
#include "qxDx8RenderStateCache.h"
#include "qxGfxEnums.h"
#include "qxGfxFieldSettings.h"
#include "qxImageLoadSettings.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxThread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace d3d8;

// The C++ side of the context: what the kit's fields cannot hold.
struct qxDxDeviceData {
    qxDx8RenderStateCache states;
    D3DCAPS8 caps{};
    D3DPRESENT_PARAMETERS params{};
    std::mutex resourceLock; // the external-data lock of the buffer registry
    std::vector<qxDxDeviceResource*> resources[qxDxDeviceResource::kKindCount];
    std::vector<qxDx8::DepthStencilFormat> depthStencilFormats;
    // A destination's id is its index here, so records are never moved to other indices. Growing
    // the vector can move them in memory, though, and a record pointer must not be kept across
    // createRenderDestination.
    std::vector<qxDxRenderDestination> destinations;
    // Used as a stack: the id freed last is given out first.
    std::vector<uint16_t> freeIds;
    // The text of the last failure in creating a device; createDevice empties it at its start.
    std::string error;
};

namespace {

constexpr int kGfx = 4; // the GFX section of the kit's settings
// Set when a device has been initialised, and cleared by the destructor if it still names that
// context.
std::atomic<qxDxVisualContext*> gCurrentDxContext{nullptr};
bool gDumpShaderConstants = false;
bool gDebugShaders = false;
bool gCapabilityStubSilenced = false;
bool gAlternatePngLoad = false;
bool gAlternateTgaLoad = false;
constexpr DWORD kEnumNoWhqlLevel = 2;

// The frame timer's reading in seconds (0 without a timer).
float timerSeconds(qxTimer* timer)
{
    auto* t = dynamic_cast<qxLongTimer*>(timer);
    return t ? static_cast<float>(t->getElapsedSeconds()) : 0.0f;
}

bool gfxBool(const char* name, bool defaultValue, bool store)
{
    // The variable starts with the default, so a read that leaves it alone still gives a sensible
    // answer.
    bool v = defaultValue;
    qxRegistryGetBool(qxGetCoreRegistry(), kGfx, name, &v, defaultValue, store);
    return v;
}

int gfxInt(const char* name, int defaultValue, bool store)
{
    int v = defaultValue;
    qxRegistryGetInt(qxGetCoreRegistry(), kGfx, name, &v, defaultValue, store);
    return v;
}

// True only when the key is there and reads as a number.
bool gfxIntPresent(const char* name, int* out)
{
    return qxRegistryGetInt(qxGetCoreRegistry(), kGfx, name, out, 0, false);
}

void releaseSurface(IDirect3DSurface8*& s)
{
    // The pointer is taken by reference and nulled, so releasing twice does no harm.
    if (s)
        s->Release();
    s = nullptr;
}

const char* hresultText(HRESULT hr)
{
    switch (hr) {
    case D3DERR_NOTAVAILABLE: return "not available";
    case D3DERR_INVALIDCALL: return "invalid call";
    case D3DERR_OUTOFVIDEOMEMORY: return "out of video memory";
    case D3DERR_DEVICELOST: return "device lost";
    case E_OUTOFMEMORY: return "out of memory";
    default: return "failed";
    }
}

} // namespace

// ---------------------------------------------------------------- construction

void qxDxVisualContext::construct()
{
    qxVisualContext::construct();
    initializeBase();
    // A lock with one holder (the class's initial count); a failure leaves it inactive.
    if (_externalDataSemaphore)
        _externalDataSemaphore->create();
    // The base fields below point into this object, so it must live until destruct has cleared
    // them. The destination list is handed over as the vector itself, which stays put when its
    // elements move.
    _data = new qxDxDeviceData;
    qxDxDeviceData& d = data();
    _deviceCaps = &d.caps;
    _deviceParams = &d.params;
    _depthStencilFormats = &d.depthStencilFormats;
    _matrixStacks = getRenderState() ? getRenderState()->stacks : nullptr;
    _pBufList = &d.destinations;
    // Image loading through FreeImage for PNG and TGA when the settings say so.
    gAlternatePngLoad = gfxBool("enableAlternatePNGLoad", gAlternatePngLoad, true);
    gAlternateTgaLoad = gfxBool("enableAlternateTGALoad", gAlternateTgaLoad, true);
    // The caps are read here, before any device exists, because the image size limit needs them;
    // createDevice reads them again for the device type it settles on. A positive size in the
    // settings takes precedence over the caps.
    _d3dObj = Direct3DCreate8(D3D_SDK_VERSION);
    if (_d3dObj)
        getDxObject()->GetDeviceCaps(static_cast<UINT>(_adapterNumber), D3DDEVTYPE_HAL, &d.caps);
    // Images read through FreeImage may be no larger than a texture can be.
    if (int largest = gfxInt("largestImageSide", 0, false); largest > 0)
        qxImageSetLargestSide(uint32_t(largest));
    else if (_d3dObj)
        qxImageSetLargestSide(std::min(d.caps.MaxTextureWidth, d.caps.MaxTextureHeight));
    gDumpShaderConstants = gfxBool("dumpShaderConstants", false, false);
    gDebugShaders = gfxBool("debugShaders", gDebugShaders, false);
    // Four free render-destination records; the first one made gets id 3.
    d.destinations.assign(4, qxDxRenderDestination{});
    for (uint16_t id = 0; id < 4; ++id)
        d.freeIds.push_back(id);
    // No destination is current yet, and initializeDevice fails until one has been created.
    _currentBuf = -1;
    // Each stack starts with one identity matrix.
    for (int s = 0; s < kMatrixStackCount; ++s)
        if (matrixStack(s) && matrixStack(s)->count == 0)
            qxVisualContext::pushMatrix(s);
    for (int u = 0; u < 8; ++u) {
        _textureMatrixEnabled[u] = false;
        _textureTransformCount[u] = 0;
        _textureTransformFlags[u] = AUTO_UPDATE;
        _texCoordSource[u] = 0;
    }
    initializeStages();
    initializeLights();
    initializeDisplayLists();
    initializeShaders();
    // The back-buffer choice starts from the desktop's format, so it is read before a device is
    // asked for.
    refreshDesktopDisplayFormat();
}

void qxDxVisualContext::destruct()
{
    // The parts that own device objects go first, while the device and its data still exist.
    releaseDisplayLists();
    releaseShaders();
    destroyCg();
    if (_data) {
        // The buffers leave the context for good before the remaining resources let go of their
        // device objects, since they must not refer to a context that is going away.
        unregisterAllBuffers();
        releaseDeviceResources();
        // releaseDeviceResources passes over records not in use, while this loop goes over all of
        // them.
        for (qxDxRenderDestination& r : data().destinations) {
            releaseSurface(r.colorSurface);
            releaseSurface(r.depthSurface);
        }
        {
            std::lock_guard<std::mutex> lock(data().resourceLock);
            for (auto& list : data().resources)
                list.clear();
        }
        data().states.attach(nullptr);
    }
    // Another context may have become current since; its entry is left alone.
    if (gCurrentDxContext.load() == this)
        gCurrentDxContext = nullptr;
    // The device is released before the Direct3D object that made it.
    if (_device)
        getDxDevice()->Release();
    _device = nullptr;
    if (_d3dObj)
        getDxObject()->Release();
    _d3dObj = nullptr;
    delete _data;
    _data = nullptr;
    releaseStages();
    releaseLights();
    _deviceCaps = _deviceParams = _depthStencilFormats = _matrixStacks = _pBufList = nullptr;
    shutdownBase();
    qxVisualContext::destruct();
}

qxDxVisualContext* qxDxVisualContext::getCurrentDxContext()
{
    return gCurrentDxContext.load();
}

qxDx8RenderStateCache& qxDxVisualContext::renderStates()
{
    return data().states;
}

const char* qxDxVisualContext::getDeviceError() const
{
    // The pointer leads into the stored string, so it holds only until the text is next changed.
    return _data ? _data->error.c_str() : "";
}

// ---------------------------------------------------------------- settings and device

void qxDxVisualContext::refreshDesktopDisplayFormat()
{
    if (!_d3dObj)
        return;
    // When the mode cannot be read, the format found earlier stays.
    D3DDISPLAYMODE mode{};
    if (SUCCEEDED(getDxObject()->GetAdapterDisplayMode(static_cast<UINT>(_adapterNumber), &mode)))
        _desktopDisplayFormat = static_cast<int32_t>(mode.Format);
}

D3DFORMAT qxDxVisualContext::chooseBackBufferFormat(int colorBits, int alphaBits, bool windowed)
{
    // A number in the settings wins over the search and is returned unchecked;
    // setUpPresentParameters tests whether the device can use it.
    int forced = 0;
    if (gfxIntPresent("renderTargetFormat", &forced))
        return static_cast<D3DFORMAT>(forced);
    return qxDx8::chooseBackBufferFormat(getDxObject(), data().caps, static_cast<D3DFORMAT>(_desktopDisplayFormat),
                                         colorBits, alphaBits, windowed);
}

void qxDxVisualContext::buildDepthStencilFormatList()
{
    // The list depends on the back-buffer format in the present parameters, which must have been
    // chosen before.
    qxDx8::buildDepthStencilFormatList(getDxObject(), data().caps, data().params.BackBufferFormat,
                                       data().depthStencilFormats);
}

D3DFORMAT qxDxVisualContext::chooseDepthStencilFormat(int depthBits, int stencilBits)
{
    int forced = 0;
    if (gfxIntPresent("depthStencilFormat", &forced))
        return static_cast<D3DFORMAT>(forced);
    // With no format to choose from, the caller gets "unknown" and creates the device without a
    // depth buffer.
    if (data().depthStencilFormats.empty())
        return D3DFMT_UNKNOWN;
    // The default depth is looked up, and stored, only when the destination asked for a negative
    // depth, meaning none in particular.
    const int defaultDepth = depthBits < 0 ? gfxInt("defaultZBufferBits", 16, true) : 16;
    return qxDx8::chooseDepthStencilFormat(data().depthStencilFormats, depthBits, stencilBits, defaultDepth);
}

DWORD qxDxVisualContext::choosePresentationInterval(const D3DCAPS8& caps)
{
    return qxDx8::choosePresentationInterval(gfxInt("presentationInterval", 0, false), caps.PresentationIntervals);
}

bool qxDxVisualContext::setUpPresentParameters(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    D3DPRESENT_PARAMETERS& p = data().params;
    // Everything is rebuilt from zero, so nothing from an earlier mode is carried over.
    p = D3DPRESENT_PARAMETERS{};
    if (!r) {
        data().error = "there is no render destination to create the device for";
        return false;
    }
    p.BackBufferCount = static_cast<UINT>(r->backBufferCount);
    const int multiSample = gfxInt("multiSampleType", 0, true);
    p.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(multiSample);
    p.hDeviceWindow = reinterpret_cast<HWND>(_wnd);
    // finish locks the colour surface, which for a back buffer works only with this flag.
    p.Flags = gfxBool("lockableBackbuffer", true, true) ? qxDx8::kPresentFlagLockableBackBuffer : 0;
    // The format comes before the depth formats and the usability check, as both depend on it.
    p.BackBufferFormat = chooseBackBufferFormat(r->colorBits, r->alphaBits, !_bVideoFullscreen);
    p.Windowed = _bVideoFullscreen ? 0 : 1;
    // Full screen needs an explicit size, refresh rate and presentation interval. In a window
    // these stay 0, and zero width and height make Direct3D take the size of the window's client
    // area.
    if (_bVideoFullscreen) {
        p.BackBufferWidth = static_cast<UINT>(std::max(r->width, 0));
        p.BackBufferHeight = static_cast<UINT>(std::max(r->height, 0));
        p.FullScreen_RefreshRateInHz = static_cast<UINT>(gfxInt("refreshRate", 0, false));
        p.FullScreen_PresentationInterval = choosePresentationInterval(data().caps);
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    } else {
        // A window gives the size; without one (off-screen drawing) the
        // destination's own size is the only one there is.
        if (!_wnd) {
            p.BackBufferWidth = static_cast<UINT>(std::max(r->width, 0));
            p.BackBufferHeight = static_cast<UINT>(std::max(r->height, 0));
        }
        p.SwapEffect = gfxBool("windowedVSync", false, true) ? D3DSWAPEFFECT_COPY_VSYNC : D3DSWAPEFFECT_DISCARD;
    }
    if (!qxDx8::backBufferFormatUsable(getDxObject(), data().caps, p.BackBufferFormat, p.Windowed != 0)) {
        char text[160];
        std::snprintf(text, sizeof text, "no usable back-buffer format for %d colour and %d alpha bits (format %u)",
                      r->colorBits, r->alphaBits, static_cast<unsigned>(p.BackBufferFormat));
        data().error = text;
        return false;
    }
    // The depth format must suit the back buffer just chosen, so the list is built again on each
    // call.
    buildDepthStencilFormatList();
    p.EnableAutoDepthStencil = 1;
    p.AutoDepthStencilFormat = chooseDepthStencilFormat(r->depthBits, r->stencilBits);
    // The destination's bit counts are rewritten from the formats chosen, so that later questions,
    // and the stencil limit in clear, follow the real buffers rather than the request.
    qxDx8::colourBitsOf(p.BackBufferFormat, r->colorBits, r->alphaBits);
    qxDx8::depthBitsOf(p.AutoDepthStencilFormat, r->depthBits, r->stencilBits);
    // Without a usable depth format the automatic buffer is switched off, and clear then leaves
    // out depth and stencil.
    if (p.AutoDepthStencilFormat == D3DFMT_UNKNOWN) {
        p.EnableAutoDepthStencil = 0;
        r->depthBits = r->stencilBits = 0;
    }
    return true;
}

// Reads the settings, then the caps, then derives the flags and present parameters, and only then
// asks for the device. Unless the settings forbid it, which they do by default, the reference
// rasteriser is tried when caps, formats or creation fail on the hardware. The device is stored
// only after creation succeeds, so a failure leaves the context without one and with a text in the
// error field.
bool qxDxVisualContext::createDevice(int id)
{
    qxDxDeviceData& d = data();
    d.error.clear();
    if (!_d3dObj) {
        d.error = "Direct3D is not available";
        return false;
    }
    IDirect3D8* d3d = getDxObject();
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    _deviceFlags = 0;
    if (gfxBool("preserveFPU", true, true))
        _deviceFlags |= D3DCREATE_FPU_PRESERVE;
    if (gfxBool("multiThreaded", false, false))
        _deviceFlags |= D3DCREATE_MULTITHREADED;
    const bool disableRefRast = gfxBool("disableRefRast", true, true);
    if (gfxBool("forceRefRast", false, true))
        type = D3DDEVTYPE_REF;
    // The setting can turn full screen on, but it does not turn off a mode already chosen through
    // setVideoMode.
    if (gfxBool("fullScreen", false, true))
        _bVideoFullscreen = true;
    const bool usePureDevice = gfxBool("usePureDevice", false, true);
    const bool disableHWTnL = gfxBool("disableHWTransformAndLight", false, true);
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    // The settings take the destination's own size as default and override it only in full screen.
    if (_bVideoFullscreen && r) {
        r->width = gfxInt("fullScreenWidth", r->width, true);
        r->height = gfxInt("fullScreenHeight", r->height, true);
    }
    // The caps are zeroed first, so a failed read does not leave those of another device type
    // behind.
    auto readCaps = [&](D3DDEVTYPE t) {
        d.caps = D3DCAPS8{};
        return SUCCEEDED(d3d->GetDeviceCaps(static_cast<UINT>(_adapterNumber), t, &d.caps));
    };
    if (!readCaps(type) && !disableRefRast) {
        type = D3DDEVTYPE_REF;
        readCaps(type);
    }
    // Mixed processing is a question only for hardware that can transform and light, so the
    // setting is read only there.
    bool disableMixed = false;
    if (!disableHWTnL && (d.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        disableMixed = gfxBool("disableMixedModeVertexProcessing", false, true);
    _deviceFlags |= qxDx8::vertexProcessingFlags(d.caps.DevCaps, disableHWTnL, disableMixed, usePureDevice);

    // The parameters failed with the hardware's caps; a second attempt uses those of the reference
    // rasteriser.
    if (!setUpPresentParameters(id)) {
        if (disableRefRast || type == D3DDEVTYPE_REF)
            return false;
        type = D3DDEVTYPE_REF;
        readCaps(type);
        if (!setUpPresentParameters(id))
            return false;
    }
    IDirect3DDevice8* device = nullptr;
    HRESULT hr = d3d->CreateDevice(static_cast<UINT>(_adapterNumber), type, reinterpret_cast<HWND>(_wnd),
                                   _deviceFlags, &d.params, &device);
    // The caps change with the device type, so the parameters are worked out again before the
    // second creation.
    if (FAILED(hr) && !disableRefRast && type != D3DDEVTYPE_REF) {
        type = D3DDEVTYPE_REF;
        readCaps(type);
        buildDepthStencilFormatList();
        if (!setUpPresentParameters(id))
            return false;
        hr = d3d->CreateDevice(static_cast<UINT>(_adapterNumber), type, reinterpret_cast<HWND>(_wnd), _deviceFlags,
                               &d.params, &device);
    }
    if (FAILED(hr) || !device) {
        char text[200];
        std::snprintf(text, sizeof text, "the Direct3D device could not be created (%s, back buffer format %u)",
                      hresultText(hr), static_cast<unsigned>(d.params.BackBufferFormat));
        d.error = text;
        return false;
    }
    _device = device;
    // The cache forgets what any earlier device held and queues every state already set.
    d.states.attach(device);
    _softwareVertexProcessing = !(d.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    _maxTexStages = static_cast<int32_t>(d.caps.MaxTextureBlendStages);
    _backRenderDestinationHandle = id;
    // The record is looked up again by its id to receive the surfaces and the real size.
    r = getRenderDestinationRecord(id);
    int width = 0, height = 0;
    if (r) {
        releaseSurface(r->colorSurface);
        releaseSurface(r->depthSurface);
        // Both calls hand over a reference, which must be released before the device can be reset.
        device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &r->colorSurface);
        if (FAILED(device->GetDepthStencilSurface(&r->depthSurface)))
            r->depthSurface = nullptr;
        // The surface knows the true size; in a window the present parameters may have asked for 0
        // by 0.
        D3DSURFACE_DESC desc{};
        if (r->colorSurface && SUCCEEDED(r->colorSurface->GetDesc(&desc))) {
            r->width = static_cast<int>(desc.Width);
            r->height = static_cast<int>(desc.Height);
        }
        width = r->width;
        height = r->height;
    }
    if (_bVideoFullscreen) {
        setViewport(0, 0, width, height, 0.0f, 1.0f);
    } else {
        // In a window the rectangle is only remembered here; restoreDeviceState sends it when
        // initializeDevice goes on.
        _viewportX = _viewportY = 0;
        _viewportWidth = width;
        _viewportHeight = height;
    }
    return true;
}

qxResult qxDxVisualContext::initializeDevice()
{
    // A second call is harmless: an existing device counts as success. The answer is 0 for success
    // and 1 for failure.
    if (_device)
        return qxResult(0);
    applyDriverDatabase();
    if (!createDevice(_currentBuf)) {
        qxReportWarning("The 3-D view cannot start: %s.", getDeviceError());
        return qxResult(1);
    }
    // The Cg runtime is loaded at run time where it exists.
    initCg();
    // The new device holds only its defaults, so it goes through the same restoring as one that
    // was reset, before the default state is applied.
    restoreDeviceState();
    setDefaultState(QX_GFX_DEFAULT_STATE_ALL);
    gCurrentDxContext = this;
    return qxResult(0);
}

void qxDxVisualContext::getPlatformVersion(qxStringObj* text)
{
    // The layer underneath speaks the later interface revision.
    if (text)
        text->setString("8.1");
}

void qxDxVisualContext::describeDriver(qxDriverDatabase* database)
{
    if (!database)
        return;
    // One string object serves for both version texts; each is copied into the database before the
    // next overwrites it. The properties that need it are left out when it could not be made.
    qxStringObj* text = qxStringObj::instantiateFromPool(getMemoryPool());
    qxDriverVersion* version = qxDriverVersion::instantiateFromPool(getMemoryPool());
    database->setProperty(PLATFORM, "dx8");
    if (text) {
        getPlatformVersion(text);
        database->setProperty(PLATFORM_VERSION, text->getText());
    }
    D3DADAPTER_IDENTIFIER8 id{};
    // The flag leaves out the driver's certification level, which can take long to find and is not
    // used here.
    if (_d3dObj && SUCCEEDED(getDxObject()->GetAdapterIdentifier(static_cast<UINT>(_adapterNumber), kEnumNoWhqlLevel, &id))) {
        char buffer[64];
        // Identifiers are written as eight hexadecimal digits with leading zeros, so 0x1234
        // becomes 00001234 and entries compare as plain text.
        std::snprintf(buffer, sizeof buffer, "%08X", id.VendorId);
        database->setProperty(VENDOR, buffer);
        std::snprintf(buffer, sizeof buffer, "%08X-%08X-%08X", id.DeviceId, id.SubSysId, id.Revision);
        database->setProperty(CHIPSET, buffer);
        if (version && text) {
            version->setFromQuad(id.DriverVersion);
            version->toString(text, false);
            database->setProperty(DRIVER, text->getText());
        }
    }
    if (version)
        version->unref();
    if (text)
        text->unref();
}

// ---------------------------------------------------------------- window, adapter

int qxDxVisualContext::setWindow(void* window)
{
    // A live device is reset for a new window; 1 means that the reset failed, though the new
    // window is remembered even then. Without a device the window is only noted for createDevice.
    if (_device && window != _wnd) {
        data().params.hDeviceWindow = reinterpret_cast<HWND>(window);
        _wnd = window;
        return resetDevice() ? 0 : 1;
    }
    _wnd = window;
    return 0;
}

void* qxDxVisualContext::getWindow() { return _wnd; }

void qxDxVisualContext::setDeviceContext(void* dc)
{
    // Once the device exists, a different drawing context is ignored.
    if (!_device || dc == _dc)
        _dc = dc;
}

void* qxDxVisualContext::getDeviceContext() { return _dc; }
void qxDxVisualContext::setAdapter(int adapter) { _adapterNumber = adapter; }
int qxDxVisualContext::getAdapter() { return _adapterNumber; }

void qxDxVisualContext::drawDebugText(int, int, const char*)
{
    // Text over the picture needs a drawing context of the window; without
    // one nothing is drawn, as before the device exists.
    if (_dc)
        notAvailable("drawDebugText");
}

// ---------------------------------------------------------------- render destinations

qxDxRenderDestination* qxDxVisualContext::getRenderDestinationRecord(int id)
{
    // Takes a plain index or a handle, as the mask removes the handle's type bits. Negative ids,
    // ids past the end and records not in use all give null, so callers need only one test.
    if (!_data || id < 0)
        return nullptr;
    const size_t index = static_cast<size_t>(id & HANDLE_MASK);
    auto& list = data().destinations;
    return index < list.size() && list[index].inUse ? &list[index] : nullptr;
}

int qxDxVisualContext::createRenderDestination(const qxGfxRenderDestinationDesc& desc)
{
    qxDxDeviceData& d = data();
    // When the ids run out, four more records are added: after 0 to 3 come 4 to 7, of which 7 is
    // given out first. The index must fit the handle's mask, so past that limit the answer is -1.
    if (d.freeIds.empty()) {
        const size_t first = d.destinations.size();
        if (first + 4 > HANDLE_MASK)
            return -1;
        d.destinations.resize(first + 4, qxDxRenderDestination{});
        for (size_t i = first; i < first + 4; ++i)
            d.freeIds.push_back(static_cast<uint16_t>(i));
    }
    const int id = d.freeIds.back();
    d.freeIds.pop_back();
    qxDxRenderDestination& r = d.destinations[static_cast<size_t>(id)];
    // The record may have been used before, so it starts from the defaults.
    r = qxDxRenderDestination{};
    r.width = desc.width;
    r.height = desc.height;
    r.colorBits = desc.colorBits;
    r.alphaBits = desc.alphaBits;
    r.depthBits = desc.depthBits;
    r.stencilBits = desc.stencilBits;
    r.floatParameter = desc.floatParameter;
    r.type = desc.type;
    r.backBufferCount = desc.type == QX_GFX_RENDERDESTINATION_SINGLE_BUFFERED_VISUAL ? 0 : 1;
    r.textureId = -1;
    r.inUse = true;
    // The new destination becomes current under its plain index, while the caller gets the handle
    // with its type bits. No surface is made here; for the first destination that is left to
    // createDevice.
    _currentBuf = id;
    return id | HANDLE_BUFFER;
}

void qxDxVisualContext::freeRenderDestination(int index)
{
    qxDxDeviceData& d = data();
    // Expects the plain index, not the handle. The record is overwritten, not released, so its
    // surfaces must be gone by then, and an index must be freed only once, as the list is not
    // searched for it.
    if (index < 0 || static_cast<size_t>(index) >= d.destinations.size())
        return;
    d.destinations[static_cast<size_t>(index)] = qxDxRenderDestination{};
    d.freeIds.push_back(static_cast<uint16_t>(index));
}

int qxDxVisualContext::getCurrentRenderDestination()
{
    // The stored index becomes a handle again; -1 stays -1, since adding the type bits would spoil
    // it.
    return _currentBuf < 0 ? -1 : (_currentBuf | HANDLE_BUFFER);
}

void qxDxVisualContext::getRenderDestinationSize(int id, int& width, int& height)
{
    // An unknown destination reports a size of 0 by 0.
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    width = r ? r->width : 0;
    height = r ? r->height : 0;
}

int qxDxVisualContext::getRenderDestinationColorBits(int id)
{
    // After the device is created this is what the chosen format gives, which can differ from what
    // was asked for. The alpha, depth and stencil questions work the same way.
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    return r ? r->colorBits : 0;
}

int qxDxVisualContext::getRenderDestinationAlphaBits(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    return r ? r->alphaBits : 0;
}

int qxDxVisualContext::getRenderDestinationDepthBits(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    return r ? r->depthBits : 0;
}

int qxDxVisualContext::getRenderDestinationStencilBits(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    return r ? r->stencilBits : 0;
}

// ---------------------------------------------------------------- resource registry

void qxDxVisualContext::registerDeviceResource(qxDxDeviceResource::Kind kind, qxDxDeviceResource* resource)
{
    // A resource is listed once per kind, however often it registers; a second entry would release
    // and restore it twice at a reset.
    if (!_data || !resource || kind < 0 || kind >= qxDxDeviceResource::kKindCount)
        return;
    std::lock_guard<std::mutex> lock(data().resourceLock);
    auto& list = data().resources[kind];
    if (std::find(list.begin(), list.end(), resource) == list.end())
        list.push_back(resource);
}

void qxDxVisualContext::unregisterDeviceResource(qxDxDeviceResource* resource)
{
    if (!_data || !resource)
        return;
    std::lock_guard<std::mutex> lock(data().resourceLock);
    // The kind is not given, so each list is searched; a resource that is not listed is no error.
    for (auto& list : data().resources)
        list.erase(std::remove(list.begin(), list.end(), resource), list.end());
}

void qxDxVisualContext::unregisterAllBuffers()
{
    if (_data)
        for (int kind : {qxDxDeviceResource::kVertexArray, qxDxDeviceResource::kVertexStream,
                         qxDxDeviceResource::kIndexArray})
            for (;;) {
                // The first entry is taken again and again instead of walking the list, because
                // leaving changes the list underneath.
                qxDxDeviceResource* first = nullptr;
                {
                    std::lock_guard<std::mutex> lock(data().resourceLock);
                    if (data().resources[kind].empty())
                        break;
                    first = data().resources[kind].front();
                }
                // Leaving unregisters it; the lock is not held, as leaving takes it.
                first->leaveContext();
                // Removing the entry here as well makes sure that the loop moves on, whatever
                // leaveContext did. By now the pointer is only compared, not followed.
                unregisterDeviceResource(first);
            }
    clearBindings();
}

int qxDxVisualContext::getDeviceResourceCount(qxDxDeviceResource::Kind kind)
{
    if (!_data || kind < 0 || kind >= qxDxDeviceResource::kKindCount)
        return 0;
    // Resources may register from another thread, so even counting takes the lock.
    std::lock_guard<std::mutex> lock(data().resourceLock);
    return static_cast<int>(data().resources[kind].size());
}

// ---------------------------------------------------------------- loss and reset

void qxDxVisualContext::releaseDeviceResources()
{
    // Brings the context to where a reset can succeed: Direct3D 8 refuses one while surfaces or
    // objects in default memory are still held. The registered resources themselves stay listed,
    // so that restoreDeviceResources can bring them back.
    qxDxDeviceData& d = data();
    releaseShaderDeviceObjects();
    // The device keeps a reference to what the last draw bound, even after
    // the context moved on: a buffer or texture still held there would make
    // the reset refuse for ever. The next draw binds again.
    if (IDirect3DDevice8* device = getDxDevice()) {
        for (UINT i = 0; i < 16; ++i)
            device->SetStreamSource(i, nullptr, 0);
        device->SetIndices(nullptr, 0);
        for (DWORD s = 0; s < kMaxTextureStages; ++s)
            device->SetTexture(s, nullptr);
        // The context would otherwise believe its buffers and textures are still bound and skip
        // binding them at the next draw.
        _dirtyFlags |= DIRTY_VERTEX_ARRAY | DIRTY_INDEX_ARRAY | DIRTY_TEXTURE_STATE;
    }
    // Drawing goes back to the back buffer: the device holds its target.
    qxDxRenderDestination* back = getRenderDestinationRecord(_backRenderDestinationHandle);
    if (_device && back && back->colorSurface)
        getDxDevice()->SetRenderTarget(back->colorSurface, back->depthSurface);
    // The target was switched above because the device holds a reference to the one in use; only
    // now do these releases free the surfaces.
    for (qxDxRenderDestination& r : d.destinations) {
        if (!r.inUse)
            continue;
        releaseSurface(r.colorSurface);
        releaseSurface(r.depthSurface);
    }
    if (_textureState)
        dropBufferTextures(false);
    // The lock is held during the calls and is not recursive, so a releaseDeviceResource must not
    // register or unregister anything, or it would wait for itself.
    std::lock_guard<std::mutex> lock(d.resourceLock);
    for (qxDxDeviceResource* r : d.resources[qxDxDeviceResource::kTexture])
        r->releaseDeviceResource();
    for (int kind : {qxDxDeviceResource::kVertexArray, qxDxDeviceResource::kVertexStream,
                     qxDxDeviceResource::kIndexArray})
        for (qxDxDeviceResource* r : d.resources[kind])
            r->releaseDeviceResource();
    // No palette counts as current any more, so the next one used is set anew.
    _idOfCurrentPalette = -1;
}

void qxDxVisualContext::restoreDeviceResources()
{
    qxDxDeviceData& d = data();
    // With 0, Direct3D drops its copies of managed resources from video memory, which leaves room
    // for the objects made below.
    if (_device)
        getDxDevice()->ResourceManagerDiscardBytes(0);
    {
        // As in releasing, the lock is held while the resources are restored, so they must not
        // call back into the registry.
        std::lock_guard<std::mutex> lock(d.resourceLock);
        for (int kind : {qxDxDeviceResource::kVertexArray, qxDxDeviceResource::kVertexStream,
                         qxDxDeviceResource::kIndexArray, qxDxDeviceResource::kTexture}) {
            auto& list = d.resources[kind];
            // One that cannot come back leaves the registry; the next entry
            // moves into its place.
            for (size_t i = 0; i < list.size();) {
                if (list[i]->restoreDeviceResource())
                    ++i;
                else
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // A reset replaces the back buffer, perhaps with one of another size, so the surfaces are
    // fetched and the size is read again.
    if (qxDxRenderDestination* back = getRenderDestinationRecord(_backRenderDestinationHandle)) {
        releaseSurface(back->colorSurface);
        releaseSurface(back->depthSurface);
        if (_device && SUCCEEDED(getDxDevice()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back->colorSurface))) {
            D3DSURFACE_DESC desc{};
            if (SUCCEEDED(back->colorSurface->GetDesc(&desc))) {
                back->width = static_cast<int>(desc.Width);
                back->height = static_cast<int>(desc.Height);
            }
        }
        if (_device && FAILED(getDxDevice()->GetDepthStencilSurface(&back->depthSurface)))
            back->depthSurface = nullptr;
    }
    // The other destinations: their textures, then their surfaces, again.
    dropBufferTextures(true);
    // The back buffer's record was handled above and is passed over.
    for (qxDxRenderDestination& r : d.destinations)
        if (r.inUse && &r != getRenderDestinationRecord(_backRenderDestinationHandle))
            ensureSurfaces(r);
}

bool qxDxVisualContext::resetDevice()
{
    if (!_device)
        return false;
    // The order is fixed: release, reset, restore the objects, then send the state that refers to
    // them. After a failed reset the resources stay released, and another attempt can start from
    // the top.
    releaseDeviceResources();
    if (FAILED(getDxDevice()->Reset(&data().params)))
        return false;
    restoreDeviceResources();
    restoreDeviceState();
    return true;
}

// The target comes before the viewport, because setting a target makes Direct3D spread the
// viewport over the whole of it, and setViewport works with the current destination's size. The
// back buffer needs no call, as a new or reset device already draws to it.
void qxDxVisualContext::reapplyRenderDestinationAndViewport()
{
    // An off-screen destination was current: it becomes current again.
    // A texture destination too, through its texture's surface.
    if (_currentBuf >= 0 && _currentBuf != (_backRenderDestinationHandle & HANDLE_MASK)) {
        qxDxRenderDestination* r = getRenderDestinationRecord(_currentBuf);
        if (r && ensureSurfaces(*r))
            setDeviceTarget(*r, _currentBuf);
    }
    setViewport(_viewportX, _viewportY, _viewportWidth, _viewportHeight, _viewportNear, _viewportFar);
}

void qxDxVisualContext::restoreDeviceState()
{
    // Everything is marked dirty, so the next draw takes nothing for granted about the device.
    _dirtyFlags = DIRTY_EVERYTHING;
    // The device starts from its defaults: everything the context set goes again.
    data().states.invalidate();
    reapplyRenderDestinationAndViewport();
    restoreStageState();
    restoreTextureState();
    restoreMatrices();
    resendRenderState();
    restoreFog();
    restoreLightState();
    restoreShaderState();
    // The calls above may only have queued render states in the cache; they are sent together
    // here, before the drawing state is restored.
    data().states.flush();
    restoreDrawState();
}

int qxDxVisualContext::checkDeviceLost()
{
    if (!_device)
        return 1;
    // Direct3D keeps answering "lost" while the device cannot be reset, for example while another
    // program has the full screen. With any other answer a reset is tried, and the mark is cleared
    // only if it succeeds.
    if (_deviceLost && getDxDevice()->TestCooperativeLevel() != D3DERR_DEVICELOST) {
        D3DPRESENT_PARAMETERS& p = data().params;
        qxDxRenderDestination* back = getRenderDestinationRecord(_backRenderDestinationHandle);
        // The desktop's colour format may have changed in the meantime, and a windowed back buffer
        // has to suit it, so the format is chosen again before the reset.
        if (p.Windowed && back) {
            refreshDesktopDisplayFormat();
            const D3DFORMAT f = chooseBackBufferFormat(back->colorBits, back->alphaBits, true);
            if (f != p.BackBufferFormat) {
                p.BackBufferFormat = f;
                qxDx8::colourBitsOf(f, back->colorBits, back->alphaBits);
            }
        }
        if (resetDevice())
            _deviceLost = false;
    }
    if (_deviceLost) {
        // A caller that keeps trying to draw would otherwise spin at full speed while nothing can
        // be shown.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 1;
    }
    return 0;
}

qxResult qxDxVisualContext::setVideoMode(const qxGfxVideoMode& mode)
{
    const bool fullScreen = mode.fullScreen != 0;
    // Only the full-screen flag is looked at, and an unchanged one costs no reset. Without a
    // device the choice is kept for createDevice.
    if (fullScreen == _bVideoFullscreen)
        return qxResult(0);
    _bVideoFullscreen = fullScreen;
    if (_device) {
        // Windowed and full-screen parameters differ in size, interval and swap effect, so they
        // are worked out anew and the same device is reset with them.
        setUpPresentParameters(_backRenderDestinationHandle);
        if (!resetDevice())
            return qxResult(1);
    }
    return qxResult(0);
}

qxGfxVideoMode& qxDxVisualContext::getVideoMode(qxGfxVideoMode& mode)
{
    mode.fullScreen = _bVideoFullscreen ? 1 : 0;
    mode.reserved = 0;
    mode.words[2] = mode.words[3] = 0;
    return mode;
}

// ---------------------------------------------------------------- frame

bool qxDxVisualContext::beginScene()
{
    // This is also where a lost device gets its chance to come back. On false no scene was begun,
    // and the caller must not draw.
    if (checkDeviceLost() != 0)
        return false;
    getDxDevice()->BeginScene();
    _frameStartTime = timerSeconds(_timer);
    return true;
}

bool qxDxVisualContext::endSceneAndPresent()
{
    if (_deviceLost || !_device)
        return true;
    float t = 0.0f;
    if (_showFrameRate) {
        // The time is read before presenting, and the restart makes the next frame count from
        // here. If the scene began at 0.004 s and ends at 0.020 s, updateFrameRate gets 0.020 for
        // the whole frame and 0.016 for the scene.
        t = timerSeconds(_timer);
        if (auto* timer = dynamic_cast<qxLongTimer*>(_timer))
            timer->restart();
    }
    qxDx8Statistics::addFrame();
    IDirect3DDevice8* device = getDxDevice();
    device->EndScene();
    // The loss is only noted here; beginScene deals with it through checkDeviceLost.
    if (device->Present(nullptr, nullptr, 0, nullptr) == D3DERR_DEVICELOST)
        _deviceLost = true;
    if (!_showFrameRate)
        return false;
    updateFrameRate(t, t - _frameStartTime);
    onFrameEnd(t);
    _primitiveCount = 0;
    return true;
}

void qxDxVisualContext::finish()
{
    qxDxRenderDestination* r = getRenderDestinationRecord(_currentBuf);
    if (!r || !r->colorSurface)
        return;
    // Locking the surface for reading makes the processor wait until the drawing to it is done;
    // the pixels themselves are not looked at. If the lock is refused, there is no wait.
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(r->colorSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        r->colorSurface->UnlockRect();
}

int qxDxVisualContext::clear(int bits)
{
    if (!_device)
        return static_cast<int>(D3DERR_INVALIDCALL);
    const D3DCOLOR colour = qxDx8::packColour(_clearColor.x, _clearColor.y, _clearColor.z, _clearColor.w);
    DWORD flags = 0;
    if (bits & QX_GFX_RENDER_BUFFER_BITS_COLOR)
        flags |= D3DCLEAR_TARGET;
    if (bits & QX_GFX_RENDER_BUFFER_BITS_DEPTH)
        flags |= D3DCLEAR_ZBUFFER;
    if (bits & QX_GFX_RENDER_BUFFER_BITS_STENCIL) {
        qxDxRenderDestination* r = getRenderDestinationRecord(_currentBuf);
        const int n = r ? r->stencilBits : 0;
        // Direct3D fails the whole clear when stencil is asked for without a stencil buffer, so
        // the flag is set only when the destination has stencil bits.
        if (n > 0) {
            flags |= D3DCLEAR_STENCIL;
            // The largest value that fits: 8 bits give 255, so a clear value of 300 becomes 255,
            // and stays so for later clears. Thirty-two bits are handled apart, because shifting a
            // 32-bit number by 32 is undefined.
            const uint32_t top = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
            if (_clearStencil > top)
                setClearStencil(static_cast<int>(top));
        }
    }
    // A destination without a depth buffer has nothing to clear there.
    if (!data().params.EnableAutoDepthStencil)
        flags &= ~(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    return static_cast<int>(getDxDevice()->Clear(0, nullptr, flags, colour, _clearDepth, _clearStencil));
}

void qxDxVisualContext::setClearColorPacked(uint32_t packed)
{
    qxVec4f colour;
    colour.unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, packed);
    setClearColor(colour);
}

void qxDxVisualContext::setClearColor(const qxVec4f& colour)
{
    // The base class keeps its own copy, so both must be set; clear uses the one below. Depth and
    // stencil work the same way.
    qxVisualContext::setClearColor(colour);
    _clearColor = colour;
}

uint32_t qxDxVisualContext::getClearColorPacked()
{
    return _clearColor.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA);
}

void qxDxVisualContext::getClearColor(qxVec4f& colour) { colour = _clearColor; }
void qxDxVisualContext::setClearDepth(float depth)
{
    qxVisualContext::setClearDepth(depth);
    _clearDepth = depth;
}
float qxDxVisualContext::getClearDepth() { return _clearDepth; }
void qxDxVisualContext::setClearStencil(int stencil)
{
    qxVisualContext::setClearStencil(stencil);
    _clearStencil = static_cast<uint32_t>(stencil);
}
int qxDxVisualContext::getClearStencil() { return static_cast<int>(_clearStencil); }

void qxDxVisualContext::setViewport(int x, int y, int width, int height, float nearZ, float farZ)
{
    qxVisualContext::setViewport(x, y, width, height, nearZ, farZ);
    // The values are kept as asked for, not as fitted to the target, so that getViewport returns
    // them unchanged and a later restore can apply them to a target of another size. This happens
    // without a device too.
    _viewportX = x;
    _viewportY = y;
    _viewportWidth = width;
    _viewportHeight = height;
    _viewportNear = nearZ;
    _viewportFar = farZ;
    if (!_device)
        return;
    qxDxRenderDestination* r = getRenderDestinationRecord(_currentBuf);
    // When no destination is current, the size of the back buffer stands in.
    const int w = r ? r->width : static_cast<int>(data().params.BackBufferWidth);
    const int h = r ? r->height : static_cast<int>(data().params.BackBufferHeight);
    const D3DVIEWPORT8 vp = qxDx8::deviceViewport(x, y, width, height, nearZ, farZ, w, h);
    getDxDevice()->SetViewport(&vp);
}

void qxDxVisualContext::getViewport(int& x, int& y, int& width, int& height, float& nearZ, float& farZ)
{
    getViewportRect(x, y, width, height);
    nearZ = _viewportNear;
    farZ = _viewportFar;
}

void qxDxVisualContext::getViewportRect(int& x, int& y, int& width, int& height)
{
    x = _viewportX;
    y = _viewportY;
    width = _viewportWidth;
    height = _viewportHeight;
}

// ---------------------------------------------------------------- gamma

// A ramp is 256 red, then 256 green, then 256 blue entries, as the device keeps it.
bool qxDxVisualContext::setGammaRamp(const uint16_t* ramp)
{
    qxVisualContext::setGammaRamp(ramp);
    // A ramp given directly belongs to no single gamma value, so getGamma answers false until
    // setGamma is called.
    _gamma = -1.0f;
    if (_device && ramp) {
        // The copy takes 3 * 256 entries of 16 bits, 1536 bytes, so the caller's array must be at
        // least that long.
        D3DGAMMARAMP r;
        std::memcpy(&r, ramp, sizeof r);
        getDxDevice()->SetGammaRamp(qxDx8::kSetGammaCalibrate, &r);
    }
    return true;
}

bool qxDxVisualContext::getGammaRamp(uint16_t* ramp)
{
    // Without a device the caller's array is left as it was.
    if (_device && ramp) {
        D3DGAMMARAMP r;
        getDxDevice()->GetGammaRamp(&r);
        std::memcpy(ramp, &r, sizeof r);
    }
    return true;
}

// The test is written so that a value that is not a number is refused as well.
bool qxDxVisualContext::setGamma(float gamma)
{
    // A gamma of 0 (or below) has no ramp: refused instead of a division by zero.
    if (!(gamma > 0.0f))
        return false;
    D3DGAMMARAMP ramp;
    qxDx8::gammaRamp(gamma, ramp);
    // The pointer to the red entries stands for the whole ramp, as green and blue follow directly
    // in the structure. The gamma is stored after the call, because setGammaRamp marks it as
    // unknown.
    const bool ok = setGammaRamp(ramp.red);
    _gamma = gamma;
    return ok;
}

bool qxDxVisualContext::getGamma(float& gamma)
{
    // The mark can be compared exactly: it is stored as this very number, and setGamma accepts no
    // negative value.
    if (_gamma == -1.0f)
        return false;
    gamma = _gamma;
    return true;
}

// ---------------------------------------------------------------- statistics

bool qxDxVisualContext::isStatisticSupportedEx(int statistic, int) { return qxDx8Statistics::isSupported(statistic); }
// The counters belong to qxDx8Statistics and not to this object; these methods only pass the
// question on.
void qxDxVisualContext::beginStatisticsFrame() { qxDx8Statistics::beginFrame(); }
bool qxDxVisualContext::isStatisticSupportedAlias(int statistic) { return qxDx8Statistics::isSupported(statistic); }
bool qxDxVisualContext::isStatisticSupported(int statistic) { return qxDx8Statistics::isSupported(statistic); }
float qxDxVisualContext::getStatistic(int statistic) { return qxDx8Statistics::get(statistic); }

// ---------------------------------------------------------------- state flush

unsigned qxDxVisualContext::flushChangedState()
{
    // Answers how many states the device accepted; refused ones wait for the next call.
    return data().states.flush();
}

// ---------------------------------------------------------------- abstract-layer bodies

unsigned int qxDxVisualContext::getCapability(int)
{
    // When the report answers 2, the message is silenced for all contexts until the program ends.
    // The 0 returned makes a caller such as the blending manager treat the ability as missing.
    if (!gCapabilityStubSilenced &&
        qxReportError("This method (qxDxVisualContext::getCapability())need to be overriden!\n") == 2)
        gCapabilityStubSilenced = true;
    return 0;
}

bool qxDxVisualContext::debugShaders() { return gDebugShaders; }

// ---------------------------------------------------------------- the concrete class

unsigned int qxDx8VisualContext::getCapability(int c)
{
    // Answers from the caps that createDevice read for the device type in use, with fixed numbers
    // for some questions and 0 for an unknown one.
    const D3DCAPS8& caps = getDxDeviceCaps();
    const bool software = (_deviceFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    switch (c) {
    case QX_GFX_CAPABILITY_MAX_SIZE_X: return 1600;
    case QX_GFX_CAPABILITY_MAX_SIZE_Y: return 1200;
    case QX_GFX_CAPABILITY_MAX_COLOR_BITS: return 24;
    case QX_GFX_CAPABILITY_MAX_ALPHA_BITS: return 8;
    case QX_GFX_CAPABILITY_MAX_DEPTH_BITS: return 32;
    case QX_GFX_CAPABILITY_MAX_STENCIL_BITS: return 8;
    // The smaller side counts, so a square texture of this size fits both limits.
    case QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE: return std::min(caps.MaxTextureWidth, caps.MaxTextureHeight);
    case QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES:
        // The context has eight texture units, so a larger number from the device is cut to 8; a
        // negative one becomes 0.
        return _maxTexStages <= 8 ? static_cast<unsigned>(std::max(_maxTexStages, 0)) : 8u;
    case QX_GFX_CAPABILITY_MAX_LIGHTS:
        // Lighting in software is not bound by the device's number of lights.
        if (software || _softwareVertexProcessing)
            return 256;
        return caps.MaxActiveLights >= 256 ? 256u : caps.MaxActiveLights;
    case QX_GFX_CAPABILITY_MAX_VISIBLE_BUFFERS: return 1;
    case QX_GFX_CAPABILITY_CURRENT_TEXTURE_SETUP_SUPPORTED: {
        if (!_device)
            return 0;
        // The answer holds for the textures and stage states set on the device at this moment, so
        // it has to be asked again after they change.
        DWORD passes = 0;
        return SUCCEEDED(getDxDevice()->ValidateDevice(&passes)) ? 1u : 0u;
    }
    case QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS:
        // Hardware processing without vertex shaders has no constants to offer, and the blending
        // manager then builds nothing. In the other cases at least 96 are reported, the number
        // that version 1.1 guarantees, even if the caps say less, as software processing can run
        // the shaders.
        if ((_deviceFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING) &&
            getCapability(QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT) == 0)
            return 0;
        return std::max<unsigned>(caps.MaxVertexShaderConst, 96);
    case QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT:
        // The number is the version token of vertex shader 1.1: 0xFFFE marks a vertex shader, and
        // the low bytes hold major and minor.
        return caps.VertexShaderVersion >= 0xFFFE0101u && !software ? 1u : 0u;
    // The second byte is the major version: 0xFFFF0104, pixel shader 1.4, gives 1, and a device
    // without pixel shaders has 0 there.
    case QX_GFX_CAPABILITY_HARDWARE_PIXEL_SHADER_SUPPORT: return ((caps.PixelShaderVersion >> 8) & 0xFF) ? 1u : 0u;
    case QX_GFX_CAPABILITY_DOT_PRODUCT_3_TEXTURE_FUNCTION_SUPPORTED:
        return (caps.TextureOpCaps & qxDx8::kTexOpCapsDotProduct3) ? 1u : 0u;
    case QX_GFX_CAPABILITY_HARDWARE_S3TC_DXT1_SUPPORT:
    case QX_GFX_CAPABILITY_HARDWARE_S3TC_DXT3_SUPPORT:
    case QX_GFX_CAPABILITY_HARDWARE_S3TC_DXT5_SUPPORT: {
        // The texture code's format chooser keeps a format it was asked for
        // exactly when the device takes it as a texture.
        const D3DFORMAT f = c == QX_GFX_CAPABILITY_HARDWARE_S3TC_DXT1_SUPPORT   ? D3DFMT_DXT1
                            : c == QX_GFX_CAPABILITY_HARDWARE_S3TC_DXT3_SUPPORT ? D3DFMT_DXT3
                                                                                : D3DFMT_DXT5;
        // The question goes to the Direct3D object, not to the device, so it can be answered
        // before a device exists.
        if (!_d3dObj)
            return 0;
        return SUCCEEDED(getDxObject()->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType,
                                                          static_cast<D3DFORMAT>(_desktopDisplayFormat), 0,
                                                          D3DRTYPE_TEXTURE, f))
                   ? 1u
                   : 0u;
    }
    case QX_GFX_CAPABILITY_CUBE_MAP_SUPPORT: return (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) ? 1u : 0u;
    case QX_GFX_CAPABILITY_MAX_VERTEX_STREAM: return 1;
    default: return 0;
    }
}
