/*
 * Keeps vertex components as typed data lists, each wrapped in an entry that carries its type, set
 * index and element size, and converts them to a rendering vertex array. The helper attaches to
 * such a list-based array, derives its format word from the entries and gives checked access per
 * vertex. It can also build the entries itself from a format word. buildVertexArray attaches a
 * helper, computes the format, configures a qxVertexArray and copies vertex by vertex before it
 * replaces the internal buffer. The helper works on the array it shares by reference, so without
 * an attached array its getters find nothing and its setters do nothing.
 */
#include "qxVertexStream.h"

#include <algorithm>

#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxVertexArray.h"

using namespace qxVertexFormat;

namespace {

// Null-tolerant type test, so callers can pass a list or object that may be absent without
// checking first.
template <class L>
bool is(const qxObject* o)
{
    return o && o->isOfType(L::getMetaObject());
}

// Checked downcast: null for a null list or one of another type, which lets callers try the
// possible list types in turn.
template <class L>
L* as(qxDataList* list)
{
    return is<L>(list) ? static_cast<L*>(list) : nullptr;
}

// Instantiates through the meta object, so T may be an abstract class such as qxVertexArray as
// long as its meta object creates a derived one. The caller owns the one reference of the result
// and has to adopt, store or release it. Null when there is no meta object.
template <class T>
T* create(qxMemoryPool* pool)
{
    qxMetaObject* meta = T::getMetaObject();
    return meta ? static_cast<T*>(meta->createInstance(pool)) : nullptr;
}

}  // namespace

// ------------------------------------------------------------ qxVertexData

bool qxVertexData::hasAcceptedList() const
{
    const qxDataList* l = _data;
    if (!l)
        return false;
    // Each component type admits just the element types that the accessors or the format
    // computation can interpret. Colours may be packed integers or four bytes. Weights and indices
    // may be flat scalar lists, with _componentSize values per vertex, or lists of small vectors
    // with one element per vertex.
    switch (_componentType) {
    case QX_VERTEX_COMPONENT_POSITION: return is<qxVec3fList>(l) || is<qxVec4fList>(l);
    case QX_VERTEX_COMPONENT_COLOR: return is<qxUnsignedIntList>(l) || is<qxVec4ucList>(l);
    case QX_VERTEX_COMPONENT_NORMAL:
    case QX_VERTEX_COMPONENT_BINORMAL:
    case QX_VERTEX_COMPONENT_TANGENT: return is<qxVec3fList>(l);
    case QX_VERTEX_COMPONENT_TEXCOORD: return is<qxVec2fList>(l);
    case QX_VERTEX_COMPONENT_WEIGHT:
        return is<qxFloatList>(l) || is<qxVec2fList>(l) || is<qxVec3fList>(l) || is<qxVec4fList>(l);
    case QX_VERTEX_COMPONENT_INDEX: return is<qxUnsignedCharList>(l) || is<qxVec3ucList>(l) || is<qxVec4ucList>(l);
    case QX_VERTEX_COMPONENT_SIZE: return is<qxFloatList>(l) || is<qxVec2fList>(l);
    case QX_VERTEX_COMPONENT_CUSTOM:
        return is<qxFloatList>(l) || is<qxVec2fList>(l) || is<qxVec3fList>(l) || is<qxVec4fList>(l);
    default: return false;
    }
}

// Divides the element count by the elements per vertex: a flat list of 12 floats with a
// _componentSize of 3 covers 4 vertices, and so does one of 13, as the remainder is dropped. A
// zero _componentSize is caught first because it would be the divisor.
uint32_t qxVertexData::vertexCount() const
{
    if (!_data || _componentSize == 0 || _data->getCount() <= 0)
        return 0;
    return uint32_t(_data->getCount()) / _componentSize;
}

// ------------------------------------------------------------ qxVertexDataList

qxVertexData* qxVertexDataList::entryAt(int i) const
{
    // Entries are held as plain objects, so the type is checked before the cast; an object of
    // another class reads as null and the searches pass over it.
    qxObject* o = get(i);
    return is<qxVertexData>(o) ? static_cast<qxVertexData*>(o) : nullptr;
}

