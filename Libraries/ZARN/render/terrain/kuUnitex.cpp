/*
 * Keeps the globe's imagery as a stack of window textures that follow a centre point, finest at
 * index 0, over one base texture that holds the whole image in a single tile. create sizes and
 * builds the stack from the options. After that setCentre moves the windows, noteImageryTile
 * records new tiles, and update uploads them within a time budget. For a patch, selectLevel names
 * a window that covers it, and loadLevelMatrix sets the texture matrix of that level. The number
 * of windows, R, is also the base's index among the descriptors, and the methods rely on that.
 */
#include "terrain/kuUnitex.h"

#include "terrain/kuQuadTreeWalk.h"
#include "terrain/kuRoamingTexture.h"

#include "Cache/kuTextureTileDescriptor.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ku::ZARN {

namespace {

// The kit's tag of a texture handle (a texture id in the low 16 bits).
constexpr int kTextureHandle = 0x10000;

int log2Ceil(long long v)
{
    int b = 0;
    while ((1LL << b) < v)
        ++b;
    return b;
}

// Taking 1 away flips the lowest set bit and the zeros below it, so only a single-bit value leaves
// 0: 256 & 255 is 0, but 384 & 383 is 256.
bool powerOfTwo(long long v) { return v > 0 && (v & (v - 1)) == 0; }

} // namespace

int kuUnitexTexelFormat()
{
    const int f = UnitexOptions::sInstance.textureFormat.load(std::memory_order_relaxed);
    return f >= 4 && f <= 8 ? f : QX_GFX_TEXTURE_FORMAT_RGB_888_24;
}

// ------------------------------------------------------------ one texture

kuUnitexLevel::kuUnitexLevel(qxVisualContext* context, int fmt) : format(fmt), _context(context)
{
    descriptors.assign(48, nullptr);
}

kuUnitexLevel::~kuUnitexLevel()
{
    for (kuTextureTileDescriptor*& d : descriptors) {
        delete d;
        d = nullptr;
    }
    if (_image)
        _image->unref();
    if (_context && _texture >= 0)
        _context->deleteTexture(_texture);
}

// A missing context or size leaves the realize pending for a later try. The kit texture is created
// once, and later calls load new texels into the same id.
void kuUnitexLevel::realize()
{
    if (!realizePending || !_context)
        return;
    // Two or more descriptors mark the stack's base, which is RGB_888_24 whatever the stack's
    // format. The count drops to 1 here, so update must put it back to R + 1 before it realizes
    // again.
    const bool base = descriptorCount >= 2;
    const int fmt = base ? QX_GFX_TEXTURE_FORMAT_RGB_888_24 : format;
    if (base)
        descriptorCount = 1;
    const int bpp = kuTextureTileDescriptor::bytesPerTexelOf(fmt);
    if (width <= 0 || height <= 0 || bpp <= 0)
        return;
    const size_t bytes = size_t(width) * size_t(height) * size_t(bpp);
    const void* texels = nullptr;
    kuTextureTileDescriptor* d =
        currentDescriptor >= 0 && currentDescriptor < int(descriptors.size()) ? descriptors[currentDescriptor] : nullptr;
    std::vector<uint8_t> scratch;
    // Version 0 means that no tile has been noted yet. Then, or when the tile has no data, the
    // texture is filled with zeros below, so it exists before the imagery does.
    if (d && d->version) {
        if (const auto* data = static_cast<const uint8_t*>(d->getTileData(false, 0))) {
            const int b = UnitexOptions::sInstance.borderWidth.get() > 0 ? UnitexOptions::sInstance.borderWidth.get() : 0;
            if (!d->cachedDataSize)
                d->cachedDataSize = int(bytes);
            if (b == 0 && d->width == width && d->height == height) {
                texels = data;
            } else {
                // The tile without its border.
                scratch.assign(bytes, 0);
                // Rows in the tile are side texels long, border included. A width of 256 with a
                // border of 1 gives 258, and at 3 bytes a texel the first row copied starts at (1
                // * 258 + 1) * 3 = 777. Texels the tile doesn't reach stay zero.
                const int side = d->width + 2 * b;
                for (int y = 0; y < height && y < d->height; ++y)
                    std::memcpy(&scratch[size_t(y) * width * bpp], data + (size_t(y + b) * side + b) * bpp,
                                size_t(std::min(width, d->width)) * bpp);
                texels = scratch.data();
            }
        }
    }
    if (!texels) {
        scratch.assign(bytes, 0);
        texels = scratch.data();
    }
    if (_texture < 0)
        _texture = _context->createMipmappedTexture(width, height, fmt, QX_GFX_TEXTURE_SOURCE_IMAGE,
                                                    QX_GFX_TEXTURE_MODE_SUB_IMAGE, 1);
    // The texture takes the texels now; the image that handed them over keeps
    // none (the context holds on to it).
    if (qxImage* image = qxCreateImage(nullptr)) {
        image->setFormat(fmt);
        image->setWidth(uint32_t(width));
        image->setHeight(uint32_t(height));
        image->setOrder(imageOrder);
        image->setImageData(const_cast<void*>(texels), int32_t(bytes));
        if (_texture >= 0 && _context->loadTextureImageNoFlags(_texture, image))
            _context->realizeTexture(_texture);
        image->setImageData(nullptr, 0);
        image->unref();
    }
    if (_texture >= 0) {
        _context->setTextureWrap(_texture, QX_GFX_TEXTURE_WRAP_REPEAT, QX_GFX_TEXTURE_WRAP_REPEAT);
        _context->setTextureMinFilter(_texture, minFilter);
        _context->setTextureMagFilter(_texture, magFilter);
        _context->bindTexture(_texture, 0);
    }
    realizePending = false;
}

