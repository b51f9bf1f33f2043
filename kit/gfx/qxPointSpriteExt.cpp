// Software sprites: each sprite is two triangles built every frame around
// its centre, in camera space (sizes in world units) or in window pixels.
#include <cstring>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxReport.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

namespace {

// Corner offsets of the six vertices, in half sizes: two triangles.
const float kCorners[6][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}, {1, 1}, {-1, -1}};

// Gives null for a null array or one of another class, so callers must test the result.
qxVertexArray1_1* storageOf(qxVertexArray* array) { return dynamic_cast<qxVertexArray1_1*>(array); }

}  // namespace

void qxPointSpriteExt::destruct()
{
    // The array reference is dropped before the base class tears down.
    holdVertexArray(nullptr);
    qxContextExt::destruct();
}

void qxPointSpriteExt::attach(qxContext* context)
{
    // A context that is not a visual one becomes null, and then beginSoftwareSprites() and
    // buildSpriteQuads() do no work.
    setVisualContext(dynamic_cast<qxVisualContext*>(context));
}

void qxPointSpriteExt::setVisualContext(qxVisualContext* context)
{
    _context = context;
}

void qxPointSpriteExt::holdVertexArray(qxVertexArray* array)
{
    if (array == _vertexArray)
        return;
    if (array)
        array->ref();
    if (_vertexArray)
        _vertexArray->unref();
    _vertexArray = array;
}

// Vertices left over after the last full group of six are not counted, and without an array the
// count is 0.
uint32_t qxPointSpriteExt::quadSpriteCount()
{
    return _vertexArray ? _vertexArray->getVertexCount() / 6 : 0;
}

// Success also proves that _vertexArray is set, since the count is 0 without one; the accessors
// below dereference it on that strength.
bool qxPointSpriteExt::quadSpriteFits(uint32_t i, const char* operation)
{
    if (i < quadSpriteCount())
        return true;
    qxReportError("qxPointSpriteExt::%s: sprite %u lies past the %u sprites held", operation, i, quadSpriteCount());
    return false;
}

// Does not check i, so callers test the range first. The 64-bit product keeps the offset from
// wrapping.
float* qxPointSpriteExt::spriteCentre(uint32_t i)
{
    qxVertexArray1_1* storage = storageOf(_vertexArray);
    float* centres = storage ? static_cast<float*>(storage->entry(qxVertexArray1_1::kSpriteCentres)) : nullptr;
    if (!centres) {
        qxReportError("qxPointSpriteExt: the sprite array has no centres (createQuadVertexArray first)");
        return nullptr;
    }
    return centres + 3 * uint64_t(i);
}

// Returns the bytes used, or 0 on failure. The array is held from the start, because the texture
// coordinate setters below work on _vertexArray, and it stays held even if a later step fails.
uint32_t qxPointSpriteExt::createQuadVertexArray(qxVertexArray* array, const uint32_t* format, uint32_t count,
                                                 uint32_t usage)
{
    using namespace qxVertexFormat;
    holdVertexArray(array);
    qxVertexArray1_1* storage = storageOf(array);
    // Dividing the limit by 6 keeps 6 * count from overflowing below.
    if (!storage || !format || count == 0 || count > qxVertexArray1_1::kMaxVertices / 6) {
        qxReportError("qxPointSpriteExt: %u sprites cannot be held in that array", count);
        return 0;
    }
    const bool callerHasTexture = texCoordCount(*format) > 0;
    // A format without texture coordinates gets one set, so that the sprite corners have somewhere
    // to store theirs.
    uint32_t f = callerHasTexture ? *format : (*format & ~0xF0000u) | (1u << 16);
    uint32_t bytes = array->configure(f, 6 * count, usage, nullptr);
    if (bytes == 0)
        return 0;
    // The centres come from the array's own pool, like its other blocks,
    // since the array frees them with the rest.
    if (storage->growComponentTable() != kSuccess)
        return 0;
    // Twelve bytes hold the three floats of one centre. The old block is freed only after this
    // succeeds, so a failed allocation leaves the entry as it was.
    void* centres = qxCallocInPool(count, 12, storage->pool());
    if (!centres) {
        qxReportError("qxPointSpriteExt: no memory for %u sprite centres", count);
        return 0;
    }
    qxFree(storage->entry(qxVertexArray1_1::kSpriteCentres));
    storage->setEntry(qxVertexArray1_1::kSpriteCentres, centres);
    // Sprite i keeps its sizes at entry i of the point-size block; the block
    // keeps its length of one entry a vertex, so that nothing reading it per
    // vertex runs past its end.
    qxVec2f zero;
    zero.set(0, 0);
    for (uint32_t v = 0; v < 6 * count; ++v)
        array->setTextureCoord(0, v, zero);
    if (!callerHasTexture) {
        // By default a sprite shows the whole image, from (0, 0) at its top left to (1, 1) at its
        // bottom right.
        const float c0[2] = {0, 0}, c1[2] = {1, 1};
        for (uint32_t i = 0; i < count; ++i) {
            setSpriteTexCoord(0, i, c0);
            setSpriteTexCoord(1, i, c1);
        }
    }
    return bytes + count * 12;
}