// Linear search in list order: with duplicates of the same type and index the first one wins. The
// overload with a user ID tells such duplicates apart.
qxVertexData* qxVertexDataList::find(int type, uint32_t index) const
{
    for (int i = 0; i < getCount(); ++i)
        if (qxVertexData* d = entryAt(i); d && d->_componentType == type && d->_componentIndex == index)
            return d;
    return nullptr;
}

qxVertexData* qxVertexDataList::find(int type, uint32_t index, int userID) const
{
    for (int i = 0; i < getCount(); ++i)
        if (qxVertexData* d = entryAt(i);
            d && d->_componentType == type && d->_componentIndex == index && d->_userID == userID)
            return d;
    return nullptr;
}

// ------------------------------------------------------------ qxVertexArray2

qxVertexData* qxVertexArray2::findVertexData(int type, uint32_t index) const
{
    // Same first-match rule as the list's own find, over the array's object list, which may also
    // hold objects that are not vertex data. The list content is not judged here; a match may have
    // a null or unsuitable _data, which callers have to check.
    if (!_objList)
        return nullptr;
    for (int i = 0; i < _objList->getCount(); ++i) {
        qxObject* o = _objList->get(i);
        if (!is<qxVertexData>(o))
            continue;
        qxVertexData* d = static_cast<qxVertexData*>(o);
        if (d->_componentType == type && d->_componentIndex == index)
            return d;
    }
    return nullptr;
}

void qxVertexArray2::collectVertexData(qxVertexDataList* out) const
{
    if (!out)
        return;
    // Cleared before the test for a missing object list, so the result is empty rather than stale
    // when there is nothing to collect. Entries whose list does not suit their component type are
    // left out.
    out->clear();
    if (!_objList)
        return;
    for (int i = 0; i < _objList->getCount(); ++i) {
        qxObject* o = _objList->get(i);
        if (is<qxVertexData>(o) && static_cast<qxVertexData*>(o)->hasAcceptedList())
            out->append(o);
    }
}

void qxVertexArray2::addVertexData(qxVertexData* data)
{
    if (_objList && data)
        _objList->append(data);
}

// The position entry alone decides the vertex count; an array without positions counts 0 vertices
// whatever else it holds. The index selects the position set, and each list element is one vertex
// here, without regard to _componentSize.
uint32_t qxVertexArray2::getVertexCount(uint32_t index)
{
    qxVertexData* d = findVertexData(QX_VERTEX_COMPONENT_POSITION, index);
    if (!d || !(is<qxVec3fList>(d->_data) || is<qxVec4fList>(d->_data)))
        return 0;
    // A negative count is raised to 0 before the conversion, since it would otherwise turn into a
    // huge unsigned number.
    return uint32_t(std::max(0, d->_data->getCount()));
}

void qxVertexArray2::reservedArrayHook() {}

