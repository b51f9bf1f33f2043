/*
 * Implements the core of the Direct3D 8 device on OpenGL: its lifetime, back buffer, reset,
 * presentation, clearing, transforms, viewport and render states. Setters check their arguments,
 * store the value in the device and then pass it to GL through an apply method, so getters answer
 * from the stored copy and never ask GL. Drawing goes to an off-screen framebuffer whose first row
 * is the top one; Present flips it into the window. Methods that touch GL call makeCurrent first,
 * since another device's context may be current. Construction and Reset both end in resetState, so
 * that a device starts from the same state either way.
 */
#include "d3d8/D3D8Internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace d3d8::detail {

namespace {
D3DMATRIX identity()
{
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

float colourComponent(D3DCOLOR c, int shift)
{
    // For 0xFF336699, shifts 16, 8, 0 and 24 give red 0.2, green 0.4, blue 0.6 and alpha 1.
    return static_cast<float>((c >> shift) & 0xFF) / 255.0f;
}
} // namespace

Device::Device(IDirect3D8* owner, Display* display, EGLConfig config, EGLContext context, EGLSurface surface,
               const D3DPRESENT_PARAMETERS& params, DWORD behaviour)
    : _owner(owner), _display(display), _config(config), _context(context), _surface(surface), _params(params),
      _behaviour(behaviour)
{
    // Keeps the owner alive as long as the device; the destructor gives this reference back last.
    _owner->AddRef();
    // A straight ramp over the full 16-bit range: 0 stays 0 and 255 becomes 255 * 257 = 65535.
    for (int i = 0; i < 256; ++i)
        _gamma.red[i] = _gamma.green[i] = _gamma.blue[i] = static_cast<WORD>(i * 257);
    makeCurrent();
    // No GL call below may run without our context, so construction stops here with the rest of
    // the setup undone.
    if (eglGetCurrentContext() != _context)
        return;
    // Direct3D's conventions: the top row first, depth from 0 to 1.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Flat shading takes its colour from a primitive's first vertex in Direct3D; GL's default is
    // the last one.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // Sprite coordinates count from the window's bottom, which is our top row.
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    _combine3 = epoxy_has_gl_extension("GL_ATI_texture_env_combine3");
    GLint subpixelBits = 0;
    glGetIntegerv(GL_SUBPIXEL_BITS, &subpixelBits);
    // The clamp keeps the step between 1/16 and 1/256 of a pixel whatever the driver reports.
    // applyViewport uses it, so it must be set before resetState.
    _subpixelStep = 1.0f / static_cast<float>(1 << std::clamp(subpixelBits, 4, 8));
    if (!createBackBuffer())
        return;
    // createBackBuffer makes a depth buffer only when EnableAutoDepthStencil asks for one, so a
    // non-zero name means it is there to be bound.
    _autoDepthBound = _depth != 0;
    resetState();
}

// Brings the stored state and GL back to the defaults together. Needs the context current and
// _params already holding the final back buffer size, since the viewport is set to the whole of
// it.
void Device::resetState()
{
    _world = _view = _projection = identity();
    for (auto& t : _texture)
        t = identity();
    _viewport = D3DVIEWPORT8{0, 0, _params.BackBufferWidth, _params.BackBufferHeight, 0.0f, 1.0f};
    for (DWORD i = 0; i < kMaxLights; ++i) {
        _lights[i] = D3DLIGHT8{};
        _lightOn[i] = _lightSet[i] = false;
    }
    _material = D3DMATERIAL8{};
    // The defaults come before applyViewport, which reads the point scale state from _rs.
    setDefaultStates();
    setDefaultStageStates();
    applyViewport();
    applyTransforms();
    _inScene = false;
}

Device::~Device()
{
    // The GL objects below can only be deleted while our context is current, so they all go before
    // the context itself.
    makeCurrent();
    releaseBindings();
    releaseShaders();
    releaseTarget();
    if (_white)
        glDeleteTextures(1, &_white);
    // The samplers are deleted as one block; the first name tells whether they were made.
    if (_samplers[0])
        glDeleteSamplers(static_cast<GLsizei>(kMaxTextureStages), _samplers);
    for (GLuint* f : {&_rtFbo, &_readFbo, &_copyFbo})
        if (*f)
            glDeleteFramebuffers(1, f);
    destroyBackBuffer();
    // EGL puts off destroying a context or surface that is still current, so ours is detached
    // first.
    eglMakeCurrent(_display->egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (_surface != EGL_NO_SURFACE)
        eglDestroySurface(_display->egl, _surface);
    eglDestroyContext(_display->egl, _context);
    _owner->Release();
}

DWORD Device::AddRef()
{
    return ++_refs;
}

DWORD Device::Release()
{
    // The count is copied because the member is gone once the device has deleted itself.
    const DWORD n = --_refs;
    if (n == 0)
        delete this;
    return n;
}

// Drops the device's references to its vertex buffers, index buffer and textures. Each slot is
// cleared after its release, so calling this again, as the destructor does after a Reset, releases
// nothing twice.
void Device::releaseBindings()
{
    for (auto& st : _streams) {
        if (st.vb)
            static_cast<IDirect3DVertexBuffer8*>(st.vb)->Release();
        st = Stream{};
    }
    if (_indices)
        static_cast<IDirect3DIndexBuffer8*>(_indices)->Release();
    _indices = nullptr;
    for (auto& t : _textures) {
        if (t)
            static_cast<IDirect3DTexture8*>(t)->Release();
        t = nullptr;
    }
}

void Device::makeCurrent()
{
    // Compares first, which spares an EGL switch on nearly every device call when the context is
    // already current.
    if (eglGetCurrentContext() != _context)
        eglMakeCurrent(_display->egl, _surface, _surface, _context);
}

// Builds the off-screen framebuffer from _params. On failure it removes what it made and leaves
// the three names 0, so destroyBackBuffer may still be called later.
bool Device::createBackBuffer()
{
    glGenFramebuffers(1, &_fbo);
    glGenRenderbuffers(1, &_colour);
    glBindRenderbuffer(GL_RENDERBUFFER, _colour);
    // Without an alpha channel blending reads the destination's alpha as 1, as Direct3D does.
    const GLenum internal = _params.BackBufferFormat == D3DFMT_A8R8G8B8 ? GL_RGBA8 : GL_RGB8;
    glRenderbufferStorage(GL_RENDERBUFFER, internal, static_cast<GLsizei>(_params.BackBufferWidth),
                          static_cast<GLsizei>(_params.BackBufferHeight));
    glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colour);
    // Depth and stencil share one renderbuffer with 24 and 8 bits, whatever depth format the
    // parameters name.
    if (_params.EnableAutoDepthStencil) {
        glGenRenderbuffers(1, &_depth);
        glBindRenderbuffer(GL_RENDERBUFFER, _depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(_params.BackBufferWidth),
                              static_cast<GLsizei>(_params.BackBufferHeight));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, _depth);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        destroyBackBuffer();
        return false;
    }
    return true;
}

