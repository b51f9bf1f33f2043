/*
 * Turns the view into 24-bit images and writes them to disk. A screen capture draws the whole
 * viewport once into a kit image and copies it; a region capture first has planCapture work out
 * sizes and tiles, then changes the view records and options, draws tile after tile into a kit
 * image, and copies each into its place in the ImageImpl. The changed records and options are
 * shared with normal drawing, so each change made before the tile loop has its counterpart after
 * it. Pixels stay in BMP layout throughout, which lets both save methods hand them over without
 * conversion.
 */
#include "render/context/kuCapture.h"

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/nav/kuMotionModel.h"
#include "core/nav/kuViewState.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuRenderParts.h"

#include "ijl/ijl.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxVisualContext.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <unistd.h>

namespace ku::ZARN {

namespace {

std::string utf8Path(const char16_t* path) { return path ? QString::fromUtf16(path).toStdString() : std::string(); }

// Low byte first whatever the machine's byte order, as BMP headers require: 0x0102 is stored as 02
// 01.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Writes beside the path and renames, so a failed write leaves nothing behind.
bool writeWhole(const std::string& target, const uint8_t* a, size_t an, const uint8_t* b, size_t bn)
{
    // A null path arrives here as an empty string from utf8Path and is refused before a file is
    // made.
    if (target.empty())
        return false;
    const std::string temp = target + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    // A short write of either block counts as failure; the second block may be empty.
    bool ok = std::fwrite(a, 1, an, f) == an && (bn == 0 || std::fwrite(b, 1, bn, f) == bn);
    // The call stands before "&& ok" in these lines so that it runs even after an earlier failure;
    // the file is therefore closed on every path. The flush must precede fsync, which only sees
    // what has left the stdio buffer.
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // Renaming only after a successful close means the target is either its old self or the
    // complete new file.
    if (ok)
        ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

// Returns a 24-bit image with its pixels allocated, or null. The caller owns one reference and
// gives it back with unref().
qxImage* makeKitImage(int w, int h)
{
    qxImage* image = qxImage::instantiateFromPool(qxGetDefaultMemoryPool());
    if (!image)
        return nullptr;
    image->setWidth(uint32_t(w));
    image->setHeight(uint32_t(h));
    image->setFormat(QX_GFX_TEXTURE_FORMAT_RGB_888_24);
    if (!image->allocateImageData()) {
        image->unref();
        return nullptr;
    }
    return image;
}

} // namespace

ImageImpl::~ImageImpl() = default;

bool ImageImpl::allocate(int width, int height)
{
    // The old pixels are dropped first, so a refused size leaves an empty image and memory never
    // holds both buffers.
    _pixels.clear();
    _pixels.shrink_to_fit();
    _bits = nullptr;
    _width = _height = 0;
    _dataSize = 0;
    // Bounded so width x height x 3 fits the file's 32-bit size fields.
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536 ||
        uint64_t(width) * uint64_t(height) * 3u > 0x7FFFFFFFu - 54u)
        return false;
    try {
        _pixels.assign(size_t(width) * size_t(height) * 3u, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    _bits = _pixels.data();
    _width = width;
    _height = height;
    _dataSize = _pixels.size();
    _bitsPerPixel = 24;
    _hasBitmap = true;
    return true;
}

// Borrows the kit's pixels without taking a reference, so the image is valid only as long as they
// are. Clearing _hasBitmap is what makes copying and saving refuse it; a null kit leaves it empty.
void ImageImpl::pointAt(const qxImage* kit)
{
    _pixels.clear();
    _pixels.shrink_to_fit();
    _hasBitmap = false;
    _bits = kit ? kit->_pImage : nullptr;
    _width = kit ? int(kit->_px) : 0;
    _height = kit ? int(kit->_py) : 0;
    _dataSize = kit ? size_t(kit->_imageSize) : 0;
    _bitsPerPixel = kit ? int(kit->bitsPerPixel()) : 0;
}

void ImageImpl::copyFromKitImage(int x, int y, const qxImage* kit)
{
    if (!_hasBitmap || !kit || !kit->_pImage)
        return;
    if (kit->_pfmt != QX_GFX_TEXTURE_FORMAT_RGB_888_24 && kit->_pfmt != QX_GFX_TEXTURE_FORMAT_RGBA_8888_32)
        return;
    // In DX order the kit's first byte is blue, otherwise red; the flag decides whether bytes 0
    // and 2 change places.
    const bool bgr = kit->_order == QX_GFX_IMAGE_ORDER_DX;
    // These limits clip at the right and top edges. Negative x or y is handled by the skips inside
    // the loops, so an image placed partly outside keeps its visible part.
    const int w = std::min(int(kit->_px), _width - x), h = std::min(int(kit->_py), _height - y);
    for (int i = 0; i < h; ++i) {
        if (y + i < 0)
            continue;
        // Rows follow each other without padding. That suits BMP's four-byte row alignment only
        // because the width is a multiple of 4: 1020 pixels make 3060 bytes.
        uint8_t* row = _bits + size_t(y + i) * size_t(_width) * 3u;
        for (int j = 0; j < w; ++j) {
            if (x + j < 0)
                continue;
            const uint8_t* p = kit->getPixelAddress(j, i);
            uint8_t* q = row + size_t(x + j) * 3u;
            // Stored as a BMP keeps it: blue, green, red.
            q[0] = bgr ? p[0] : p[2];
            q[1] = p[1];
            q[2] = bgr ? p[2] : p[0];
        }
    }
}

int ImageImpl::saveBmp(const char16_t* path)
{
    if (!_hasBitmap || !_bits)
        return 1;
    // The file header takes 14 bytes and the info header 40, hence pixel data at offset 54. Fields
    // not written stay zero, which for the compression field means uncompressed.
    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, uint32_t(54 + _dataSize));
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, uint32_t(_width));
    // A positive height tells readers that the rows run from the bottom up, as _bits holds them.
    put32(header + 22, uint32_t(_height));
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 34, uint32_t(_dataSize));
    // Pixels per metre in each direction, about 96 per inch.
    put32(header + 38, 3780);
    put32(header + 42, 3780);
    return writeWhole(utf8Path(path), header, sizeof header, _bits, _dataSize) ? 0 : 1;
}

