// Render destinations beyond the back buffer, their surfaces, surface copies,
// reading pixels back into an image and copying an image into a texture.
#include <algorithm>
#include <cstring>

#include "qxDx8DeviceSetup.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxReport.h"

using namespace d3d8;

namespace {

// Takes the pointer by reference and leaves it null, so a second call on the same field does
// nothing and ensureSurfaces sees that the surface must be made again.
void releaseSurface(IDirect3DSurface8*& s)
{
    if (s)
        s->Release();
    s = nullptr;
}

// Unsigned clamps, as a caller's negative values count as huge ones.
unsigned clampTo(int value, unsigned most)
{
    return std::min(static_cast<unsigned>(value), most);
}

constexpr int kTextureDestination = QX_GFX_RENDERDESTINATION_TEXTURE;

} // namespace

// Returns -1 when the handle has no record.
int qxDxVisualContext::getRenderDestinationType(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    return r ? r->type : -1;
}

// An unknown handle gives 0.0f, which a caller cannot tell from a stored zero.
float qxDxVisualContext::getRenderDestinationFloatParameter(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    return r ? r->floatParameter : 0.0f;
}

// Makes whatever surfaces the record lacks and writes the bit depths really obtained back into it.
// A set colorSurface is the mark of a finished record, so no path that fails may leave one behind.
bool qxDxVisualContext::ensureSurfaces(qxDxRenderDestination& r)
{
    if (r.colorSurface)
        return true;
    if (!_device)
        return false;
    IDirect3DDevice8* device = getDxDevice();
    D3DFORMAT colour = D3DFMT_UNKNOWN;
    if (r.type == kTextureDestination) {
        // A textureId below 0 means no texture is attached yet, and then there is nothing to draw
        // into.
        IDirect3DTexture8* t = r.textureId >= 0 ? getDeviceTexture(r.textureId) : nullptr;
        if (!t || FAILED(t->GetSurfaceLevel(0, &r.colorSurface)) || !r.colorSurface)
            return false;
        D3DSURFACE_DESC desc{};
        r.colorSurface->GetDesc(&desc);
        colour = desc.Format;
        // Swapping the texture releases just the colour surface, so a depth surface from an
        // earlier call is still there and is used again.
        if (r.depthSurface)
            return true;
    } else {
        colour = chooseBackBufferFormat(r.colorBits, r.alphaBits, false);
        // The last flag before the output pointer makes the target lockable, which readPixels
        // needs for its LockRect.
        if (colour == D3DFMT_UNKNOWN ||
            FAILED(device->CreateRenderTarget(UINT(r.width), UINT(r.height), colour, D3DMULTISAMPLE_NONE, 1,
                                              &r.colorSurface)) ||
            !r.colorSurface) {
            r.colorSurface = nullptr;
            return false;
        }
    }
    // The bits go through local copies, so the record keeps the requested values when the format
    // is not one colourBitsOf can describe.
    int colourBits = r.colorBits, alphaBits = r.alphaBits;
    if (qxDx8::colourBitsOf(colour, colourBits, alphaBits))
        r.colorBits = colourBits, r.alphaBits = alphaBits;
    // A destination that asks for neither depth nor stencil draws without them.
    if (r.depthBits == 0 && r.stencilBits <= 0)
        return true;
    const D3DFORMAT depth = chooseDepthStencilFormat(r.depthBits, r.stencilBits);
    if (depth == D3DFMT_UNKNOWN ||
        FAILED(device->CreateDepthStencilSurface(UINT(r.width), UINT(r.height), depth, D3DMULTISAMPLE_NONE,
                                                 &r.depthSurface)) ||
        !r.depthSurface) {
        r.depthSurface = nullptr;
        // Without this the next call would find a colour surface, return true at once and draw
        // without the depth buffer that was asked for.
        releaseSurface(r.colorSurface);
        return false;
    }
    int depthBits = r.depthBits, stencilBits = r.stencilBits;
    if (qxDx8::depthBitsOf(depth, depthBits, stencilBits))
        r.depthBits = depthBits, r.stencilBits = stencilBits;
    return true;
}