void Device::destroyBackBuffer()
{
    if (_fbo)
        glDeleteFramebuffers(1, &_fbo);
    if (_colour)
        glDeleteRenderbuffers(1, &_colour);
    if (_depth)
        glDeleteRenderbuffers(1, &_depth);
    // Zeroed names make a second call harmless and let _depth tell whether a depth buffer exists.
    _fbo = _colour = _depth = 0;
}

HRESULT Device::TestCooperativeLevel()
{
    // A lost device is reported as ready for a reset at once, with no waiting stage in between; a
    // successful Reset clears the flag.
    return lost ? D3DERR_DEVICENOTRESET : D3D_OK;
}

UINT Device::GetAvailableTextureMem()
{
    return 256u << 20; // what the software rasteriser offers is only bounded by memory
}

HRESULT Device::ResourceManagerDiscardBytes(DWORD)
{
    return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    // The caller receives a counted reference and must release it.
    _owner->AddRef();
    *out = _owner;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS8* caps)
{
    if (!caps)
        return D3DERR_INVALIDCALL;
    fillCaps(*caps, D3DDEVTYPE_HAL, 0);
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode)
{
    return _owner->GetAdapterDisplayMode(0, mode);
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params)
{
    if (!params || params->BackBufferWidth > 16384 || params->BackBufferHeight > 16384)
        return D3DERR_INVALIDCALL;
    // As with Direct3D: every default-pool resource must be gone first.
    if (defaultPoolResources.load() > 0)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    // Works on a copy: a zero size or unknown format keeps the present value. The caller's
    // structure receives the filled-in values only after success.
    D3DPRESENT_PARAMETERS p = *params;
    if (p.BackBufferWidth == 0)
        p.BackBufferWidth = _params.BackBufferWidth;
    if (p.BackBufferHeight == 0)
        p.BackBufferHeight = _params.BackBufferHeight;
    if (p.BackBufferFormat == D3DFMT_UNKNOWN)
        p.BackBufferFormat = _params.BackBufferFormat;
    // The EGL surface belongs to the window given at creation, so a different window in the
    // parameters is ignored.
    p.hDeviceWindow = _params.hDeviceWindow;
    destroyBackBuffer();
    _params = p;
    if (!createBackBuffer())
        return D3DERR_NOTAVAILABLE;
    // A reset device starts from the default state, as after creation; its
    // shaders are gone, as a driver's are.
    releaseBindings();
    releaseShaders();
    // A stored shader handle would point at a slot that releaseShaders has emptied.
    _fvf = 0;
    releaseTarget();
    // Runs after releaseTarget, so that the full-size viewport goes with the new back buffer and
    // not with an earlier render target.
    resetState();
    lost = false;
    *params = p;
    return D3D_OK;
}