int ImageImpl::saveJpeg(const char16_t* path)
{
    if (!_hasBitmap || !_bits)
        return 1;
    // The properties keep only a pointer into this string, so it must live until ijlWrite returns.
    const std::string target = utf8Path(path);
    if (target.empty())
        return 1;
    JPEG_CORE_PROPERTIES p{};
    p.DIBBytes = _bits;
    p.DIBWidth = _width;
    p.DIBHeight = _height; // positive: rows bottom-up
    p.DIBPadBytes = 0;     // widths are multiples of 4
    p.DIBChannels = 3;
    p.DIBColor = IJL_BGR;
    p.JPGFile = target.c_str();
    return ijlWrite(&p, IJL_JFILE_WRITEWHOLEIMAGE) == IJL_OK ? 0 : 1;
}

// -------------------------------------------------------------------------- the render context's operations

int32_t RenderContextImpl::createImage(Image** out)
{
    if (!out)
        return 1;
    *out = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
    getViewport(x, y, w, h);
    auto* image = new (std::nothrow) ImageImpl;
    // Rounding down gives the multiple of 4 the rows rely on: a viewport 1023 wide makes an image
    // 1020 wide. A viewport under 4 pixels wide ends at 0, which allocate refuses.
    if (!image || !image->allocate(w & ~3, h)) {
        delete image;
        return 1;
    }
    *out = image;
    return 0;
}

int32_t RenderContextImpl::releaseImage(Image* image)
{
    delete image;
    return 0;
}

// Without a visual the image is emptied and the call still returns 0, so callers have to look at
// getBits().
int32_t RenderContextImpl::getOffscreenFrameImage(Image* image)
{
    auto* impl = dynamic_cast<ImageImpl*>(image);
    if (!impl)
        return 1;
    impl->pointAt(_visual ? _visual->getOffscreenImage() : nullptr);
    return 0;
}

