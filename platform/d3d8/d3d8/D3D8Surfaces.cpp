/*
 * Backs Direct3D surfaces with GL objects and moves pixels between them. A surface is a
 * renderbuffer of its own, a level of a texture, or a view of the device's back buffer or
 * automatic depth buffer. LockRect reads the pixels into memory through readSurface and UnlockRect
 * sends them back through writeSurface, while CopyRects blits from surface to surface.
 * SetRenderTarget records the target in _targetColour, _targetDepth and _autoDepthBound, from
 * which drawFramebuffer derives the framebuffer to draw to. The transfers borrow _readFbo and
 * _copyFbo and must bind drawFramebuffer() again before they return.
 */
#include "d3d8/D3D8Internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace d3d8::detail {

namespace {

// sameLayout treats any two formats accepted here as interchangeable, so adding one with another
// byte layout would let CopyRects mix them.
bool colourTargetFormat(D3DFORMAT f)
{
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
}

bool depthTargetFormat(D3DFORMAT f, GLenum& internal)
{
    switch (f) {
    case D3DFMT_D16: case D3DFMT_D16_LOCKABLE: internal = GL_DEPTH_COMPONENT16; return true;
    case D3DFMT_D24X8: case D3DFMT_D32: internal = GL_DEPTH_COMPONENT24; return true;
    case D3DFMT_D24S8: internal = GL_DEPTH24_STENCIL8; return true;
    default: return false;
    }
}

bool hasStencil(D3DFORMAT f)
{
    return f == D3DFMT_D24S8 || f == D3DFMT_D15S1 || f == D3DFMT_D24X4S4;
}

// X8R8G8B8 and A8R8G8B8 hold the same bytes; other formats copy only to themselves.
bool sameLayout(D3DFORMAT a, D3DFORMAT b)
{
    return a == b || (colourTargetFormat(a) && colourTargetFormat(b));
}

} // namespace

// Surfaces ------------------------------------------------------------------------

Surface::Surface(Device* device, Kind kind) : _device(device), _kind(kind)
{
    // The destructor gives this reference back only for kBackBuffer and kAutoDepth, so this
    // constructor suits just those two kinds.
    _device->AddRef();
}

// A constructor cannot return an error: on failure _renderbuffer stays 0 and ok() reports it, so
// callers have to ask ok() before handing the surface out.
Surface::Surface(Device* device, Kind kind, UINT width, UINT height, D3DFORMAT format)
    : _device(device), _kind(kind), _width(width), _height(height), _format(format)
{
    GLenum internal = format == D3DFMT_X8R8G8B8 ? GL_RGB8 : GL_RGBA8;
    if (kind == kDepth && !depthTargetFormat(format, internal))
        return;
    _device->makeCurrent();
    glGenRenderbuffers(1, &_renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, internal, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Storage that could not be allocated shows up as a GL error. With the name back at 0, the
    // destructor neither deletes it again nor lowers a count that was not raised.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteRenderbuffers(1, &_renderbuffer);
        _renderbuffer = 0;
        return;
    }
    ++_device->defaultPoolResources;
}

Surface::Surface(Device* device, Texture* texture, UINT level)
    : _device(device), _kind(kTextureLevel), _texture(texture), _level(level)
{
    _texture->AddRef();
    D3DSURFACE_DESC d{};
    _texture->GetLevelDesc(level, &d);
    _width = d.Width;
    _height = d.Height;
    _format = d.Format;
}

// Each kind gives back just what its constructor took: the device reference, the texture
// reference, or the renderbuffer with its place in defaultPoolResources.
Surface::~Surface()
{
    if (_kind == kBackBuffer || _kind == kAutoDepth) {
        _device->Release();
        return;
    }
    if (_texture) {
        _texture->Release();
        return;
    }
    if (_renderbuffer) {
        _device->makeCurrent();
        glDeleteRenderbuffers(1, &_renderbuffer);
        --_device->defaultPoolResources;
    }
}

DWORD Surface::AddRef()
{
    return ++_refs;
}