// Creates a new array and fills it through the helper's accessors, so the source lists may have
// any element type those accessors understand. Until the copy is finished _internalBuffer is
// untouched: when either object cannot be created the method answers false and the previous buffer
// stays in use.
bool qxVertexArray2::buildVertexArray(int, int, int, qxVisualContext* context)
{
    qxRef<qxVertexArray> array = qxRef<qxVertexArray>::adopt(create<qxVertexArray>(qxGetDefaultMemoryPool()));
    qxRef<qxVertexArray2Helper> helper =
        qxRef<qxVertexArray2Helper>::adopt(create<qxVertexArray2Helper>(qxGetDefaultMemoryPool()));
    if (!array || !helper)
        return false;
    // Has to come before computeFormat, isWriteOnly and the getters, which all read the attached
    // array. The helper takes its own reference to this object.
    helper->attach(this);
    uint32_t f = 0;
    helper->computeFormat(&f);
    const uint32_t n = getVertexCount(0);
    // The access mode kept in the vertex stream is translated back to a usage flag; without a
    // stream the array is configured for ordinary read and write use.
    array->configure(f, n, helper->isWriteOnly() == 1 ? QX_GFX_USAGE_WRITE_ONLY : 0, context);
    // Runs to the count the new array reports, not to n, so the setters are called just for
    // vertices the array says it has.
    for (uint32_t v = 0; v < array->getVertexCount(); ++v) {
        qxVec3f p;
        if (f & kPosition) {
            helper->getPosition(v, &p);
            array->setPosition(v, p);
        }
        if (f & kNormal) {
            helper->getNormal(v, &p);
            array->setNormal(v, p);
        }
        if (f & kColor)
            array->setColorPacked(v, helper->getColorPacked(v));
        // Weight and index counts come from separate fields of the format word, so each has its
        // own loop and the two may differ.
        for (unsigned j = 0; j < weightCount(f); ++j)
            array->setBlendWeight(j, v, helper->getBlendWeight(j, v));
        for (unsigned j = 0; j < indexCount(f); ++j)
            array->setBlendIndex(j, v, helper->getBlendIndex(j, v));
        if (f & kTangent) {
            helper->getTangent(v, &p);
            array->setTangent(v, p);
        }
        if (f & kBinormal) {
            helper->getBinormal(v, &p);
            array->setBinormal(v, p);
        }
        if (pointSizeCount(f) == 1) {
            array->setPointSize(v, helper->getPointSize(v));
        } else if (pointSizeCount(f) == 2) {
            // Starts at zero because the getter leaves its output alone when it finds no size for
            // the vertex.
            float s[2] = {0, 0};
            helper->getPointSpriteSize2(v, s);
            array->setPointSpriteSize2(v, s[0], s[1]);
        }
        for (unsigned t = 0; t < texCoordCount(f); ++t) {
            qxVec2f c(0, 0);
            helper->getTextureCoord(t, v, &c);
            array->setTextureCoord(t, v, c);
        }
    }
    // The new array is installed before the old one is released, so the member does not point at a
    // released object in between. array.release() hands the local reference over to the member.
    qxObject* old = _internalBuffer;
    _internalBuffer = array.release();
    qxRelease(old);
    helper->detach();
    return true;
}

// ------------------------------------------------------------ qxVertexStream

void* qxVertexStream::getStream() { return _stream; }
// Locking through this class fails without touching the descriptor, so a caller must check the
// result before it uses the descriptor's data pointer.
qxResult qxVertexStream::lockComponent(qxVertexComponentDesc*) { return kFailure; }
void qxVertexStream::unlockComponent(qxVertexComponentDesc*) {}

// Consumes the caller's reference to the list even though it answers false; a caller that wants to
// go on using the list needs a reference of its own.
bool qxVertexStream::configure(qxVertexDataList* list, int, int, qxVisualContext*)
{
    qxRelease(list);
    return false;
}

void qxVertexStream::reset()
{
    _isConfigured = false;
    // The member is cleared before the release, so it does not name the list while that may be
    // going away.
    qxVertexDataList* list = _vertexDataList;
    _vertexDataList = nullptr;
    qxRelease(list);
}

// ------------------------------------------------------------ qxVertexArray2Helper

void qxVertexArray2Helper::attach(qxVertexArray2* array)
{
    // The new array is referenced before the old one is released. In the other order, attaching
    // the array already held could destroy it when the helper has the last reference. Null is
    // allowed and simply drops the current array, which is how detach works.
    if (array)
        array->ref();
    qxVertexArray2* old = _vertexArray;
    _vertexArray = array;
    qxRelease(old);
}

void qxVertexArray2Helper::detach() { attach(nullptr); }

// Gate for the helper's component accessors: a result has a non-null _data of a type accepted for
// its component, so they can use _data without another test. The first match alone is considered;
// if its list is unsuitable the answer is null even when a later duplicate would do.
qxVertexData* qxVertexArray2Helper::entry(int type, uint32_t index) const
{
    qxVertexData* d = _vertexArray ? _vertexArray->findVertexData(type, index) : nullptr;
    return d && d->hasAcceptedList() ? d : nullptr;
}