// Expects ensureSurfaces to have run on the record. _currentBuf changes only once the device has
// accepted the target, and it holds the bare index without the handle's type bits.
bool qxDxVisualContext::setDeviceTarget(qxDxRenderDestination& r, int id)
{
    if (!_device || FAILED(getDxDevice()->SetRenderTarget(r.colorSurface, r.depthSurface)))
        return false;
    _currentBuf = id & HANDLE_MASK;
    // Direct3D 8 resets the viewport to the whole target in SetRenderTarget, so the context's own
    // viewport has to be applied again afterwards.
    setViewport(_viewportX, _viewportY, _viewportWidth, _viewportHeight, 0.0f, 1.0f);
    return true;
}

bool qxDxVisualContext::makeRenderDestinationCurrent(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    // A texture destination becomes current by attaching its texture.
    if (!r || r->type == kTextureDestination || !ensureSurfaces(*r))
        return false;
    return setDeviceTarget(*r, id);
}

// Attaches a texture and makes the destination current. The texture argument works both ways: what
// happens depends on whether the record has a texture and whether the caller passes one, with a
// negative value meaning none. The four cases are swap, report the attached one, create one, and
// attach the caller's.
bool qxDxVisualContext::attachRenderDestinationTexture(int id, int& texture)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    if (!r || r->type != kTextureDestination)
        return false;
    if (r->textureId >= 0 && texture >= 0) {
        // Swap: the caller's texture in, the one attached before out.
        const int before = r->textureId;
        r->textureId = texture & HANDLE_MASK;
        // The texture now attached came from the caller, so destroyRenderDestination must not
        // delete it. The one handed back in exchange is no longer tracked by this record either.
        r->ownsTexture = 0;
        texture = before | HANDLE_TEXTURE;
        // This surface is level 0 of the texture just swapped out. Clearing it makes
        // ensureSurfaces fetch the one of the new texture, while the depth surface stays.
        releaseSurface(r->colorSurface);
    } else if (r->textureId >= 0) {
        texture = r->textureId | HANDLE_TEXTURE; // asked for it: the one attached
    } else if (texture < 0) {
        // A single mipmap level is enough here, as the destination draws into level 0 only.
        const int made = createMipmappedTexture(r->width, r->height, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32,
                                                QX_GFX_TEXTURE_SOURCE_BUFFER, QX_GFX_TEXTURE_MODE_NONE, 1);
        if (made < 0)
            return false;
        setTextureWrap(made, QX_GFX_TEXTURE_WRAP_CLAMP, QX_GFX_TEXTURE_WRAP_CLAMP);
        // The device texture is made before the record changes, so on failure the new texture can
        // be deleted and the record still says that none is attached.
        if (!makeDeviceTexture(made)) {
            deleteTexture(made);
            return false;
        }
        texture = made;
        r->textureId = made & HANDLE_MASK;
        // The caller receives the handle, but the record stays the owner: destroying the
        // destination, or binding another texture with bindRenderDestinationToTexture, deletes
        // this texture.
        r->ownsTexture = 1;
    } else {
        r->textureId = texture & HANDLE_MASK;
        r->ownsTexture = 0;
    }
    // The record stores only the index, so the texture flag is put back to form a handle.
    if (!makeDeviceTexture(r->textureId | HANDLE_TEXTURE) || !ensureSurfaces(*r))
        return false;
    return setDeviceTarget(*r, id);
}

// Unlike attachRenderDestinationTexture, this neither swaps handles nor makes the destination
// current; it prepares the surfaces for a later use.
bool qxDxVisualContext::bindRenderDestinationToTexture(int textureId, int destination)
{
    if (!(destination & HANDLE_BUFFER))
        return false;
    qxDxRenderDestination* r = getRenderDestinationRecord(destination);
    if (!r || r->type != kTextureDestination || !makeDeviceTexture(textureId))
        return false;
    // Binding the texture that is already attached keeps its surface and its ownership mark. Only
    // a different one replaces them, and then a texture the record owns is deleted.
    if (r->textureId != (textureId & HANDLE_MASK)) {
        if (r->ownsTexture && r->textureId >= 0)
            deleteTexture(r->textureId | HANDLE_TEXTURE);
        r->textureId = textureId & HANDLE_MASK;
        r->ownsTexture = 0;
        releaseSurface(r->colorSurface);
    }
    return ensureSurfaces(*r);
}

