// Particle arrays: records of polynomial coefficients in time, evaluated on
// the CPU into a vertex array at each update and drawn as primitives. The
// update routine is chosen once per configuration from the degrees of
// position, colour and size.
#include <atomic>
#include <cstring>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxParticleCounters.h"
#include "qxReport.h"

namespace {
// Totals shared by all particle arrays. Relaxed increments are enough because neither total orders
// access to other memory. The take functions read and clear in one atomic step, so an increment
// lands either in the returned total or in the next one.
std::atomic<uint64_t> gUpdates{0}, gParticles{0};
}  // namespace

void qxGfxParticleCounters::addUpdate() { gUpdates.fetch_add(1, std::memory_order_relaxed); }
void qxGfxParticleCounters::addParticles(uint64_t count) { gParticles.fetch_add(count, std::memory_order_relaxed); }
uint64_t qxGfxParticleCounters::takeUpdates() { return gUpdates.exchange(0); }
uint64_t qxGfxParticleCounters::takeParticles() { return gParticles.exchange(0); }
void qxGfxParticleCounters::reset() { gUpdates = 0, gParticles = 0; }

namespace {

// The code compares these by size and subtracts 1 to index its tables, so it needs them to rise in
// this order, with linear at 2 and quadratic at 3.
constexpr int kNone = QX_GFX_PARTICLE_COORD_NONE, kConstant = QX_GFX_PARTICLE_COORD_CONSTANT;
constexpr int kLinear = QX_GFX_PARTICLE_COORD_LINEAR, kQuadratic = QX_GFX_PARTICLE_COORD_QUADRATIC;

typedef void (*UpdateRoutine)(float t, uint32_t count, uint32_t first, const uint8_t* records, uint32_t recordSize,
                              qxVertexArray* vertices, qxPointSpriteExt* sprites);

// Writes one particle's values: to vertex i, or through the sprite extension
// to sprite i (which holds the vertex array meanwhile).
struct VertexWriter {
    // Both writers offer the same four calls, so the loops are compiled once per target with no
    // choice per particle. They borrow their pointer without taking a reference.
    qxVertexArray* vertices;
    void position(uint32_t i, const qxVec3f& p) { vertices->setPosition(i, p); }
    void colour(uint32_t i, uint32_t rgba) { vertices->setColorPacked(i, rgba); }
    void size(uint32_t i, float w) { vertices->setPointSize(i, w); }
    void size2(uint32_t i, float w, float h) { vertices->setPointSpriteSize2(i, w, h); }
};
struct SpriteWriter {
    qxPointSpriteExt* sprites;
    void position(uint32_t i, const qxVec3f& p) { sprites->setSpritePosition(i, p); }
    void colour(uint32_t i, uint32_t rgba) { sprites->setSpriteColorPacked(i, rgba); }
    void size(uint32_t i, float w) { sprites->setSpriteSize(i, w); }
    void size2(uint32_t i, float w, float h) { sprites->setSpriteSize2(i, w, h); }
};

// A + B t (+ C t²) for one coefficient triple spaced `stride` floats apart.
template <bool Quadratic>
inline float evaluate(const float* f, int stride, float t)
{
    // At t = 2 the coefficients 1, 2 and 3 give 1 + 4 = 5 in the linear form and 5 + 12 = 17 in
    // the quadratic one. The linear form does not read the third coefficient.
    float v = f[0] + f[stride] * t;
    if constexpr (Quadratic)
        v += f[2 * stride] * t * t;
    return v;
}

inline uint32_t packRgba(float r, float g, float b, float a)
{
    qxVec4f c;
    c.set(r, g, b, a);
    return c.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA);
}