// Only the centre changes here; the six vertices follow at the next buildSpriteQuads().
void qxPointSpriteExt::setSpritePosition(uint32_t i, const qxVec3f& centre)
{
    float* c = quadSpriteFits(i, "setSpritePosition") ? spriteCentre(i) : nullptr;
    qxStoreVec3(c, centre);
}

void qxPointSpriteExt::getSpritePosition(uint32_t i, qxVec3f* out)
{
    const float* c = quadSpriteFits(i, "getSpritePosition") ? spriteCentre(i) : nullptr;
    qxLoadVec3(c, out);
}

void qxPointSpriteExt::setSpriteColor(uint32_t i, const qxVec4f& colour)
{
    if (quadSpriteFits(i, "setSpriteColor"))
        for (uint32_t v = 6 * i; v < 6 * i + 6; ++v) _vertexArray->setColor(v, colour);
}

void qxPointSpriteExt::setSpriteColorPacked(uint32_t i, uint32_t rgba)
{
    if (quadSpriteFits(i, "setSpriteColorPacked"))
        for (uint32_t v = 6 * i; v < 6 * i + 6; ++v) _vertexArray->setColorPacked(v, rgba);
}

// The setters give all six vertices the same colour, so the first one speaks for the sprite. An
// index out of range leaves out untouched.
void qxPointSpriteExt::getSpriteColor(uint32_t i, qxVec4f* out)
{
    if (quadSpriteFits(i, "getSpriteColor"))
        _vertexArray->getColor(6 * i, out);
}

uint32_t qxPointSpriteExt::getSpriteColorPacked(uint32_t i)
{
    return quadSpriteFits(i, "getSpriteColorPacked") ? _vertexArray->getColorPacked(6 * i) : 0;
}

// Corner 0 is vertex 0, top left, and corner 1 is vertex 3, bottom right. The other two corners
// mix both: with (0, 0) and (1, 1), vertices 1 and 5 get (0, 1) and vertices 2 and 4 get (1, 0).
// Both corners must therefore be set to complete a sprite.
void qxPointSpriteExt::setSpriteTexCoord(int corner, uint32_t i, const float* uv)
{
    if (!uv || corner < 0 || corner > 1 || !quadSpriteFits(i, "setSpriteTexCoord"))
        return;
    const uint32_t base = 6 * i;
    auto put = [this](uint32_t v, int component, float value) {
        if (float* t = _vertexArray->getTextureCoordPointer(0, v))
            t[component] = value;
    };
    const uint32_t own = base + (corner ? 3 : 0);
    put(own, 0, uv[0]);
    put(own, 1, uv[1]);
    // The two vertices beside each corner share one coordinate with it.
    for (uint32_t v : {base + 1, base + 5}) put(v, corner, uv[corner]);
    for (uint32_t v : {base + 2, base + 4}) put(v, 1 - corner, uv[1 - corner]);
}

