/*
 * Answers adapter queries and creates devices on top of EGL and desktop OpenGL. Two shared
 * displays, one off-screen and one on X11, are opened on first use under a mutex and then kept. A
 * Direct3D object learns the driver's strings and texture support from a temporary context, while
 * CreateDevice picks a display by whether there is a window, builds a context and surface and
 * hands them to a Device. The capability limits reported here have to agree with the checks in the
 * device's own methods. The test hooks at the end switch displays off and read or reset device
 * counters.
 */
#include "d3d8/D3D8Internal.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace d3d8 {

namespace detail {

namespace {
// Atomic because the display functions read it before they take gDisplayMutex.
std::atomic<bool> gNoDisplay{false};
std::mutex gDisplayMutex;
// Callers receive the addresses of these two, which stay valid because the objects are static.
Display gOffscreen, gWindowed;
// Set at the first attempt whatever its result, so a failed display is not tried again on each
// call.
bool gOffscreenTried = false, gWindowedTried = false;
} // namespace

bool noDisplayForced()
{
    return gNoDisplay.load();
}

// Returns null when displays are switched off or none could be opened. The switch is tested before
// the tried flag is touched, so turning it back still allows a first attempt.
Display* offscreenDisplay()
{
    if (noDisplayForced())
        return nullptr;
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    if (!gOffscreenTried) {
        gOffscreenTried = true;
        EGLDisplay d = EGL_NO_DISPLAY;
        // Asked of no display, this queries the client extensions, which can be read before any
        // display exists.
        if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            gOffscreen.surfaceless = d != EGL_NO_DISPLAY;
        }
        // On this fallback surfaceless stays false, which tells probe and CreateDevice to make a
        // pbuffer.
        if (d == EGL_NO_DISPLAY)
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        // The handle is stored only after it initialises, so one test at the end covers both a
        // missing display and a failed start.
        if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor))
            gOffscreen.egl = d;
    }
    return gOffscreen.egl != EGL_NO_DISPLAY ? &gOffscreen : nullptr;
}

// Waits until the X server has handled every request sent so far. False keeps the events already
// queued. A display without an X connection is left alone.
void syncWindowDisplay(Display* d)
{
    if (d && d->x11)
        XSync(static_cast<::Display*>(d->x11), False);
}

// In this namespace Display is the local type; the Xlib one needs the leading colons.
Display* windowDisplay()
{
    if (noDisplayForced())
        return nullptr;
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    if (!gWindowedTried) {
        gWindowedTried = true;
        ::Display* x = XOpenDisplay(nullptr);
        if (x) {
            EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, x, nullptr);
            EGLint major = 0, minor = 0;
            if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) {
                // Both handles are stored together, so a non-null result always carries an X
                // connection that callers can use without a test.
                gWindowed.egl = d;
                gWindowed.x11 = x;
            } else {
                // Nothing else holds this connection, so it would leak if EGL cannot use it.
                XCloseDisplay(x);
            }
        }
    }
    return gWindowed.egl != EGL_NO_DISPLAY ? &gWindowed : nullptr;
}

namespace {

bool backBufferFormatOk(D3DFORMAT f)
{
    // D3DFMT_UNKNOWN passes because CreateDevice replaces it with X8R8G8B8.
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_UNKNOWN;
}

bool depthFormatOk(D3DFORMAT f)
{
    return f == D3DFMT_D16 || f == D3DFMT_D24S8 || f == D3DFMT_D24X8 || f == D3DFMT_D32 || f == D3DFMT_D16_LOCKABLE;
}

// Texture formats the GL side can hold with the component order and packing
// of the Direct3D format; the rest are reported absent.
bool textureFormatOk(D3DFORMAT f, bool s3tc)
{
    // These are the formats glFormatOf has a case for. One added here alone would be announced by
    // CheckDeviceFormat and then refused by CreateTexture.
    switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: case D3DFMT_A8: case D3DFMT_L8:
    case D3DFMT_A8L8:
        return true;
    case D3DFMT_DXT1: case D3DFMT_DXT3: case D3DFMT_DXT5:
        return s3tc;
    default:
        return false;
    }
}