// Position degree P (2, 3), colour degree C (0 none or constant, 2, 3),
// size degree W (0, 2, 3) with S point-size values (1, 2).
template <int P, int C, int W, int S, class Writer>
void updateWith(Writer out, float t, uint32_t count, uint32_t first, const uint8_t* records, uint32_t recordSize)
{
    // i numbers both the record and the vertex or sprite, so first shifts both alike. The sum must
    // not wrap; update checks it in 64 bits beforehand.
    for (uint32_t i = first; i < first + count; ++i) {
        const auto* f = reinterpret_cast<const float*>(records + size_t(i) * recordSize);
        // A record is a run of floats: position triples at 0, 3 and 6, colour quadruples at 9, 13
        // and 17, size pairs at 21, 23 and 25, and texture coordinates from 27. With stride 3, f +
        // 1 takes y from floats 1, 4 and 7.
        out.position(i, qxVec3f(evaluate<P == kQuadratic>(f, 3, t), evaluate<P == kQuadratic>(f + 1, 3, t),
                                         evaluate<P == kQuadratic>(f + 2, 3, t)));
        // For a lower degree this compiles to nothing, since writeConstants handles a constant
        // colour.
        if constexpr (C >= kLinear)
            out.colour(i, packRgba(evaluate<C == kQuadratic>(f + 9, 4, t), evaluate<C == kQuadratic>(f + 10, 4, t),
                                                 evaluate<C == kQuadratic>(f + 11, 4, t),
                                                 evaluate<C == kQuadratic>(f + 12, 4, t)));
        if constexpr (W >= kLinear) {
            float width = evaluate<W == kQuadratic>(f + 21, 2, t);
            if constexpr (S == 2)
                out.size2(i, width, evaluate<W == kQuadratic>(f + 22, 2, t));
            else
                out.size(i, width);
        }
    }
}

template <int P, int C, int W, int S>
void updateParticles(float t, uint32_t count, uint32_t first, const uint8_t* records, uint32_t recordSize,
                     qxVertexArray* vertices, qxPointSpriteExt* sprites)
{
    // The target is picked once per call, outside the particle loop.
    if (sprites)
        updateWith<P, C, W, S>(SpriteWriter{sprites}, t, count, first, records, recordSize);
    else
        updateWith<P, C, W, S>(VertexWriter{vertices}, t, count, first, records, recordSize);
}

// 18 × (position − 2) + 6 × c′ + 2 × w′ + s′; for w′ = 0 both s′ give one routine.
template <int P, int C>
constexpr UpdateRoutine kColourRow[6] = {
    updateParticles<P, C, 0, 1>, updateParticles<P, C, 0, 1>, updateParticles<P, C, kLinear, 1>,
    updateParticles<P, C, kLinear, 2>, updateParticles<P, C, kQuadratic, 1>, updateParticles<P, C, kQuadratic, 2>,
};
template <int P>
constexpr const UpdateRoutine* kPositionRows[3] = {kColourRow<P, 0>, kColourRow<P, kLinear>, kColourRow<P, kQuadratic>};

UpdateRoutine chooseRoutine(const qxParticleFormat* format, unsigned pointSizes)
{
    // Null means that no table entry fits, for instance for a constant position; writeParticles
    // then falls back on writeFull.
    if (format->_position != kLinear && format->_position != kQuadratic)
        return nullptr;
    // Degrees 0 and 1 share slot 0, 2 takes slot 1 and 3 takes slot 2. Colour 2, width 3 and two
    // sizes give c = 1, w = 2 and s = 1, hence entry 2 * 2 + 1 = 5, the routine with quadratic
    // width and two sizes.
    int c = format->_color > 1 ? format->_color - 1 : 0, w = format->_width > 1 ? format->_width - 1 : 0;
    int s = pointSizes > 1 ? 1 : 0;
    if (c > 2 || w > 2)
        return nullptr;
    const UpdateRoutine* row = format->_position == kLinear ? kPositionRows<kLinear>[c] : kPositionRows<kQuadratic>[c];
    return row[2 * w + s];
}

unsigned pointSizeCount(const qxParticleFormat* format)
{
    if (format->_spriteType == QX_GFX_SPRITE_TYPE_NONE)
        return 0;
    // A height needs two values even when the width is none, because size2 writes both together.
    return format->_height != kNone ? 2 : format->_width != kNone ? 1 : 0;
}

// The constant components once after the records change, then the varying
// ones through the chosen routine (or the full polynomials without one).
template <class Writer>
void writeConstants(Writer out, qxParticleArray* a, uint32_t count, uint32_t first)
{
    const qxParticleFormat* format = a->_particleFormat;
    const auto* records = static_cast<const uint8_t*>(a->_particleArray);
    qxPointSpriteExt* sprites = a->_pointSpriteInterface;
    const bool spritesOn = format->_spriteType != QX_GFX_SPRITE_TYPE_NONE;
    for (uint32_t i = first; i < first + count; ++i) {
        const auto* f = reinterpret_cast<const float*>(records + size_t(i) * a->_particleDataSize);
        if (format->_color == kConstant)
            out.colour(i, packRgba(f[9], f[10], f[11], f[12]));
        if (format->_textureCoord == kConstant) {
            // Sprites take two coordinate pairs, starting at floats 27 and 29; a plain vertex
            // takes only the first pair.
            if (sprites) {
                sprites->setSpriteTexCoord(0, i, f + 27);
                sprites->setSpriteTexCoord(1, i, f + 29);
            } else {
                a->_internalVertexArray->setTextureCoord(0, i, qxVec2f(f[27], f[28]));
            }
        }
        // With a constant height and a width of none, float 21 is still passed on as the width, so
        // the record needs a usable value there.
        if (spritesOn && (format->_width == kNone || format->_width == kConstant)) {
            if (format->_height == kConstant)
                out.size2(i, f[21], f[22]);
            else if (format->_width == kConstant && format->_height == kNone)
                out.size(i, f[21]);
        }
    }
}

