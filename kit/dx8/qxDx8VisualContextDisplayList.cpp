// Display lists: while one is open, the stream-mode draws copy what they
// would draw; closing it packs the copies into few shared vertex arrays and
// 16-bit index arrays, and calling it draws from those.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qxDx8VisualContext.h"
#include "qxDxIndexArray.h"
#include "qxDxVertexArray.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxReport.h"

using namespace d3d8;

namespace {

// The meta object decides which class is created, so the cast gives null when that is not a T.
// Callers have to test the result.
template <class T>
qxRef<T> make(qxMetaObject* meta)
{
    return qxRef<T>::adopt(dynamic_cast<T*>(meta->createInstance(qxGetDefaultMemoryPool())));
}

// One recorded draw with its own copy of the vertices it uses, so the caller may change or free
// the source arrays afterwards. Its indices count from the first copied vertex.
struct Token {
    int type = 0, primitives = 0;
    qxRef<qxDxVertexArray1_1> vertices;
    qxRef<qxDxIndexArray> indices; // null when the draw was not indexed
};

// A draw as positions in the shared arrays: group and indexArray are subscripts into the
// ListRecord's vectors. Draws without indices have -1 in indexArray and firstIndex.
struct CompiledDraw {
    int type, group, indexArray, primitives, firstVertex, vertexCount, firstIndex, indexCount;
};

struct ListRecord {
    bool inUse = false;
    std::vector<CompiledDraw> draws;
    // An entry is empty when its array could not be made; it keeps its place so that the group
    // numbers in draws still fit.
    std::vector<qxRef<qxDxVertexArray1_1>> groups;
    std::vector<qxRef<qxDxIndexArray>> indexArrays;
};

// Turns a primitive count into the vertices or indices it reads: 4 triangles take 12, a strip of 4
// takes 6. The 64-bit result keeps 3 * n from overflowing. An unknown type gives 0, which
// recordDraw treats as failure.
uint64_t verticesFor(int type, uint64_t n)
{
    switch (type) {
    case QX_GFX_DRAW_POINTS: return n;
    case QX_GFX_DRAW_LINES: return 2 * n;
    case QX_GFX_DRAW_LINE_STRIP: return n + 1;
    case QX_GFX_DRAW_TRIANGLES: return 3 * n;
    case QX_GFX_DRAW_TRIANGLE_STRIP:
    case QX_GFX_DRAW_TRIANGLE_FAN: return n + 2;
    default: return 0;
    }
}

} // namespace

// A list's id is its subscript in lists, and freeIds holds the unused ones.
struct qxDxDisplayLists {
    std::vector<ListRecord> lists;
    std::vector<int> freeIds;
    std::vector<Token> tokens; // of the list being recorded
};

// Ids are taken from the back of freeIds, so the first list created gets 15.
void qxDxVisualContext::initializeDisplayLists()
{
    auto* d = new qxDxDisplayLists;
    d->lists.resize(16);
    for (int i = 0; i < 16; ++i)
        d->freeIds.push_back(i);
    _pRenderLists = d;
    _currentRenderListHandle = -1;
    _numDisplayTokens = 0;
}

void qxDxVisualContext::releaseDisplayLists()
{
    delete static_cast<qxDxDisplayLists*>(_pRenderLists);
    _pRenderLists = nullptr;
}

// Gives null for any id that is out of range or not in use, and when there is no pool. The pointer
// is good only until createDisplayList grows the vector.
static ListRecord* listOf(void* pool, int id)
{
    auto* d = static_cast<qxDxDisplayLists*>(pool);
    if (!d || id < 0 || size_t(id) >= d->lists.size() || !d->lists[size_t(id)].inUse)
        return nullptr;
    return &d->lists[size_t(id)];
}