namespace {

// Takes over the caller's reference to the list on every path: it ends up in the entry or is
// released on failure. Either object may arrive as null from a failed creation, so callers can
// pass the result of create directly. The entry comes back with one reference owned by the caller.
qxVertexData* newEntry(qxMemoryPool* pool, qxDataList* list, int type, uint32_t index, uint32_t size,
                       int count)
{
    qxVertexData* d = create<qxVertexData>(pool);
    if (!d || !list) {
        qxRelease(d);
        qxRelease(list);
        return nullptr;
    }
    if (list->resize(count, list->getElementSize()) != kSuccess) {
        qxRelease(d);
        qxRelease(list);
        return nullptr;
    }
    // Zeroes the elements so that vertices not written later read as 0. The byte count is formed
    // in 64 bits because the product of two ints could overflow.
    std::fill_n(static_cast<uint8_t*>(list->getData()), uint64_t(count) * uint64_t(list->getElementSize()), 0);
    d->_data = list;  // the entry keeps the list's one reference
    d->_componentType = type;
    d->_componentIndex = index;
    d->_componentSize = size;
    return d;
}

}  // namespace

// Builds a new array with one zeroed entry per component of the format word and attaches it. Works
// once per attachment: with an array already attached it answers 0 and changes nothing, so detach
// comes first when another is wanted. On success it answers n.
uint32_t qxVertexArray2Helper::configure(uint32_t f, uint32_t n, int, int)
{
    if (_vertexArray)
        return 0;
    // Element counts are ints: with up to 15 weights a vertex they stay below 2^31.
    if (n == 0 || n > 0x4000000) {
        qxReportError("qxVertexArray2Helper::configure: %u vertices do not fit", n);
        return 0;
    }
    qxMemoryPool* pool = getMemoryPool();
    qxRef<qxVertexArray2> array = qxRef<qxVertexArray2>::adopt(create<qxVertexArray2>(pool));
    if (!array || !array->_objList)
        return 0;
    const int count = int(n);
    // Adds one entry and then drops the creation reference, leaving the array's list to keep the
    // entry alive. A component whose list cannot be created or sized is left out without stopping
    // the others, and computeFormat will then not report it.
    auto add = [&](qxDataList* list, int type, uint32_t index, uint32_t size, int elements) {
        qxVertexData* d = newEntry(pool, list, type, index, size, elements);
        if (d) {
            array->addVertexData(d);
            d->unref();
        }
    };
    if (f & kPosition)
        add(create<qxVec3fList>(pool), QX_VERTEX_COMPONENT_POSITION, 0, 1, count);
    if (f & kNormal)
        add(create<qxVec3fList>(pool), QX_VERTEX_COMPONENT_NORMAL, 0, 1, count);
    if (f & kColor)
        add(create<qxVec4ucList>(pool), QX_VERTEX_COMPONENT_COLOR, 0, 1, count);
    // Texture sets are separate entries told apart by their component index, unlike weights and
    // indices, which share one entry.
    for (unsigned t = 0; t < texCoordCount(f); ++t)
        add(create<qxVec2fList>(pool), QX_VERTEX_COMPONENT_TEXCOORD, t, 1, count);
    // All weights of a vertex lie next to each other in a single flat list: 100 vertices with 3
    // weights give 300 floats and a _componentSize of 3. Blend indices are laid out the same way
    // in bytes.
    if (const unsigned w = weightCount(f))
        add(create<qxFloatList>(pool), QX_VERTEX_COMPONENT_WEIGHT, 0, w, count * int(w));
    if (const unsigned k = indexCount(f))
        add(create<qxUnsignedCharList>(pool), QX_VERTEX_COMPONENT_INDEX, 0, k, count * int(k));
    if (pointSizeCount(f) == 1)
        add(create<qxFloatList>(pool), QX_VERTEX_COMPONENT_SIZE, 0, 1, count);
    else if (pointSizeCount(f) >= 2)
        add(create<qxVec2fList>(pool), QX_VERTEX_COMPONENT_SIZE, 0, 1, count);
    if (f & kBinormal)
        add(create<qxVec3fList>(pool), QX_VERTEX_COMPONENT_BINORMAL, 0, 1, count);
    if (f & kTangent)
        add(create<qxVec3fList>(pool), QX_VERTEX_COMPONENT_TANGENT, 0, 1, count);
    // attach takes its own reference, so the array survives when the local one is dropped on
    // return.
    attach(array.get());
    return n;
}