bool kuUnitexLevel::uploadSubImage(int mip, int x, int y, int w, int h, const void* tile, int tileBytes, int side,
                                   int sourceX, int sourceY)
{
    if (realizePending)
        realize();
    if (!_context || _texture < 0 || !tile || side <= 0 || w <= 0 || h <= 0 || sourceX < 0 || sourceY < 0 ||
        sourceX + w > side || sourceY + h > side)
        return false;
    // The tile must hold the whole square: a side of 258 at mip 0 and 3 bytes a texel needs 199692
    // bytes. The product is taken in long long so that it can't overflow an int.
    const int s = side >> (mip > 0 ? mip : 0);
    const int bpp = kuTextureTileDescriptor::bytesPerTexelOf(format);
    if (s <= 0 || (long long)s * s * bpp > tileBytes)
        return false;
    if (!_image)
        _image = qxCreateImage(nullptr);
    if (!_image)
        return false;
    _image->setFormat(format);
    _image->setWidth(uint32_t(s));
    _image->setHeight(uint32_t(s));
    _image->setOrder(imageOrder);
    _image->setImageData(const_cast<void*>(tile), tileBytes);
    const bool ok = _context->copyImageToTexture(_image, sourceX, sourceY, w, h, (_texture & 0xFFFF) | kTextureHandle,
                                                 x, y);
    // The image is kept for the next upload while the texels belong to the caller, so the pointer
    // is taken back before returning.
    _image->setImageData(nullptr, 0);
    return ok;
}

void kuUnitexLevel::bind()
{
    if (realizePending)
        realize();
    if (_context && _texture >= 0)
        _context->bindTexture(_texture, 0);
}

void kuUnitexLevel::touch()
{
    // A Direct3D driver took uploads only with a draw of the texture; the
    // device here commits them with the copy, and a draw outside the frame's
    // scene is refused, so no point is drawn.
    if (!_context)
        return;
    _context->setTextureEnabled(0, true);
    _context->setBlendingEnabled(true);
    _context->setColor(qxVec4f(0, 0, 0, 0));
    if (_texture >= 0)
        _context->bindTexture(_texture, 0);
}

// ------------------------------------------------------------ the stack

kuUnitex::kuUnitex(qxVisualContext* context, int fmt) : kuUnitexLevel(context, fmt) {}

kuUnitex::~kuUnitex()
{
    for (kuRoamingTexture* r : _roaming)
        delete r;
    _roaming.clear();
    delete _template;
}

// A build that fails part way is deleted whole, and the destructor frees the windows made so far.
// The caller owns the result.
kuUnitex* kuUnitex::create(qxVisualContext* context)
{
    if (!context)
        return nullptr;
    auto* u = new kuUnitex(context, kuUnitexTexelFormat());
    if (!u->build()) {
        delete u;
        return nullptr;
    }
    return u;
}

