/*
 * Keeps the device-independent side of a rendering context: a shadow copy of the drawing state
 * that setters write and getters read back, plus convenience calls that reduce to a few core
 * operations. The construct method allocates that copy and destruct frees it; if the allocation
 * fails the pointer stays null, which the state accessors test before they touch it. A
 * process-wide list is joined in initializeBase and left in shutdownBase. Calls to frameBegan and
 * frameEnded bracket a frame and feed a frame-rate accumulator that the contexts share. Drawing
 * picks the indexed or non-indexed form by the bound index array and takes its vertex range from
 * stream slot 0 while stream mode is on.
 */
#include "qxVisualContext.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qxCore.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxMetaObject.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxThread.h"

namespace {

// The texture source types and the texture handle kind of the interface.
constexpr int kSingleImage = 0;
constexpr int kCubeEnvironmentMap = 1;
// Lies just above the low 16 bits that carry a texture id, so an id and this kind can be combined
// with a bitwise or.
constexpr int kHandleTexture = 0x10000;

// The process-wide list of contexts (holds no references).
qxVisualContextList* gContexts = nullptr;

// The frame-rate accumulator, shared by all contexts.
struct FrameRate {
    // Both times are sums in seconds over the current measuring window, not values of one frame;
    // updateFrameRate clears them when the window closes.
    float frameTime = 0;
    float drawTime = 0;
    int frames = 0;
    // Starts far above a real frame time so that the first frame of a window replaces it; longest
    // starts at 0 for the same reason.
    float shortest = 1000000.0f;
    float longest = 0;
    // The results below keep the values of the last closed window while the next one is being
    // summed.
    float fps = 0;
    float msPerFrame = 0;
    char text[64] = "";
};
FrameRate gFrameRate;

void copy4(float* to, const qxVec4f& from)
{
    to[0] = from.x;
    to[1] = from.y;
    to[2] = from.z;
    to[3] = from.w;
}
void copy4(qxVec4f& to, const float* from) { to.set(from[0], from[1], from[2], from[3]); }
void set4(float* to, float a, float b, float c, float d)
{
    to[0] = a;
    to[1] = b;
    to[2] = c;
    to[3] = d;
}
void copy3(float* to, const qxVec3f& from)
{
    to[0] = from.x;
    to[1] = from.y;
    to[2] = from.z;
}
void copy3(qxVec3f& to, const float* from) { to.set(from[0], from[1], from[2]); }

// Replaces a counted reference.
template <class T>
void hold(T** slot, T* object)
{
    // The new object gains its reference before the old one loses its own. If both are the same
    // object, the opposite order could destroy it in between. Either side may be null, so passing
    // null simply releases what the slot held.
    if (object)
        object->ref();
    if (*slot)
        (*slot)->unref();
    *slot = object;
}

bool gfxBool(const char* name, bool defaultValue)
{
    // Preset to the default, so a lookup that leaves the variable alone still gives the caller the
    // default.
    bool value = defaultValue;
    qxRegistryGetBool(qxGetCoreRegistry(), qxRegistry::kGfx, name, &value, defaultValue, true);
    return value;
}
int gfxInt(const char* name, int defaultValue)
{
    int value = defaultValue;
    qxRegistryGetInt(qxGetCoreRegistry(), qxRegistry::kGfx, name, &value, defaultValue, true);
    return value;
}

// Guards the index into the units array of the render state; the texture accessors ignore a unit
// that fails here.
bool validUnit(int unit) { return unit >= 0 && unit < kQxGfxTextureUnitCount; }

}  // namespace

qxResult qxVisualContext::notAvailable(const char* operation)
{
    // Reports the operation by name and hands back kFailure, so an unsupported operation can
    // return this call's result directly.
    qxReportError("qxVisualContext::%s: not supported by this visual context", operation);
    return kFailure;
}

// ------------------------------------------------------------ construction and the context list

void qxVisualContext::construct()
{
    qxContext::construct();
    // Zeroed memory is the starting point, so only the defaults that are not zero, false or null
    // need to be written below. A new field whose default is something else must be added here.
    _renderState = static_cast<qxGfxRenderState*>(std::calloc(1, sizeof(qxGfxRenderState)));
    if (!_renderState) {
        qxReportError("qxVisualContext: no memory for the render state");
        return;
    }
    // Marks the coordinate count as not set; getTextureTransformCoordCount gives the same -1 for a
    // unit out of range.
    for (auto& unit : _renderState->units)
        unit.transformCoordCount = -1;
    _renderState->stencilMask = 0xFFFFFFFFu;
    _renderState->stencilWriteMask = 0xFFFFFFFFu;
    _renderState->clippingEnabled = true;
    _renderState->depthTestEnabled = true;
    _renderState->depthWriteEnabled = true;
    for (bool& channel : _renderState->colorWriteMask)
        channel = true;
    set4(_renderState->color, 1, 1, 1, 1);
}

void qxVisualContext::destruct()
{
    // Null when construct ran out of memory, in which case there is nothing to release. The matrix
    // stacks and the light table are separate blocks and must be freed before the state that
    // points to them.
    if (qxGfxRenderState* state = _renderState) {
        for (auto& stack : state->stacks)
            std::free(stack.matrices);
        std::free(state->lights);
        // Storing null through hold gives back the reference that each bound array was taken with.
        for (auto*& stream : state->streams)
            hold(&stream, static_cast<qxVertexArray*>(nullptr));
        hold(&state->indexArray, static_cast<qxIndexArray*>(nullptr));
        hold(&state->primLengthArray, static_cast<qxPrimLengthArray*>(nullptr));
        std::free(state);
        _renderState = nullptr;
    }
    qxContext::destruct();
}

void qxVisualContext::initializeBase()
{
    // The first context to arrive creates the list, and shutdownBase lets it go when the last one
    // leaves. If creation fails the context still works, but getFirstInstance cannot find it.
    if (!gContexts) {
        gContexts = qxVisualContextList::instantiateFromPool(nullptr);
        if (!gContexts)
            qxReportError("qxVisualContext: the context list could not be created");
    }
    if (gContexts) {
        // Read before the append, so it equals the position this context is about to take: the
        // third context to join a list of two gets index 2.
        _contextIndex = gContexts->getCount();
        gContexts->append(this);
    }
    qxTimer* timer = nullptr;
    if (qxMetaObject* meta = qxTimer::getMetaObject())
        timer = static_cast<qxTimer*>(meta->createInstance(getMemoryPool()));
    // A second call replaces the earlier timer instead of leaking it.
    if (_timer)
        _timer->unref();
    _timer = timer;
    // The cast gives null both for a missing timer and for one of another class, so one test
    // covers both failures.
    if (auto* longTimer = dynamic_cast<qxLongTimer*>(_timer))
        longTimer->start();
    else
        qxReportError("qxVisualContext: the frame timer could not be created");
    // The member's present value serves as the default, so a setting absent from the registry
    // leaves the choice made earlier in place.
    _showFrameRate = gfxBool("showFrameRate", _showFrameRate);
    _commandLineFrameRate = gfxBool("commandLineFrameRate", _commandLineFrameRate);
}

void qxVisualContext::shutdownBase()
{
    if (_timer) {
        _timer->unref();
        _timer = nullptr;
    }
    if (!gContexts)
        return;
    // The lookup may fail, for instance when initializeBase was not run for this context, and then
    // nothing is removed. The list itself is still dropped below if it is empty.
    int index = gContexts->indexOf(this);
    if (index >= 0)
        gContexts->removeAt(index);
    if (gContexts->getCount() == 0) {
        gContexts->unref();
        gContexts = nullptr;
    }
}

qxVisualContext* qxVisualContext::getFirstInstance()
{
    // Answers the earliest entry in the list that is a visual context, or null when no list
    // exists, which is the case before the first initializeBase and after the last shutdownBase.
    if (!gContexts)
        return nullptr;
    for (int i = 0; i < gContexts->getCount(); ++i)
        if (auto* context = dynamic_cast<qxVisualContext*>(gContexts->get(i)))
            return context;
    return nullptr;
}

void qxVisualContext::setStateDisabled(int flag, bool disabled) { qxGfxSetDisableFlag(flag, disabled); }
// The flags are process-wide. The switch setters consult them at the moment they store, so raising
// a flag does not alter a value already stored; the setter has to run again for the flag to take
// effect.
bool qxVisualContext::isStateDisabled(int flag) { return qxGfxGetDisableFlag(flag) == 1; }

// ------------------------------------------------------------ frame rate

void qxVisualContext::frameBegan()
{
    // The timer was reset at the end of the previous counted frame, so this reading is the time
    // spent between frames, before drawing began.
    if (auto* timer = dynamic_cast<qxLongTimer*>(_timer))
        _frameStartTime = float(timer->getElapsedSeconds());
}