HRESULT Device::Present(const RECT*, const RECT*, HWND, const void*)
{
    if (lost)
        return D3DERR_DEVICELOST;
    // An open scene must be closed with EndScene before its picture can be shown.
    if (_inScene)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    // Without a window there is nothing to swap, and the commands are only flushed.
    if (_surface != EGL_NO_SURFACE && _params.hDeviceWindow) {
        const GLint w = static_cast<GLint>(_params.BackBufferWidth), h = static_cast<GLint>(_params.BackBufferHeight);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, _fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Our rows are top first; the window's are bottom first.
        glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // The blit left the window as the draw framebuffer; later drawing must go to the current
        // target again.
        glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
        if (!eglSwapBuffers(_display->egl, _surface))
            return D3DERR_DEVICELOST;
        syncWindowDisplay(_display);
    } else {
        glFlush();
    }
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out)
{
    if (!out || index != 0 || type != D3DBACKBUFFER_TYPE_MONO)
        return D3DERR_INVALIDCALL;
    // Each call makes a new surface object that stands for the same back buffer; the pixels are
    // not copied. The nothrow form turns a failed allocation into an error code.
    auto* s = new (std::nothrow) Surface(this, Surface::kBackBuffer);
    if (!s)
        return E_OUTOFMEMORY;
    *out = s;
    return D3D_OK;
}

void Device::SetGammaRamp(DWORD, const D3DGAMMARAMP* ramp)
{
    if (ramp)
        _gamma = *ramp; // kept; an off-screen buffer has no display to correct
}

void Device::GetGammaRamp(D3DGAMMARAMP* ramp)
{
    if (ramp)
        *ramp = _gamma;
}