// The back destination cannot be destroyed, since it is what drawing falls back to when the
// current destination goes away.
void qxDxVisualContext::destroyRenderDestination(int id)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    if (!r || (id & HANDLE_MASK) == (_backRenderDestinationHandle & HANDLE_MASK))
        return;
    const int index = id & HANDLE_MASK;
    // The device would keep drawing into it: the back buffer takes over.
    if (_currentBuf == index) {
        if (qxDxRenderDestination* back = getRenderDestinationRecord(_backRenderDestinationHandle))
            setDeviceTarget(*back, _backRenderDestinationHandle);
        else
            _currentBuf = -1;
    }
    // The surfaces go before the texture, because the colour surface of a texture destination is a
    // reference into that texture.
    releaseSurface(r->colorSurface);
    releaseSurface(r->depthSurface);
    // A texture supplied by a caller has ownsTexture at 0 and survives its destination.
    if (r->textureId >= 0 && r->ownsTexture)
        deleteTexture(r->textureId | HANDLE_TEXTURE);
    freeRenderDestination(index);
}

bool qxDxVisualContext::setRenderDestinationSize(int id, int width, int height)
{
    qxDxRenderDestination* r = getRenderDestinationRecord(id);
    // An empty size is accepted and ignored, before the handle is even checked, so the record
    // keeps its last usable size.
    if (width <= 0 || height <= 0)
        return true;
    if (!r)
        return false;
    const bool back = (id & HANDLE_MASK) == (_backRenderDestinationHandle & HANDLE_MASK);
    // The back buffer as the device allows it, the others as its largest texture.
    int most = 16384;
    if (!back && _deviceCaps && getDxDeviceCaps().MaxTextureWidth)
        most = int(std::min(getDxDeviceCaps().MaxTextureWidth, getDxDeviceCaps().MaxTextureHeight));
    if (width > most || height > most) {
        qxReportError("qxDxVisualContext::setRenderDestinationSize: %d x %d is larger than the device draws (%d)",
                      width, height, most);
        return false;
    }
    if (!back) {
        // Surfaces have a fixed size. Once released, they are made again at the new size by the
        // next ensureSurfaces.
        releaseSurface(r->colorSurface);
        releaseSurface(r->depthSurface);
    }
    r->width = width;
    r->height = height;
    // With no device, or a lost one, only the record is updated.
    if (!_device || _deviceLost)
        return true;
    if (back) {
        D3DPRESENT_PARAMETERS& p = *static_cast<D3DPRESENT_PARAMETERS*>(_deviceParams);
        p.BackBufferWidth = p.Windowed ? 0 : UINT(width);
        p.BackBufferHeight = p.Windowed ? 0 : UINT(height);
        if (p.Windowed) {
            // Our layer has no window to follow when off-screen: the size given is the size.
            p.BackBufferWidth = UINT(width);
            p.BackBufferHeight = UINT(height);
        }
        // The back buffer belongs to the device, so its size changes only through a device reset
        // with the new parameters.
        return resetDevice();
    }
    // The current off-screen destination has just given up its surfaces, so it is rebuilt and set
    // again at once. If another context is current, or the destination is not in use, that waits
    // until it is next made current.
    if ((id & HANDLE_MASK) == _currentBuf && getCurrentDxContext() == this && r->type != kTextureDestination)
        makeRenderDestinationCurrent(id);
    return true;
}

