/*
 * Implements vertex buffers, index buffers and textures as a copy in memory paired with a GL
 * object. Locking hands out a pointer into the copy, and unlocking sends the locked part to GL.
 * For textures the flow can also turn round: a level written on the device is marked, and the next
 * lock reads it back first. The Create methods check their arguments before building an object,
 * and the Set methods hold a reference on what is bound. Texture formats go through glFormatOf,
 * which also gives the sizes used for each pitch and offset.
 */
#include "d3d8/D3D8Internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace d3d8::detail {

// Formats -------------------------------------------------------------------------

bool glFormatOf(D3DFORMAT f, GlFormat& o)
{
    const GLint rgba[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    // The X bits of a format carry no meaning, so alpha is forced to one when such a texture is
    // sampled.
    const GLint rgb1[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};
    // Fills the whole description and returns true, so that each case below is one line. bytes
    // counts one pixel, or one 4x4 block when compressed.
    auto set = [&](GLenum internal, GLenum format, GLenum type, UINT bytes, const GLint* sw, bool compressed = false) {
        o.internal = internal;
        o.format = format;
        o.type = type;
        o.blockBytes = bytes;
        o.compressed = compressed;
        for (int i = 0; i < 4; ++i)
            o.swizzle[i] = sw[i];
        return true;
    };
    const GLint lum[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    // The single channel is stored in GL's red; the swizzle moves it to alpha and makes the colour
    // black.
    const GLint alpha[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
    // In memory the luminance byte comes first and alpha second, so they arrive as red and green.
    const GLint lumAlpha[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
    switch (f) {
    // BGRA with the reversed type puts blue in the lowest byte and alpha in the highest, which is
    // the layout 0xAARRGGBB of Direct3D.
    case D3DFMT_A8R8G8B8: return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, rgba);
    case D3DFMT_X8R8G8B8: return set(GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, rgb1);
    // Red sits in the top five bits here, which is the order of the plain type, so neither BGRA
    // nor a reversed type is needed.
    case D3DFMT_R5G6B5: return set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, rgb1);
    case D3DFMT_A1R5G5B5: return set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, rgba);
    case D3DFMT_X1R5G5B5: return set(GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, rgb1);
    case D3DFMT_A4R4G4B4: return set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, rgba);
    case D3DFMT_X4R4G4B4: return set(GL_RGB4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, rgb1);
    case D3DFMT_L8: return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, lum);
    case D3DFMT_A8: return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, alpha);
    case D3DFMT_A8L8: return set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, lumAlpha);
    // DXT1 packs a block into 8 bytes, the other two into 16. Format and type are 0 because
    // compressed uploads do not take them.
    case D3DFMT_DXT1: return set(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, rgba, true);
    case D3DFMT_DXT3: return set(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, rgba, true);
    case D3DFMT_DXT5: return set(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, rgba, true);
    // o is left untouched, so a caller may not read it after false.
    default: return false;
    }
}

// Buffers -------------------------------------------------------------------------