void qxVisualContext::frameEnded()
{
    // Everything after this depends on the frame-rate display: with it off, the timer is not
    // reset, onFrameEnd is not called and the primitive count is not cleared.
    if (!_showFrameRate)
        return;
    float frameTime = 0;
    if (auto* timer = dynamic_cast<qxLongTimer*>(_timer)) {
        frameTime = float(timer->getElapsedSeconds());
        timer->reset();
    }
    // The first figure covers the whole frame since the last reset, the second only the part after
    // frameBegan. If frameBegan read 0.004 s and the timer now shows 0.016 s, the frame took 0.016
    // s and its drawing 0.012 s.
    updateFrameRate(frameTime, frameTime - _frameStartTime);
    onFrameEnd(frameTime);
    _primitiveCount = 0;
}

void qxVisualContext::updateFrameRate(float frameTime, float drawingTime)
{
    // Sums frames until 1.5 seconds have gathered, then turns the sums into averages and a text.
    // Twelve frames of 0.125 s with 0.0625 s of drawing each close a window exactly: 12 / 1.5
    // gives 8 fps, and 0.75 s * 1000 / 12 gives 62.5 ms per frame. The accumulator is shared, so
    // frames of several contexts add into the same window.
    FrameRate& rate = gFrameRate;
    rate.frameTime += frameTime;
    rate.drawTime += drawingTime;
    rate.frames += 1;
    if (frameTime < rate.shortest)
        rate.shortest = frameTime;
    if (frameTime > rate.longest)
        rate.longest = frameTime;
    bool closed = false;
    if (rate.frameTime >= 1.5f) {
        rate.fps = float(rate.frames) / rate.frameTime;
        // Based on drawing time and not on the full frame time, so it is not simply the inverse of
        // the fps figure.
        rate.msPerFrame = rate.drawTime * 1000.0f / float(rate.frames);
        // The bracket shows the lowest rate and then the highest: the longest frame gives the
        // lowest. The size passed here cuts an overlong text instead of overrunning the buffer.
        std::snprintf(rate.text, sizeof rate.text, "[%2.0f:%2.0f] %3.0f fps/f", 1.0f / rate.longest,
                      1.0f / rate.shortest, rate.fps);
        rate.frameTime = 0;
        rate.drawTime = 0;
        rate.frames = 0;
        rate.shortest = 1000000.0f;
        rate.longest = 0;
        closed = true;
    }
    // On screen the text must be drawn again in each frame, so the last finished text is repeated
    // between windows. The console gets one line per closed window instead of one per frame.
    if (!_commandLineFrameRate) {
        drawDebugText(0, 0, rate.text);
    } else if (closed) {
        qxOutputPrintf("FRAME RATE:       %s\n", rate.text);
        qxOutputFlush();
    }
}

const char* qxVisualContext::getFrameRateText() { return gFrameRate.text; }
// Assigning a fresh value also clears the text, so nothing meaningful is shown for any context
// until the next window closes.
void qxVisualContext::resetFrameRateAccumulator() { gFrameRate = FrameRate(); }

void qxVisualContext::onFrameEnd(float) {}

// ------------------------------------------------------------ driver database

void qxVisualContext::applyDriverDatabase()
{
    // A registry setting lets a user keep the driver entries from changing the other graphics
    // settings.
    if (gfxBool("ignoreDriverDatabase", false))
        return;
    qxCore* core = qxCore::get();
    auto* database = core ? static_cast<qxDriverDatabase*>(core->_driverDatabase) : nullptr;
    qxRegistry* registry = qxGetCoreRegistry();
    if (!database || !registry) {
        qxReportError("qxVisualContext::applyDriverDatabase: no driver database or settings registry");
        return;
    }
    // The database asks the members of its probe list through the describer
    // interface; the probe answers for this context and lives on the stack, so
    // it leaves the list before the list goes.
    struct Probe : qxObject, qxDriverDescriber {
        // Forwards the database's question to the context, so the context itself need not be a
        // member of the probe list.
        explicit Probe(qxVisualContext* c) : context(c) {}
        void describeDriver(qxDriverDatabase* db) override { context->describeDriver(db); }
        qxVisualContext* context;
    } probe(this);
    qxObjectList* probes = qxObjectList::instantiateFromPool(getMemoryPool());
    if (!probes) {
        qxReportError("qxVisualContext::applyDriverDatabase: the probe list could not be created");
        return;
    }
    probes->append(&probe);
    database->identifySystem(probes);
    // Must happen before unref: the probe is a stack object and the list must not still contain it
    // when it is destroyed.
    probes->removeAt(0);
    probes->unref();
    // The entries of a loaded file are applied first and only if loading succeeded. The internal
    // ones follow in either case, so they act on a registry the file has already changed.
    if (database->loadFile(nullptr, nullptr))
        database->apply(registry, qxRegistry::kGfx, false);
    database->applyInternal(registry, qxRegistry::kGfx, false);
}

// ------------------------------------------------------------ reserved operations

void qxVisualContext::reservedDeviceHookA() {}
void qxVisualContext::reservedDeviceHookB() {}
void qxVisualContext::setReservedHandleA(uint32_t) {}
uint32_t qxVisualContext::getReservedHandleA() { return 0; }
void qxVisualContext::setReservedHandleB(uint32_t) {}
uint32_t qxVisualContext::getReservedHandleB() { return 0; }
void qxVisualContext::setReservedColorValue(uint32_t) {}
uint32_t qxVisualContext::getReservedColorValue(uint32_t& value)
{
    value = 0xFFFFFFFFu;
    return value;
}
bool qxVisualContext::reservedTextureQuery(uint32_t, uint32_t) { return false; }
int qxVisualContext::reservedQueryOne() { return 1; }

// Answered by the device's implementation; without one, 0.
unsigned int qxVisualContext::getCapability(int) { return 0; }

// ------------------------------------------------------------ bound arrays

void qxVisualContext::setVertexArray(qxVertexArray2* array, int index)
{
    if (index < 0 || index >= kQxGfxVertexArraySlots) {
        qxReportError("qxVisualContext::setVertexArray: index %d outside 0-15", index);
        return;
    }
    // Shares its slot table with setVertexArray2, but converts nothing and leaves the stream slots
    // alone.
    hold(&_vertexArray2[index], array);
    // With stream mode off, the draw calls no longer read a vertex count from stream slot 0, even
    // if an array is still bound there.
    if (_renderState)
        _renderState->streamMode = false;
}

qxVertexArray2* qxVisualContext::getVertexArray(int index) { return getVertexArrayAt(index); }

qxVertexArray2* qxVisualContext::getVertexArrayAt(int index)
{
    return index >= 0 && index < kQxGfxVertexArraySlots ? _vertexArray2[index] : nullptr;
}

qxVertexStream* qxVisualContext::getVertexArrayStream(int index)
{
    // An index out of range comes back as null from getVertexArrayAt, so one test covers that and
    // an empty slot.
    qxVertexArray2* array = getVertexArrayAt(index);
    return array ? array->_vertexStream : nullptr;
}

void qxVisualContext::setVertexStream(qxVertexArray* array) { setVertexStreamAt(array, 0); }
qxVertexArray* qxVisualContext::getVertexStream() { return getVertexStreamAt(0); }

void qxVisualContext::setVertexStreamAt(qxVertexArray* array, int index)
{
    if (index < 0 || index >= kQxGfxVertexArraySlots) {
        qxReportError("qxVisualContext::setVertexStreamAt: index %d outside 0-15", index);
        return;
    }
    if (!_renderState)
        return;
    // Binding null empties the slot but still switches stream mode on; the draw calls therefore
    // test the slot as well as the mode.
    hold(&_renderState->streams[index], array);
    _renderState->streamMode = true;
}

qxVertexArray* qxVisualContext::getVertexStreamAt(int index)
{
    if (!_renderState || index < 0 || index >= kQxGfxVertexArraySlots)
        return nullptr;
    return _renderState->streams[index];
}

void qxVisualContext::setIndexArray(qxIndexArray* array)
{
    if (_renderState)
        hold(&_renderState->indexArray, array);
}
qxIndexArray* qxVisualContext::getIndexArray() { return _renderState ? _renderState->indexArray : nullptr; }

void qxVisualContext::setPrimLengthArray(qxPrimLengthArray* array)
{
    if (_renderState)
        hold(&_renderState->primLengthArray, array);
}