int qxDxVisualContext::createDisplayList()
{
    auto* d = static_cast<qxDxDisplayLists*>(_pRenderLists);
    if (!d)
        return -1;
    if (d->freeIds.empty()) {
        // Keeps ids within 16 bits: the pool grows four at a time and stops at 65532 lists.
        if (d->lists.size() + 4 > 0xFFFF) {
            qxReportError("qxDxVisualContext::createDisplayList: no display-list id left");
            return -1;
        }
        const int first = int(d->lists.size());
        d->lists.resize(d->lists.size() + 4);
        for (int i = first; i < first + 4; ++i)
            d->freeIds.push_back(i);
    }
    const int id = d->freeIds.back();
    d->freeIds.pop_back();
    d->lists[size_t(id)] = ListRecord{};
    d->lists[size_t(id)].inUse = true;
    return id;
}

void qxDxVisualContext::deleteDisplayList(int id)
{
    ListRecord* r = listOf(_pRenderLists, id);
    if (!r)
        return;
    // A list still being recorded is closed first, while its record is valid; otherwise the
    // current handle would go on naming a freed id.
    if (_currentRenderListHandle == id)
        endDisplayList();
    *r = ListRecord{};
    static_cast<qxDxDisplayLists*>(_pRenderLists)->freeIds.push_back(id);
}

// Starts with no tokens, so a recording left open is dropped. The list's earlier draws stay
// callable until endDisplayList replaces them.
void qxDxVisualContext::beginDisplayList(int id)
{
    auto* d = static_cast<qxDxDisplayLists*>(_pRenderLists);
    if (!listOf(_pRenderLists, id)) {
        qxReportError("qxDxVisualContext::beginDisplayList: no display list %d", id);
        return;
    }
    d->tokens.clear();
    _currentRenderListHandle = id;
    _numDisplayTokens = 0;
}

bool qxDxVisualContext::isRecordingDisplayList() const
{
    return _currentRenderListHandle >= 0 && !_usesVertexArray2;
}

// Copies one draw into a token. The vertices pointer must be at vertex 0 of the source, not at
// first. For an indexed draw, first is a position in the index array; otherwise it is the first
// vertex.
qxResult qxDxVisualContext::recordDraw(int type, int n, int first, bool indexed, const uint8_t* vertices,
                                       uint32_t stride)
{
    auto* d = static_cast<qxDxDisplayLists*>(_pRenderLists);
    qxDxVertexArray1_1* source = _vertexArray[0];
    const uint64_t count = verticesFor(type, uint64_t(n));
    if (!d || !source || !vertices || count == 0)
        return kFailure;
    Token t;
    t.type = type;
    t.primitives = n;
    uint32_t low = uint32_t(first), high = uint32_t(uint64_t(first) + count - 1);
    if (indexed) {
        qxDxIndexArray* x = _indexArray;
        low = 0xFFFFFFFFu;
        high = 0;
        // Finds the range of vertices the indices reach, so only that range is copied.
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t v = x->getIndex(uint32_t(uint64_t(first) + i));
            low = std::min(low, v);
            high = std::max(high, v);
        }
        t.indices = make<qxDxIndexArray>(qxIndexArray::getMetaObject());
        if (!t.indices || !t.indices->configure(uint32_t(count), 0, x->_dataSize, this))
            return kFailure;
        // Indices are moved to start at 0: 100, 102, 101 give low 100 and span 3, and are stored
        // as 0, 2, 1.
        for (uint64_t i = 0; i < count; ++i)
            t.indices->setIndex(uint32_t(i), x->getIndex(uint32_t(uint64_t(first) + i)) - low);
    }
    const uint32_t span = high - low + 1;
    // The shared arrays take 16-bit indices: a draw wider than that cannot be kept.
    if (span > 0xFFFF) {
        qxReportError("qxDxVisualContext: a draw over %u vertices cannot be kept in a display list", unsigned(span));
        return kFailure;
    }
    t.vertices = make<qxDxVertexArray1_1>(qxVertexArray::getMetaObject());
    // The copy below is a plain block of bytes, so the new array must be interleaved and have
    // exactly the caller's stride.
    if (!t.vertices || !t.vertices->configure(source->getVertexFormat(), span, 0, this) ||
        t.vertices->_stride != stride || !t.vertices->interleaved())
        return kFailure;
    std::memcpy(t.vertices->interleaved(), vertices + uint64_t(low) * stride, size_t(span) * stride);
    t.vertices->markDirty();
    d->tokens.push_back(std::move(t));
    ++_numDisplayTokens;
    return kSuccess;
}