Buffer::Buffer(Device* device, UINT length, DWORD usage, D3DPOOL pool, GLenum target)
    : _device(device), _usage(usage), _pool(pool), _target(target)
{
    // The copy starts as zeros, while the GL storage below is only reserved and holds nothing
    // defined until the first unlock that writes.
    _data.assign(length, 0);
    _device->makeCurrent();
    glGenBuffers(1, &_name);
    glBindBuffer(_target, _name);
    glBufferData(_target, length, nullptr, (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    glBindBuffer(_target, 0);
    // The destructor lowers this count under the same condition; the two must stay matched.
    if (_pool == D3DPOOL_DEFAULT)
        ++_device->defaultPoolResources;
}

// Resources do not keep their device alive: the owner releases them first.
Buffer::~Buffer()
{
    _device->makeCurrent();
    if (_name)
        glDeleteBuffers(1, &_name);
    if (_pool == D3DPOOL_DEFAULT)
        --_device->defaultPoolResources;
}

// Allows one lock at a time and notes its range and flags for unlock. No GL call is needed, as the
// caller works on the copy.
HRESULT Buffer::lock(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    const UINT length = static_cast<UINT>(_data.size());
    // Comparing with length - offset avoids an overflow in offset + size, and testing offset first
    // keeps the subtraction from wrapping. With length 100 and offset 90, a size of 20 is refused
    // because only 10 remain.
    if (!data || _locked || offset > length || (size != 0 && size > length - offset))
        return D3DERR_INVALIDCALL;
    _lockOffset = offset;
    _lockSize = size == 0 ? length - offset : size; // 0 locks to the end
    _lockFlags = flags;
    _locked = true;
    *data = _data.data() + offset;
    return D3D_OK;
}

HRESULT Buffer::unlock()
{
    if (!_locked)
        return D3DERR_INVALIDCALL;
    _locked = false;
    // A read-only lock sends nothing, so anything written through it stays in the copy until a
    // later upload covers it.
    if (_lockFlags & D3DLOCK_READONLY)
        return D3D_OK;
    _device->makeCurrent();
    glBindBuffer(_target, _name);
    if (_lockFlags & D3DLOCK_DISCARD) {
        // Orphan the old storage: a draw still reading it keeps its copy.
        glBufferData(_target, static_cast<GLsizeiptr>(_data.size()), nullptr,
                     (_usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        // The fresh storage is empty, so the whole copy goes up and not just the locked range.
        glBufferSubData(_target, 0, static_cast<GLsizeiptr>(_data.size()), _data.data());
    } else if (_lockSize) {
        // Locking at the very end with size 0 gives an empty range, which is skipped.
        glBufferSubData(_target, _lockOffset, _lockSize, _data.data() + _lockOffset);
    }
    glBindBuffer(_target, 0);
    ++_device->bufferUploads;
    return D3D_OK;
}

DWORD VertexBuffer::Release()
{
    // The count is kept in a local because the object may be deleted before the return.
    const DWORD n = --_refs;
    if (n == 0)
        delete this;
    return n;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    *d = D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, _usage, _pool, length(), _fvf};
    return D3D_OK;
}

DWORD IndexBuffer::Release()
{
    const DWORD n = --_refs;
    if (n == 0)
        delete this;
    return n;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    *d = D3DINDEXBUFFER_DESC{_format, D3DRTYPE_INDEXBUFFER, _usage, _pool, length()};
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer8** out)
{
    // The length is capped at 2^30 bytes, and pools beyond system memory are refused. *out stays
    // untouched on this path and is null after the later failures.
    if (!out || length == 0 || length > (1u << 30) || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    auto* vb = new (std::nothrow) VertexBuffer(this, length, usage, fvf, pool);
    if (!vb)
        return E_OUTOFMEMORY;
    if (!vb->ok()) {
        vb->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = vb;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer8** out)
{
    if (!out || length == 0 || length > (1u << 30) || pool > D3DPOOL_SYSTEMMEM ||
        (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    auto* ib = new (std::nothrow) IndexBuffer(this, length, usage, format, pool);
    if (!ib)
        return E_OUTOFMEMORY;
    if (!ib->ok()) {
        ib->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = ib;
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* vb, UINT stride)
{
    // Stride is checked only with a buffer: passing null unbinds the stream whatever the stride.
    if (stream >= 16 || (vb && (stride == 0 || stride > 255)))
        return D3DERR_INVALIDCALL;
    auto* v = static_cast<VertexBuffer*>(vb);
    // The new reference is taken before the old one is dropped. Rebinding the same buffer could
    // otherwise delete it in between.
    if (v)
        v->AddRef();
    if (_streams[stream].vb)
        _streams[stream].vb->Release();
    _streams[stream] = Stream{v, stride};
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* ib, UINT baseVertexIndex)
{
    auto* i = static_cast<IndexBuffer*>(ib);
    // AddRef comes first for the same reason as in SetStreamSource. Null unbinds the indices, and
    // the base vertex is replaced either way.
    if (i)
        i->AddRef();
    if (_indices)
        _indices->Release();
    _indices = i;
    _baseVertex = baseVertexIndex;
    return D3D_OK;
}

// Textures ------------------------------------------------------------------------

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : _device(device), _usage(usage), _format(format), _pool(pool)
{
    GlFormat gf;
    // An unknown format leaves no levels and no GL texture, and the pool count is not raised. The
    // destructor's test of _name skips the matching decrement.
    if (!glFormatOf(format, gf))
        return;
    UINT w = width, h = height;
    for (UINT i = 0; i < levels; ++i) {
        Level l;
        l.width = w;
        l.height = h;
        if (gf.compressed) {
            // Sizes round up to whole blocks: a width of 10 takes 3 blocks, and a small mip level
            // 2 wide still takes one, 8 bytes in DXT1.
            l.pitch = std::max(1u, (w + 3) / 4) * gf.blockBytes;
            l.rows = std::max(1u, (h + 3) / 4);
        } else {
            l.pitch = w * gf.blockBytes;
            l.rows = h;
        }
        l.data.assign(static_cast<size_t>(l.pitch) * l.rows, 0);
        _levels.push_back(std::move(l));
        // Ends the chain at 1x1 even if more levels were asked for. Sides halve separately and
        // stop at 1, so 8x2 goes to 4x1, 2x1 and 1x1.
        if (w == 1 && h == 1)
            break;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    _device->makeCurrent();
    glGenTextures(1, &_name);
    glBindTexture(GL_TEXTURE_2D, _name);
    // GL otherwise expects a chain down to 1x1 and treats a shorter one as incomplete when mipmaps
    // are used.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(_levels.size()) - 1);
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, gf.swizzle);
    // Rows are packed without padding. Three 2-byte pixels take 6 bytes, but GL's default
    // alignment of 4 would step 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (size_t i = 0; i < _levels.size(); ++i) {
        const Level& l = _levels[i];
        if (gf.compressed)
            glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), gf.internal, static_cast<GLsizei>(l.width),
                                   static_cast<GLsizei>(l.height), 0, static_cast<GLsizei>(l.data.size()),
                                   l.data.data());
        else
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), static_cast<GLint>(gf.internal),
                         static_cast<GLsizei>(l.width), static_cast<GLsizei>(l.height), 0, gf.format, gf.type,
                         l.data.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The bindings above replaced whatever texture the active unit had, so the device is told its
    // stages no longer hold.
    _device->stagesChanged();
    if (_pool == D3DPOOL_DEFAULT)
        ++_device->defaultPoolResources;
}

Texture::~Texture()
{
    if (!_name)
        return;
    _device->makeCurrent();
    glDeleteTextures(1, &_name);
    if (_pool == D3DPOOL_DEFAULT)
        --_device->defaultPoolResources;
}

DWORD Texture::Release()
{
    const DWORD n = --_refs;
    if (n == 0)
        delete this;
    return n;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* d)
{
    if (!d || level >= _levels.size())
        return D3DERR_INVALIDCALL;
    const Level& l = _levels[level];
    *d = D3DSURFACE_DESC{_format, D3DRTYPE_SURFACE, _usage, _pool, static_cast<UINT>(l.data.size()),
                         D3DMULTISAMPLE_NONE, l.width, l.height};
    return D3D_OK;
}

// Gives access to the copy of one level, which can be locked once at a time. The flags argument is
// not used, so an unlock uploads even after a read-only lock.
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD)
{
    if (!locked || level >= _levels.size() || _levels[level].locked)
        return D3DERR_INVALIDCALL;
    Level& l = _levels[level];
    GlFormat gf;
    // The result needs no test: levels exist only when the constructor found the format.
    glFormatOf(_format, gf);
    size_t offset = 0;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(l.width) ||
            rect->bottom > static_cast<LONG>(l.height) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        if (gf.compressed)
            offset = static_cast<size_t>(rect->top / 4) * l.pitch + static_cast<size_t>(rect->left / 4) * gf.blockBytes;
        else
            offset = static_cast<size_t>(rect->top) * l.pitch + static_cast<size_t>(rect->left) * gf.blockBytes;
    }
    // Reads back the whole level even for a small rectangle, as the flag covers the level.
    // Compressed levels are left out because they have no pixel format to read with.
    if (l.deviceNewer && !gf.compressed) {
        // Drawn into or copied to on the device: the copy here is older.
        _device->makeCurrent();
        glBindTexture(GL_TEXTURE_2D, _name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(level), gf.format, gf.type, l.data.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    _device->stagesChanged();
        l.deviceNewer = false;
    }
    locked->Pitch = static_cast<INT>(l.pitch);
    locked->pBits = l.data.data() + offset;
    l.locked = true;
    // UnlockRect uploads exactly this area, so writes outside the rectangle do not reach GL.
    l.dirty = rect ? *rect : RECT{0, 0, static_cast<LONG>(l.width), static_cast<LONG>(l.height)};
    return D3D_OK;
}

// Each call makes a new Surface, so two calls for one level return different pointers.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** out)
{
    if (!out || level >= _levels.size())
        return D3DERR_INVALIDCALL;
    auto* s = new (std::nothrow) Surface(_device, this, level);
    if (!s)
        return E_OUTOFMEMORY;
    *out = s;
    return D3D_OK;
}

// Only marks the level; the costly read waits until LockRect needs the pixels. A level out of
// range is ignored.
void Texture::levelWrittenOnDevice(UINT level)
{
    if (level < _levels.size())
        _levels[level].deviceNewer = true;
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (level >= _levels.size() || !_levels[level].locked)
        return D3DERR_INVALIDCALL;
    Level& l = _levels[level];
    l.locked = false;
    GlFormat gf;
    glFormatOf(_format, gf);
    _device->makeCurrent();
    glBindTexture(GL_TEXTURE_2D, _name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Only what the lock covered goes to GL; the rest of the level is there already.
    // Locked rows are top first, as texture row 0 (v = 0) is in GL.
    const RECT& r = l.dirty;
    if (gf.compressed) {
        // Whole rows of blocks: they lie together in the copy here.
        const UINT top = static_cast<UINT>(r.top) / 4, bottom = (static_cast<UINT>(r.bottom) + 3) / 4;
        // Rows widen to block edges: top 5 and bottom 9 become blocks 1 to 3, so y is 4 and h is 8
        // in a tall level. The min cuts a last block that reaches past the edge, as GL expects the
        // real height there.
        const UINT y = top * 4, h = std::min(l.height, bottom * 4) - y;
        glCompressedTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, static_cast<GLint>(y),
                                  static_cast<GLsizei>(l.width), static_cast<GLsizei>(h), gf.internal,
                                  static_cast<GLsizei>(size_t(bottom - top) * l.pitch),
                                  l.data.data() + size_t(top) * l.pitch);
        // Counts the widened area at full width, which can exceed the locked rectangle.
        _device->texelUploads += static_cast<unsigned long long>(l.width) * h;
    } else {
        const auto w = static_cast<GLsizei>(r.right - r.left), h = static_cast<GLsizei>(r.bottom - r.top);
        // The rectangle may be narrower than the level, so GL has to know the full row length to
        // step through the copy. It goes back to 0 below because other uploads rely on rows of
        // their own width.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(l.width));
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), r.left, r.top, w, h, gf.format, gf.type,
                        l.data.data() + size_t(r.top) * l.pitch + size_t(r.left) * gf.blockBytes);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        _device->texelUploads += static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    _device->stagesChanged();
    return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture8** out)
{
    if (!out || width == 0 || height == 0 || width > 4096 || height > 4096 || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    GlFormat gf;
    if (!glFormatOf(format, gf))
        return D3DERR_INVALIDCALL;
    // Compressed textures need the driver's extension and a top level made of whole blocks; only
    // smaller mip levels may have partial ones.
    if (gf.compressed && (!epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc") || width % 4 || height % 4))
        return D3DERR_INVALIDCALL;
    // Counts the levels down to 1x1, led by the longer side: 256x64 takes eight halvings and so
    // has 9.
    UINT full = 1;
    for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        ++full;
    if (levels == 0 || levels > full)
        levels = full; // 0 asks for the whole chain
    auto* t = new (std::nothrow) Texture(this, width, height, levels, usage, format, pool);
    if (!t)
        return E_OUTOFMEMORY;
    if (!t->ok()) {
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = t;
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DTexture8* texture)
{
    if (stage >= kMaxTextureStages)
        return D3DERR_INVALIDCALL;
    auto* t = static_cast<Texture*>(texture);
    // Taking the new reference first keeps a texture alive when it is set again on its own stage.
    if (t)
        t->AddRef();
    if (_textures[stage])
        _textures[stage]->Release();
    _textures[stage] = t;
    // Nothing is bound in GL here; the change is only recorded and flagged.
    _stagesDirty = true;
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    // Only the indices are checked. The value is stored as given, and even an unchanged one marks
    // the stages dirty.
    if (stage >= kMaxTextureStages || type >= kTextureStageStateCount)
        return D3DERR_INVALIDCALL;
    _tss[stage][type] = value;
    _stagesDirty = true;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (!value || stage >= kMaxTextureStages || type >= kTextureStageStateCount)
        return D3DERR_INVALIDCALL;
    *value = _tss[stage][type];
    return D3D_OK;
}

void Device::setDefaultStageStates()
{
    for (DWORD s = 0; s < kMaxTextureStages; ++s) {
        // States not named below start at 0.
        std::memset(_tss[s], 0, sizeof _tss[s]);
        // Only stage 0 is active: it multiplies the texture colour by the current one and takes
        // alpha from the texture. Later stages stay off until the application sets them.
        _tss[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        _tss[s][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        _tss[s][D3DTSS_COLORARG2] = D3DTA_CURRENT;
        _tss[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        _tss[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        _tss[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage reads the coordinate set of its own number.
        _tss[s][D3DTSS_TEXCOORDINDEX] = s;
        _tss[s][D3DTSS_ADDRESSU] = _tss[s][D3DTSS_ADDRESSV] = _tss[s][D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        _tss[s][D3DTSS_MAGFILTER] = _tss[s][D3DTSS_MINFILTER] = D3DTEXF_POINT;
        _tss[s][D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        _tss[s][D3DTSS_MAXANISOTROPY] = 1;
        _tss[s][D3DTSS_COLORARG0] = _tss[s][D3DTSS_ALPHAARG0] = _tss[s][D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    _stagesDirty = true;
}

} // namespace d3d8::detail