DWORD Surface::Release()
{
    // The count is copied first because _refs is gone once the object deletes itself.
    const DWORD n = --_refs;
    if (n == 0)
        delete this;
    return n;
}

// Views of the device's buffers ask the device on each call, so they follow its present size; the
// others keep the size they were made with.
UINT Surface::width() const
{
    return _kind == kBackBuffer || _kind == kAutoDepth ? _device->width() : _width;
}

UINT Surface::height() const
{
    return _kind == kBackBuffer || _kind == kAutoDepth ? _device->height() : _height;
}

D3DFORMAT Surface::format() const
{
    if (_kind == kBackBuffer)
        return _device->backBufferFormat();
    if (_kind == kAutoDepth)
        return _device->autoDepthFormat();
    return _format;
}

bool Surface::isDepth() const
{
    return _kind == kAutoDepth || _kind == kDepth;
}

bool Surface::ok() const
{
    switch (_kind) {
    case kColour: case kDepth: return _renderbuffer != 0;
    case kTextureLevel: return _texture && _texture->name() != 0;
    default: return true;
    }
}

// Works on whichever framebuffer is bound to target, so the caller binds one first. A back buffer
// or automatic depth surface has no renderbuffer of its own and looks up the device's at each
// call.
void Surface::attach(GLenum target, GLenum attachment) const
{
    if (_kind == kTextureLevel) {
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, _texture->name(), static_cast<GLint>(_level));
        return;
    }
    GLuint rb = _renderbuffer;
    if (_kind == kBackBuffer)
        rb = _device->colourRenderbuffer();
    else if (_kind == kAutoDepth)
        rb = _device->depthRenderbuffer();
    // A combined format has to fill both points: a D24S8 surface passed with GL_DEPTH_ATTACHMENT
    // is attached as depth and stencil.
    if (isDepth() && hasStencil(format()))
        attachment = GL_DEPTH_STENCIL_ATTACHMENT;
    glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, rb);
}

void Surface::written()
{
    if (_texture)
        _texture->levelWrittenOnDevice(_level);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = format();
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = isDepth() ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
    desc->Pool = D3DPOOL_DEFAULT;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->Width = width();
    desc->Height = height();
    GlFormat gf{};
    // Formats glFormatOf does not know are counted at 4 bytes a pixel, so 640 by 480 gives
    // 1228800.
    const UINT bytes = glFormatOf(desc->Format, gf) ? gf.blockBytes : 4;
    desc->Size = desc->Width * desc->Height * bytes;
    if (_kind == kTextureLevel) {
        D3DSURFACE_DESC t{};
        _texture->GetLevelDesc(_level, &t);
        desc->Usage = t.Usage;
        desc->Pool = t.Pool;
        desc->Size = t.Size;
    }
    return D3D_OK;
}

// The whole surface is read even for a small rectangle; the rectangle only moves the pointer
// handed out. One lock at a time is allowed, and depth and compressed surfaces are refused.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    GlFormat gf{};
    if (!locked || _locked || isDepth() || !glFormatOf(format(), gf) || gf.compressed)
        return D3DERR_INVALIDCALL;
    const LONG w = static_cast<LONG>(width()), h = static_cast<LONG>(height());
    RECT r{0, 0, w, h};
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > w || rect->bottom > h || rect->left >= rect->right ||
            rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    const size_t pitch = static_cast<size_t>(w) * gf.blockBytes;
    _device->readSurface(*this, gf, _pixels);
    // readSurface empties the vector when it fails, so a wrong size means there is nothing to hand
    // out.
    if (_pixels.size() != pitch * static_cast<size_t>(h))
        return D3DERR_INVALIDCALL;
    locked->Pitch = static_cast<INT>(pitch);
    // A surface 256 pixels wide at 4 bytes each has a pitch of 1024, so left 10 and top 2 start at
    // byte 2 * 1024 + 40 = 2088.
    locked->pBits = _pixels.data() + static_cast<size_t>(r.top) * pitch + static_cast<size_t>(r.left) * gf.blockBytes;
    // From here _pixels must not be resized, as the caller holds a pointer into it; the _locked
    // test above keeps a second lock from doing so.
    _locked = true;
    _lockFlags = flags;
    return D3D_OK;
}