// Closes the recording and compiles it. Without an open list, or with _usesVertexArray2 set,
// nothing is compiled and the result is false, but the recording state is cleared all the same.
bool qxDxVisualContext::endDisplayList()
{
    auto* d = static_cast<qxDxDisplayLists*>(_pRenderLists);
    ListRecord* r = d ? listOf(_pRenderLists, _currentRenderListHandle) : nullptr;
    const bool keep = r && !_usesVertexArray2;
    if (keep)
        compileDisplayList(_currentRenderListHandle);
    if (d)
        d->tokens.clear();
    _currentRenderListHandle = -1;
    _numDisplayTokens = 0;
    return keep;
}

// The id must name a list in use, as the record is not tested here. The first pass only assigns
// places, so each shared array can be created once at its final size before the data is copied.
void qxDxVisualContext::compileDisplayList(int id)
{
    ListRecord& r = *listOf(_pRenderLists, id);
    auto& tokens = static_cast<qxDxDisplayLists*>(_pRenderLists)->tokens;
    const uint32_t limit = _device ? std::min<uint32_t>(getDxDeviceCaps().MaxVertexIndex, 0xFFFF) : 0xFFFF;
    r.draws.clear();
    r.groups.clear();
    r.indexArrays.clear();
    struct Group {
        uint32_t format, total;
        bool open;
        uint32_t stride;
    };
    std::vector<Group> groups;
    std::vector<uint32_t> indexTotals;
    // Places first: which shared array each draw goes to, and where.
    for (const Token& t : tokens) {
        CompiledDraw c{t.type, -1, -1, t.primitives, 0, int(t.vertices->_numVerts), -1, 0};
        const uint32_t format = t.vertices->getVertexFormat(), count = t.vertices->_numVerts;
        int g = -1;
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i].open && groups[i].format == format) {
                // With a limit of 65535, a group of 40000 vertices cannot take 30000 more, so it
                // is closed and the draw starts a new group at vertex 0. A closed group is not
                // tried again, so a format has at most one open group.
                if (groups[i].total + count < limit)
                    g = int(i);
                else
                    groups[i].open = false; // full: the next of this format starts a new one
                break;
            }
        if (g < 0) {
            groups.push_back(Group{format, 0, true, t.vertices->_stride});
            g = int(groups.size() - 1);
        }
        c.group = g;
        c.firstVertex = int(groups[size_t(g)].total);
        groups[size_t(g)].total += count;
        if (t.indices) {
            const uint32_t n = t.indices->getIndexCount();
            // Only the last index array is still being filled. Draws of different vertex formats
            // may share it, as indices do not depend on the format.
            if (indexTotals.empty() || indexTotals.back() + n > limit)
                indexTotals.push_back(0);
            c.indexArray = int(indexTotals.size() - 1);
            c.firstIndex = int(indexTotals.back());
            c.indexCount = int(n);
            indexTotals.back() += n;
        }
        // One entry per token, in the same order: the copying loop pairs r.draws[i] with
        // tokens[i].
        r.draws.push_back(c);
    }
    // The shared arrays, then the data.
    for (const Group& g : groups) {
        qxRef<qxDxVertexArray1_1> a = make<qxDxVertexArray1_1>(qxVertexArray::getMetaObject());
        // A failed array becomes an empty entry; callDisplayList skips the draws of that group.
        if (a && !a->configure(g.format, g.total, QX_GFX_USAGE_WRITE_ONLY | QX_GFX_USAGE_EDIT_ONCE, this))
            a = qxRef<qxDxVertexArray1_1>();
        r.groups.push_back(a);
    }
    for (uint32_t total : indexTotals) {
        qxRef<qxDxIndexArray> x = make<qxDxIndexArray>(qxIndexArray::getMetaObject());
        if (x && !x->configure(total, QX_GFX_USAGE_WRITE_ONLY | QX_GFX_USAGE_EDIT_ONCE, QX_GFX_INDEX_SIZE_16_BIT,
                               this))
            x = qxRef<qxDxIndexArray>();
        r.indexArrays.push_back(x);
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        const CompiledDraw& c = r.draws[i];
        qxDxVertexArray1_1* a = r.groups[size_t(c.group)].get();
        if (!a || !a->interleaved())
            continue;
        std::memcpy(a->interleaved() + uint64_t(c.firstVertex) * a->_stride, t.vertices->interleaved(),
                    size_t(c.vertexCount) * a->_stride);
        a->markDirty();
        if (c.indexArray >= 0)
            if (qxDxIndexArray* x = r.indexArrays[size_t(c.indexArray)].get())
                for (int k = 0; k < c.indexCount; ++k)
                    x->setIndex(uint32_t(c.firstIndex + k), t.indices->getIndex(uint32_t(k)) + uint32_t(c.firstVertex));
    }
}