template <class Writer>
void writeFull(Writer out, const qxParticleFormat* format, bool sprites, const uint8_t* records, uint32_t size,
               float t, uint32_t count, uint32_t first)
{
    // Evaluates the quadratic form whatever the degree, so unused coefficients must be zero here.
    // A constant position of 4 with a stray linear coefficient of 0.5 would come out as 5 at t =
    // 2.
    for (uint32_t i = first; i < first + count; ++i) {
        const auto* f = reinterpret_cast<const float*>(records + size_t(i) * size);
        out.position(i, qxVec3f(evaluate<true>(f, 3, t), evaluate<true>(f + 1, 3, t), evaluate<true>(f + 2, 3, t)));
        if (format->_color >= kLinear)
            out.colour(i, packRgba(evaluate<true>(f + 9, 4, t), evaluate<true>(f + 10, 4, t),
                                   evaluate<true>(f + 11, 4, t), evaluate<true>(f + 12, 4, t)));
        if (!sprites)
            continue;
        if (format->_height >= kLinear)
            out.size2(i, evaluate<true>(f + 21, 2, t), evaluate<true>(f + 22, 2, t));
        else if (format->_height == kNone && format->_width >= kLinear)
            out.size(i, evaluate<true>(f + 21, 2, t));
    }
}

void writeParticles(qxParticleArray* a, float t, uint32_t count, uint32_t first)
{
    const qxParticleFormat* format = a->_particleFormat;
    qxVertexArray* vertices = a->_internalVertexArray;
    const auto* records = static_cast<const uint8_t*>(a->_particleArray);
    const uint32_t size = a->_particleDataSize;
    qxPointSpriteExt* sprites = a->_pointSpriteInterface;
    // The extension writes the sprites of our array while we update them.
    qxVertexArray* held = sprites ? sprites->_vertexArray : nullptr;
    // The extension is about to hold our vertices instead, so this reference keeps its earlier
    // array alive until it is put back below.
    if (held)
        held->ref();
    if (sprites)
        sprites->holdVertexArray(vertices);
    // Comes after the hold above, because the sprite calls reach our vertices through the
    // extension.
    if (!a->_setConstant) {
        if (sprites)
            writeConstants(SpriteWriter{sprites}, a, count, first);
        else
            writeConstants(VertexWriter{vertices}, a, count, first);
    }
    // The object stores the routine as a void pointer. It has to be cast back to exactly the type
    // it had in configure, as a call through another signature is undefined.
    if (auto routine = reinterpret_cast<UpdateRoutine>(a->_updateFunction)) {
        routine(t, count, first, records, size, vertices, sprites);
    } else if (sprites) {
        writeFull(SpriteWriter{sprites}, format, true, records, size, t, count, first);
    } else {
        writeFull(VertexWriter{vertices}, format, false, records, size, t, count, first);
    }
    if (sprites) {
        sprites->holdVertexArray(held);
        if (held)
            held->unref();
    }
    // draw takes its range from these two fields. The flag makes later updates skip the constants
    // until configure, setParticle or invalidateConstants clears it.
    a->_particleNum = count, a->_particleOffset = first;
    a->_setConstant = true;
}

}  // namespace

void qxParticleArray::afterFieldsReset(bool newObject)
{
    qxObject::afterFieldsReset(newObject);
    // Null is a valid state: writeParticles uses the full polynomials until configure chooses a
    // routine.
    _updateFunction = nullptr;
}

void qxParticleArray::postProcessRead()
{
    qxObject::postProcessRead();
    // Hands the array its own format and capacity, so the format copy is skipped and an existing
    // record block is kept. Without a visual context nothing happens here, and update can
    // configure later.
    if (qxVisualContext* context = qxVisualContext::getFirstInstance(); context && _particleFormat)
        configure(_particleFormat, _maxNum, _particleLifeStart, _particleLifeEnd, context);
}