// Writing through this pointer changes one vertex only; setSpriteTexCoord() also updates the
// neighbours.
float* qxPointSpriteExt::getSpriteTexCoordPointer(int corner, uint32_t i)
{
    if (corner < 0 || corner > 1 || !quadSpriteFits(i, "getSpriteTexCoordPointer"))
        return nullptr;
    return _vertexArray->getTextureCoordPointer(0, 6 * i + (corner ? 3 : 0));
}

void qxPointSpriteExt::getSpriteTexCoord(int corner, uint32_t i, float* out2)
{
    const float* t = getSpriteTexCoordPointer(corner, i);
    if (t && out2)
        out2[0] = t[0], out2[1] = t[1];
}

bool qxPointSpriteExt::reservedSpriteQuery(const uint32_t*) { return false; }

// Used for drawing only when the array's format has no point sizes of its own.
void qxPointSpriteExt::setSpriteSizeValue(float size) { _spriteSize = size; }

// Must not change between beginSoftwareSprites() and endSoftwareSprites(), since both read it to
// decide whether the projection is swapped and restored.
void qxPointSpriteExt::setSpriteSizeSpace(int space) { _spriteSizeSpace = space; }

// The index is the sprite's own, not that of its first vertex.
void qxPointSpriteExt::setSpriteSize(uint32_t i, float size)
{
    if (_vertexArray)
        _vertexArray->setPointSize(i, size);
}

void qxPointSpriteExt::setSpriteSize2(uint32_t i, float width, float height)
{
    if (_vertexArray)
        _vertexArray->setPointSpriteSize2(i, width, height);
}

float qxPointSpriteExt::getSpriteSize(uint32_t i) { return _vertexArray ? _vertexArray->getPointSize(i) : 0; }

void qxPointSpriteExt::getSpriteSize2(uint32_t i, float* out2)
{
    if (_vertexArray)
        _vertexArray->getPointSpriteSize2(i, out2);
}

// Needs _previousProjection to be filled in already, as the frustum is read from it.
void qxPointSpriteExt::updateScreenMatrices()
{
    int w = 0, h = 0;
    _context->getRenderDestinationSize(_context->getCurrentRenderDestination(), w, h);
    float l = _frustumLeft, r = _frustumRight, b = _frustumBottom, t = _frustumTop, n = _frustumNear, f = _frustumFar;
    _previousProjection.getFrustum(&l, &r, &b, &t, &n, &f);
    // Rebuilt when the window or the projection changed: a new field of view
    // with the same window size must move the sprites too.
    const bool frustumChanged = l != _frustumLeft || r != _frustumRight || b != _frustumBottom || t != _frustumTop ||
                                n != _frustumNear || f != _frustumFar;
    if (w != _currentWindowWidth || h != _currentWindowHeight || frustumChanged) {
        _currentWindowWidth = w, _currentWindowHeight = h;
        _frustumLeft = l, _frustumRight = r, _frustumBottom = b, _frustumTop = t, _frustumNear = n, _frustumFar = f;
        // One unit is one pixel and the origin is the window's centre: a width of 800 spans -400
        // to 400.
        _orthoMatrix.makeOrthographic(-w / 2.0f, w / 2.0f, -h / 2.0f, h / 2.0f, n, f);
        qxMatrix44f m;
        std::memset(m.m, 0, sizeof m.m);
        // An empty frustum leaves these terms at zero instead of dividing by zero.
        if (r != l && t != b) {
            m.m[0] = 2 * n / (r - l);
            m.m[8] = (r + l) / (r - l);
            m.m[5] = 2 * n / (t - b);
            m.m[9] = (t + b) / (t - b);
        }
        // This makes w the distance in front of the camera, so dividing by it gives the
        // perspective. With width 800, near 1 and left and right at ±1, a point at x = 2, z = -4
        // gives 800 / 4 = 200 pixels right of the centre.
        m.m[11] = -1;
        m.m[14] = -1;
        qxVec3f scale;
        scale.set(w / 2.0f, h / 2.0f, 1);
        m.postScale(scale);
        _modelviewMatrixFrustum = m;
    }
    // Combined on every call, because the modelview can change while the cached frustum part stays
    // valid.
    _modelviewMatrix.multiply(_previousModelview, _modelviewMatrixFrustum);
}