// Takes an image to reuse, or makes one when given null. On failure only an image made here is
// deleted and nulled; one passed in stays the caller's, though its former pixels may be gone.
int32_t RenderContextImpl::captureScreen(Image*& image)
{
    bool made = false;
    if (!image) {
        image = new (std::nothrow) ImageImpl;
        made = true;
    }
    // The cast gives null both for a failed allocation and for an Image of another class; either
    // way the result is 1.
    auto* impl = dynamic_cast<ImageImpl*>(image);
    const int32_t rc = impl ? screenCapture(*impl) : 1;
    if (rc != 0 && made) {
        delete image;
        image = nullptr;
    }
    return rc;
}

int32_t RenderContextImpl::screenCapture(ImageImpl& image)
{
    if (!_visual || !_visual->kit())
        return 1;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    _visual->getViewport(vx, vy, vw, vh);
    const int w = vw & ~3;
    if (!image.allocate(w, vh))
        return 1;
    qxImage* kit = makeKitImage(w, vh);
    if (!kit)
        return 1;
    kuViewState* vs = kuViewState::getSingleton();
    // The model's after-step work runs before the focus point is read, so the drawing uses the
    // record as that work left it.
    if (vs && vs->getActiveModel())
        vs->getActiveModel()->callAfterStep();
    ku::System::setNextFrame();
    double focus[3] = {0, 0, 0};
    if (vs) {
        const kuVec3d& f = vs->getRecord(0).focusPoint;
        focus[0] = f.x, focus[1] = f.y, focus[2] = f.z;
    }
    // The corners -1 to 1 cover the full view, so the whole scene lands in one kit image.
    _visual->renderOffscreen(kit, focus, -1, -1, 1, 1);
    ku::System::setNextFrame();
    _visual->frame(false, true);
    image.copyFromKitImage(0, 0, kit);
    kit->unref();
    return 0;
}

// Follows the same ownership rule as captureScreen, with the work done by regionCapture.
int32_t RenderContextImpl::captureImage(const CaptureOptions& options, Image*& image)
{
    bool made = false;
    if (!image) {
        image = new (std::nothrow) ImageImpl;
        made = true;
    }
    auto* impl = dynamic_cast<ImageImpl*>(image);
    const int32_t rc = impl ? regionCapture(options, *impl) : 1;
    if (rc != 0 && made) {
        delete image;
        image = nullptr;
    }
    return rc;
}