void qxVisualContext::setVertexArray2(qxVertexArray2* array, int index)
{
    if (index < 0 || index >= 16) {
        qxReportError("qxVisualContext::setVertexArray2: index %d of 16", index);
        return;
    }
    // Referenced before the old array is released, so binding the array that is already in the
    // slot cannot destroy it.
    if (array)
        array->ref();
    qxVertexArray2* old = _vertexArray2[index];
    _vertexArray2[index] = array;
    qxRelease(old);
    if (!array)
        return;
    // Converts on first use. The result of the build is not tested here, because success shows in
    // _internalBuffer, which the next lines examine.
    if (!array->_internalBuffer)
        array->buildVertexArray(0, 0, 0, nullptr);
    qxObject* converted = array->_internalBuffer;
    // The buffer is held as a plain object, so its class is checked before the static cast. The
    // converted array goes to stream slot 0 whatever index was given, and this also turns stream
    // mode on.
    if (converted && converted->isOfType(qxVertexArray::getMetaObject()))
        setVertexStream(static_cast<qxVertexArray*>(converted));
}

qxVertexArray* qxVisualContext::createCpuBlendedVertexArray(qxVertexArray* source)
{
    // Applies the current blend matrices to positions and normals on the CPU and returns a new
    // array without blend weights or indices. The caller owns the returned reference; null means
    // there was no source or the array could not be created or configured.
    if (!source)
        return nullptr;
    using namespace qxVertexFormat;
    const uint32_t from = source->getVertexFormat();
    const uint32_t f = from & ~0xFF0u;  // no blend weights or indices
    const uint32_t n = source->getVertexCount();
    qxVertexArray* out = qxVertexArray::instantiateFromPool(getMemoryPool());
    if (!out)
        return nullptr;
    // A return of 0 is taken as failure, and the half-made array is released before leaving.
    if (out->configure(f, n, source->getUsage(), this) == 0) {
        out->unref();
        return nullptr;
    }
    const unsigned weights = weightCount(from);
    // Zero when no palette is bound. Each blend index then fails the range test, and positions
    // come out unblended.
    const int paletteCount = _blendMatrices ? _blendMatricesCount : 0;
    const qxMatrix44f* palette = static_cast<const qxMatrix44f*>(_blendMatrices);
    for (uint32_t i = 0; i < n; ++i) {
        if (f & kColor)
            out->setColorPacked(i, source->getColorPacked(i));
        for (unsigned t = 0; t < texCoordCount(f); ++t) {
            qxVec2f c(0, 0);
            source->getTextureCoord(t, i, &c);
            out->setTextureCoord(t, i, c);
        }
    }
    if (f & kPosition) {
        for (uint32_t i = 0; i < n; ++i) {
            qxVec3f p(0, 0, 0);
            source->getPosition(i, &p);
            // Starts from the unblended position and adds each matrix's weighted displacement, so
            // weight that is missing or skipped stays with the original point. For x = 2, a matrix
            // moving it to 6 at weight 0.5 and another moving it to 10 at 0.25 give 2 + 0.5 * 4 +
            // 0.25 * 8 = 6.
            qxVec3f r = p;
            for (unsigned j = 0; j < weights; ++j) {
                const float w = source->getBlendWeight(j, i);
                const int m = source->getBlendIndex(j, i);
                // A matrix the palette lacks adds nothing.
                if (w <= 0 || m >= paletteCount)
                    continue;
                qxVec3f q;
                q.transformPoint(p, palette[m]);
                r.set(r.x + w * (q.x - p.x), r.y + w * (q.y - p.y), r.z + w * (q.z - p.z));
            }
            out->setPosition(i, r);
        }
    }
    if (f & kNormal) {
        // The inverse-transposes, in a block of the context's pool.
        qxMatrix44f* inverse =
            paletteCount > 0 ? static_cast<qxMatrix44f*>(mallocAligned(uint64_t(paletteCount) * sizeof(qxMatrix44f), 16))
                             : nullptr;
        // Normals need the inverse-transpose so that they stay perpendicular to the surface under
        // uneven scaling. Building the matrices once per palette entry avoids an inversion for
        // every vertex and weight.
        for (int k = 0; inverse && k < paletteCount; ++k) {
            qxMatrix44f m = palette[k];
            // Removes the translation, which must not influence a direction.
            m.m[12] = m.m[13] = m.m[14] = 0;
            qxMatrix44f inv;
            // A matrix that cannot be inverted is replaced by the identity, so it contributes no
            // change to the normals that use it.
            if (inv.invert(m) != kSuccess)
                inv.makeIdentity();
            inverse[k].transposeFrom(inv);
        }
        for (uint32_t i = 0; i < n; ++i) {
            qxVec3f v(0, 0, 0);
            source->getNormal(i, &v);
            qxVec3f r = v;
            for (unsigned j = 0; j < weights; ++j) {
                const float w = source->getBlendWeight(j, i);
                const int m = source->getBlendIndex(j, i);
                // Also covers a failed allocation: without the inverse block the normals keep
                // their source direction instead of reading through null.
                if (w <= 0 || m >= paletteCount || !inverse)
                    continue;
                qxVec3f q;
                q.transformVector(v, inverse[m]);
                r.set(r.x + w * (q.x - v.x), r.y + w * (q.y - v.y), r.z + w * (q.z - v.z));
            }
            // Blended normals are in general no longer of unit length. Opposing contributions can
            // cancel to zero, and such a normal is left as it is because it has no direction to
            // scale.
            if (r.lengthSquared() > 0)
                r.normalize();
            out->setNormal(i, r);
        }
        free(inverse);
    }
    return out;
}

// ------------------------------------------------------------ current colour and drawing

void qxVisualContext::setColorPacked(uint32_t color)
{
    qxVec4f value;
    value.unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, color);
    if (_renderState)
        copy4(_renderState->color, value);
}
void qxVisualContext::setColor(const qxVec4f& color)
{
    if (_renderState)
        copy4(_renderState->color, color);
}
uint32_t qxVisualContext::getColorPacked()
{
    qxVec4f value;
    getColor(value);
    return value.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA);
}
void qxVisualContext::getColor(qxVec4f& color)
{
    if (_renderState)
        copy4(color, _renderState->color);
}

qxResult qxVisualContext::drawPrimitives(int type, int count, int offset)
{
    qxIndexArray* indices = getIndexArray();
    if (!indices)
        return drawNonIndexedPrimitives(type, count, offset);
    // In stream mode the vertex count of slot 0 gives the range passed on: 24 vertices give 0 and
    // 23. Without a stream the last number becomes -1, which stands for no known range.
    int vertices = 0;
    if (_renderState && _renderState->streamMode) {
        if (qxVertexArray* stream = _renderState->streams[0])
            vertices = int(stream->_numVerts);
    }
    return drawIndexedPrimitives(type, count, offset, 0, vertices - 1);
}

qxResult qxVisualContext::drawWithoutIndexArray(int type, int count, int offset)
{
    qxIndexArray* indices = getIndexArray();
    if (!indices)
        return drawPrimitives(type, count, offset);
    // Clearing the binding drops the render state's reference, which may be the last one. This
    // temporary reference keeps the array alive until it has been bound again.
    indices->ref();
    setIndexArray(nullptr);
    qxResult result = drawPrimitives(type, count, offset);
    // Restored whether or not the draw succeeded, so the caller finds its binding unchanged.
    setIndexArray(indices);
    indices->unref();
    return result;
}