// The adapter object behind IDirect3D8. It counts its own references and deletes itself at zero,
// so it must live on the heap. Its only other state is the cached result of probe.
class Direct3D final : public IDirect3D8 {
public:
    DWORD AddRef() override { return ++_refs; }
    DWORD Release() override
    {
        // The result of the decrement is kept: the object may be gone by the return, and only the
        // caller that brings the count to zero sees 0.
        const DWORD n = --_refs;
        if (n == 0)
            delete this;
        return n;
    }
    UINT GetAdapterCount() override { return 1; }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id) override
    {
        if (adapter != 0 || !id)
            return D3DERR_INVALIDCALL;
        // Cleared before the probe, so a caller that ignores the failure reads empty strings and
        // not leftover memory.
        std::memset(id, 0, sizeof *id);
        if (!probe())
            return D3DERR_NOTAVAILABLE;
        std::snprintf(id->Driver, sizeof id->Driver, "%s", _version.c_str());
        std::snprintf(id->Description, sizeof id->Description, "%s", _renderer.c_str());
        // "4.5 (Compatibility Profile) Mesa 22.3.6": the driver's own numbers.
        unsigned a = 0, b = 0, c = 0;
        // The 5 skips "Mesa " itself. With no such text, or fewer than three numbers, the rest
        // stay 0.
        const auto pos = _version.find("Mesa ");
        if (pos != std::string::npos)
            std::sscanf(_version.c_str() + pos + 5, "%u.%u.%u", &a, &b, &c);
        // Each number takes 16 bits from the top down: 22.3.6 becomes 22, 3 and 6 in the three
        // upper words and 0 in the lowest.
        id->DriverVersion = (std::uint64_t(a) << 48) | (std::uint64_t(b) << 32) | (std::uint64_t(c) << 16);
        return D3D_OK;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override
    {
        if (adapter != 0 || !mode)
            return D3DERR_INVALIDCALL;
        // These values stand when no X display can be opened; otherwise the size of the default
        // screen replaces width and height, while rate and format stay fixed.
        mode->Width = 1280;
        mode->Height = 1024;
        mode->RefreshRate = 60;
        mode->Format = D3DFMT_X8R8G8B8;
        if (Display* d = windowDisplay()) {
            auto* x = static_cast<::Display*>(d->x11);
            mode->Width = static_cast<UINT>(DisplayWidth(x, DefaultScreen(x)));
            mode->Height = static_cast<UINT>(DisplayHeight(x, DefaultScreen(x)));
        }
        return D3D_OK;
    }

    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL) override
    {
        if (adapter != 0 || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
            return D3DERR_INVALIDCALL;
        if (display != D3DFMT_X8R8G8B8 || !backBufferFormatOk(back))
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }

    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE rtype,
                              D3DFORMAT f) override
    {
        if (adapter != 0 || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
            return D3DERR_INVALIDCALL;
        // Usage decides before the resource type: a depth or render target request is answered
        // from its own short list even when the type is a texture.
        if (usage & D3DUSAGE_DEPTHSTENCIL)
            return depthFormatOk(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
        if (usage & D3DUSAGE_RENDERTARGET)
            return (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8) ? D3D_OK : D3DERR_NOTAVAILABLE;
        // probe has to run first, as it fills _s3tc. If it fails, the compressed formats are
        // refused and the uncompressed ones still pass.
        if (rtype == D3DRTYPE_TEXTURE || rtype == D3DRTYPE_CUBETEXTURE || rtype == D3DRTYPE_SURFACE)
            return textureFormatOk(f, probe() && _s3tc) ? D3D_OK : D3DERR_NOTAVAILABLE;
        return D3DERR_NOTAVAILABLE;
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override
    {
        if (adapter != 0 || !caps)
            return D3DERR_INVALIDCALL;
        detail::fillCaps(*caps, type, adapter);
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice8** out) override;

private:
    // Renderer strings and extensions come from a short-lived context.
    bool probe();

    // Starts at one, the reference of whoever created the object.
    std::atomic<DWORD> _refs{1};
    bool _probed = false, _probeOk = false, _s3tc = false;
    std::string _renderer, _version;
};

// Picks a config and creates a 4.5 compatibility context, for probe and for CreateDevice alike. On
// success the caller owns ctx and must make its surface from the same config. Nothing is left to
// free on failure.
bool makeContext(Display* d, EGLint surfaceBit, EGLConfig& config, EGLContext& ctx)
{
    // The bound API decides which kind of context eglCreateContext makes; EGL starts out with
    // OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API))
        return false;
    // Eight bits per colour is a minimum. surfaceBit must suit the surface the caller will make, a
    // window or a pbuffer.
    const EGLint attrs[] = {EGL_SURFACE_TYPE, surfaceBit, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                            EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint n = 0;
    if (!eglChooseConfig(d->egl, attrs, &config, 1, &n) || n < 1)
        return false;
    const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                               EGL_NONE};
    ctx = eglCreateContext(d->egl, config, EGL_NO_CONTEXT, ctxAttrs);
    return ctx != EGL_NO_CONTEXT;
}

// Runs its body once per object: _probed is set before any work, so a failure is remembered as
// well and later calls return it at once.
bool Direct3D::probe()
{
    if (_probed)
        return _probeOk;
    _probed = true;
    Display* d = offscreenDisplay();
    if (!d)
        return false;
    EGLConfig config;
    EGLContext ctx;
    if (!makeContext(d, EGL_PBUFFER_BIT, config, ctx))
        return false;
    const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    // A context needs some surface to become current unless the display works without one; a
    // single pixel is enough.
    EGLSurface s = d->surfaceless ? EGL_NO_SURFACE : eglCreatePbufferSurface(d->egl, config, pb);
    // A device may be current on this thread. Its context and surfaces are noted here and put back
    // below, so a query does not disturb its drawing.
    EGLContext prevCtx = eglGetCurrentContext();
    EGLSurface prevDraw = eglGetCurrentSurface(EGL_DRAW), prevRead = eglGetCurrentSurface(EGL_READ);
    EGLDisplay prevDisplay = eglGetCurrentDisplay();
    if (eglMakeCurrent(d->egl, s, s, ctx)) {
        // The strings and extensions can be read only while the context is current.
        _renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        _version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        _s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
        // epoxy gives the version as ten times major plus minor, so 45 is OpenGL 4.5.
        _probeOk = epoxy_gl_version() >= 45;
    }
    // This has to come before the destroy calls: EGL puts off destroying a context or surface that
    // is still current.
    if (prevDisplay != EGL_NO_DISPLAY)
        eglMakeCurrent(prevDisplay, prevDraw, prevRead, prevCtx);
    else
        eglMakeCurrent(d->egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (s != EGL_NO_SURFACE)
        eglDestroySurface(d->egl, s);
    eglDestroyContext(d->egl, ctx);
    return _probeOk;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** out)
{
    // Cleared before the checks, so the caller holds null after each failure that follows.
    if (out)
        *out = nullptr;
    if (adapter != 0 || !params || !out || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF))
        return D3DERR_INVALIDCALL;
    // Exactly one of the three must be set. Two together equal none of the single values and are
    // refused like zero.
    const DWORD vp = behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                  D3DCREATE_MIXED_VERTEXPROCESSING);
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if (!backBufferFormatOk(params->BackBufferFormat) ||
        (params->EnableAutoDepthStencil && !depthFormatOk(params->AutoDepthStencilFormat)))
        return D3DERR_INVALIDCALL;
    if (params->MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_NOTAVAILABLE;
    // The device window wins over the focus window. Having neither is allowed and gives an
    // off-screen device.
    const HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
    Display* d = window ? windowDisplay() : offscreenDisplay();
    if (!d)
        return D3DERR_NOTAVAILABLE;

    // Defaults are filled in on a copy. The caller's structure changes only on success, when it
    // receives the size and format really used.
    D3DPRESENT_PARAMETERS p = *params;
    if (window) {
        ::Window root;
        int x, y;
        unsigned w, h, border, depth;
        // Also serves as the check that the window exists and supplies a size for each dimension
        // left at 0.
        if (!XGetGeometry(static_cast<::Display*>(d->x11), static_cast<::Window>(window), &root, &x, &y, &w, &h,
                          &border, &depth))
            return D3DERR_INVALIDCALL;
        if (p.BackBufferWidth == 0)
            p.BackBufferWidth = w;
        if (p.BackBufferHeight == 0)
            p.BackBufferHeight = h;
    }
    // Without a window nothing fills in a zero size, so an off-screen device has to name both
    // dimensions.
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 16384 ||
        p.BackBufferHeight > 16384)
        return D3DERR_INVALIDCALL;
    if (p.BackBufferFormat == D3DFMT_UNKNOWN)
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.hDeviceWindow = window;

    EGLConfig config;
    EGLContext ctx;
    if (!makeContext(d, window ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT, config, ctx))
        return D3DERR_NOTAVAILABLE;
    EGLSurface surface = EGL_NO_SURFACE;
    if (window) {
        ::Window xw = static_cast<::Window>(window);
        // For X11 the platform call takes a pointer to the window id, not the id itself.
        surface = eglCreatePlatformWindowSurfaceEXT(d->egl, config, &xw, nullptr);
    } else if (!d->surfaceless) {
        const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(d->egl, config, pb);
    }
    // Having no surface is an error except off-screen on a surfaceless display, where none was
    // asked for.
    if ((window || !d->surfaceless) && surface == EGL_NO_SURFACE) {
        eglDestroyContext(d->egl, ctx);
        return D3DERR_NOTAVAILABLE;
    }
    auto* dev = new (std::nothrow) Device(this, d, config, ctx, surface, p, behaviour);
    if (!dev)
        return E_OUTOFMEMORY;
    // A device can be constructed and still not be usable; it is then released and *out stays
    // null.
    if (!dev->ready()) {
        dev->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *params = p;
    *out = dev;
    return D3D_OK;
}

} // namespace

// Starts from zero, so a capability not listed here reads as absent.
void fillCaps(D3DCAPS8& caps, D3DDEVTYPE type, UINT adapter)
{
    std::memset(&caps, 0, sizeof caps);
    caps.DeviceType = type;
    caps.AdapterOrdinal = adapter;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps.TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_CUBEMAP;
    // CreateTexture refuses sizes above 4096, so the two limits have to change together.
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    caps.MaxTextureAspectRatio = 4096;
    caps.MaxAnisotropy = 16;
    caps.MaxTextureBlendStages = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.MaxActiveLights = 8;
    caps.MaxUserClipPlanes = 6;
    caps.MaxPointSize = 64;
    caps.MaxPrimitiveCount = 0xFFFFF;
    caps.MaxVertexIndex = 0xFFFFFF;
    // SetStreamSource enforces this pair: stream numbers below 16 and strides up to 255.
    caps.MaxStreams = 16;
    caps.MaxStreamStride = 255;
    // vs.1.1 and ps.1.3, run as ARB assembly programs.
    caps.VertexShaderVersion = 0xFFFE0101u;
    // The low word holds the version, major byte then minor: 0x0103 is 1.3.
    caps.PixelShaderVersion = 0xFFFF0103u;
    caps.MaxVertexShaderConst = kMaxVertexShaderConstants;
    caps.MaxVertexW = 1e10f;
}

} // namespace detail