// For a flat float list the count is the entry's _componentSize; for vector lists the element type
// fixes it and _componentSize is not consulted.
unsigned qxVertexArray2Helper::getBlendWeightCount()
{
    qxVertexData* d = entry(QX_VERTEX_COMPONENT_WEIGHT, 0);
    if (!d)
        return 0;
    if (is<qxFloatList>(d->_data))
        return d->_componentSize;
    if (is<qxVec2fList>(d->_data))
        return 2;
    if (is<qxVec3fList>(d->_data))
        return 3;
    // Only the four-component list is left, since entry has already turned away types not accepted
    // for weights.
    return 4;
}

unsigned qxVertexArray2Helper::getBlendIndexCount()
{
    qxVertexData* d = entry(QX_VERTEX_COMPONENT_INDEX, 0);
    if (!d)
        return 0;
    if (is<qxUnsignedCharList>(d->_data))
        return d->_componentSize;
    return is<qxVec3ucList>(d->_data) ? 3 : 4;
}

// The write-only bit is the one part of the usage that is kept, as the access mode of the vertex
// stream, which is created on first need. Without an attached array the call has no effect.
void qxVertexArray2Helper::setUsage(uint32_t usage)
{
    if (!_vertexArray)
        return;
    if (!_vertexArray->_vertexStream) {
        _vertexArray->_vertexStream = create<qxVertexStream>(getMemoryPool());
        if (!_vertexArray->_vertexStream)
            return;
    }
    _vertexArray->_vertexStream->_accessMode =
        (usage & QX_GFX_USAGE_WRITE_ONLY) ? QX_VERTEX_ACCESS_WRITE : QX_VERTEX_ACCESS_READ_WRITE;
}

// Answers 1 only when a stream exists and its mode is plain write; a missing array or stream
// counts as readable.
int qxVertexArray2Helper::isWriteOnly()
{
    return _vertexArray && _vertexArray->_vertexStream &&
                   _vertexArray->_vertexStream->_accessMode == QX_VERTEX_ACCESS_WRITE
               ? 1
               : 0;
}

// Common lookup behind the position, normal, binormal and tangent accessors. The pointer leads
// into the list's own element, so writing through it changes the array. It is null for a missing
// entry, a list that is not qxVec3fList or a vertex past the end, and qxStoreVec3 and qxLoadVec3
// then skip the transfer.
float* qxVertexArray2Helper::vec3(int type, uint32_t v) const
{
    qxVertexData* d = entry(type, 0);
    qxVec3fList* l = d ? as<qxVec3fList>(d->_data) : nullptr;
    if (!l || v >= uint32_t(l->getCount()))
        return nullptr;
    return &l->at(int(v)).x;
}

void qxVertexArray2Helper::setPosition(uint32_t v, const qxVec3f& p) { qxStoreVec3(vec3(QX_VERTEX_COMPONENT_POSITION, v), p); }
float* qxVertexArray2Helper::getPositionPointer(uint32_t v) { return vec3(QX_VERTEX_COMPONENT_POSITION, v); }
void qxVertexArray2Helper::getPosition(uint32_t v, qxVec3f* out) { qxLoadVec3(vec3(QX_VERTEX_COMPONENT_POSITION, v), out); }
void qxVertexArray2Helper::setNormal(uint32_t v, const qxVec3f& p) { qxStoreVec3(vec3(QX_VERTEX_COMPONENT_NORMAL, v), p); }
float* qxVertexArray2Helper::getNormalPointer(uint32_t v) { return vec3(QX_VERTEX_COMPONENT_NORMAL, v); }
void qxVertexArray2Helper::getNormal(uint32_t v, qxVec3f* out) { qxLoadVec3(vec3(QX_VERTEX_COMPONENT_NORMAL, v), out); }
void qxVertexArray2Helper::setBinormal(uint32_t v, const qxVec3f& p) { qxStoreVec3(vec3(QX_VERTEX_COMPONENT_BINORMAL, v), p); }
float* qxVertexArray2Helper::getBinormalPointer(uint32_t v) { return vec3(QX_VERTEX_COMPONENT_BINORMAL, v); }
void qxVertexArray2Helper::getBinormal(uint32_t v, qxVec3f* out) { qxLoadVec3(vec3(QX_VERTEX_COMPONENT_BINORMAL, v), out); }
void qxVertexArray2Helper::setTangent(uint32_t v, const qxVec3f& p) { qxStoreVec3(vec3(QX_VERTEX_COMPONENT_TANGENT, v), p); }
float* qxVertexArray2Helper::getTangentPointer(uint32_t v) { return vec3(QX_VERTEX_COMPONENT_TANGENT, v); }
void qxVertexArray2Helper::getTangent(uint32_t v, qxVec3f* out) { qxLoadVec3(vec3(QX_VERTEX_COMPONENT_TANGENT, v), out); }