qxResult qxVisualContext::drawMultiplePrimitives(int type, int stripCount, int firstVertex, int firstLength)
{
    // Draws several strips that lie one after another, with their vertex counts taken from the
    // bound length array. A strip of n vertices has n - 1 lines or n - 2 triangles, hence the
    // number to subtract. Triangle strips of 5, 2 and 4 vertices starting at 10 begin at 10, 15
    // and 17 and draw 3, 0 and 2 triangles.
    int primitive;
    int subtract;
    switch (type) {
    case QX_GFX_DRAW_MULTIPLE_LINE_STRIPS:
        primitive = QX_GFX_DRAW_LINE_STRIP;
        subtract = 1;
        break;
    case QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS:
        primitive = QX_GFX_DRAW_TRIANGLE_STRIP;
        subtract = 2;
        break;
    case QX_GFX_DRAW_MULTIPLE_TRIANGLE_FANS:
        primitive = QX_GFX_DRAW_TRIANGLE_FAN;
        subtract = 2;
        break;
    default:
        qxReportError("qxVisualContext::drawMultiplePrimitives: unknown kind %d", type);
        return kFailure;
    }
    qxPrimLengthArray* lengths = _renderState ? _renderState->primLengthArray : nullptr;
    if (!lengths || !lengths->_lengthData) {
        qxReportError("qxVisualContext::drawMultiplePrimitives: no primitive-length array bound");
        return kFailure;
    }
    // The strips asked for must lie inside the bound array.
    int64_t end = int64_t(firstLength) + int64_t(stripCount);
    // The end was summed in 64 bits, so large arguments cannot wrap round and slip past this test.
    // A start equal to the number of lengths passes only with a strip count of 0.
    if (stripCount < 0 || firstLength < 0 || end > int64_t(lengths->_numStrips)) {
        qxReportError("qxVisualContext::drawMultiplePrimitives: strips %d to %lld outside the %u lengths",
                      firstLength, static_cast<long long>(end), lengths->_numStrips);
        return kFailure;
    }
    const uint32_t* entries = static_cast<const uint32_t*>(lengths->_lengthData);
    qxIndexArray* indices = getIndexArray();
    // Stays -1 without a bound stream, the same convention as in drawPrimitives.
    int last = -1;
    if (_renderState && _renderState->streamMode && _renderState->streams[0])
        last = int(_renderState->streams[0]->_numVerts) - 1;
    int64_t first = firstVertex;
    qxResult result = kSuccess;
    for (int i = 0; i < stripCount; ++i) {
        uint32_t length = entries[firstLength + i];
        // Checked before the narrowing casts below, since the running position is kept in 64 bits
        // but passed on as int. Strips before the offending one have already been drawn when this
        // returns.
        if (first + int64_t(length) > INT32_MAX) {
            qxReportError("qxVisualContext::drawMultiplePrimitives: the strips run past the largest vertex number");
            return kFailure;
        }
        int count = int(length) - subtract;
        // A strip too short to form one primitive is skipped, yet its vertices are still stepped
        // over so that the next strip starts in the right place.
        if (count >= 1) {
            qxResult drawn = indices ? drawIndexedPrimitives(primitive, count, int(first), 0, last)
                                     : drawNonIndexedPrimitives(primitive, count, int(first));
            // One failing strip does not stop the rest; the result of the last failure is what the
            // caller receives.
            if (drawn != kSuccess)
                result = drawn;
        }
        first += length;
    }
    return result;
}

// ------------------------------------------------------------ lighting and material

qxGfxLightState* qxVisualContext::lightState(int id)
{
    // Gives the record for an id and enlarges the table if needed, whether or not the light is in
    // use. Growth may move the table, so a pointer obtained earlier must not be kept across a call
    // that can add a light.
    qxGfxRenderState* state = _renderState;
    if (!state || id < 0 || id >= 0x10000)
        return nullptr;
    if (id >= state->lightCapacity) {
        // Doubles from 8 until the id fits: from an empty table, id 20 leads to 8, 16, then 32
        // records. The limit of 0x10000 on ids keeps this loop from overflowing.
        int capacity = state->lightCapacity ? state->lightCapacity : 8;
        while (capacity <= id)
            capacity *= 2;
        // The result goes into a separate variable because a failed realloc leaves the old block
        // valid, and it must stay reachable.
        void* grown = std::realloc(state->lights, sizeof(qxGfxLightState) * size_t(capacity));
        if (!grown) {
            qxReportError("qxVisualContext: no memory for light %d", id);
            return nullptr;
        }
        state->lights = static_cast<qxGfxLightState*>(grown);
        // Only the new tail is cleared. Its records must read as not in use, or createLight would
        // pass over them.
        std::memset(state->lights + state->lightCapacity, 0,
                    sizeof(qxGfxLightState) * size_t(capacity - state->lightCapacity));
        state->lightCapacity = capacity;
    }
    return &state->lights[id];
}

namespace {
// A light as it is made: white diffuse, grey ambient, no specular, pointing
// along +z, no fall-off, an unbounded range and a 90 degree cone.
void resetLight(qxGfxLightState* light, int type)
{
    // Wipes what an earlier light left in a reused slot, so only the values that differ from zero
    // follow.
    std::memset(light, 0, sizeof *light);
    light->inUse = true;
    light->type = type;
    set4(light->diffuse, 1, 1, 1, 1);
    set4(light->specular, 0, 0, 0, 1);
    set4(light->ambient, 0.6f, 0.6f, 0.6f, 0.6f);
    light->direction[2] = 1;
    light->spotCutoff = 90;
    light->attenuation[0] = 1;
    // About 1.8e19, a range whose square still fits in a float, which FLT_MAX itself would not
    // allow.
    light->range = std::sqrt(FLT_MAX);
}
}  // namespace

// A light id that is in use, or null.
#define QX_VC_LIGHT(id)                                                     \
    qxGfxLightState* light = _renderState && (id) >= 0 && (id) < _renderState->lightCapacity \
                                 ? &_renderState->lights[id]                \
                                 : nullptr;                                 \
    if (light && !light->inUse)                                             \
        light = nullptr;

int qxVisualContext::createLight(int type)
{
    if (!_renderState)
        return -1;
    int id = 0;
    // Takes the lowest free id. If all records are taken, the search ends at the capacity, and
    // lightState then grows the table: with 8 lights in use the next id is 8 and the table becomes
    // 16 long.
    while (id < _renderState->lightCapacity && _renderState->lights[id].inUse)
        ++id;
    qxGfxLightState* light = lightState(id);
    if (!light)
        return -1;
    // Also marks the light as in use, but leaves it disabled until setLightEnabled is called.
    resetLight(light, type);
    return id;
}

void qxVisualContext::destroyLight(int id)
{
    QX_VC_LIGHT(id)
    if (!light)
        return;
    // Has to come before the in-use mark is cleared, because setLightEnabled ignores a light that
    // is not in use.
    if (light->enabled)
        setLightEnabled(id, false);
    // The record stays in the table, and createLight may hand the same id out again, so a caller
    // must forget an id once it is destroyed.
    light->inUse = false;
}

bool qxVisualContext::setLightEnabled(int id, bool enabled)
{
    QX_VC_LIGHT(id)
    if (!light)
        return false;
    // The return value tells whether the id named a light in use, not whether the light was on
    // before.
    light->enabled = enabled;
    return true;
}
bool qxVisualContext::isLightEnabled(int id)
{
    QX_VC_LIGHT(id)
    return light && light->enabled;
}
int qxVisualContext::getLightType(int id)
{
    QX_VC_LIGHT(id)
    return light ? light->type : -1;
}

// Generates a setter and getter pair for a four-component colour. An id that names no light in use
// makes the setter do nothing and leaves the getter's output as the caller passed it.
#define QX_VC_LIGHT_COLOR(Name, member)                            \
    void qxVisualContext::setLight##Name(int id, const qxVec4f& color) \
    {                                                              \
        QX_VC_LIGHT(id)                                            \
        if (light)                                                 \
            copy4(light->member, color);                           \
    }                                                              \
    void qxVisualContext::getLight##Name(int id, qxVec4f& color)   \
    {                                                              \
        QX_VC_LIGHT(id)                                            \
        if (light)                                                 \
            copy4(color, light->member);                           \
    }
QX_VC_LIGHT_COLOR(Diffuse, diffuse)
QX_VC_LIGHT_COLOR(Ambient, ambient)
QX_VC_LIGHT_COLOR(Specular, specular)
#undef QX_VC_LIGHT_COLOR

#define QX_VC_LIGHT_VEC3(Name, member)                              \
    void qxVisualContext::setLight##Name(int id, const qxVec3f& value) \
    {                                                               \
        QX_VC_LIGHT(id)                                             \
        if (light)                                                  \
            copy3(light->member, value);                            \
    }                                                               \
    void qxVisualContext::getLight##Name(int id, qxVec3f& value)    \
    {                                                               \
        QX_VC_LIGHT(id)                                             \
        if (light)                                                  \
            copy3(value, light->member);                            \
    }
QX_VC_LIGHT_VEC3(Position, position)
QX_VC_LIGHT_VEC3(Direction, direction)
QX_VC_LIGHT_VEC3(Attenuation, attenuation)
#undef QX_VC_LIGHT_VEC3

#define QX_VC_LIGHT_FLOAT(Name, member)                     \
    void qxVisualContext::setLight##Name(int id, float value) \
    {                                                       \
        QX_VC_LIGHT(id)                                     \
        if (light)                                          \
            light->member = value;                          \
    }                                                       \
    float qxVisualContext::getLight##Name(int id)           \
    {                                                       \
        QX_VC_LIGHT(id)                                     \
        return light ? light->member : 0.0f;                \
    }
QX_VC_LIGHT_FLOAT(SpotCutoff, spotCutoff)
QX_VC_LIGHT_FLOAT(SpotExponent, spotExponent)
QX_VC_LIGHT_FLOAT(Range, range)
#undef QX_VC_LIGHT_FLOAT
#undef QX_VC_LIGHT