HRESULT Surface::UnlockRect()
{
    if (!_locked)
        return D3DERR_INVALIDCALL;
    _locked = false;
    // What the caller wrote goes back to the device.
    if (!(_lockFlags & D3DLOCK_READONLY)) {
        GlFormat gf{};
        glFormatOf(format(), gf);
        // All of _pixels goes back, not just the locked rectangle.
        _device->writeSurface(*this, gf, _pixels);
    }
    return D3D_OK;
}

// The device side ------------------------------------------------------------------

void Device::readSurface(const Surface& s, const GlFormat& gf, std::vector<BYTE>& out)
{
    makeCurrent();
    // Rows are packed without padding, which is why the pack alignment is set to 1 below.
    out.resize(static_cast<size_t>(s.width()) * s.height() * gf.blockBytes);
    if (!_readFbo)
        glGenFramebuffers(1, &_readFbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _readFbo);
    s.attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, static_cast<GLsizei>(s.width()), static_cast<GLsizei>(s.height()), gf.format, gf.type,
                     out.data());
    else
        out.clear();
    // Detaching keeps _readFbo from holding on to a surface that may be deleted later. Attaching
    // renderbuffer 0 clears the point even if a texture level was there.
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
}

void Device::writeSurface(Surface& s, const GlFormat& gf, const std::vector<BYTE>& pixels)
{
    makeCurrent();
    const auto w = static_cast<GLsizei>(s.width()), h = static_cast<GLsizei>(s.height());
    // A texture takes the rows as they are; a render buffer only through a copy.
    GLuint staging = 0;
    // Every destination takes the same path here, texture levels included: the pixels go into a
    // temporary texture, which is then blitted onto the surface.
    glGenTextures(1, &staging);
    glBindTexture(GL_TEXTURE_2D, staging);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(gf.internal), w, h, 0, gf.format, gf.type, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!_readFbo)
        glGenFramebuffers(1, &_readFbo);
    if (!_copyFbo)
        glGenFramebuffers(1, &_copyFbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, staging, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _copyFbo);
    s.attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glDeleteTextures(1, &staging);
    // Binding the staging texture and then 0 has replaced the texture on the active unit, so the
    // stages may no longer match what GL has bound.
    stagesChanged();
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    s.written();
}

// _fbo serves only the device's own set of buffers. The last test catches the back buffer used
// without its depth buffer: _autoDepthBound is false while _depth is not 0, so _rtFbo is needed.
GLuint Device::drawFramebuffer() const
{
    return (_targetColour || _targetDepth || _autoDepthBound != (_depth != 0)) ? _rtFbo : _fbo;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, BOOL,
                                   IDirect3DSurface8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || !colourTargetFormat(format))
        return D3DERR_INVALIDCALL;
    if (multiSample != D3DMULTISAMPLE_NONE)
        return D3DERR_NOTAVAILABLE;
    auto* s = new (std::nothrow) Surface(this, Surface::kColour, width, height, format);
    if (!s)
        return E_OUTOFMEMORY;
    if (!s->ok()) {
        s->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = s;
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                          IDirect3DSurface8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    GLenum internal = 0;
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || !depthTargetFormat(format, internal))
        return D3DERR_INVALIDCALL;
    if (multiSample != D3DMULTISAMPLE_NONE)
        return D3DERR_NOTAVAILABLE;
    auto* s = new (std::nothrow) Surface(this, Surface::kDepth, width, height, format);
    if (!s)
        return E_OUTOFMEMORY;
    if (!s->ok()) {
        s->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = s;
    return D3D_OK;
}