void qxVertexArray2Helper::setColor(uint32_t v, const qxVec4f& c)
{
    // Packs with the same channel order that setColorPacked splits, red in the low byte, so both
    // ways of setting a colour agree.
    setColorPacked(v, c.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA));
}

void qxVertexArray2Helper::setColorPacked(uint32_t v, uint32_t rgba)
{
    qxVertexData* d = entry(QX_VERTEX_COMPONENT_COLOR, 0);
    if (!d || v >= uint32_t(d->_data->getCount()))
        return;
    // An integer list keeps the word as it is, a byte list takes it apart from the low end:
    // 0x80402010 becomes x 16, y 32, z 64 and w 128. getColorPacked joins the bytes in the same
    // order, so the value survives the round trip in either list.
    if (qxUnsignedIntList* u = as<qxUnsignedIntList>(d->_data))
        u->set(int(v), rgba);
    else if (qxVec4ucList* b = as<qxVec4ucList>(d->_data))
        b->set(int(v), qxVec4uc(uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16), uint8_t(rgba >> 24)));
}

uint32_t qxVertexArray2Helper::getColorPacked(uint32_t v)
{
    qxVertexData* d = entry(QX_VERTEX_COMPONENT_COLOR, 0);
    if (!d || v >= uint32_t(d->_data->getCount()))
        return 0;
    if (qxUnsignedIntList* u = as<qxUnsignedIntList>(d->_data))
        return u->get(int(v));
    if (qxVec4ucList* b = as<qxVec4ucList>(d->_data)) {
        const qxVec4uc c = b->get(int(v));
        return uint32_t(c.x) | (uint32_t(c.y) << 8) | (uint32_t(c.z) << 16) | (uint32_t(c.w) << 24);
    }
    return 0;
}

void qxVertexArray2Helper::getColor(uint32_t v, qxVec4f* out)
{
    // Without a colour entry the output is left unchanged. With one, a vertex past the end is
    // unpacked from the 0 that getColorPacked answers.
    if (out && entry(QX_VERTEX_COMPONENT_COLOR, 0))
        out->unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, getColorPacked(v));
}

namespace {

// The float that holds weight j of vertex v, or null.
float* weightAt(qxVertexData* d, unsigned j, uint32_t v)
{
    if (!d)
        return nullptr;
    if (qxFloatList* l = as<qxFloatList>(d->_data)) {
        // The flat position is computed in 64 bits so a large vertex number cannot wrap round to a
        // valid one. With 3 weights a vertex, weight 1 of vertex 2 is element 2 * 3 + 1 = 7.
        const uint64_t k = uint64_t(v) * d->_componentSize + j;
        // The test of j against _componentSize is needed besides the range test: with 3 weights a
        // vertex, j = 3 would otherwise land on weight 0 of the next vertex.
        return j < d->_componentSize && k < uint64_t(l->getCount()) ? &l->at(int(k)) : nullptr;
    }
    const int n = d->_data->getCount();
    if (v >= uint32_t(n))
        return nullptr;
    // For vector lists v selects the element and j steps from x through its consecutive floats, so
    // j is limited to the number of components.
    if (qxVec2fList* l = as<qxVec2fList>(d->_data))
        return j < 2 ? &l->at(int(v)).x + j : nullptr;
    if (qxVec3fList* l = as<qxVec3fList>(d->_data))
        return j < 3 ? &l->at(int(v)).x + j : nullptr;
    if (qxVec4fList* l = as<qxVec4fList>(d->_data))
        return j < 4 ? &l->at(int(v)).x + j : nullptr;
    return nullptr;
}

// Byte counterpart of weightAt, with the same two layouts: a flat list strided by _componentSize,
// or one small vector per vertex. Null when j or v is out of range.
uint8_t* indexAt(qxVertexData* d, unsigned j, uint32_t v)
{
    if (!d)
        return nullptr;
    if (qxUnsignedCharList* l = as<qxUnsignedCharList>(d->_data)) {
        const uint64_t k = uint64_t(v) * d->_componentSize + j;
        return j < d->_componentSize && k < uint64_t(l->getCount()) ? &l->at(int(k)) : nullptr;
    }
    if (v >= uint32_t(d->_data->getCount()))
        return nullptr;
    if (qxVec3ucList* l = as<qxVec3ucList>(d->_data))
        return j < 3 ? &l->at(int(v)).x + j : nullptr;
    if (qxVec4ucList* l = as<qxVec4ucList>(d->_data))
        return j < 4 ? &l->at(int(v)).x + j : nullptr;
    return nullptr;
}

}  // namespace