// Plain shadowed values: the setter stores, the getter answers.
#define QX_VC_VALUE(Type, setName, getName, member) \
    void qxVisualContext::setName(Type value)        \
    {                                                \
        if (_renderState)                            \
            _renderState->member = value;            \
    }                                                \
    Type qxVisualContext::getName() { return _renderState ? _renderState->member : Type(); }

// Switches that a process-wide disable flag forces off.
#define QX_VC_SWITCH(setName, getName, member, flag)                         \
    void qxVisualContext::setName(bool value)                                 \
    {                                                                         \
        if (_renderState)                                                     \
            _renderState->member = value && !isStateDisabled(flag);           \
    }                                                                         \
    bool qxVisualContext::getName() { return _renderState && _renderState->member; }

#define QX_VC_COLOR(setName, getName, member)            \
    void qxVisualContext::setName(const qxVec4f& color)  \
    {                                                    \
        if (_renderState)                                \
            copy4(_renderState->member, color);          \
    }                                                    \
    void qxVisualContext::getName(qxVec4f& color)        \
    {                                                    \
        if (_renderState)                                \
            copy4(color, _renderState->member);          \
    }

QX_VC_SWITCH(setLightingEnabled, getLightingEnabled, lightingEnabled, QX_GFX_DISABLE_LIGHTING)
QX_VC_VALUE(float, setMaterialShininess, getMaterialShininess, materialShininess)
QX_VC_VALUE(int, setColorMaterial, getColorMaterial, colorMaterial)
QX_VC_COLOR(setMaterialDiffuse, getMaterialDiffuse, materialDiffuse)
QX_VC_COLOR(setMaterialEmission, getMaterialEmission, materialEmission)
QX_VC_COLOR(setMaterialAmbient, getMaterialAmbient, materialAmbient)
QX_VC_COLOR(setMaterialSpecular, getMaterialSpecular, materialSpecular)
QX_VC_VALUE(bool, setSpecularEnabled, getSpecularEnabled, specularEnabled)
QX_VC_VALUE(bool, setNormalizeNormals, getNormalizeNormals, normalizeNormals)
QX_VC_COLOR(setAmbientColor, getAmbientColor, ambientColor)

void qxVisualContext::setMaterial(const qxVec4f& ambient, const qxVec4f& diffuse, const qxVec4f& specular,
                                  const qxVec4f& emission, float shininess)
{
    setMaterialAmbient(ambient);
    setMaterialDiffuse(diffuse);
    setMaterialSpecular(specular);
    setMaterialEmission(emission);
    setMaterialShininess(shininess);
}

// ------------------------------------------------------------ texture units and stages

// The state of a unit 0-7, or null.
#define QX_VC_UNIT(unit) \
    qxGfxTextureUnitState* u = _renderState && validUnit(unit) ? &_renderState->units[unit] : nullptr;

void qxVisualContext::setTextureEnabled(int unit, bool enabled)
{
    // The macro declares u, which is null for a unit out of range or without a render state. A
    // raised disable flag turns a request to enable into a disable, and getTextureEnabled then
    // answers false.
    QX_VC_UNIT(unit)
    if (u)
        u->enabled = enabled && !isStateDisabled(QX_GFX_DISABLE_TEXTURE);
}
bool qxVisualContext::getTextureEnabled(int unit)
{
    QX_VC_UNIT(unit)
    return u && u->enabled;
}
void qxVisualContext::setTextureFunction(int unit, int function)
{
    QX_VC_UNIT(unit)
    if (u)
        u->function = function;
}
int qxVisualContext::getTextureFunction(int unit)
{
    QX_VC_UNIT(unit)
    return u ? u->function : 0;
}
void qxVisualContext::setTextureCoordSource(int unit, int source, int coordSet)
{
    QX_VC_UNIT(unit)
    if (u) {
        u->coordSource = source;
        u->coordSet = coordSet;
    }
}
void qxVisualContext::getTextureCoordSource(int unit, int& source, int& coordSet)
{
    // For an invalid unit neither output is written, so a caller that cannot rule this out should
    // preset both.
    QX_VC_UNIT(unit)
    if (u) {
        source = u->coordSource;
        coordSet = u->coordSet;
    }
}
void qxVisualContext::setTextureMatrixEnabled(int unit, bool enabled)
{
    QX_VC_UNIT(unit)
    if (u)
        u->matrixEnabled = enabled && !isStateDisabled(QX_GFX_DISABLE_TEXTUREMATRIX);
}
bool qxVisualContext::getTextureMatrixEnabled(int unit)
{
    QX_VC_UNIT(unit)
    return u && u->matrixEnabled;
}
void qxVisualContext::setTextureTransformFlags(int unit, int coordCount, bool projected)
{
    QX_VC_UNIT(unit)
    if (!u)
        return;
    u->transformCoordCount = coordCount;
    u->transformProjected = projected;
    // Passes the switch its own stored value to have the disable flag tested again: if the flag
    // was raised since the matrix was enabled, it is now turned off.
    setTextureMatrixEnabled(unit, u->matrixEnabled);
}
int qxVisualContext::getTextureTransformCoordCount(int unit)
{
    QX_VC_UNIT(unit)
    return u ? u->transformCoordCount : -1;
}
bool qxVisualContext::isTextureTransformProjected(int unit)
{
    QX_VC_UNIT(unit)
    return u && u->transformProjected;
}

namespace {
// The stage slots a function type names: colour 0, alpha 1, both 0 and 1.
bool stageSlots(int functionType, int* first, int* last)
{
    // On an unknown function type the outputs are left unset, so callers must test the answer
    // before using them. They do so with a short-circuit that also covers a bad unit.
    switch (functionType) {
    case QX_MULTITEXTURE_FUNCTION_TYPE_COLOR:
        *first = *last = 0;
        return true;
    case QX_MULTITEXTURE_FUNCTION_TYPE_ALPHA:
        *first = *last = 1;
        return true;
    case QX_MULTITEXTURE_FUNCTION_TYPE_COLOR_AND_ALPHA:
        *first = 0;
        *last = 1;
        return true;
    default:
        return false;
    }
}
}  // namespace

void qxVisualContext::setTextureStageType(int unit, int functionType, int stageType)
{
    QX_VC_UNIT(unit)
    int first, last;
    // The combined type writes both slots, so a later change to colour alone leaves alpha at the
    // combined value.
    if (u && stageSlots(functionType, &first, &last))
        for (int i = first; i <= last; ++i)
            u->stageType[i] = stageType;
}
int qxVisualContext::getTextureStageType(int unit, int functionType)
{
    QX_VC_UNIT(unit)
    int first, last;
    // Reads the first slot only. Asking for the combined type therefore answers with the colour
    // value even if alpha was set differently.
    return u && stageSlots(functionType, &first, &last) ? u->stageType[first] : 0;
}
void qxVisualContext::setTextureStageFunction(int unit, int functionType, int function)
{
    QX_VC_UNIT(unit)
    int first, last;
    if (u && stageSlots(functionType, &first, &last))
        for (int i = first; i <= last; ++i)
            u->stageFunction[i] = function;
}
int qxVisualContext::getTextureStageFunction(int unit, int functionType)
{
    QX_VC_UNIT(unit)
    int first, last;
    return u && stageSlots(functionType, &first, &last) ? u->stageFunction[first] : 0;
}
void qxVisualContext::setTextureStageArgument(int unit, int functionType, int argumentNumber, int argument)
{
    QX_VC_UNIT(unit)
    int first, last;
    // Three arguments are kept per slot, numbered 0 to 2; any other number is ignored.
    if (u && argumentNumber >= 0 && argumentNumber < 3 && stageSlots(functionType, &first, &last))
        for (int i = first; i <= last; ++i)
            u->stageArgument[i][argumentNumber] = argument;
}
void qxVisualContext::getTextureStageArgument(int unit, int functionType, int argumentNumber, int& argument,
                                              int& flags)
{
    QX_VC_UNIT(unit)
    int first, last;
    if (u && argumentNumber >= 0 && argumentNumber < 3 && stageSlots(functionType, &first, &last)) {
        // The setter stores argument and flags as one number, and here they are split at bit 16: a
        // stored 0x20003 gives argument 3 and flags 0x20000.
        int value = u->stageArgument[first][argumentNumber];
        argument = value & 0xFFFF;
        flags = value & ~0xFFFF;
    }
}
void qxVisualContext::setDxTextureStageState(int unit, int type, uint32_t value)
{
    QX_VC_UNIT(unit)
    if (u && type >= 0 && type < 9)
        u->dxStageState[type] = value;
}
void qxVisualContext::getDxTextureStageState(int unit, int type, uint32_t& value)
{
    QX_VC_UNIT(unit)
    if (u && type >= 0 && type < 9)
        value = u->dxStageState[type];
}
#undef QX_VC_UNIT