// Replays the draws in recorded order, binding an array only when it differs from the one before.
bool qxDxVisualContext::callDisplayList(int id)
{
    ListRecord* r = listOf(_pRenderLists, id);
    if (!r) {
        qxReportError("qxDxVisualContext::callDisplayList: no display list %d", id);
        return false;
    }
    // The caller's bindings go aside and come back lazily with its next draw.
    qxDxVertexArray1_1* v = _savedVertexArray;
    _savedVertexArray = nullptr;
    // If an earlier call left a saved array, that is the caller's real binding, while
    // _vertexArray[0] may still be the list's. Only without one is the bound array taken, with a
    // reference to keep it alive while the list's arrays replace it.
    if (!v && (v = _vertexArray[0]))
        v->ref();
    qxDxIndexArray* x = _savedIndexArray;
    _savedIndexArray = nullptr;
    if (!x && (x = _indexArray))
        x->ref();
    // -1 already stands for a draw without indices, so -2 makes the first draw set both bindings.
    int group = -2, indexArray = -2;
    bool boundIndices = false;
    for (const CompiledDraw& c : r->draws) {
        qxDxVertexArray1_1* a = r->groups[size_t(c.group)].get();
        if (!a)
            continue;
        if (c.group != group)
            setVertexStreamAt(a, 0);
        group = c.group;
        if (c.indexArray != indexArray) {
            setIndexArray(c.indexArray >= 0 ? r->indexArrays[size_t(c.indexArray)].get() : nullptr);
            boundIndices = boundIndices || c.indexArray >= 0;
        }
        indexArray = c.indexArray;
        if (c.indexArray >= 0)
            drawIndexedPrimitives(c.type, c.primitives, c.firstIndex, c.firstVertex,
                                  c.firstVertex + c.vertexCount - 1);
        else
            drawNonIndexedPrimitives(c.type, c.primitives, c.firstVertex);
    }
    // Whatever was saved while the list was drawing gives up its reference before the caller's
    // arrays are put back in these fields, which take over the references held by v and x.
    if (_savedVertexArray)
        _savedVertexArray->unref();
    if (_savedIndexArray)
        _savedIndexArray->unref();
    _savedVertexArray = v;
    _savedIndexArray = x;
    // A null saved index array cannot ask to be restored, so when the caller had none, the list's
    // is unbound right away.
    if (boundIndices && !x)
        setIndexArray(nullptr);
    return true;
}

// An unknown id gives -1, while a list with nothing recorded gives 0.
int qxDxVisualContext::getDisplayListDrawCount(int id)
{
    ListRecord* r = listOf(_pRenderLists, id);
    return r ? int(r->draws.size()) : -1;
}

// Returns the number of shared vertex arrays, or -1 for an unknown id, in which case indexArrays
// is set to 0.
int qxDxVisualContext::getDisplayListArrayCounts(int id, int& indexArrays)
{
    ListRecord* r = listOf(_pRenderLists, id);
    indexArrays = r ? int(r->indexArrays.size()) : 0;
    return r ? int(r->groups.size()) : -1;
}