// Returns the colour surface of a destination or level 0 of a texture, with a reference that the
// caller must release. A handle with neither type bit gives null.
IDirect3DSurface8* qxDxVisualContext::getSurface(int handle)
{
    if (!_device || handle < 0)
        return nullptr;
    IDirect3DSurface8* s = nullptr;
    if (handle & HANDLE_BUFFER) {
        qxDxRenderDestination* r = getRenderDestinationRecord(handle);
        if (!r)
            return nullptr;
        // A texture destination that was never attached gets a texture here, so it can be copied
        // to or read before anything is drawn. This one generates mipmaps, unlike the one
        // attachRenderDestinationTexture makes, and the record owns it.
        if (r->type == kTextureDestination && r->textureId < 0) {
            const int made = createTexture(r->width, r->height, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32,
                                           QX_GFX_TEXTURE_SOURCE_BUFFER, QX_GFX_TEXTURE_MODE_AUTO_GENERATE_MIPMAPS);
            if (made < 0 || !makeDeviceTexture(made))
                return nullptr;
            r->textureId = made & HANDLE_MASK;
            r->ownsTexture = 1;
        }
        if (!ensureSurfaces(*r))
            return nullptr;
        s = r->colorSurface;
        // The record keeps its own reference, so the caller needs a second one. In the texture
        // branch GetSurfaceLevel has already added it.
        s->AddRef();
    } else if (handle & HANDLE_TEXTURE) {
        if (!makeDeviceTexture(handle))
            return nullptr;
        IDirect3DTexture8* t = getDeviceTexture(handle);
        if (!t || FAILED(t->GetSurfaceLevel(0, &s)))
            return nullptr;
    }
    return s;
}

// Both surfaces are fetched first and released on every path, as either may be null while the
// other is not.
bool qxDxVisualContext::copySurfaceRect(int source, int destination, int sx, int sy, int w, int h, int dx, int dy)
{
    IDirect3DSurface8* from = getSurface(source);
    IDirect3DSurface8* to = getSurface(destination);
    bool ok = false;
    if (from && to) {
        D3DSURFACE_DESC s{}, d{};
        from->GetDesc(&s);
        to->GetDesc(&d);
        // The source counts y from its bottom edge, the destination from its top.
        const unsigned sx1 = clampTo(sx, s.Width - 1), sy1 = clampTo(sy, s.Height - 1);
        // A negative size means the rest of the surface: with a width of 256 and sx 200, w = -1 is
        // clamped to 56. A size of 0 stays 0 and is turned down below.
        const unsigned w1 = clampTo(w, s.Width - sx1), h1 = clampTo(h, s.Height - sy1);
        const unsigned dx1 = clampTo(dx, d.Width - 1), dy1 = clampTo(dy, d.Height - 1);
        // CopyRects does not scale, so one size has to fit both surfaces.
        const unsigned w2 = std::min(w1, d.Width - dx1), h2 = std::min(h1, d.Height - dy1);
        // Direct3D rectangles count from the top. With a source 100 high, sy 10 and h 20, the rows
        // run from 70 to 90. When the destination shortens h2, the bottom edge stays and rows are
        // dropped at the top.
        const RECT rect{LONG(sx1), LONG(s.Height - sy1 - h2), LONG(sx1 + w2), LONG(s.Height - sy1)};
        const POINT at{LONG(dx1), LONG(dy1)};
        // CopyRects does not convert either: surfaces of different formats make it fail, and the
        // result is false.
        ok = w2 > 0 && h2 > 0 && SUCCEEDED(getDxDevice()->CopyRects(from, &rect, 1, to, &at));
    }
    if (from)
        from->Release();
    if (to)
        to->Release();
    return ok;
}