// A null colour keeps the present one, while a null depth leaves the target without depth. The
// recorded target does not change until the new framebuffer has proved complete, so a refused call
// leaves the old target in use.
HRESULT Device::SetRenderTarget(IDirect3DSurface8* colour, IDirect3DSurface8* depth)
{
    auto* c = static_cast<Surface*>(colour);
    auto* z = static_cast<Surface*>(depth);
    if ((c && (c->isDepth() || !c->ok())) || (z && (!z->isDepth() || !z->ok())))
        return D3DERR_INVALIDCALL;
    if (c && c->kind() == Surface::kTextureLevel) {
        GlFormat gf{};
        if (!glFormatOf(c->format(), gf) || gf.compressed)
            return D3DERR_INVALIDCALL;
    }
    // The colour kept when none is given.
    const UINT w = c ? c->width() : targetWidth(), h = c ? c->height() : targetHeight();
    if (z && (z->width() < w || z->height() < h))
        return D3DERR_INVALIDCALL;
    makeCurrent();
    // A null newColour stands for the device's own back buffer, whether asked for or kept.
    // newDepth is null both for the automatic depth buffer and for none; autoDepth tells these
    // apart.
    Surface* newColour = c ? (c->kind() == Surface::kBackBuffer ? nullptr : c) : _targetColour;
    Surface* newDepth = z && z->kind() != Surface::kAutoDepth ? z : nullptr;
    const bool autoDepth = z && z->kind() == Surface::kAutoDepth;
    // The same test as in drawFramebuffer, made on the new values. The two must agree, or the
    // attachments would be set on a framebuffer that is not then drawn to.
    const bool onBack = !newColour && !newDepth && autoDepth == (_depth != 0);
    if (!onBack) {
        if (!_rtFbo)
            glGenFramebuffers(1, &_rtFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, _rtFbo);
        if (newColour)
            newColour->attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        else
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colour);
        // Clears depth and stencil together first, so that a stencil part left by the last target
        // cannot remain beside a new depth-only buffer.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        if (newDepth)
            newDepth->attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT);
        else if (autoDepth)
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, _depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
            // The previous target is still whole: put its attachments back.
            reattachTarget();
            return D3DERR_INVALIDCALL;
        }
    }
    // New references are taken before old ones are dropped: setting the same surface again could
    // otherwise delete it in between.
    if (newColour)
        newColour->AddRef();
    if (newDepth)
        newDepth->AddRef();
    if (_targetColour)
        _targetColour->Release();
    if (_targetDepth)
        _targetDepth->Release();
    _targetColour = newColour;
    _targetDepth = newDepth;
    _autoDepthBound = autoDepth;
    if (_targetColour)
        _targetColour->written();
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    // As with Direct3D: a new target gets a viewport over the whole of it.
    _viewport = D3DVIEWPORT8{0, 0, targetWidth(), targetHeight(), 0.0f, 1.0f};
    applyViewport();
    // Both depend on whether the target has depth and stencil, which may just have changed.
    applyRenderState(D3DRS_ZENABLE, _rs[D3DRS_ZENABLE]);
    applyRenderState(D3DRS_STENCILENABLE, _rs[D3DRS_STENCILENABLE]);
    return D3D_OK;
}

void Device::reattachTarget()
{
    // While _fbo is in use _rtFbo may hold old attachments; SetRenderTarget sets its colour, depth
    // and stencil points again before using it.
    if (drawFramebuffer() != _rtFbo)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, _rtFbo);
    if (_targetColour)
        _targetColour->attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    else
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (_targetDepth)
        _targetDepth->attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT);
    else if (_autoDepthBound && _depth)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, _depth);
}

// Goes back to the device's own buffers, after which drawFramebuffer() gives _fbo. It binds
// nothing itself, so that is left to the caller.
void Device::releaseTarget()
{
    if (_targetColour)
        _targetColour->Release();
    if (_targetDepth)
        _targetDepth->Release();
    _targetColour = _targetDepth = nullptr;
    _autoDepthBound = _depth != 0;
}

UINT Device::targetWidth() const
{
    return _targetColour ? _targetColour->width() : _params.BackBufferWidth;
}

UINT Device::targetHeight() const
{
    return _targetColour ? _targetColour->height() : _params.BackBufferHeight;
}