// Returns null for another SDK version or when memory runs out. The caller owns the one reference.
IDirect3D8* Direct3DCreate8(UINT sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return new (std::nothrow) detail::Direct3D;
}

namespace testhooks {

// Works on displays already open too, since both display functions test it before looking at what
// they hold. Pointers handed out earlier are not affected.
void setNoDisplay(bool none)
{
    detail::gNoDisplay.store(none);
}

void injectDeviceLost(IDirect3DDevice8* device)
{
    // Casting a null pointer gives null, so testing after the cast is enough.
    if (auto* d = static_cast<detail::Device*>(device))
        d->lost = true;
}

unsigned renderStateSends(IDirect3DDevice8* device, D3DRENDERSTATETYPE state)
{
    auto* d = static_cast<detail::Device*>(device);
    return (d && state < kRenderStateCount) ? d->sends[state] : 0;
}

// Clears the send counts of all states and both upload counters; the lost flag is left as it is.
void resetCounters(IDirect3DDevice8* device)
{
    if (auto* d = static_cast<detail::Device*>(device)) {
        for (auto& s : d->sends)
            s = 0;
        d->bufferUploads = 0;
        d->texelUploads = 0;
    }
}

unsigned bufferUploads(IDirect3DDevice8* device)
{
    auto* d = static_cast<detail::Device*>(device);
    return d ? d->bufferUploads : 0;
}

unsigned long long texelUploads(IDirect3DDevice8* device)
{
    auto* d = static_cast<detail::Device*>(device);
    return d ? d->texelUploads : 0;
}

} // namespace testhooks

} // namespace d3d8