// Works out a region capture from numbers alone, touching neither the view nor the options. Region
// edges run from -1 to 1 across the viewport, so a full side measures 2 and dx / 2 is the share of
// the width wanted.
bool planCapture(const CaptureOptions& o, int vx, int vy, int vw, int vh, bool dxContext, int detailAreaSize,
                 kuCapturePlan& plan)
{
    plan = kuCapturePlan{};
    plan.left = std::clamp(o.left, -1.0f, 1.0f);
    plan.right = std::clamp(o.right, -1.0f, 1.0f);
    plan.bottom = std::clamp(o.bottom, -1.0f, 1.0f);
    plan.top = std::clamp(o.top, -1.0f, 1.0f);
    const double dx = plan.right - plan.left, dy = plan.top - plan.bottom;
    // Written as negated comparisons so that NaN edges are refused along with reversed and empty
    // regions.
    if (!(dx > 0) || !(dy > 0) || vw <= 0 || vh <= 0)
        return false;
    int x = vx, y = vy, w = vw, h = vh;
    if (!dxContext) {
        // For the window fields -1 stands for the viewport's own value. A DX context ignores them
        // and keeps the whole viewport.
        x = o.x == -1 ? vx : o.x;
        y = o.y == -1 ? vy : o.y;
        w = o.width == -1 ? vw : o.width;
        h = o.height == -1 ? vh : o.height;
        x = std::max(x, vx);
        y = std::max(y, vy);
        w = std::min(w, vw);
        h = std::min(h, vh);
    }
    plan.windowX = x, plan.windowY = y, plan.windowWidth = w, plan.windowHeight = h;
    // Output size; sizes that do not fit are refused.
    if (o.outputWidth <= 0 || o.outputWidth > 65536 || o.outputHeight > 65536)
        return false;
    int64_t W = 0, H = 0;
    if (o.outputHeight > 0) {
        W = o.outputWidth;
        H = o.outputHeight;
    } else {
        // Without an output height, outputWidth is the longer side and the region's shape gives
        // the other. For the full region and outputWidth 2000, a 1000 x 500 viewport gives 2000 x
        // 1000, and a 500 x 1000 one gives 1000 x 2000.
        const double pw = vw * dx / 2, ph = vh * dy / 2;
        if (pw <= ph) {
            H = o.outputWidth;
            W = int64_t(o.outputWidth * pw / ph);
        } else {
            W = o.outputWidth;
            H = int64_t(o.outputWidth * ph / pw);
        }
    }
    const int64_t rounded = W & ~int64_t(3);
    if (rounded <= 0 || W <= 0)
        return false;
    // The height shrinks with the rounded width to keep the proportions: 1022 x 767 becomes 1020 x
    // 765.
    H = rounded * H / W;
    W = rounded;
    if (H <= 0 || H > 65536)
        return false;
    plan.width = int(W);
    plan.height = int(H);
    plan.virtualWidth = int(dx * W / 2);
    plan.virtualHeight = int(dy * H / 2);
    // One level for each doubling of the virtual width beyond 512: 2048 gives 2, and 3000 also
    // gives 2. Smaller widths count as 0 before the caller's extra levels are added.
    plan.levels = std::max(0, int(std::floor(std::log2(plan.virtualWidth / 512.0)))) + o.extraLevels;
    // Tiles take at most four fifths of the detail area, cut to a multiple of 4: 1024 gives 819,
    // then 816.
    int m = (4 * detailAreaSize / 5) & ~3;
    if (m <= 0)
        m = 4;
    plan.tileWidth = std::max(1, std::min({m, plan.width, w & ~3}));
    plan.tileHeight = std::max(1, std::min({m, plan.height, h & ~3}));
    // Rounded up so that a remainder gets its own tile: 2000 pixels in tiles of 816 need 3
    // columns, the last 368 wide.
    plan.columns = std::max(1, (plan.width + plan.tileWidth - 1) / plan.tileWidth);
    plan.rows = std::max(1, (plan.height + plan.tileHeight - 1) / plan.tileHeight);
    return true;
}