bool Device::targetHasDepth() const
{
    return _targetDepth != nullptr || (_autoDepthBound && _depth);
}

bool Device::targetHasStencil() const
{
    // The device's own depth buffer counts as having stencil whatever its format, in line with
    // SetRenderTarget attaching it at the combined point.
    return _targetDepth ? hasStencil(_targetDepth->format()) : (_autoDepthBound && _depth);
}

D3DFORMAT Device::autoDepthFormat() const
{
    return _params.AutoDepthStencilFormat;
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    if (_targetColour) {
        _targetColour->AddRef();
        *out = _targetColour;
        return D3D_OK;
    }
    return GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, out);
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (_targetDepth) {
        _targetDepth->AddRef();
        *out = _targetDepth;
        return D3D_OK;
    }
    if (!_autoDepthBound || !_depth)
        return D3DERR_NOTFOUND;
    // A new view is made on each call, so two calls give different pointers; SetRenderTarget knows
    // it by its kind, not its address.
    auto* s = new (std::nothrow) Surface(this, Surface::kAutoDepth);
    if (!s)
        return E_OUTOFMEMORY;
    *out = s;
    return D3D_OK;
}

// With count 0 the whole source is copied; without points each rectangle keeps its position.
// Nothing is scaled, and a surface cannot be copied onto itself.
HRESULT Device::CopyRects(IDirect3DSurface8* source, const RECT* rects, UINT count, IDirect3DSurface8* destination,
                          const POINT* points)
{
    auto* src = static_cast<Surface*>(source);
    auto* dst = static_cast<Surface*>(destination);
    if (!src || !dst || src == dst || src->isDepth() || dst->isDepth() || !src->ok() || !dst->ok() ||
        !sameLayout(src->format(), dst->format()) || (count > 0 && !rects) || count > 0xFFFF)
        return D3DERR_INVALIDCALL;
    GlFormat gf{};
    if (!glFormatOf(src->format(), gf) || gf.compressed)
        return D3DERR_INVALIDCALL;
    const RECT whole{0, 0, static_cast<LONG>(src->width()), static_cast<LONG>(src->height())};
    const UINT n = count == 0 ? 1 : count;
    // 64-bit sums keep a huge destination point from wrapping: 2147483647 + 16 stays above dw and
    // is refused.
    const auto sw = static_cast<long long>(src->width()), sh = static_cast<long long>(src->height());
    const auto dw = static_cast<long long>(dst->width()), dh = static_cast<long long>(dst->height());
    // Every rectangle is checked before anything is copied.
    for (UINT i = 0; i < n; ++i) {
        const RECT& r = count == 0 ? whole : rects[i];
        const long long dx = points ? points[i].x : r.left, dy = points ? points[i].y : r.top;
        if (r.left < 0 || r.top < 0 || r.right > sw || r.bottom > sh || r.left >= r.right || r.top >= r.bottom ||
            dx < 0 || dy < 0 || dx + (r.right - r.left) > dw || dy + (r.bottom - r.top) > dh)
            return D3DERR_INVALIDCALL;
    }
    makeCurrent();
    if (!_readFbo)
        glGenFramebuffers(1, &_readFbo);
    if (!_copyFbo)
        glGenFramebuffers(1, &_copyFbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _readFbo);
    src->attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _copyFbo);
    dst->attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    HRESULT hr = D3D_OK;
    if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
        glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        hr = D3DERR_INVALIDCALL;
    } else {
        // Both sides keep their top row first: the rectangles copy as they are.
        for (UINT i = 0; i < n; ++i) {
            const RECT& r = count == 0 ? whole : rects[i];
            const LONG dx = points ? points[i].x : r.left, dy = points ? points[i].y : r.top;
            glBlitFramebuffer(r.left, r.top, r.right, r.bottom, dx, dy, dx + (r.right - r.left),
                              dy + (r.bottom - r.top), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        dst->written();
    }
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    return hr;
}

} // namespace d3d8::detail