// The sprite array must already be the context's vertex stream. Calls must not nest: a second
// begin would save the identity set here as the modelview to restore.
void qxPointSpriteExt::beginSoftwareSprites()
{
    if (!_context)
        return;
    _inSpriteMode = true;
    holdVertexArray(_context->getVertexStream());
    _context->getMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, _previousModelview);
    // The corners are built in camera space, so the modelview must not be applied to them again.
    _context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, qxMatrix44f::identityMatrix);
    if (_spriteSizeSpace == QX_GFX_SPRITE_SIZE_SCREEN_COORDINATE) {
        _context->getMatrix(QX_GFX_MATRIX_STACK_PROJECTION, _previousProjection);
        updateScreenMatrices();
        _context->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, _orthoMatrix);
    } else {
        _modelviewMatrix = _previousModelview;
    }
}

// Without a matching begin there are no saved matrices to restore, so nothing happens. The array
// is released too.
void qxPointSpriteExt::endSoftwareSprites()
{
    if (!_context || !_inSpriteMode)
        return;
    _inSpriteMode = false;
    _context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, _previousModelview);
    if (_spriteSizeSpace == QX_GFX_SPRITE_SIZE_SCREEN_COORDINATE)
        _context->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, _previousProjection);
    holdVertexArray(nullptr);
}

// Belongs between begin and end, which prepare _modelviewMatrix and the array. Centres are kept
// apart from the vertex positions, so the quads can be rebuilt from them each time.
qxResult qxPointSpriteExt::buildSpriteQuads(uint32_t count, uint32_t first)
{
    if (!_context || !_vertexArray)
        return kFailure;
    if (count == 0)
        return kSuccess;
    // The sum is taken in 64 bits so that a large first cannot wrap past the check.
    if (uint64_t(first) + count > quadSpriteCount()) {
        qxReportError("qxPointSpriteExt: sprites %u to %u lie past the %u sprites held", first, first + count - 1,
                      quadSpriteCount());
        return kFailure;
    }
    const unsigned sizes = qxVertexFormat::pointSizeCount(_vertexArray->getVertexFormat());
    const bool screen = _spriteSizeSpace == QX_GFX_SPRITE_SIZE_SCREEN_COORDINATE;
    for (uint32_t i = first; i < first + count; ++i) {
        const float* stored = spriteCentre(i);
        if (!stored)
            return kFailure;
        qxVec3f c;
        c.set(stored[0], stored[1], stored[2]);
        if (screen) {
            qxVec4f q;
            q.transformPoint(c, _modelviewMatrix);
            // The depth goes back to a negative camera-space z, matching the orthographic matrix,
            // which shares the frustum's near and far.
            c.set(q.x / q.w, q.y / q.w, -q.w);
        } else {
            qxVec3f p = c;
            c.transformPoint(p, _modelviewMatrix);
        }
        float hw, hh;
        // Two sizes in the format mean width and height, one means a square, and none falls back
        // to the common sprite size.
        if (sizes >= 2) {
            float pair[2];
            _vertexArray->getPointSpriteSize2(i, pair);
            hw = pair[0] / 2, hh = pair[1] / 2;
        } else if (sizes == 1) {
            hw = hh = _vertexArray->getPointSize(i) / 2;
        } else {
            hw = hh = _spriteSize / 2;
        }
        for (uint32_t k = 0; k < 6; ++k) {
            qxVec3f corner;
            // Offsets apply to x and y alone, so the quad faces the viewer. A centre at (10, 5)
            // with half sizes of 2 puts vertex 0 at (8, 7) and vertex 3 at (12, 3).
            corner.set(c.x + kCorners[k][0] * hw, c.y + kCorners[k][1] * hh, c.z);
            _vertexArray->setPosition(6 * i + k, corner);
        }
    }
    // Three sprites from sprite 2 on make 6 triangles starting at vertex 12.
    return _context->drawPrimitives(QX_GFX_DRAW_TRIANGLES, int(2 * count), int(6 * first));
}