HRESULT Device::BeginScene()
{
    // Scenes do not nest: a second BeginScene is refused until EndScene.
    if (_inScene)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    _inScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    if (!_inScene)
        return D3DERR_INVALIDCALL;
    _inScene = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    if ((count > 0 && !rects) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    // Asking to clear depth or stencil that the current target does not have fails the whole call,
    // before the colour is touched.
    if (((flags & D3DCLEAR_ZBUFFER) && !targetHasDepth()) || ((flags & D3DCLEAR_STENCIL) && !targetHasStencil()))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        mask |= GL_COLOR_BUFFER_BIT;
        glClearColor(colourComponent(colour, 16), colourComponent(colour, 8), colourComponent(colour, 0),
                     colourComponent(colour, 24));
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
    }
    if (flags & D3DCLEAR_STENCIL) {
        mask |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(static_cast<GLint>(stencil));
    }
    // Clear writes every channel and depth, whatever the masks, as Direct3D does.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFF);
    // glClear takes no notice of the viewport but does obey the scissor, so the scissor does the
    // limiting.
    glEnable(GL_SCISSOR_TEST);
    const LONG vx0 = static_cast<LONG>(_viewport.X), vy0 = static_cast<LONG>(_viewport.Y);
    const LONG vx1 = vx0 + static_cast<LONG>(_viewport.Width), vy1 = vy0 + static_cast<LONG>(_viewport.Height);
    // Cuts a rectangle to the viewport and clears what remains. With a viewport from x 100 to 300,
    // a rectangle from 50 to 150 clears 100 to 150. One that lies outside is skipped, because
    // glScissor rejects a negative size.
    auto clearRect = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        x0 = std::max(x0, vx0);
        y0 = std::max(y0, vy0);
        x1 = std::min(x1, vx1);
        y1 = std::min(y1, vy1);
        if (x1 <= x0 || y1 <= y0)
            return;
        glScissor(x0, y0, x1 - x0, y1 - y0);
        glClear(mask);
    };
    // A count of 0 means the whole viewport, even when a rectangle pointer is given.
    if (count == 0)
        clearRect(vx0, vy0, vx1, vy1);
    for (DWORD i = 0; i < count; ++i)
        clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    glDisable(GL_SCISSOR_TEST);
    // Put the masks back as the render states have them.
    applyRenderState(D3DRS_COLORWRITEENABLE, _rs[D3DRS_COLORWRITEENABLE]);
    // Calling applyRenderState directly, not SetRenderState, leaves the stored values and the
    // sends counters unchanged.
    applyRenderState(D3DRS_ZWRITEENABLE, _rs[D3DRS_ZWRITEENABLE]);
    applyRenderState(D3DRS_STENCILWRITEMASK, _rs[D3DRS_STENCILWRITEMASK]);
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    // Only the stored matrix changes here. applyTransforms then reloads projection, view and world
    // from the stored copies, so the order in which callers set them does not matter.
    if (state == D3DTS_WORLD)
        _world = *m;
    else if (state == D3DTS_VIEW)
        _view = *m;
    else if (state == D3DTS_PROJECTION)
        _projection = *m;
    else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
        _texture[state - D3DTS_TEXTURE0] = *m;
    else
        return D3DERR_INVALIDCALL;
    makeCurrent();
    applyTransforms();
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    if (state == D3DTS_WORLD)
        *m = _world;
    else if (state == D3DTS_VIEW)
        *m = _view;
    else if (state == D3DTS_PROJECTION)
        *m = _projection;
    else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
        *m = _texture[state - D3DTS_TEXTURE0];
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

void Device::applyTransforms()
{
    // A row-major matrix for row vectors is, read column by column, the GL
    // matrix for column vectors: p * World * View is View^T World^T p.
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&_projection.m[0][0]);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&_view.m[0][0]);
    glMultMatrixf(&_world.m[0][0]);
    // Texture matrices go with each draw: they depend on its coordinate sets.
    // Lighting is worked out with each draw, from the lights and transforms of the moment.
}

HRESULT Device::SetViewport(const D3DVIEWPORT8* vp)
{
    const UINT tw = targetWidth(), th = targetHeight();
    // The limits are those of the current target, not always the back buffer. X and Y are tested
    // first so that the unsigned subtractions cannot wrap: at width 640 and X 600, a Width of 50
    // exceeds the remaining 40 and is refused. The negated depth tests also refuse NaN.
    if (!vp || vp->Width == 0 || vp->Height == 0 || vp->X > tw || vp->Y > th || vp->Width > tw - vp->X ||
        vp->Height > th - vp->Y || !(vp->MinZ >= 0.0f && vp->MinZ <= 1.0f) ||
        !(vp->MaxZ >= 0.0f && vp->MaxZ <= 1.0f))
        return D3DERR_INVALIDCALL;
    _viewport = *vp;
    makeCurrent();
    applyViewport();
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* vp)
{
    if (!vp)
        return D3DERR_INVALIDCALL;
    *vp = _viewport;
    return D3D_OK;
}