bool kuUnitex::build()
{
    kuRoot* root = kuRoot::getSingleton();
    int tile = root ? root->tex1.tileSize.get() : 256;
    int levels = root ? root->tex1.numLevels.get() : 31;
    // Sizes that cannot make a stack are refused for the defaults.
    if (!powerOfTwo(tile) || tile > 4096) {
        std::fprintf(stderr, "zarn: tex1 tileSize %d is not a power of two up to 4096; 256 is used\n", tile);
        tile = 256;
    }
    // The finest level must be at least one tile wide: 8 levels give 128 texels, too few for a
    // tile of 256, while 9 give exactly 256.
    if (levels < 1 || levels > 32 || (1LL << (levels - 1)) < tile) {
        std::fprintf(stderr, "zarn: tex1 numLevels %d does not fit tiles of %d; 31 is used\n", levels, tile);
        levels = 31;
    }
    int area = UnitexOptions::sInstance.detailAreaSize.get();
    if (!powerOfTwo(area) || area < tile || area > 4096) {
        std::fprintf(stderr, "zarn: Unitex detailAreaSize %d is not a power of two from the tile size to 4096; "
                             "512 is used\n", area);
        area = tile > 512 ? tile : 512;
    }
    _virtualSize = 1LL << (levels - 1);
    _levels = levels;
    _levelSize = area;
    _tileWidth = _tileHeight = tile;
    _tileWidthBits = _tileHeightBits = log2Ceil(tile);
    _template = new kuTextureTileDescriptor(format);
    _template->width = _template->height = tile;
    _template->updateBits();
    imageOrder = format == QX_GFX_TEXTURE_FORMAT_RGB_888_24 ? QX_GFX_IMAGE_ORDER_DX : QX_GFX_IMAGE_ORDER_OGL;

    // Both sizes are powers of two and the virtual size is not below the tile's, so the halving
    // meets the tile size exactly. With 31 levels and tiles of 256 the sizes run from 2^30 down to
    // 256 at i = 22, which leaves 22 windows above the base.
    int R = -1;
    for (int i = 0; i < _levels && R < 0; ++i) {
        const long long d = _virtualSize >> i, e = _virtualSize >> i;
        if (d < _tileWidth && e < _tileHeight)
            continue;
        if (d == _tileWidth || e == _tileHeight) {
            auto* base = kuTextureTileDescriptor::clone(*_template, 0, 0, 0);
            base->width = int(std::max(1LL, std::min<long long>(_tileWidth, d)));
            base->height = int(std::max(1LL, std::min<long long>(_tileHeight, e)));
            base->bytesPerTexel = 3; // the root tile is always three bytes a texel
            base->updateBits();
            if (i < int(descriptors.size()))
                descriptors[i] = base;
            else
                delete base;
            R = i;
            break;
        }
        auto* level = new kuUnitexLevel(_context, format);
        level->imageOrder = QX_GFX_IMAGE_ORDER_DX;
        auto* t = kuTextureTileDescriptor::clone(*_template, 0, 0, 1);
        // A level can be smaller than the window size, as 512 is with windows of 1024. Its window
        // then shrinks to the level and holds all of it.
        auto* r = new kuRoamingTexture(level, *t, d, e, int(std::min<long long>(_levelSize, d)),
                                       int(std::min<long long>(_levelSize, e)));
        delete t;
        _roaming.push_back(r);
    }
    if (R < 0)
        return false;
    for (kuRoamingTexture* r : _roaming)
        if (!r->init())
            return false;
    // The coarsest windows, up to 12 of them, get one white texel; with R = 22 these are levels 10
    // to 21.
    static const uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = std::max(0, R - 12); i < R; ++i) {
        _roaming[i]->texture()->uploadSubImage(0, 0, 0, 1, 1, kWhite, 4, 1, 0, 0);
        _roaming[i]->texture()->touch();
    }
    width = height = int(std::max(1LL, _virtualSize >> R));
    currentDescriptor = R;
    descriptorCount = R + 1;
    realizePending = true;
    realize();
    return true;
}

kuTextureTileDescriptor* kuUnitex::baseDescriptor() const
{
    const int R = roamingCount();
    return R < int(descriptors.size()) ? descriptors[R] : nullptr;
}

void kuUnitex::setCentre(double u, double v)
{
    u = u < 0 ? 0 : u > 1 ? 1 : u;
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    // NaN fails both comparisons of the clamp and comes through unchanged. It is the one value
    // that differs from itself, so this test catches it.
    if (!(u == u))
        u = 0.5;
    if (!(v == v))
        v = 0.5;
    _centre[0] = u;
    _centre[1] = v;
    for (kuRoamingTexture* r : _roaming)
        r->setCentre(u, v);
}

void kuUnitex::noteImageryTile(int p, const double low[2], const double high[2], int version,
                               const uint8_t neighbours[8], int provider)
{
    // Positions count from the coarse end, indexes from the fine end. With 31 levels and R = 22,
    // position 9 is index 21, the last window, and position 8 is index 22, the base. Positions
    // past the last level go to the finest.
    const int index = p < _levels ? _levels - p - 1 : 0;
    const int R = roamingCount();
    if (index < 0)
        return;
    if (index < R) {
        _roaming[index]->noteTile(low, high, version, neighbours, provider);
        return;
    }
    kuTextureTileDescriptor* base = baseDescriptor();
    // Once the base has a version, later notes for it are ignored. State 1 makes update ask for
    // the tile's data, and state 2 means that the data has arrived.
    if (base && base->version == 0) {
        base->version = version;
        _baseState = 1;
    }
}