void qxVertexArray2Helper::setBlendWeight(unsigned j, uint32_t v, float w)
{
    // A weight the layout has no room for is dropped silently, and the getter answers 0 for it, so
    // callers may loop over more weights than the list holds.
    if (float* p = weightAt(entry(QX_VERTEX_COMPONENT_WEIGHT, 0), j, v))
        *p = w;
}
float qxVertexArray2Helper::getBlendWeight(unsigned j, uint32_t v)
{
    const float* p = weightAt(entry(QX_VERTEX_COMPONENT_WEIGHT, 0), j, v);
    return p ? *p : 0;
}
void qxVertexArray2Helper::setBlendIndex(unsigned j, uint32_t v, uint8_t index)
{
    if (uint8_t* p = indexAt(entry(QX_VERTEX_COMPONENT_INDEX, 0), j, v))
        *p = index;
}
uint8_t qxVertexArray2Helper::getBlendIndex(unsigned j, uint32_t v)
{
    const uint8_t* p = indexAt(entry(QX_VERTEX_COMPONENT_INDEX, 0), j, v);
    return p ? *p : 0;
}

// The set number is the component index of the entry, so each set is looked up on its own and may
// be missing or shorter than the others; both cases give null.
float* qxVertexArray2Helper::getTextureCoordPointer(unsigned set, uint32_t v)
{
    qxVertexData* d = entry(QX_VERTEX_COMPONENT_TEXCOORD, set);
    qxVec2fList* l = d ? as<qxVec2fList>(d->_data) : nullptr;
    return l && v < uint32_t(l->getCount()) ? &l->at(int(v)).x : nullptr;
}
void qxVertexArray2Helper::setTextureCoord(unsigned set, uint32_t v, const qxVec2f& t)
{
    if (float* p = getTextureCoordPointer(set, v)) {
        p[0] = t.x;
        p[1] = t.y;
    }
}
void qxVertexArray2Helper::getTextureCoord(unsigned set, uint32_t v, qxVec2f* out)
{
    if (const float* p = getTextureCoordPointer(set, v); p && out)
        out->set(p[0], p[1]);
}

// Point sizes are kept as given.
void qxVertexArray2Helper::setPointSpriteSize2(uint32_t v, const float* size2)
{
    qxVertexData* d = entry(QX_VERTEX_COMPONENT_SIZE, 0);
    if (!d || !size2 || v >= uint32_t(d->_data->getCount()))
        return;
    // A two-component list keeps width and height; a float list has room for one value and keeps
    // the width, so the height is lost there.
    if (qxVec2fList* l = as<qxVec2fList>(d->_data))
        l->set(int(v), qxVec2f(size2[0], size2[1]));
    else if (qxFloatList* f = as<qxFloatList>(d->_data))
        f->set(int(v), size2[0]);
}
void qxVertexArray2Helper::setPointSize(uint32_t v, float size)
{
    // Gives both values the same size, so the result is a square sprite in a two-component list
    // and the plain size in a float list.
    const float s[2] = {size, size};
    setPointSpriteSize2(v, s);
}
void qxVertexArray2Helper::getPointSpriteSize2(uint32_t v, float* out2)
{
    qxVertexData* d = entry(QX_VERTEX_COMPONENT_SIZE, 0);
    if (!d || !out2 || v >= uint32_t(d->_data->getCount()))
        return;
    if (qxVec2fList* l = as<qxVec2fList>(d->_data)) {
        out2[0] = l->get(int(v)).x;
        out2[1] = l->get(int(v)).y;
    } else if (qxFloatList* f = as<qxFloatList>(d->_data)) {
        // A single stored size serves as both width and height.
        out2[0] = out2[1] = f->get(int(v));
    }
}
float qxVertexArray2Helper::getPointSize(uint32_t v)
{
    // The zeros are the answer when there is no size for the vertex, since the getter then writes
    // nothing. For a two-component list the width is returned.
    float s[2] = {0, 0};
    getPointSpriteSize2(v, s);
    return s[0];
}