uint32_t qxParticleArray::configure(qxParticleFormat* format, uint32_t capacity, float lifeStart, float lifeEnd,
                                    qxVisualContext* context)
{
    _particleLifeStart = lifeStart, _particleLifeEnd = lifeEnd;
    _currentTime = 0;
    // Takes the new reference before dropping the old one. This runs ahead of the checks below, so
    // even a refused call has changed the context, the life span and the current time.
    if (context != _context) {
        if (context)
            context->ref();
        if (_context)
            _context->unref();
        _context = context;
    }
    if (!context) {
        qxReportError("qxParticleArray: no visual context to configure for");
        return 0;
    }
    if (!format || capacity == 0 || capacity > 0xFFFFFF) {
        qxReportError("qxParticleArray: %u particles cannot be held", capacity);
        return 0;
    }
    // The values are copied into a format object of the array's own, so later edits to a separate
    // format passed by the caller have no effect until the next configure.
    if (!_particleFormat && !(_particleFormat = qxParticleFormat::instantiateFromPool(getMemoryPool())))
        return 0;
    if (format != _particleFormat) {
        _particleFormat->_position = format->_position, _particleFormat->_color = format->_color;
        _particleFormat->_width = format->_width, _particleFormat->_height = format->_height;
        _particleFormat->_textureCoord = format->_textureCoord, _particleFormat->_primType = format->_primType;
        _particleFormat->_spriteType = format->_spriteType, _particleFormat->_spriteSpace = format->_spriteSpace;
    }
    // This is the stride between records. A larger value leaves room behind each particle; a
    // smaller one is refused because setParticle copies kQxParticleRecordBytes and would run into
    // the next record.
    if (_particleDataSize == 0)
        _particleDataSize = kQxParticleRecordBytes;
    if (_particleDataSize < kQxParticleRecordBytes) {
        qxReportError("qxParticleArray: records of %u bytes cannot hold a particle", _particleDataSize);
        return 0;
    }
    // Configuring again with the same capacity keeps the stored particles; another capacity
    // discards them.
    if (_particleArray && capacity != _maxNum) {
        qxFree(_particleArray);
        _particleArray = nullptr;
    }
    _maxNum = capacity;
    if (!_particleArray) {
        _particleArray = qxCallocAligned(capacity, _particleDataSize, 16);
        if (!_particleArray)
            return 0;
        // The particle count outlives the discarded records and is cut to fit: 10 with a new
        // capacity of 4 becomes 4, so addParticle finds the array full.
        if (_arrayIndex > capacity)
            _arrayIndex = capacity;
    }
    using namespace qxVertexFormat;
    uint32_t presence = kPosition | (_particleFormat->_color != kNone ? kColor : 0);
    unsigned sets = _particleFormat->_textureCoord != kNone ? 1 : 0;
    const uint32_t vertexFormat = make(presence, 0, 0, sets, pointSizeCount(_particleFormat));
    // Built beside the old vertex array, which is replaced only after the new one has been
    // configured. The failure paths below release just the new one.
    qxVertexArray* vertices = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
    if (!vertices)
        return 0;
    uint32_t vertexBytes = 0;
    if (_particleFormat->_spriteType != QX_GFX_SPRITE_TYPE_NONE) {
        // Sprites are drawn through the context's point-sprite extension.
        if (!_pointSpriteInterface) {
            // The cast gives null when the extension is absent or of another type.
            // detachFromContext releases the reference taken here.
            auto* ext = dynamic_cast<qxPointSpriteExt*>(context->getExtension("qxPointSpriteExt"));
            if (ext)
                ext->ref();
            _pointSpriteInterface = ext;
        }
        if (!_pointSpriteInterface) {
            qxReportError("qxParticleArray: the visual context offers no point sprites");
            vertices->unref();
            return 0;
        }
        // Makes the extension let go of the old array, which is released further down.
        if (_internalVertexArray && _pointSpriteInterface->_vertexArray == _internalVertexArray)
            _pointSpriteInterface->holdVertexArray(nullptr);
        _pointSpriteInterface->setSpriteSizeSpace(_particleFormat->_spriteSpace);
        vertexBytes = _pointSpriteInterface->createQuadVertexArray(vertices, &vertexFormat, capacity, 0);
        // The extension holds the array only while it builds or draws sprites.
        if (_pointSpriteInterface->_vertexArray == vertices)
            _pointSpriteInterface->holdVertexArray(nullptr);
    } else {
        vertexBytes = vertices->configure(vertexFormat, capacity, 0, nullptr);
    }
    if (vertexBytes == 0) {
        vertices->unref();
        return 0;
    }
    if (_internalVertexArray)
        _internalVertexArray->unref();
    _internalVertexArray = vertices;
    // The new vertices hold no constant components yet, so the next update has to write them.
    _setConstant = false;
    if (!_updateFunction)
        _updateFunction = reinterpret_cast<void*>(chooseRoutine(_particleFormat, pointSizeCount(_particleFormat)));
    // Added up in 64 bits, as 16777215 records of 300 bytes already come to 5033164500. The result
    // is capped at 4294967295 instead of wrapping.
    uint64_t bytes = uint64_t(vertexBytes) + uint64_t(capacity) * _particleDataSize;
    _configured = bytes > 0;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

uint32_t qxParticleArray::addParticle(const float* record)
{
    // On a full array this is the capacity itself, and it is returned although setParticle stores
    // nothing, so callers can compare it with the capacity.
    uint32_t index = _arrayIndex;
    setParticle(record, index);
    return index;
}

uint32_t qxParticleArray::setParticle(const float* record, uint32_t index)
{
    // The count from before the call is returned on success and failure alike, so it does not tell
    // whether the record was stored.
    uint32_t old = _arrayIndex;
    if (!_particleArray || index >= _maxNum || !record) {
        qxReportError("qxParticleArray: particle %u lies past the %u held", index, _maxNum);
        return old;
    }
    std::memcpy(static_cast<uint8_t*>(_particleArray) + size_t(index) * _particleDataSize, record, kQxParticleRecordBytes);
    _setConstant = false;
    // Writing beyond the count extends it over the gap: index 5 in an array that counts 2 makes it
    // 6. Replacing an earlier particle leaves it alone.
    if (index + 1 > _arrayIndex)
        _arrayIndex = index + 1;
    return old;
}

float* qxParticleArray::getParticle(uint32_t index)
{
    // The pointer leads into the live record. Varying coefficients edited through it count from
    // the next update, but edited constants also need invalidateConstants. A configure with
    // another capacity frees the block.
    if (!_particleArray || index >= _arrayIndex || index >= _maxNum)
        return nullptr;
    return reinterpret_cast<float*>(static_cast<uint8_t*>(_particleArray) + size_t(index) * _particleDataSize);
}

void qxParticleArray::invalidateConstants(int) { _setConstant = false; }

bool qxParticleArray::update(float t, uint32_t count, uint32_t first, int* state)
{
    int life = QX_GFX_PARTICLE_ARRAY_ACTIVE;
    _currentTime = t;
    bool ok = true;
    // Both ends of the life span belong to it: for a span of 1 to 3, t = 3 is still active and t =
    // 3.5 is dead. Outside the span nothing is written, yet the call returns true.
    if (t > _particleLifeEnd) {
        life = QX_GFX_PARTICLE_ARRAY_DEAD;
    } else if (t < _particleLifeStart) {
        life = QX_GFX_PARTICLE_ARRAY_NOTACTIVE;
    } else {
        qxGfxParticleCounters::addUpdate();
        // After detachFromContext the array still counts as configured, so it only picks up the
        // first context and, for sprites, the extension. An array not yet configured goes through
        // configure instead.
        if (!_context) {
            qxVisualContext* context = qxVisualContext::getFirstInstance();
            if (context && _configured) {
                context->ref();
                _context = context;
                if (!_pointSpriteInterface && _particleFormat && _particleFormat->_spriteType != QX_GFX_SPRITE_TYPE_NONE) {
                    auto* ext = dynamic_cast<qxPointSpriteExt*>(context->getExtension("qxPointSpriteExt"));
                    if (ext)
                        ext->ref();
                    _pointSpriteInterface = ext;
                }
            } else if (context && _particleFormat) {
                configure(_particleFormat, _maxNum, _particleLifeStart, _particleLifeEnd, context);
            }
        }
        // An array that is not ready answers dead and false, while a range that does not fit
        // answers false with the state still active.
        if (!_context || !_configured || !_internalVertexArray || !_particleFormat) {
            life = QX_GFX_PARTICLE_ARRAY_DEAD;
            ok = false;
        } else if (uint64_t(first) + count > _maxNum) {
            // The 64-bit sum also catches a range that would wrap: first = 4294967295 with count 2
            // would be 1 in 32 bits.
            qxReportError("qxParticleArray: particles %u to %u lie past the %u held", first, first + count, _maxNum);
            ok = false;
        } else {
            writeParticles(this, t, count, first);
        }
    }
    if (state)
        *state = life;
    return ok;
}

void qxParticleArray::draw()
{
    // The time is the one left by update, so the array draws nothing while that lies outside the
    // life span.
    if (_currentTime < _particleLifeStart || _currentTime > _particleLifeEnd || !_context || !_internalVertexArray ||
        !_particleFormat)
        return;
    _context->setVertexStream(_internalVertexArray);
    qxGfxParticleCounters::addParticles(_particleNum);
    if (_pointSpriteInterface && _particleFormat->_spriteType != QX_GFX_SPRITE_TYPE_NONE) {
        // The sprite path builds its quads from the last written range and ignores the primitive
        // type and strip lengths.
        _pointSpriteInterface->beginSoftwareSprites();
        _pointSpriteInterface->buildSpriteQuads(_particleNum, _particleOffset);
        _pointSpriteInterface->endSoftwareSprites();
        return;
    }
    const int n = int(_particleNum), type = _particleFormat->_primType;
    const bool strips = type == QX_GFX_DRAW_LINE_STRIP || type == QX_GFX_DRAW_TRIANGLE_STRIP || type == QX_GFX_DRAW_TRIANGLE_FAN;
    // A single strip needs no multiple draw and takes the ordinary call below.
    if (strips && _primLengthArray && _primLengthArrayNum >= 2) {
        _context->setPrimLengthArray(_primLengthArray);
        int multiple = type == QX_GFX_DRAW_LINE_STRIP       ? QX_GFX_DRAW_MULTIPLE_LINE_STRIPS
                       : type == QX_GFX_DRAW_TRIANGLE_STRIP ? QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS
                                                            : QX_GFX_DRAW_MULTIPLE_TRIANGLE_FANS;
        _context->drawMultiplePrimitives(multiple, _primLengthArrayNum, int(_particleOffset), _primLengthArrayOffset);
        return;
    }
    int length = n;
    if (strips && _primLengthArray && _primLengthArray->getCount() > 0)
        length = int(_primLengthArray->getLength(0));
    // Turns vertices into primitives: 10 vertices make 5 lines, 3 triangles with one vertex left
    // over, 9 segments of a line strip, or 8 triangles of a strip or fan.
    int count = type == QX_GFX_DRAW_POINTS      ? n
                : type == QX_GFX_DRAW_LINES     ? n / 2
                : type == QX_GFX_DRAW_TRIANGLES ? n / 3
                : type == QX_GFX_DRAW_LINE_STRIP ? length - 1
                                                 : length - 2;
    // A strip too short for one primitive, such as a line strip of one vertex, gives zero or less
    // and is skipped.
    if (count > 0)
        _context->drawPrimitives(type, count, int(_particleOffset));
}

void qxParticleArray::setPrimLengthArray(qxPrimLengthArray* lengths, int stripCount, int firstLength)
{
    // References the new array before releasing the old one. Null removes the lengths, and draw
    // then treats the particles as one strip; passing the same array again only updates the two
    // numbers.
    if (lengths != _primLengthArray) {
        if (lengths)
            lengths->ref();
        if (_primLengthArray)
            _primLengthArray->unref();
        _primLengthArray = lengths;
    }
    _primLengthArrayNum = stripCount;
    _primLengthArrayOffset = firstLength;
}

void qxParticleArray::destruct()
{
    // The extension can outlive this object, so it must let go of our vertices before the base
    // class takes the object down.
    if (_pointSpriteInterface && _internalVertexArray && _pointSpriteInterface->_vertexArray == _internalVertexArray)
        _pointSpriteInterface->holdVertexArray(nullptr);
    qxObject::destruct();
}

void qxParticleArray::detachFromContext()
{
    if (_internalVertexArray)
        _internalVertexArray->detachFromContext();
    // The records, the vertex array and the configured flag stay, which lets update attach to a
    // context again. Clearing both pointers keeps a second call from releasing them twice.
    if (_pointSpriteInterface)
        _pointSpriteInterface->unref();
    _pointSpriteInterface = nullptr;
    if (_context)
        _context->unref();
    _context = nullptr;
}