QX_VC_VALUE(int, setVertexPipelineMode, getVertexPipelineMode, vertexPipelineMode)
QX_VC_VALUE(int, setPixelPipelineMode, getPixelPipelineMode, pixelPipelineMode)
void qxVisualContext::setDitherEnabled(bool enabled) { _ditherState = enabled; }

// ------------------------------------------------------------ textures: the forwarding forms

int qxVisualContext::createTexture(int width, int height, int format, int source, int mode)
{
    // The short forms all end in createTextureFull and differ only in the fixed arguments; this
    // one passes 0 levels and one image.
    return createTextureFull(width, height, format, source, mode, 0, 1, kSingleImage);
}
int qxVisualContext::createMipmappedTexture(int width, int height, int format, int source, int mode, int levelCount)
{
    return createTextureFull(width, height, format, source, mode, levelCount, 1, kSingleImage);
}
int qxVisualContext::createCubeTextureWithImages(int width, int height, int format, int source, int mode,
                                                 int levelCount, int imageCount)
{
    return createTextureFull(width, height, format, source, mode, levelCount, imageCount, kCubeEnvironmentMap);
}
int qxVisualContext::createCubeTexture(int width, int height, int format, int source, int mode, int levelCount)
{
    // Fixes the image count at six, one for each face of the cube.
    return createTextureFull(width, height, format, source, mode, levelCount, 6, kCubeEnvironmentMap);
}

bool qxVisualContext::loadTextureImage(int id, qxImage* image, int flags)
{
    if (!image) {
        qxReportError("qxVisualContext::loadTextureImage: no image for texture %d", id);
        return false;
    }
    // Wraps the image in a temporary list so that loading has one path for single and multiple
    // images. The list's own reference is given up right after the load.
    qxImageList* images = qxImageList::instantiateFromPool(getMemoryPool());
    if (!images) {
        qxReportError("qxVisualContext::loadTextureImage: the image list could not be created");
        return false;
    }
    images->append(image);
    bool loaded = loadTextureImages(id, images, flags);
    images->unref();
    return loaded;
}
bool qxVisualContext::loadTextureImageNoFlags(int id, qxImage* image) { return loadTextureImage(id, image, 0); }
bool qxVisualContext::loadTextureImageList(int id, qxImageList* images) { return loadTextureImages(id, images, 0); }
bool qxVisualContext::loadTextureImageListAlias(int id, qxImageList* images) { return loadTextureImageList(id, images); }

bool qxVisualContext::setTextureSubImage(int id, int x, int y, int width, int height, qxImage* image)
{
    if (!image) {
        qxReportError("qxVisualContext::setTextureSubImage: no image");
        return false;
    }
    realizeTexture(id);
    // A negative width or height means the full extent of the image: width -1 with an image 256
    // pixels wide copies 256. Zero is passed on unchanged.
    int w = width < 0 ? int(image->_px) : width;
    int h = height < 0 ? int(image->_py) : height;
    // Only the low 16 bits of the id are kept before the kind is merged in, so texture 5 is
    // addressed as 0x10005.
    return copyImageToTexture(image, 0, 0, w, h, (id & 0xFFFF) | kHandleTexture, x, y);
}

// ------------------------------------------------------------ blending and stencil

QX_VC_SWITCH(setBlendingEnabled, getBlendingEnabled, blendingEnabled, QX_GFX_DISABLE_BLENDING)
QX_VC_VALUE(int, setBlendSourceFactor, getBlendSourceFactor, blendSource)
QX_VC_VALUE(int, setBlendDestinationFactor, getBlendDestinationFactor, blendDestination)
void qxVisualContext::setBlendFunction(int source, int destination)
{
    setBlendSourceFactor(source);
    setBlendDestinationFactor(destination);
}
QX_VC_VALUE(bool, setStencilEnabled, getStencilEnabled, stencilEnabled)
QX_VC_VALUE(int, setStencilReference, getStencilReference, stencilReference)
QX_VC_VALUE(int, setStencilFunction, getStencilFunction, stencilFunction)
QX_VC_VALUE(uint32_t, setStencilMask, getStencilMask, stencilMask)
QX_VC_VALUE(uint32_t, setStencilWriteMask, getStencilWriteMask, stencilWriteMask)
void qxVisualContext::setStencilOperations(int stencilFail, int bothPass, int depthFail)
{
    if (!_renderState)
        return;
    // Watch the argument order: the result for both tests passing comes second and the depth
    // failure last, here and in getStencilOperations.
    _renderState->stencilFail = stencilFail;
    _renderState->stencilPass = bothPass;
    _renderState->stencilDepthFail = depthFail;
}
void qxVisualContext::getStencilOperations(int& stencilFail, int& bothPass, int& depthFail)
{
    if (!_renderState)
        return;
    stencilFail = _renderState->stencilFail;
    bothPass = _renderState->stencilPass;
    depthFail = _renderState->stencilDepthFail;
}

// ------------------------------------------------------------ clear values, viewport, scissor

void qxVisualContext::setClearColorPacked(uint32_t color)
{
    qxVec4f value;
    value.unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, color);
    // Goes through setClearColor, so both forms store the same four floats and the packed getter
    // rounds them back into bytes.
    setClearColor(value);
}
QX_VC_COLOR(setClearColor, getClearColor, clearColor)
uint32_t qxVisualContext::getClearColorPacked()
{
    qxVec4f value;
    getClearColor(value);
    return value.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA);
}
QX_VC_VALUE(float, setClearDepth, getClearDepth, clearDepth)
QX_VC_VALUE(int, setClearStencil, getClearStencil, clearStencil)

void qxVisualContext::setViewport(int x, int y, int width, int height, float nearZ, float farZ)
{
    if (!_renderState)
        return;
    int* v = _renderState->viewport;
    v[0] = x;
    v[1] = y;
    v[2] = width;
    v[3] = height;
    _renderState->viewportNear = nearZ;
    _renderState->viewportFar = farZ;
}
void qxVisualContext::getViewport(int& x, int& y, int& width, int& height, float& nearZ, float& farZ)
{
    if (!_renderState)
        return;
    getViewportRect(x, y, width, height);
    nearZ = _renderState->viewportNear;
    farZ = _renderState->viewportFar;
}
void qxVisualContext::getViewportRect(int& x, int& y, int& width, int& height)
{
    if (!_renderState)
        return;
    const int* v = _renderState->viewport;
    x = v[0];
    y = v[1];
    width = v[2];
    height = v[3];
}

// The scissor always equals the viewport.
void qxVisualContext::setScissor(int, int, int, int) {}
// Leaves its arguments unwritten; a caller that wants the rectangle has to ask for the viewport.
void qxVisualContext::getScissor(int&, int&, int&, int&) {}
// The request is ignored, so getScissorType keeps answering the member's existing value.
void qxVisualContext::setScissorType(int) {}
int qxVisualContext::getScissorType() { return _scissorType; }

// ------------------------------------------------------------ matrices and vertex blending

qxGfxMatrixStack* qxVisualContext::matrixStack(int stack)
{
    // The single range check for the matrix operations; each of them treats a null answer as a
    // call to ignore.
    if (!_renderState || stack < 0 || stack >= kQxGfxMatrixStackCount)
        return nullptr;
    return &_renderState->stacks[stack];
}

namespace {
bool reserve(qxGfxMatrixStack* stack, int capacity)
{
    // Only grows and does not shrink. Growing may move the matrices, so a pointer from top is
    // valid only until the next push or reserve.
    if (capacity <= stack->capacity)
        return true;
    void* grown = std::realloc(stack->matrices, sizeof(qxMatrix44f) * size_t(capacity));
    if (!grown) {
        qxReportError("qxVisualContext: no memory for a matrix stack of %d", capacity);
        return false;
    }
    stack->matrices = static_cast<qxMatrix44f*>(grown);
    stack->capacity = capacity;
    return true;
}
// Appends a copy of the top (identity on an empty stack).
bool push(qxGfxMatrixStack* stack)
{
    // Room is made before the top is copied, because the copy must read and write the same,
    // possibly moved, block. Capacity runs 4, 8, 16 and so on; if memory runs out, the stack stays
    // as it was.
    if (stack->count == stack->capacity && !reserve(stack, stack->capacity ? stack->capacity * 2 : 4))
        return false;
    if (stack->count > 0)
        stack->matrices[stack->count] = stack->matrices[stack->count - 1];
    else
        stack->matrices[0].makeIdentity();
    stack->count += 1;
    stack->changed = true;
    return true;
}
// Null on an empty stack, which callers must rule out or test before using the result.
qxMatrix44f* top(qxGfxMatrixStack* stack) { return stack->count ? &stack->matrices[stack->count - 1] : nullptr; }
}  // namespace