// Copies the components named in f from one vertex of a rendering array into the attached lists,
// the reverse direction of buildVertexArray. The format is the caller's choice: components the
// attached array lacks are skipped by the setters, while the source is asked for everything in f,
// so f should name only what the source has.
void qxVertexArray2Helper::copyVertex(uint32_t dv, qxVertexArray* source, uint32_t sv, uint32_t f)
{
    if (!source)
        return;
    qxVec3f p;
    if (f & kPosition) {
        source->getPosition(sv, &p);
        setPosition(dv, p);
    }
    if (f & kNormal) {
        source->getNormal(sv, &p);
        setNormal(dv, p);
    }
    if (f & kBinormal) {
        source->getBinormal(sv, &p);
        setBinormal(dv, p);
    }
    if (f & kTangent) {
        source->getTangent(sv, &p);
        setTangent(dv, p);
    }
    if (f & kColor)
        setColorPacked(dv, source->getColorPacked(sv));
    for (unsigned j = 0; j < weightCount(f); ++j)
        setBlendWeight(j, dv, source->getBlendWeight(j, sv));
    for (unsigned j = 0; j < indexCount(f); ++j)
        setBlendIndex(j, dv, source->getBlendIndex(j, sv));
    if (pointSizeCount(f) == 1) {
        setPointSize(dv, source->getPointSize(sv));
    } else if (pointSizeCount(f) == 2) {
        float s[2] = {0, 0};
        source->getPointSpriteSize2(sv, s);
        setPointSpriteSize2(dv, s);
    }
    for (unsigned t = 0; t < texCoordCount(f); ++t) {
        qxVec2f c(0, 0);
        source->getTextureCoord(t, sv, &c);
        setTextureCoord(t, dv, c);
    }
}

int qxVertexArray2Helper::reservedHelperQuery(int, int, int, int) { return 0; }

// Derives the format word from the entries that are present and accepted. Positions, normals, four
// flat blend indices and one texture set, with three flat weights, give 0x1 + 0x2 + 0x30 + 0x400 +
// 0x10000 = 0x10433. The result is both returned and stored; out may be null.
uint32_t qxVertexArray2Helper::computeFormat(uint32_t* out)
{
    uint32_t presence = 0;
    if (entry(QX_VERTEX_COMPONENT_POSITION, 0))
        presence |= kPosition;
    if (entry(QX_VERTEX_COMPONENT_NORMAL, 0))
        presence |= kNormal;
    if (entry(QX_VERTEX_COMPONENT_COLOR, 0))
        presence |= kColor;
    if (entry(QX_VERTEX_COMPONENT_TANGENT, 0))
        presence |= kTangent;
    if (entry(QX_VERTEX_COMPONENT_BINORMAL, 0))
        presence |= kBinormal;
    unsigned sizes = 0;
    if (qxVertexData* d = entry(QX_VERTEX_COMPONENT_SIZE, 0))
        sizes = is<qxFloatList>(d->_data) ? 1 : 2;
    unsigned sets = 0;
    // Sets are counted from 0 up to the first gap, because the format word holds a count and not a
    // mask: with sets 0, 1 and 3 the answer is 2 and set 3 is not reported. The limit of 15 is the
    // largest count its four bits can hold.
    while (sets < 15 && entry(QX_VERTEX_COMPONENT_TEXCOORD, sets))
        ++sets;
    const uint32_t f = make(presence, getBlendWeightCount(), getBlendIndexCount(), sets, sizes);
    if (out)
        *out = f;
    return f;
}