// Reads a rectangle, with y counted from the bottom edge, into the image. The image's storage is
// used again when size, format and order already match; otherwise it is replaced, which drops the
// old pixels even if the read then fails.
bool qxDxVisualContext::readPixels(int source, qxImage* image, int x, int y, int w, int h)
{
    if (!image)
        return false;
    IDirect3DSurface8* s = getSurface(source);
    if (!s)
        return false;
    D3DSURFACE_DESC desc{};
    s->GetDesc(&desc);
    const int format = imageFormatFromD3DFormat(desc.Format);
    // Block-compressed formats are refused, because the copy below works on whole rows of single
    // pixels.
    if (format < 0 || format == QX_GFX_TEXTURE_FORMAT_DDS || isDxtFourCC(desc.Format) || desc.Width == 0 ||
        desc.Height == 0) {
        s->Release();
        return false;
    }
    const unsigned x1 = clampTo(x, desc.Width - 1), y1 = clampTo(y, desc.Height - 1);
    const unsigned w1 = clampTo(w, desc.Width - x1), h1 = clampTo(h, desc.Height - y1);
    if (w1 == 0 || h1 == 0) {
        s->Release();
        return false;
    }
    if (!image->_pImage || image->_px != w1 || image->_py != h1 || image->_pfmt != format ||
        image->_order != QX_GFX_IMAGE_ORDER_DX) {
        image->freeImageData();
        image->setWidth(w1);
        image->setHeight(h1);
        image->setFormat(format);
        image->setOrder(QX_GFX_IMAGE_ORDER_DX);
        if (!image->allocateImageData()) {
            s->Release();
            return false;
        }
    }
    // The same flip as in copySurfaceRect: y1 from the bottom becomes a top edge of Height - y1 -
    // h1.
    const RECT rect{LONG(x1), LONG(desc.Height - y1 - h1), LONG(x1 + w1), LONG(desc.Height - y1)};
    D3DLOCKED_RECT locked{};
    bool ok = SUCCEEDED(s->LockRect(&locked, &rect, D3DLOCK_READONLY));
    if (ok) {
        // The surface's top row becomes the image's last: images run bottom-up.
        const size_t rowBytes = size_t(w1) * image->_pz;
        // A row must fit both the image's row and the surface's pitch, or the copy would run past
        // one of them. The two strides may differ, so rows are copied one by one.
        ok = image->_pz > 0 && int64_t(rowBytes) <= image->_bytesPerRow && locked.Pitch >= int64_t(rowBytes);
        // With h1 = 3, surface rows 0, 1 and 2 land in image rows 2, 1 and 0.
        for (unsigned row = 0; ok && row < h1; ++row)
            std::memcpy(image->_pImage + int64_t(h1 - 1 - row) * image->_bytesPerRow,
                        static_cast<const uint8_t*>(locked.pBits) + int64_t(row) * locked.Pitch, rowBytes);
        s->UnlockRect();
    }
    s->Release();
    return ok;
}

// Clips the rectangle against the image and then the texture, and uploads what is left to level 0.
// Negative sizes mean the rest, as in copySurfaceRect.
bool qxDxVisualContext::copyImageToTexture(qxImage* image, int sx, int sy, int w, int h, int texture, int dx, int dy)
{
    if (!image || !image->_pImage || image->_px == 0 || image->_py == 0 || !makeDeviceTexture(texture))
        return false;
    IDirect3DTexture8* t = getDeviceTexture(texture);
    D3DSURFACE_DESC desc{};
    if (!t || FAILED(t->GetLevelDesc(0, &desc)))
        return false;
    const unsigned sx1 = clampTo(sx, image->_px - 1), sy1 = clampTo(sy, image->_py - 1);
    const unsigned w1 = clampTo(w, image->_px - sx1), h1 = clampTo(h, image->_py - sy1);
    const unsigned dx1 = clampTo(dx, desc.Width - 1), dy1 = clampTo(dy, desc.Height - 1);
    const unsigned w2 = std::min(w1, desc.Width - dx1), h2 = std::min(h1, desc.Height - dy1);
    if (w2 == 0 || h2 == 0)
        return false;
    // The part of the image, in the upload layout of the texture's format.
    qxImage* part = image;
    // This extra reference lets the whole image and a cut-out part be released by the same unref
    // at the end.
    part->ref();
    if (sx1 != 0 || sy1 != 0 || w2 != image->_px || h2 != image->_py) {
        qxImage* sub = qxCreateImage(nullptr);
        if (!sub || !sub->copySubImage(image, int(sx1), int(sy1), int(w2), int(h2))) {
            if (sub)
                sub->unref();
            part->unref();
            return false;
        }
        // Drops the reference taken above on the caller's image; from here on part is the cut-out.
        part->unref();
        part = sub;
    }
    const bool ok = writeTextureRect(texture, part, int(dx1), int(dy1));
    part->unref();
    return ok;
}