void qxVisualContext::setMatrixStackCapacity(int stack, int capacity)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    if (!s)
        return;
    // The upper bound keeps an unreasonable size from reaching realloc. A capacity below the
    // current one passes and changes nothing.
    if (capacity < 0 || capacity > 0x100000) {
        qxReportError("qxVisualContext::setMatrixStackCapacity: %d matrices do not fit", capacity);
        return;
    }
    reserve(s, capacity);
}
int qxVisualContext::getMatrixStackCapacity(int stack)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    return s ? s->capacity : 0;
}
void qxVisualContext::pushMatrix(int stack)
{
    if (qxGfxMatrixStack* s = matrixStack(stack))
        push(s);
}
void qxVisualContext::popMatrix(int stack)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    if (!s || s->count == 0)
        return;
    // Removes one entry and may empty the stack entirely. Popping an empty stack is ignored, so
    // the count cannot go below zero.
    s->count -= 1;
    s->changed = true;
}
void qxVisualContext::setMatrix(int stack, const qxMatrix44f& matrix)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    // An empty stack first gets one entry, so there is a top to overwrite. A non-empty stack keeps
    // its depth and only has its top replaced.
    if (!s || (s->count == 0 && !push(s)))
        return;
    *top(s) = matrix;
    s->changed = true;
}
void qxVisualContext::setMatrixAlias(int stack, const qxMatrix44f& matrix) { setMatrix(stack, matrix); }
void qxVisualContext::pushAndPreMultiplyMatrix(int stack, const qxMatrix44f& matrix)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    // If the push fails, the multiplication is skipped too, so the old top is not altered by
    // mistake. The push has already marked the stack as changed.
    if (s && push(s))
        top(s)->preMultiply(matrix);
}
void qxVisualContext::pushAndMultiplyMatrix(int stack, const qxMatrix44f& matrix)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    if (s && push(s)) {
        qxMatrix44f* t = top(s);
        // The top is both the target and the left operand here, so multiply has to cope with its
        // output being one of its inputs.
        t->multiply(*t, matrix);
    }
}
void qxVisualContext::preMultiplyMatrix(int stack, const qxMatrix44f& matrix)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    // Unlike setMatrix, this does not create an entry: on an empty stack nothing is multiplied and
    // nothing is marked as changed.
    if (qxMatrix44f* t = s ? top(s) : nullptr) {
        t->preMultiply(matrix);
        s->changed = true;
    }
}
void qxVisualContext::multiplyMatrix(int stack, const qxMatrix44f& matrix)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    if (qxMatrix44f* t = s ? top(s) : nullptr) {
        t->multiply(*t, matrix);
        s->changed = true;
    }
}
void qxVisualContext::getMatrix(int stack, qxMatrix44f& matrix)
{
    qxGfxMatrixStack* s = matrixStack(stack);
    // With an empty or invalid stack the caller's matrix is not touched, so identity is not
    // implied.
    if (qxMatrix44f* t = s ? top(s) : nullptr)
        matrix = *t;
}

void qxVisualContext::setVertexBlendMatrixCount(int count, const qxMatrix44f* matrices)
{
    if (count < 0) {
        qxReportError("qxVisualContext::setVertexBlendMatrixCount: %d matrices", count);
        return;
    }
    _blendMatricesCount = count;
    // Only the pointer is stored. The caller's matrices must stay valid while the palette is in
    // use, since createCpuBlendedVertexArray reads them later. The const_cast serves the type of
    // the member; no code here writes through it.
    _blendMatrices = const_cast<qxMatrix44f*>(matrices);
    if (_renderState)
        _renderState->paletteChanged = true;
}
int qxVisualContext::getVertexBlendMatrixCount() { return _blendMatricesCount; }
QX_VC_SWITCH(setVertexBlendingEnabled, getVertexBlendingEnabled, vertexBlendingEnabled,
             QX_GFX_DISABLE_VERTEXBLENDING)

uint32_t qxVisualContext::setBlendMatrices(int count, const qxMatrix44f* matrices)
{
    // A refused call returns the current palette number unchanged, while an accepted one returns a
    // new number, so a caller can compare the two. A count of 0 with a null pointer is accepted
    // and empties the palette.
    if (count < 0 || count > 0x100000 || (count > 0 && !matrices)) {
        qxReportError("qxVisualContext::setBlendMatrices: %d matrices refused", count);
        return _blendIndex;
    }
    // The block is replaced only when it is too small and is kept for smaller palettes. Its old
    // contents need no copying because the entries in use are rewritten below.
    if (_inverseTransposeCount < uint32_t(count)) {
        qxMemoryPool* pool = getMemoryPool();
        void* block = qxMallocAlignedInPool(uint64_t(count) * sizeof(qxMatrix44f), 16, pool);
        if (!block) {
            qxReportError("qxVisualContext::setBlendMatrices: no memory for %d matrices", count);
            return _blendIndex;
        }
        // The old block goes only after the new one has been obtained, so running out of memory
        // leaves the previous palette and its matrices intact.
        if (_inverseTranspose)
            qxFree(_inverseTranspose);
        _inverseTranspose = block;
        _inverseTransposeCount = uint32_t(count);
    }
    _blendMatrices = const_cast<qxMatrix44f*>(matrices);
    _blendMatricesCount = count;
    qxMatrix44f* out = static_cast<qxMatrix44f*>(_inverseTranspose);
    for (int i = 0; i < count; ++i) {
        qxMatrix44f inverse;
        if (inverse.invert(matrices[i]) != kSuccess)
            inverse.makeIdentity();
        // For an affine matrix the upper 3x3 part of the inverse does not depend on the
        // translation, so clearing it after inverting is enough.
        inverse[12] = inverse[13] = inverse[14] = 0;
        out[i].transposeFrom(inverse);
    }
    // Numbers each accepted palette, even if the same pointer is passed again, because the
    // matrices behind it may have changed.
    return ++_blendIndex;
}

void qxVisualContext::setViewMatrix(const qxMatrix44f& matrix)
{
    _viewMatrixHint = matrix;
    // The inverse is not computed here, so several changes of the view in a row cost one inversion
    // at most, and only if it is asked for.
    _viewMatrixDirty = true;
}
void qxVisualContext::getViewMatrix(qxMatrix44f& matrix) { matrix = _viewMatrixHint; }
void qxVisualContext::getInverseViewMatrix(qxMatrix44f& matrix)
{
    if (_viewMatrixDirty) {
        qxMatrix44f inverse;
        // A singular matrix keeps the last good inverse.
        if (inverse.invert(_viewMatrixHint) == kSuccess)
            _viewMatrixInverse = inverse;
        // Cleared even when the inversion failed, so a singular matrix is tried once and not at
        // every call until a new view matrix arrives.
        _viewMatrixDirty = false;
    }
    matrix = _viewMatrixInverse;
}

// ------------------------------------------------------------ per-switch state

QX_VC_SWITCH(setAlphaTestEnabled, getAlphaTestEnabled, alphaTestEnabled, QX_GFX_DISABLE_ALPHATEST)
QX_VC_VALUE(int, setAlphaFunction, getAlphaFunction, alphaFunction)
QX_VC_VALUE(float, setAlphaReference, getAlphaReference, alphaReference)
QX_VC_VALUE(bool, setClippingEnabled, getClippingEnabled, clippingEnabled)
void qxVisualContext::setColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    if (!_renderState)
        return;
    bool* mask = _renderState->colorWriteMask;
    mask[0] = red;
    mask[1] = green;
    mask[2] = blue;
    mask[3] = alpha;
}
void qxVisualContext::getColorWriteMask(bool& red, bool& green, bool& blue, bool& alpha)
{
    if (!_renderState)
        return;
    const bool* mask = _renderState->colorWriteMask;
    red = mask[0];
    green = mask[1];
    blue = mask[2];
    alpha = mask[3];
}
QX_VC_VALUE(int, setShadingMode, getShadingMode, shadingMode)
QX_VC_SWITCH(setCullingEnabled, getCullingEnabled, cullingEnabled, QX_GFX_DISABLE_CULLFACE)
QX_VC_VALUE(int, setCullFaceMode, getCullFaceMode, cullFaceMode)
QX_VC_SWITCH(setDepthTestEnabled, getDepthTestEnabled, depthTestEnabled, QX_GFX_DISABLE_DEPTHTEST)
QX_VC_VALUE(int, setDepthFunction, getDepthFunction, depthFunction)
QX_VC_VALUE(bool, setDepthWriteEnabled, getDepthWriteEnabled, depthWriteEnabled)
QX_VC_VALUE(int, setRenderMode, getRenderMode, renderMode)
QX_VC_SWITCH(setFogEnabled, getFogEnabled, fogEnabled, QX_GFX_DISABLE_FOG)
QX_VC_VALUE(float, setFogDensity, getFogDensity, fogDensity)
QX_VC_VALUE(int, setFogMode, getFogMode, fogMode)
QX_VC_COLOR(setFogColor, getFogColor, fogColor)
QX_VC_VALUE(float, setFogStart, getFogStart, fogStart)
QX_VC_VALUE(float, setFogEnd, getFogEnd, fogEnd)