// Runs in fixed stages: plan and allocate, change the shared state, compute every tile, draw and
// copy them, then put the state back. An early return is possible only before the first change;
// later failures have to fall through to the restoring code.
int32_t RenderContextImpl::regionCapture(const CaptureOptions& options, ImageImpl& image)
{
    using E = CaptureProgressEvent;
    emitProgress(&CaptureProgressObserver::onCaptureStarted, 0, E::kStarted);
    emitProgress(&CaptureProgressObserver::onCaptureProgress, 0, E::kRunning);
    if (!_visual || !_visual->kit()) {
        emitProgress(&CaptureProgressObserver::onCaptureFailed, 0, E::kEnded);
        return 1;
    }
    int vx = 0, vy = 0, vw = 0, vh = 0;
    _visual->getViewport(vx, vy, vw, vh);
    kuCapturePlan plan;
    const bool dx = DebugOptions::sInstance.isDxContext.get();
    kuViewState* vs = kuViewState::getSingleton();
    // Tested in this order so that a refused plan or absent view state leaves the caller's pixels
    // alone; allocate would already have cleared them.
    if (!planCapture(options, vx, vy, vw, vh, dx, UnitexOptions::sInstance.detailAreaSize.get(), plan) || !vs ||
        !image.allocate(plan.width, plan.height)) {
        emitProgress(&CaptureProgressObserver::onCaptureFailed, 0, E::kEnded);
        return 1;
    }
    kuMotionModel* model = vs->getActiveModel();
    int levels = plan.levels;
    // A view tilted by more than 10 gets at most one additional level.
    if (model && std::fabs(vs->getRecord(0).tilt) > 10 && levels >= 1)
        levels = 1;

    textParts().labelsSetCapture(true);
    const bool statusVisible = textParts().statusIsVisible();
    textParts().statusSetVisible(false);
    kuRoot* root = kuRoot::getSingleton();
    // Terrain gains the levels that vectors lose. The restore applies the same number with
    // opposite signs, so levels must not change from here on.
    root->terrain.additionalLevels.set(root->terrain.additionalLevels.get() + levels);
    root->view.vectors.additionalLevels.set(root->view.vectors.additionalLevels.get() - levels);
    root->synchronization.enable.set(true);

    qxVisualContext* vc = _visual->kit();
    const bool centred = vx == 0 && vy == 0 && !dx;
    int ox = vx, oy = vy;
    if (centred) {
        vc->beginScene();
        vc->setClearColor(qxVec4f(0, 0, 0, 1));
        vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
        vc->endSceneAndPresent();
        // Puts a full-size tile in the middle of the window: 1600 wide with tiles of 816 gives an
        // offset of 392.
        ox = plan.windowX + (plan.windowWidth - plan.tileWidth) / 2;
        oy = plan.windowY + (plan.windowHeight - plan.tileHeight) / 2;
    }
    // Read before any record is resized, as the restore needs the original angle again.
    const double fov = vs->getRecord(0).horizontalFov;
    const bool resized = plan.virtualWidth != vw || plan.virtualHeight != vh;
    if (resized)
        for (int i = 0; i < 4; ++i)
            vs->changeRecord(i, [&](kuViewRecord& r) { r.setViewport(plan.virtualWidth, plan.virtualHeight, fov); });
    vs->getRecord(0).flags |= 4;
    emitProgress(&CaptureProgressObserver::onCaptureProgress, 0, E::kRunning);

    struct Tile {
        float left, bottom, right, top;
        int width, height;
        double focus[3];
    };
    // The tiles are computed before any is drawn, because each focus point comes from setting the
    // records to that tile's bounds and reading record 0 back.
    std::vector<Tile> tiles;
    tiles.reserve(size_t(plan.rows) * size_t(plan.columns));
    const double spanX = (plan.right - plan.left) / plan.width, spanY = (plan.top - plan.bottom) / plan.height;
    for (int row = 0; row < plan.rows; ++row)
        for (int col = 0; col < plan.columns; ++col) {
            Tile t{};
            const int x0 = col * plan.tileWidth, y0 = row * plan.tileHeight;
            t.width = std::min(plan.tileWidth, plan.width - x0);
            t.height = std::min(plan.tileHeight, plan.height - y0);
            // With the region -1 to 1 and 2000 pixels, one pixel spans 0.001; column 1 at x0 = 816
            // runs from -0.184 to 0.632. Rows count from the bottom, like the image's.
            t.left = float(plan.left + spanX * x0);
            t.bottom = float(plan.bottom + spanY * y0);
            // The last column and row take the region's exact edge, so rounding cannot move the
            // outer border.
            t.right = col == plan.columns - 1 ? plan.right : float(plan.left + spanX * (x0 + t.width));
            t.top = row == plan.rows - 1 ? plan.top : float(plan.bottom + spanY * (y0 + t.height));
            for (int i = 0; i < 4; ++i)
                vs->changeRecord(i, [&](kuViewRecord& r) { r.setOrtho(t.left, t.right, t.bottom, t.top, 1, -1); });
            const kuVec3d& f = vs->getRecord(0).focusPoint;
            t.focus[0] = f.x, t.focus[1] = f.y, t.focus[2] = f.z;
            tiles.push_back(t);
        }
    // The smaller enlargement of the two sides: a virtual 2000 x 1000 over a 1000 x 500 viewport
    // gives 2.
    const float scale = float(std::min(double(plan.virtualWidth) / vw, double(plan.virtualHeight) / vh));
    RenderingOptions::sInstance.printCopyrightScale.setValue(scale);
    qxImage* kit = makeKitImage(plan.tileWidth, plan.tileHeight);
    // A model the host suspended stays so after the capture.
    const bool suspendedBefore = model && model->isSuspended();
    if (model && !suspendedBefore)
        model->suspend();
    const int n = plan.rows * plan.columns;
    for (int row = 0; row < plan.rows && kit; ++row)
        for (int col = 0; col < plan.columns; ++col) {
            // The break leaves only the current row. The request stays set, so each later row also
            // stops at its first tile and control reaches the restoring code.
            if (_cancelRequested)
                break;
            const int index = row * plan.columns + col;
            const Tile& t = tiles[size_t(index)];
            emitProgress(&CaptureProgressObserver::onCaptureProgress, index * 100 / n, E::kRunning);
            // Asked again because an observer may cancel from within the progress event just sent.
            if (_cancelRequested)
                break;
            // The kit image must match the tile exactly. It is replaced for a narrower last column
            // or lower last row, and again when the next row starts at full width.
            if (int(kit->_px) != t.width || int(kit->_py) != t.height) {
                if (int(kit->_px) < t.width || int(kit->_py) < t.height) {
                    vc->beginScene();
                    vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
                    vc->endSceneAndPresent();
                }
                kit->unref();
                kit = makeKitImage(t.width, t.height);
                if (!kit)
                    break;
            }
            _visual->setKitViewport(ox, oy, t.width, t.height);
            _visual->renderOffscreen(kit, t.focus, t.left, t.bottom, t.right, t.top);
            // Reports the middle of the tile's share: with 6 tiles, index 2 reports 33 before its
            // first drawing and 41 here.
            emitProgress(&CaptureProgressObserver::onCaptureProgress, (index * 200 + 100) / (2 * n), E::kRunning);
            _visual->renderOffscreen(kit, t.focus, t.left, t.bottom, t.right, t.top);
            ku::System::setNextFrame();
            // The kit image is reused, so the pixels have to be copied out before the next tile is
            // drawn.
            image.copyFromKitImage(col * plan.tileWidth, row * plan.tileHeight, kit);
        }
    vs->getRecord(0).flags &= ~(1 | 2 | 4);
    // A capture that stopped early has no whole image: it is reported as failed.
    const bool cancelled = _cancelRequested.exchange(false) || !kit;
    if (cancelled)
        emitProgress(&CaptureProgressObserver::onCaptureFailed, 0, E::kEnded);
    else
        emitProgress(&CaptureProgressObserver::onCaptureProgress, 100, E::kRunning);

    root->terrain.additionalLevels.set(root->terrain.additionalLevels.get() - levels);
    root->view.vectors.additionalLevels.set(root->view.vectors.additionalLevels.get() + levels);
    root->synchronization.enable.set(false);
    root->synchronization.failed.set(false);
    textParts().labelsSetCapture(false);
    textParts().statusSetVisible(statusVisible);
    for (int i = 0; i < 4; ++i)
        vs->changeRecord(i, [](kuViewRecord& r) { r.setOrtho(-1, 1, -1, 1, 1, -1); });
    // A centred capture comes here even when the size did not change; all four records get the
    // real viewport and the saved angle.
    if (centred || resized)
        for (int i = 0; i < 4; ++i)
            vs->changeRecord(i, [&](kuViewRecord& r) { r.setViewport(vw, vh, fov); });
    // Every tile set the window's viewport to its own size.
    _visual->setKitViewport(vx, vy, vw, vh);
    ku::System::setNextFrame();
    // The terrain, labels and air were last made for a tile: made again for
    // the whole view, picks and the next capture see what the screen shows.
    _visual->sceneUpdate(false);
    if (RenderingOptions::sInstance.printCopyrightScale.get() != 1.0f)
        RenderingOptions::sInstance.printCopyrightScale.setValue(1.0);
    if (kit)
        kit->unref();
    if (model && !suspendedBefore)
        model->resume();
    emitProgress(&CaptureProgressObserver::onCaptureProgress, 100, E::kEnded);
    return cancelled ? 1 : 0;
}

} // namespace ku::ZARN