// Sends the stored viewport to GL. With a sub-pixel step of 1/16, an origin of 0, 0 is sent as x
// 0.5 and y 0.4375.
void Device::applyViewport()
{
    // Direct3D samples pixels at their integer coordinates, GL at the centre:
    // a half-pixel shift makes the two agree. Both fill the left edge of a
    // pixel-aligned rectangle, but with our top row first GL fills the bottom
    // edge where Direct3D fills the top one: one sub-pixel step less in y
    // moves every horizontal edge off the pixel centres, so the top row is in
    // and the bottom one out, as with Direct3D.
    glViewportIndexedf(0, static_cast<float>(_viewport.X) + 0.5f,
                       static_cast<float>(_viewport.Y) + 0.5f - _subpixelStep,
                       static_cast<float>(_viewport.Width), static_cast<float>(_viewport.Height));
    glDepthRangef(_viewport.MinZ, _viewport.MaxZ);
    if (_rs[D3DRS_POINTSCALEENABLE])
        applyPointSize(); // scaled by the viewport height
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    // The limit guards both arrays indexed by the state, _rs and sends.
    if (state >= kRenderStateCount)
        return D3DERR_INVALIDCALL;
    _rs[state] = value;
    makeCurrent();
    applyRenderState(state, value);
    // Counts every accepted call, also one that sets the value the state already had.
    ++sends[state];
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (state >= kRenderStateCount || !value)
        return D3DERR_INVALIDCALL;
    *value = _rs[state];
    return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* passes)
{
    // The pass count is written even when the check below ends in an error.
    if (passes)
        *passes = 1;
    // What the combiners cannot do is said here, as a driver would.
    for (DWORD s = 0; s < kMaxTextureStages && _tss[s][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++s)
        for (DWORD type : {D3DTSS_COLOROP, D3DTSS_ALPHAOP}) {
            const DWORD op = _tss[s][type];
            // Bump mapping is refused in any case; operations with three terms are refused only
            // without the combine3 extension. Stages after the first disabled one are not looked
            // at, and the first failing operation decides whether the colour or the alpha error is
            // returned.
            const bool bump = op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE;
            const bool threeTerms = op == D3DTOP_ADDSMOOTH || op == D3DTOP_BLENDTEXTUREALPHAPM ||
                                    (op >= D3DTOP_MODULATEALPHA_ADDCOLOR && op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA) ||
                                    op == D3DTOP_MULTIPLYADD;
            if (bump || (threeTerms && !_combine3))
                return type == D3DTSS_COLOROP ? D3DERR_UNSUPPORTEDCOLOROPERATION : D3DERR_UNSUPPORTEDALPHAOPERATION;
        }
    return D3D_OK;
}

HRESULT Device::SetVertexShader(DWORD handle)
{
    // Shader handles are odd; a flexible vertex format never has bit 0.
    if (handle & 1) {
        // The slot is the handle without its lowest bit: handle 7 means slot 3. An emptied slot is
        // refused like one out of range.
        const size_t slot = handle >> 1;
        if (slot >= _vertexShaders.size() || !_vertexShaders[slot])
            return D3DERR_INVALIDCALL;
        // _fvf holds either a shader handle or a vertex format; bit 0 tells which.
        _fvf = handle;
        return D3D_OK;
    }
    // The upper 16 bits are let through because they carry the size of each texture coordinate
    // set.
    if (handle & ~(D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                   D3DFVF_TEXCOUNT_MASK | 0xFFFF0000u))
        return D3DERR_INVALIDCALL;
    _fvf = handle;
    return D3D_OK;
}

HRESULT Device::GetVertexShader(DWORD* handle)
{
    if (!handle)
        return D3DERR_INVALIDCALL;
    *handle = _fvf;
    return D3D_OK;
}

void Device::readBackBuffer(std::vector<BYTE>& out)
{
    makeCurrent();
    // Four bytes a pixel: 640 by 480 needs 1228800. Widening to size_t first keeps the product
    // from overflowing 32 bits.
    out.resize(static_cast<size_t>(_params.BackBufferWidth) * _params.BackBufferHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _fbo);
    // Rows of 4-byte pixels already end on a multiple of 4, so GL adds no padding and the rows
    // fill out exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, static_cast<GLsizei>(_params.BackBufferWidth), static_cast<GLsizei>(_params.BackBufferHeight),
                 GL_BGRA, GL_UNSIGNED_BYTE, out.data());
    // Puts the current target back for both reading and drawing.
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
}

} // namespace d3d8::detail