#undef QX_VC_VALUE
#undef QX_VC_SWITCH
#undef QX_VC_COLOR

// ------------------------------------------------------------ gamma

bool qxVisualContext::setGammaRamp(const uint16_t* ramp)
{
    if (!_renderState || !ramp)
        return false;
    // Copies as many entries as the stored ramp holds, so the caller's array must be at least that
    // long.
    std::memcpy(_renderState->gammaRamp, ramp, sizeof _renderState->gammaRamp);
    // An arbitrary ramp need not correspond to one gamma value, so getGamma answers false from
    // here on.
    _renderState->gammaSet = false;
    return true;
}
bool qxVisualContext::getGammaRamp(uint16_t* ramp)
{
    if (!_renderState || !ramp)
        return false;
    std::memcpy(ramp, _renderState->gammaRamp, sizeof _renderState->gammaRamp);
    return true;
}
bool qxVisualContext::setGamma(float gamma)
{
    // Written as a negated comparison so that a NaN, for which every comparison is false, is
    // refused as well.
    if (!(gamma > 0) || !std::isfinite(gamma)) {
        qxReportError("qxVisualContext::setGamma: gamma %g refused (it must be positive)", double(gamma));
        return false;
    }
    uint16_t ramp[kQxGfxGammaRampSize];
    for (int k = 0; k < 256; ++k) {
        // Using k + 1 makes the last entry exactly 65535 for any gamma and keeps the base of the
        // power above zero. With gamma 2, k = 63 gives 64 / 256 = 0.25, whose square root 0.5
        // yields 32767.5, rounded to 32768.
        double value = 65535.0 * std::pow((k + 1) / 256.0, 1.0 / double(gamma));
        uint16_t entry = uint16_t(std::lround(value));
        // The ramp is three blocks of 256 entries in a row, filled alike, so the correction does
        // not tint the picture.
        ramp[k] = ramp[256 + k] = ramp[512 + k] = entry;
    }
    bool result = setGammaRamp(ramp);
    // Must follow setGammaRamp, which has just cleared the gammaSet mark.
    if (_renderState) {
        _renderState->gamma = gamma;
        _renderState->gammaSet = true;
    }
    return result;
}
bool qxVisualContext::getGamma(float& gamma)
{
    if (!_renderState || !_renderState->gammaSet)
        return false;
    gamma = _renderState->gamma;
    return true;
}

// ------------------------------------------------------------ default state

void qxVisualContext::setDefaultState(int bits) { applyDefaultState(bits); }

void qxVisualContext::applyDefaultState(int bits)
{
    // Each bit resets one group independently, and no bits means no change. Values go through the
    // ordinary setters, so disable flags still apply: depth testing, for example, stays off if its
    // flag is raised.
    const qxVec4f zero(0, 0, 0, 0);
    const qxVec4f black(0, 0, 0, 1);
    const qxVec4f white(1, 1, 1, 1);
    if (bits & QX_GFX_DEFAULT_STATE_LIGHTING) {
        setLightingEnabled(false);
        setNormalizeNormals(false);
        setAmbientColor(zero);
    }
    if (bits & QX_GFX_DEFAULT_STATE_MATERIAL) {
        setColor(white);
        setMaterialShininess(0);
        setMaterialDiffuse(white);
        setMaterialEmission(black);
        setMaterialAmbient(black);
        setMaterialSpecular(black);
        setSpecularEnabled(true);
        setColorMaterial(QX_GFX_MATERIAL_COMPONENT_NONE);
    }
    if (bits & QX_GFX_DEFAULT_STATE_TEXTURE) {
        unsigned int stages = getCapability(QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES);
        // Turns the reported stage count into a usable loop bound: 0 or anything above 512 is
        // taken as implausible and becomes 1, 8 stays 8, and 32 is cut to 16. Units beyond the
        // table are ignored by the setters.
        int n = stages > 512 || stages < 1 ? 1 : stages > 16 ? 16 : int(stages);
        for (int unit = 0; unit < n; ++unit) {
            setTextureEnabled(unit, false);
            setTextureFunction(unit, QX_GFX_TEXTURE_FUNCTION_MODULATE);
            setTextureCoordSource(unit, QX_GFX_TEXTURE_COORD_SOURCE_VERTEX, 0);
            setTextureMatrixEnabled(unit, false);
        }
    }
    if (bits & QX_GFX_DEFAULT_STATE_BLEND_MODE) {
        setBlendingEnabled(false);
        // Set even though blending is off, so that merely enabling it later gives ordinary alpha
        // blending.
        setBlendFunction(QX_GFX_BLENDING_FUNCTION_SOURCE_ALPHA, QX_GFX_BLENDING_FUNCTION_ONE_MINUS_SOURCE_ALPHA);
    }
    if (bits & QX_GFX_DEFAULT_STATE_STENCIL) {
        setStencilEnabled(false);
        setStencilReference(0);
        setStencilFunction(QX_GFX_STENCIL_FUNCTION_ALWAYS);
        setStencilMask(0xFFFFFFFFu);
        setStencilWriteMask(0xFFFFFFFFu);
        setStencilOperations(QX_GFX_STENCIL_OPERATION_KEEP, QX_GFX_STENCIL_OPERATION_KEEP,
                             QX_GFX_STENCIL_OPERATION_KEEP);
    }
    if (bits & QX_GFX_DEFAULT_STATE_FOG) {
        setFogEnabled(false);
        setFogDensity(0);
        setFogMode(QX_GFX_FOG_MODE_EXP2);
        setFogColor(black);
        setFogStart(1.0f);
        setFogEnd(1000.0f);
    }
    if (bits & QX_GFX_DEFAULT_STATE_RENDER_MODE) {
        // Read from the registry at every reset, so a changed setting takes effect the next time
        // this group is applied.
        int shading = gfxInt("shadingMode", 1);
        setClearColor(black);
        setClearDepth(1.0f);
        setClearStencil(0);
        setVertexBlendingEnabled(false);
        setClippingEnabled(true);
        setColorWriteMask(true, true, true, true);
        setShadingMode(shading);
    }
    if (bits & QX_GFX_DEFAULT_STATE_MODES) {
        // These three defaults come from the registry, which lets culling and fill mode be changed
        // for a whole run without touching the callers.
        bool cullEnable = gfxBool("cullEnable", false);
        int cullMode = gfxInt("cullMode", 0);
        int fillMode = gfxInt("fillMode", 0);
        setAlphaTestEnabled(false);
        setAlphaFunction(QX_GFX_ALPHA_FUNCTION_GEQUAL);
        setAlphaReference(0);
        setCullingEnabled(cullEnable);
        setCullFaceMode(cullMode);
        setDepthTestEnabled(true);
        setDepthFunction(QX_GFX_DEPTH_TEST_FUNCTION_LEQUAL);
        setDepthWriteEnabled(true);
        setRenderMode(fillMode);
        setDitherEnabled(false);
        setScissorType(QX_GFX_SCISSOR_TYPE_EQUALS_VIEWPORT);
        // Releases the arrays in the slots and, through setVertexArray, turns stream mode off.
        // Arrays in the stream slots and the bound index array are not released here.
        for (int i = 0; i < kQxGfxVertexArraySlots; ++i)
            setVertexArray(nullptr, i);
    }
}

// ------------------------------------------------------------ forwarding forms

bool qxVisualContext::isStatisticSupportedEx(int statistic, int) { return isStatisticSupported(statistic); }
bool qxVisualContext::isStatisticSupportedAlias(int statistic) { return isStatisticSupported(statistic); }
int qxVisualContext::setPixelShaderConstantsAlias(int firstRegister, const float* values, int count)
{
    return setPixelShaderConstants(firstRegister, values, count);
}
int qxVisualContext::getPixelShaderConstantsAlias(int firstRegister, float* values, int count)
{
    return getPixelShaderConstants(firstRegister, values, count);
}