bool kuUnitex::update(double budget, bool synchronous, int* stop)
{
    const int R = roamingCount();
    kuTextureTileDescriptor* base = baseDescriptor();
    if (_baseState == 1 && base && base->getTileData(synchronous, 0)) {
        _baseState = 2;
        realizePending = true;
    }
    if (realizePending) {
        width = height = int(std::max(1LL, _virtualSize >> R));
        currentDescriptor = R;
        descriptorCount = R + 1;
        realize();
    }
    int i = -1;
    for (int k = 0; k < R; ++k)
        if (_roaming[k]->noted()) {
            i = k;
            break;
        }
    if (i < 0)
        return false;
    // Work starts some levels coarser than the finest noted one and goes towards it, then takes
    // the levels coarser than the start. With R = 22, i = 5 and an offset of 2 the order is 7, 6,
    // 5, then 8 to 21, with request levels 15, 16, 17 and on.
    int j = i + (terrainEnabled() ? UnitexOptions::sInstance.minTOffset.get() : UnitexOptions::sInstance.minNOffset.get());
    if (j > R - 1)
        j = R - 1;
    if (j < i)
        j = i;
    const double deadline = System::read_clockd() + budget;
    bool pending = false;
    int requestLevel = R - j;
    auto visit = [&](int k) {
        double left = deadline - System::read_clockd();
        long long texels = 0;
        double seconds = 0;
        if (_roaming[k]->update(&left, &texels, &seconds, requestLevel, synchronous, stop))
            pending = true;
        ++requestLevel;
        // The clock is read after the level's update, so one level is worked on even with no
        // budget. A synchronous call ignores the deadline, but the stop flag still ends it.
        return (stop && *stop) || (!synchronous && System::read_clockd() > deadline);
    };
    for (int k = j; k >= i; --k)
        if (visit(k))
            return pending;
    for (int k = j + 1; k < R; ++k)
        if (visit(k))
            return pending;
    return pending;
}

bool kuUnitex::updateWithTimeLimit(bool synchronous, int* stop)
{
    return update(UnitexOptions::sInstance.loadTimeLimit.get(), synchronous, stop);
}

int kuUnitex::selectLevel(const double low[2], const double high[2])
{
    _patchLow[0] = low[0];
    _patchLow[1] = low[1];
    _patchHigh[0] = high[0];
    _patchHigh[1] = high[1];
    // The distance runs from the centre to the farther edge of the patch. Over half the range it
    // is measured the other way round, so 0.93 becomes 0.07.
    double du = std::max(std::fabs(_centre[0] - low[0]), std::fabs(_centre[0] - high[0]));
    if (du > 0.5)
        du = 1 - du;
    double dv = std::max(std::fabs(_centre[1] - low[1]), std::fabs(_centre[1] - high[1]));
    if (dv > 0.5)
        dv = 1 - dv;
    const double a = std::max(du, dv);
    int first = 0;
    if (a > 0) {
        // Estimates where the search can start, to spare the tests of finer windows. With a = 0.3
        // and tiles of 256 the logarithm floors to 30, and 30 - 8 - 3 gives level 19. Starting too
        // coarse would pass over a finer window that covers the patch.
        first = int(std::floor(std::log2(a * 4294967295.0))) - std::max(_tileWidthBits, _tileHeightBits) - 3;
        if (first < 0)
            first = 0;
    }
    const int R = roamingCount();
    for (int k = first; k < R; ++k)
        if (_roaming[k]->covers(low, high))
            return k;
    return R;
}

// False means that the matrix was not written, so the caller must not read it. loadLevelMatrix
// starts from the identity for that reason.
bool kuUnitex::getLevelMatrix(int level, double matrix[16])
{
    if (level >= 0 && level < roamingCount()) {
        const double* m = _roaming[level]->getTextureMatrix();
        std::memcpy(matrix, m, sizeof(double) * 16);
        return true;
    }
    bind();
    return false;
}

void kuUnitex::loadLevelMatrix(int level)
{
    double m[16];
    qxMatrix44f f = qxMatrix44f::identityMatrix;
    if (getLevelMatrix(level, m))
        for (int k = 0; k < 16; ++k)
            f.m[k] = float(m[k]);
    if (_context)
        _context->setMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0, f);
}

} // namespace ku::ZARN
