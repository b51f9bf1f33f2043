/*
 * Gathers the terrain patches of one frame, draws them and answers height and ray queries against
 * them. Grid patches are copied into large shared chunks, while mesh patches stay as pointers
 * whose arrays are built at the first draw and kept across frames by key. allocateBuffers has to
 * succeed first; then, each frame, beginFrame empties the list, setPatchTexture sets the origin
 * and clip level for the add calls that follow, and draw uses what was gathered. With texturing
 * on, draw goes through the clip levels that patches marked and then redraws the terrain once or
 * twice for each ground overlay. Meshes freed on other threads only leave their keys behind, and
 * draw releases their arrays.
 */
#include "terrain/kuTerrainDrawList.h"

#include "terrain/kuUnitex.h"

#include "Cache/kuTerrainMesh.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/kuStatus.h"
#include "core/nav/kuViewState.h"

#include "qxGfxEnums.h"
#include "qxIndexArray.h"
#include "qxMemory.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace ku::ZARN {

namespace {

kuTerrainDrawList* gSingleton = nullptr;
// When set, this function answers every elevation query, and the meshes in the list are not
// consulted, even if it finds nothing.
kuElevationFunction gElevation = nullptr;

// Passed as the volume when nothing is to be culled by place: x is longitude / 180, y is latitude
// / 180, and z is altitude in planet radii.
const kuBoundingBoxd& unitBox()
{
    static const kuBoundingBoxd b(1, -1, 1, -1, 1, -1);
    return b;
}

// The offset goes in elements 12 to 14, as for row vectors. Callers subtract their origins in
// double first, so only a small difference is narrowed to float.
qxMatrix44f translation(double x, double y, double z)
{
    qxMatrix44f t = qxMatrix44f::identityMatrix;
    t.m[12] = float(x);
    t.m[13] = float(y);
    t.m[14] = float(z);
    return t;
}

// Inverse by Gauss-Jordan elimination with full pivoting; false at a zero pivot.
bool invert(const double in[16], double out[16])
{
    // The left half starts as the input and the right half as the identity; the row steps that
    // turn the left half into the identity turn the right half into the inverse.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = in[4 * i + j];
            a[i][j + 4] = i == j ? 1 : 0;
        }
    // colOf[k] is the input column that now stands in place k.
    int colOf[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; ++k) {
        int pr = k, pc = k;
        double best = 0;
        for (int i = k; i < 4; ++i)
            for (int j = k; j < 4; ++j)
                if (std::fabs(a[i][j]) > best) {
                    best = std::fabs(a[i][j]);
                    pr = i;
                    pc = j;
                }
        if (best == 0)
            return false;
        if (pr != k)
            for (int j = 0; j < 8; ++j)
                std::swap(a[k][j], a[pr][j]);
        if (pc != k) {
            // All four rows swap, since the rows already reduced still hold nonzero values in the
            // columns from k on.
            for (int i = 0; i < 4; ++i)
                std::swap(a[i][k], a[i][pc]);
            std::swap(colOf[k], colOf[pc]);
        }
        // A copy is needed, because the loop overwrites a[k][k] with 1 before it reaches the later
        // columns.
        const double p = a[k][k];
        for (int j = 0; j < 8; ++j)
            a[k][j] /= p;
        for (int i = 0; i < 4; ++i)
            if (i != k && a[i][k] != 0) {
                // Copied for the same reason: a[i][k] becomes zero partway through the row.
                const double f = a[i][k];
                for (int j = 0; j < 8; ++j)
                    a[i][j] -= f * a[k][j];
            }
    }
    // Column swaps of the matrix permute the rows of the inverse.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            out[4 * colOf[k] + j] = a[k][j + 4];
    return true;
}

} // namespace

void setElevationSource(kuElevationFunction f) { gElevation = f; }

namespace {

// Keys of meshes that went, from whatever thread freed them, until the
// rendering thread lets go of their arrays. Process-wide, so that a mesh
// going after the list never touches a list that is no more.
struct GoneMeshes {
    // Guards keys; hold it for every access, since meshes may be freed while the rendering thread
    // collects.
    std::mutex lock;
    std::vector<uint64_t> keys;
};
GoneMeshes& goneMeshes()
{
    // Never deleted, so a mesh freed late in process exit still finds the lock and the list.
    static GoneMeshes* g = new GoneMeshes;
    return *g;
}
// Runs on the thread that frees the mesh, so it makes no graphics calls and only records the key.
// releaseGoneMeshes does the rest on the next draw.
void meshGone(uint64_t key)
{
    GoneMeshes& g = goneMeshes();
    std::lock_guard<std::mutex> hold(g.lock);
    g.keys.push_back(key);
}
// Never reused: a key of arrays already let go matches nothing later.
std::atomic<uint64_t> gNextMeshKey{1};

} // namespace

// Owns the device arrays of drawn meshes. Arrays is a plain value that gets copied into the map
// and has no destructor, so whoever removes an entry must call release first.
struct kuTerrainDrawList::MeshArrays {
    struct Arrays {
        qxVertexArray* vertices = nullptr;
        qxIndexArray* indices = nullptr;
        int vertexCount = 0;
        int tileIndices = 0;
        // Where each side's skirt lies in the index array. Side s corresponds to bit s of a
        // patch's openEdges.
        int skirtFirst[4] = {0, 0, 0, 0}, skirtIndices[4] = {0, 0, 0, 0};
        // Clears the pointers after the unref, so a second call does nothing and a half-made pair
        // can be released too.
        void release()
        {
            if (vertices)
                vertices->unref();
            if (indices)
                indices->unref();
            vertices = nullptr;
            indices = nullptr;
        }
    };
    std::unordered_map<uint64_t, Arrays> byKey;
    ~MeshArrays()
    {
        for (auto& [key, a] : byKey)
            a.release();
    }
};

// One pair of arrays shared by many grid patches. Entry i owns the nine vertices from 9 * i on,
// and its indices follow those of all the entries before it, so entries can only be appended.
struct kuTerrainDrawList::Chunk {
    // Amounts in use. Setting them to zero empties the chunk while its arrays stay allocated for
    // the next frame.
    int vertices = 0, entries = 0, indices = 0;
    qxVertexArray* vertexArray = nullptr;
    qxIndexArray* indexArray = nullptr;
    std::vector<Entry> entryStore;

    ~Chunk()
    {
        if (vertexArray)
            vertexArray->unref();
        if (indexArray)
            indexArray->unref();
    }
    // On failure, whatever was already made stays in the members, and the caller must delete the
    // chunk so that its destructor drops it.
    bool make(qxVisualContext* owner)
    {
        // Filled to full size at once: addGridPatch writes entries by index and holds a reference
        // into the store.
        entryStore.assign(kMaxEntries, Entry{});
        vertexArray = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        indexArray = qxIndexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        if (!vertexArray || !indexArray)
            return false;
        if (!vertexArray->configure(qxVertexFormat::make(qxVertexFormat::kPosition, 0, 0, 1, 0), kMaxVertices,
                                    QX_GFX_USAGE_WRITE_ONLY, owner))
            return false;
        // Indices are 16 bits wide and count from the chunk's first vertex, so kMaxVertices must
        // not exceed 65536.
        if (!indexArray->configure(kMaxIndices, QX_GFX_USAGE_WRITE_ONLY, QX_GFX_INDEX_SIZE_16_BIT, owner))
            return false;
        return true;
    }
};

// ------------------------------------------------------------ lifetime

kuTerrainDrawList* kuTerrainDrawList::createSingleton(qxVisualContext* owner)
{
    // A later call returns the existing list and ignores its owner argument.
    if (!gSingleton)
        gSingleton = new kuTerrainDrawList(owner);
    return gSingleton;
}
kuTerrainDrawList* kuTerrainDrawList::getSingleton() { return gSingleton; }
void kuTerrainDrawList::destroySingleton()
{
    delete gSingleton;
    gSingleton = nullptr;
}

kuTerrainDrawList::kuTerrainDrawList(qxVisualContext* owner) : _owner(owner)
{
    // Multiples of 5 are the diagonal elements 0, 5, 10 and 15, so the matrix starts as the
    // identity.
    for (int i = 0; i < 16; ++i)
        _viewProjection[i] = (i % 5) == 0 ? 1 : 0;
    // The hook reaches only process-wide data, so it may stay installed after this list is
    // destroyed.
    setTerrainMeshGoneHook(meshGone);
}

kuTerrainDrawList::~kuTerrainDrawList() { freeBuffers(); }

bool kuTerrainDrawList::allocateBuffers()
{
    // Starting from nothing lets this be called again on a list that already has buffers.
    freeBuffers();
    auto* c = new Chunk;
    if (!c->make(_owner)) {
        delete c;
        std::fprintf(stderr, "zarn: terrain draw list: no memory for the vertex and index arrays\n");
        return false;
    }
    _chunks.push_back(c);
    _currentChunk = 0;
    _patches.clear();
    _patches.reserve(kMaxPatches);
    _drawOrder.assign(kMaxPatches, 0);
    _levelList.clear();
    _levelList.reserve(32);
    _unitex = kuUnitex::create(_owner);
    if (!_unitex) {
        // Also deletes the chunk pushed above, so a failed call leaves no buffers behind.
        freeBuffers();
        std::fprintf(stderr, "zarn: terrain draw list: the clip texture stack could not be made\n");
        return false;
    }
    _vertexCount = _entryCount = _indexCount = _patchCount = 0;
    // Set last, so it is true only when both the chunk and the clip texture stack exist.
    _buffers = true;
    return true;
}

void kuTerrainDrawList::freeBuffers()
{
    // Meshes still in the cache keep keys that now match nothing.
    delete _meshArrays;
    // drawMesh makes a new map when it finds null here.
    _meshArrays = nullptr;
    {
        // Keys still waiting refer to arrays that were just released, so they are dropped.
        GoneMeshes& g = goneMeshes();
        std::lock_guard<std::mutex> hold(g.lock);
        g.keys.clear();
    }
    delete _unitex;
    _unitex = nullptr;
    for (Chunk* c : _chunks)
        delete c;
    _chunks.clear();
    _patches.clear();
    _patches.shrink_to_fit();
    _drawOrder.clear();
    _levelList.clear();
    _vertexCount = _entryCount = _indexCount = _patchCount = 0;
    _buffers = false;
}

void kuTerrainDrawList::setUnbounded(bool on)
{
    // Changing the mode empties the whole list, so patches must be added again afterwards; asking
    // for the current mode changes nothing.
    if (on == _unbounded)
        return;
    _unbounded = on;
    // One chunk stays; further chunks are made as grid patches need them.
    while (_chunks.size() > 1) {
        delete _chunks.back();
        _chunks.pop_back();
    }
    for (Chunk* c : _chunks)
        c->vertices = c->entries = c->indices = 0;
    _currentChunk = 0;
    _patches.clear();
    _vertexCount = _entryCount = _indexCount = _patchCount = 0;
}

// Drops the mesh patches only. Grid entries, level marks and the altitude range keep their values
// until beginFrame.
void kuTerrainDrawList::resetPatches()
{
    _patches.clear();
    _patchCount = 0;
}

// Null when no buffers are allocated, or when _currentChunk has just moved past the last chunk,
// which is how addGridPatch learns that it needs a new one.
kuTerrainDrawList::Chunk* kuTerrainDrawList::currentChunk()
{
    return _currentChunk < int(_chunks.size()) ? _chunks[_currentChunk] : nullptr;
}

// The chunk goes at the end of _chunks, which owns it. It becomes the current one only because
// addGridPatch has already advanced _currentChunk to that place.
kuTerrainDrawList::Chunk* kuTerrainDrawList::makeChunk()
{
    auto* c = new Chunk;
    if (!c->make(_owner)) {
        delete c;
        return nullptr;
    }
    _chunks.push_back(c);
    return c;
}

int kuTerrainDrawList::patchCount() const { return int(_patches.size()); }
const kuTerrainDrawList::Patch& kuTerrainDrawList::patch(int i) const { return _patches[size_t(i)]; }

// Sums over all chunks, whereas _entryCount is set from the chunk written last.
int kuTerrainDrawList::entryCount() const
{
    int n = 0;
    for (const Chunk* c : _chunks)
        n += c->entries;
    return n;
}

// Numbers the entries through all chunks in order: if the first chunk holds 100, i = 130 becomes
// 30 in the second. An i past the end gives a default entry; i must not be negative.
const kuTerrainDrawList::Entry& kuTerrainDrawList::entry(int i) const
{
    for (const Chunk* c : _chunks) {
        if (i < c->entries)
            return c->entryStore[size_t(i)];
        i -= c->entries;
    }
    static const Entry none;
    return none;
}

// k runs from 0 to 8. The texture coordinates come back relative to the entry's u and v, as they
// were stored. If e is past the last entry, the outputs are left untouched.
void kuTerrainDrawList::entryVertex(int e, int k, float position[3], float texcoord[2]) const
{
    for (const Chunk* c : _chunks) {
        if (e < c->entries) {
            qxVec3f p;
            qxVec2f t;
            c->vertexArray->getPosition(uint32_t(9 * e + k), &p);
            c->vertexArray->getTextureCoord(0, uint32_t(9 * e + k), &t);
            position[0] = p.x;
            position[1] = p.y;
            position[2] = p.z;
            texcoord[0] = t.x;
            texcoord[1] = t.y;
            return;
        }
        e -= c->entries;
    }
}

// The result counts from the chunk's first vertex, so it includes the entry's own 9 * e. Past the
// last entry it is -1; k is not checked against the entry's indexCount.
int kuTerrainDrawList::entryIndex(int e, int k) const
{
    for (const Chunk* c : _chunks) {
        if (e < c->entries) {
            // Fans differ in length, so the first index can only be found by adding up the counts
            // before it.
            int first = 0;
            for (int i = 0; i < e; ++i)
                first += c->entryStore[size_t(i)].indexCount;
            return int(c->indexArray->getIndex(uint32_t(first + k)));
        }
        e -= c->entries;
    }
    return -1;
}

// ------------------------------------------------------------ the frame

void kuTerrainDrawList::beginFrame(const double* centre)
{
    // Without the clip texture stack the list keeps its earlier contents, and the add calls return
    // early as well.
    if (!_unitex)
        return;
    // One mark for each clip level that a patch of this frame uses; draw turns the marks into
    // _levelList.
    std::memset(_levelFlags, 0, sizeof _levelFlags);
    const kuViewState* vs = kuViewState::getSingleton();
    static const kuViewRecord kNone;
    const kuViewRecord& view = vs ? vs->getRecord(0) : kNone;
    double m[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            // View times projection for row vectors, so the view is applied first.
            for (int k = 0; k < 4; ++k)
                s += view.eyeRelativeViewMatrix.m[4 * i + k] * view.projection.m[4 * k + j];
            m[4 * i + j] = s;
        }
    std::memcpy(_viewProjection, m, sizeof m);
    double inv[16];
    // If the product cannot be inverted, _frustum keeps its earlier planes.
    if (invert(m, inv)) {
        kuMat4d im;
        im.set(inv);
        _frustum.setFromMatrix(im);
    }
    _vertexCount = _entryCount = _indexCount = _patchCount = 0;
    _levelList.clear();
    _patches.clear();
    for (Chunk* c : _chunks)
        c->vertices = c->entries = c->indices = 0;
    _currentChunk = 0;
    const double cx = centre ? centre[0] : view.focusLongitude;
    const double cy = centre ? centre[1] : view.focusLatitude;
    // Maps -1..1 to the texture's 0..1: longitude 90 is x = 0.5 and gives u = 0.75.
    _unitex->setCentre(cx * 0.5 + 0.5, cy * 0.5 + 0.5);
    // Read once here, so that choosing levels and drawing follow the same setting through the
    // frame.
    _texturing = DebugOptions::sInstance.texturingState.get();
    // Minimum above maximum stands for an empty range; the first patch added replaces both.
    _minAltitude = 1.0;
    _maxAltitude = -1.0;
}

// Call this before adding the patch it describes. A grid patch takes the clip level kept here,
// while a mesh patch takes the origin and selects its own level.
void kuTerrainDrawList::setPatchTexture(int, double uLo, double vLo, double uHi, double vHi, const double origin[3])
{
    _patchOrigin[0] = origin[0];
    _patchOrigin[1] = origin[1];
    _patchOrigin[2] = origin[2];
    // With texturing off, _currentClipLevel keeps its last value.
    if (_texturing && _unitex) {
        const double lo[2] = {uLo, vLo}, hi[2] = {uHi, vHi};
        _currentClipLevel = static_cast<int16_t>(_unitex->selectLevel(lo, hi));
    }
}

// Keeps the pointer, not a copy, so the mesh must live until the list is cleared: draw and the
// queries read it.
void kuTerrainDrawList::addMeshPatch(kuTerrainMesh* mesh, double uLo, double vLo, double uHi, double vHi,
                                     int openEdges, int level, int child)
{
    if (!_unitex || !mesh)
        return;
    // A bounded list leaves out patches beyond the limit without telling the caller.
    if (!_unbounded && int(_patches.size()) >= kMaxPatches)
        return;
    const double lo[2] = {uLo, vLo}, hi[2] = {uHi, vHi};
    const int clip = _unitex->selectLevel(lo, hi);
    // A level outside 0..31 gets no mark. Level-by-level drawing then passes the patch by, while
    // drawEverything still draws it.
    if (clip >= 0 && clip < 32)
        _levelFlags[clip] = 1;
    Patch p;
    p.clipLevel = static_cast<int16_t>(clip);
    p.level = static_cast<uint8_t>(level);
    p.child = static_cast<uint8_t>(child);
    p.mesh = mesh;
    p.openEdges = openEdges;
    // The queries subtract this origin to bring a point or ray into the coordinates of the mesh's
    // triangles.
    std::memcpy(p.origin, _patchOrigin, sizeof p.origin);
    _patches.push_back(p);
    _patchCount = int(_patches.size());
    _minAltitude = std::min(_minAltitude, mesh->box.min[2]);
    _maxAltitude = std::max(_maxAltitude, mesh->box.max[2]);
}

// Appends nine vertices and one triangle fan to the current chunk. The low eight bits of pattern
// select the fan, whose values pick among the nine vertices.
void kuTerrainDrawList::addGridPatch(int pattern, const kuGridVertex grid[9], int level, int child,
                                     const kuBoundingBoxd& box)
{
    if (!_unitex)
        return;
    Chunk* c = currentChunk();
    if (!c)
        return;
    const int row = kPatternRow[pattern & 0xFF];
    const int n = kFanLength[row];
    const uint8_t* fan = kFans[row];
    // Asks for room for 20 indices whatever the fan's length, so no row of kFans may be longer
    // than 20.
    if (c->vertices > kMaxVertices - 9 || c->indices > kMaxIndices - 20 || c->entries >= kMaxEntries) {
        if (!_unbounded)
            return;
        // The next chunk may remain from an earlier frame, already emptied by beginFrame; only
        // when there is none is a new one made.
        ++_currentChunk;
        c = currentChunk();
        if (!c)
            c = makeChunk();
        if (!c) {
            // Steps back to the full chunk, so the next patch tries again to get a new one.
            --_currentChunk;
            return;
        }
    }
    if (_currentClipLevel >= 0 && _currentClipLevel < 32)
        _levelFlags[_currentClipLevel] = 1;
    Entry& e = c->entryStore[size_t(c->entries)];
    e.indexCount = n;
    e.clipLevel = _currentClipLevel;
    e.level = static_cast<uint8_t>(level);
    e.child = static_cast<uint8_t>(child);
    // Vertices store texture coordinates relative to this point, and drawGridPatches adds it back
    // through the texture matrix. A float near 0.7 moves in steps of about 6e-8, some 2.4 m along
    // the equator, too coarse for close views; the small differences keep finer steps.
    e.u = grid[1].u;
    e.v = grid[1].v;
    e.box = box;
    const uint32_t base = uint32_t(c->vertices);
    // Each access of the kit's array looks up its storage: the nine vertices
    // are written through pointers when they lie at one stride.
    qxVertexArray* va = c->vertexArray;
    float* p0 = va->getPositionPointer(base);
    float* p1 = va->getPositionPointer(base + 1);
    float* p8 = va->getPositionPointer(base + 8);
    float* t0 = va->getTextureCoordPointer(0, base);
    // Distance between vertices, counted in floats; 0 if a pointer is missing, which selects the
    // slower path below.
    const std::ptrdiff_t stride = p0 && p1 ? p1 - p0 : 0;
    // Checking the ninth vertex shows that the stride holds over the patch: at stride 5 it must
    // lie 40 floats after the first. Texture coordinates are taken to have the same stride.
    if (stride > 0 && t0 && p8 == p0 + 8 * stride) {
        for (int k = 0; k < 9; ++k) {
            float* p = p0 + k * stride;
            float* t = t0 + k * stride;
            p[0] = grid[k].x;
            p[1] = grid[k].y;
            p[2] = grid[k].z;
            t[0] = float(grid[k].u - e.u);
            t[1] = float(grid[k].v - e.v);
        }
        // Once through the array, so it knows its contents changed.
        va->setPosition(base, qxVec3f(grid[0].x, grid[0].y, grid[0].z));
    } else {
        // The same values written through the array's own setters, for storage that gives no
        // usable pointers.
        for (int k = 0; k < 9; ++k) {
            va->setPosition(base + k, qxVec3f(grid[k].x, grid[k].y, grid[k].z));
            va->setTextureCoord(0, base + k, qxVec2f(float(grid[k].u - e.u), float(grid[k].v - e.v)));
        }
    }
    // Fan values are local to the patch, so the base is added: in a chunk's third patch, base 18
    // turns fan value 4 into 22.
    for (int k = 0; k < n; ++k)
        c->indexArray->setIndex16(uint32_t(c->indices + k), static_cast<uint16_t>(base + fan[k]));
    c->vertices += 9;
    c->indices += n;
    ++c->entries;
    _vertexCount = c->vertices;
    _indexCount = c->indices;
    _entryCount = c->entries;
    // Grid patches count as lying at altitude zero, whatever their vertices hold.
    _minAltitude = std::min(_minAltitude, 0.0);
    _maxAltitude = std::max(_maxAltitude, 0.0);
}

bool kuTerrainDrawList::updateClipTexture()
{
    if (!_unitex)
        return false;
    if (_owner) {
        _owner->setTextureEnabled(0, true);
        _owner->setBlendingEnabled(true);
        _owner->setColor(qxVec4f(0, 0, 0, 0));
    }
    if (!_texturing)
        return false;
    kuRoot* root = kuRoot::getSingleton();
    // Without synchronization, no stop flag is passed and no failure is recorded.
    if (!root || !root->synchronization.enable.get())
        return _unitex->updateWithTimeLimit(false, nullptr);
    // Once a synchronized update has failed, later ones are skipped until the flag is cleared
    // elsewhere.
    if (root->synchronization.failed.get())
        return false;
    // Set by the update when it has to give up; any nonzero value is recorded as a failure.
    int stop = 0;
    const bool more = _unitex->updateWithTimeLimit(true, &stop);
    root->synchronization.failed.set(stop != 0);
    return more;
}

// ------------------------------------------------------------ drawing

void kuTerrainDrawList::drawGridPatches(int level, const kuBoundingBoxd& volume)
{
    // A negative level draws the entries of every clip level. Every entry in the chunk is visited,
    // because the position of its data depends on those before it.
    for (Chunk* c : _chunks) {
        if (!c->entries)
            continue;
        _owner->setVertexStream(c->vertexArray);
        _owner->setIndexArray(c->indexArray);
        int first = 0, vertexBase = 0;
        for (int i = 0; i < c->entries; ++i) {
            const Entry& e = c->entryStore[size_t(i)];
            // Only a box test result of 0 is drawn; 1 means the boxes are disjoint. A fan of n
            // indices makes n - 2 triangles, so fewer than three draw nothing.
            if (e.box.testBox(volume) == 0 && e.indexCount > 2 && (level < 0 || level == e.clipLevel)) {
                // Adds back the point the vertices were stored against, less the corner of the
                // overlay being draped, which is zero for clip levels. It multiplies in front, so
                // it acts before the level's or overlay's matrix.
                _owner->pushAndPreMultiplyMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0,
                                                 translation(e.u - _textureOffset[0], e.v - _textureOffset[1], 0));
                if (_tint)
                    _owner->setColorPacked(kLevelTint[e.level & 7] | kChildTint[e.child & 3]);
                _owner->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_FAN, e.indexCount - 2, first, vertexBase,
                                              vertexBase + 9);
                _owner->popMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
            }
            // Advances for skipped entries too. After entries of 10 and 6 indices, the third
            // starts at index 16 and vertex 18.
            first += e.indexCount;
            vertexBase += 9;
        }
        _owner->setIndexArray(nullptr);
    }
}

namespace {
// A mesh's tile faces and its four skirt strips as triangles.
constexpr int kMeshIndexCapacity = 3 * (kuTerrainMesh::kMaxFaces + kuTerrainMesh::kMaxVertices);
} // namespace

// Runs on the rendering thread. The keys are swapped out under the lock and the arrays released
// after it, so threads freeing meshes wait only briefly.
void kuTerrainDrawList::releaseGoneMeshes()
{
    std::vector<uint64_t> keys;
    {
        GoneMeshes& g = goneMeshes();
        std::lock_guard<std::mutex> hold(g.lock);
        keys.swap(g.keys);
    }
    if (!_meshArrays)
        return;
    for (uint64_t key : keys) {
        const auto it = _meshArrays->byKey.find(key);
        // The arrays may already have gone with freeBuffers; such keys are skipped.
        if (it == _meshArrays->byKey.end())
            continue;
        it->second.release();
        _meshArrays->byKey.erase(it);
    }
}

// Draws one mesh with the skirts of its open sides, building its arrays the first time. The caller
// must already have set the modelview and texture matrices. Since the arrays are written once,
// later changes to the mesh's data do not show while its key still matches.
void kuTerrainDrawList::drawMesh(kuTerrainMesh& m, int openEdges)
{
    const int total = m.vertexCount + m.skirtVertexCount;
    if (!m.tilePositions || !m.tileTexcoords || m.faceCount <= 0 || total > kuTerrainMesh::kMaxVertices)
        return;
    if (!_meshArrays)
        _meshArrays = new MeshArrays;
    MeshArrays::Arrays* a = nullptr;
    // Zero means the mesh was never given arrays. A key from before freeBuffers is not found
    // either, and then the arrays are built again under a new key.
    if (const uint64_t key = m.drawKey.load(std::memory_order_relaxed)) {
        const auto it = _meshArrays->byKey.find(key);
        if (it != _meshArrays->byKey.end())
            a = &it->second;
    }
    if (!a) {
        // The tile's faces, then each side's skirt strip as triangles; a draw
        // takes the tile and the skirts of the sides open at the time.
        const bool skirts = m.skirtVertexCount > 0 && m.skirtPositions && m.skirtTexcoords;
        // Room for every skirt, open or not, so that a change of openEdges needs no new arrays. A
        // strip of 10 vertices makes 8 triangles, 24 indices.
        int indexCount = 3 * m.faceCount;
        for (int s = 0; s < 4; ++s)
            if (skirts && m.skirtCounts[s] > 2)
                indexCount += 3 * (m.skirtCounts[s] - 2);
        if (indexCount > kMeshIndexCapacity)
            return;
        // Written once: the device keeps them (in a buffer of its own where the
        // back end gives arrays one) and each later draw reads them there.
        const uint32_t usage = QX_GFX_USAGE_WRITE_ONLY | QX_GFX_USAGE_EDIT_ONCE;
        MeshArrays::Arrays made;
        made.vertices = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        made.indices = qxIndexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        if (!made.vertices || !made.indices ||
            !made.vertices->configure(qxVertexFormat::make(qxVertexFormat::kPosition, 0, 0, 1, 0), uint32_t(total),
                                      usage, _owner) ||
            !made.indices->configure(uint32_t(indexCount), usage, QX_GFX_INDEX_SIZE_16_BIT, _owner)) {
            // Either array may be null or unconfigured here; nothing has entered the map yet.
            made.release();
            return;
        }
        qxVertexArray* va = made.vertices;
        auto put = [va](uint32_t at, const float* p, const float* t, int n) {
            for (int k = 0; k < n; ++k) {
                va->setPosition(at + uint32_t(k), qxVec3f(p[3 * k], p[3 * k + 1], p[3 * k + 2]));
                va->setTextureCoord(0, at + uint32_t(k), qxVec2f(t[2 * k], t[2 * k + 1]));
            }
        };
        // Tile vertices come first and the skirts follow at m.vertexCount, where the skirt indices
        // below start.
        put(0, m.tilePositions, m.tileTexcoords, m.vertexCount);
        if (skirts)
            put(uint32_t(m.vertexCount), m.skirtPositions, m.skirtTexcoords, m.skirtVertexCount);
        uint32_t n = 0;
        for (int f = 0; f < 3 * m.faceCount; ++f)
            made.indices->setIndex16(n++, m.indices[f]);
        made.tileIndices = int(n);
        // Each skirt is a strip of (top, bottom) pairs along its side.
        int start = m.vertexCount;
        for (int s = 0; s < 4; ++s) {
            const int count = m.skirtCounts[s];
            made.skirtFirst[s] = int(n);
            if (skirts)
                for (int k = 0; k + 2 < count; ++k) {
                    // Every second triangle swaps its first two corners so that all face the same
                    // way: k = 0 gives 0, 1, 2 and k = 1 gives 2, 1, 3, counted from the start of
                    // the strip.
                    const int i0 = start + k, i1 = start + k + 1, i2 = start + k + 2;
                    made.indices->setIndex16(n++, uint16_t(k & 1 ? i1 : i0));
                    made.indices->setIndex16(n++, uint16_t(k & 1 ? i0 : i1));
                    made.indices->setIndex16(n++, uint16_t(i2));
                }
            made.skirtIndices[s] = int(n) - made.skirtFirst[s];
            // Strips lie one after another, so even a side too short for a triangle moves the
            // start.
            start += count;
        }
        made.vertexCount = total;
        // Relaxed order is enough, as the counter only has to give distinct numbers.
        const uint64_t key = gNextMeshKey.fetch_add(1, std::memory_order_relaxed);
        // The map takes over the references held in made. Pointers to its elements stay valid when
        // it grows, so a can be used below.
        a = &_meshArrays->byKey.emplace(key, made).first->second;
        m.drawKey.store(key, std::memory_order_release);
    }
    _owner->setVertexStream(a->vertices);
    _owner->setIndexArray(a->indices);
    // The tile and the open sides' skirts, in that order, in as few draws as
    // the closed sides allow.
    int first = 0, count = a->tileIndices;
    auto flush = [&] {
        if (count >= 3)
            _owner->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, count / 3, first, 0, a->vertexCount - 1);
    };
    for (int s = 0; s < 4; ++s) {
        // A set bit means that the side is open and its skirt is needed.
        if (!(openEdges & (1 << s)) || a->skirtIndices[s] == 0)
            continue;
        if (a->skirtFirst[s] == first + count) {
            count += a->skirtIndices[s];
        } else {
            flush();
            first = a->skirtFirst[s];
            count = a->skirtIndices[s];
        }
    }
    flush();
    _owner->setIndexArray(nullptr);
}

// With keepOthers, goes through _drawOrder and leaves in it only the patches of other levels, so
// each later call has fewer to look at. Without it, every patch is considered and the order stays
// untouched.
void kuTerrainDrawList::drawMeshPatches(int level, const kuBoundingBoxd& volume, bool keepOthers)
{
    const kuViewState* vs = kuViewState::getSingleton();
    const kuVec3d origin = vs ? vs->getRecord(0).renderOrigin : kuVec3d();
    int kept = 0;
    const int n = keepOthers ? int(_drawOrder.size()) : patchCount();
    for (int k = 0; k < n; ++k) {
        const int idx = keepOthers ? _drawOrder[size_t(k)] : k;
        const Patch& p = _patches[size_t(idx)];
        if (level >= 0 && p.clipLevel != level) {
            // kept never exceeds k, so compacting in place overwrites only places already read.
            if (keepOthers)
                _drawOrder[size_t(kept++)] = idx;
            continue;
        }
        kuBoundingBoxd box;
        box.min.set(p.mesh->box.min[0], p.mesh->box.min[1], p.mesh->box.min[2]);
        box.max.set(p.mesh->box.max[0], p.mesh->box.max[1], p.mesh->box.max[2]);
        // Such a patch is not kept either, so a later level does not test it again.
        if (box.testBox(volume) != 0)
            continue;
        // Mesh positions are relative to the mesh's origin, so this moves them relative to the
        // render origin, with the large coordinates subtracted in double.
        _owner->pushAndPreMultiplyMatrix(QX_GFX_MATRIX_STACK_MODELVIEW,
                                         translation(p.mesh->origin[0] - origin.x, p.mesh->origin[1] - origin.y,
                                                     p.mesh->origin[2] - origin.z));
        _owner->pushAndPreMultiplyMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0,
                                         translation(p.mesh->u0 - _textureOffset[0], p.mesh->v0 - _textureOffset[1], 0));
        if (_tint)
            _owner->setColorPacked(kLevelTint[p.level & 7] | kChildTint[p.child & 3]);
        drawMesh(*p.mesh, p.openEdges);
        _owner->popMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
        _owner->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    }
    if (keepOthers)
        _drawOrder.resize(size_t(kept));
}

void kuTerrainDrawList::drawEverything(const kuBoundingBoxd& volume)
{
    drawGridPatches(-1, volume);
    drawMeshPatches(-1, volume, false);
}

void kuTerrainDrawList::drawLevelByLevel()
{
    _owner->setTextureEnabled(0, true);
    for (int level : _levelList) {
        // Loaded before the draws, which push each patch's offset on top of it.
        _unitex->loadLevelMatrix(level);
        drawGridPatches(level, unitBox());
    }
    // Starts with every patch; each level below then takes its own out.
    _drawOrder.resize(_patches.size());
    for (size_t i = 0; i < _patches.size(); ++i)
        _drawOrder[i] = int(i);
    for (int level : _levelList) {
        _unitex->loadLevelMatrix(level);
        drawMeshPatches(level, unitBox(), true);
    }
}

namespace {
// Not owned: the source must stay alive for as long as a draw may use it.
std::atomic<const kuGroundOverlaySource*> gOverlays{nullptr};

qxMatrix44f toKitMatrix(const double m[16])
{
    qxMatrix44f out;
    for (int k = 0; k < 16; ++k)
        out.m[k] = static_cast<float>(m[k]);
    return out;
}
} // namespace

// The release store pairs with the acquire load in drapeOverlays, so a source filled in before
// this call is seen complete by the drawing thread. Null turns overlays off.
void setGroundOverlaySource(const kuGroundOverlaySource* source) { gOverlays.store(source, std::memory_order_release); }

// Draws the terrain again inside each visible overlay's box, with the overlay's texture and
// matrix. Overlays blend in index order, so later ones lie over earlier ones.
void kuTerrainDrawList::drapeOverlays(double*)
{
    _draped = 0;
    const kuGroundOverlaySource* source = gOverlays.load(std::memory_order_acquire);
    const int n = source ? source->count() : 0;
    if (n <= 0)
        return;
    kuBoundingBoxd view = unitBox();
    if (kuViewState* vs = kuViewState::getSingleton()) {
        view = vs->getRecord(0).visibleBox;
        // A view wider than 0.5, which is 90 degrees of longitude, is taken to span them all.
        if (view.max.x - view.min.x > 0.5) {
            view.min.x = -1;
            view.max.x = 1;
        }
    }
    _owner->setTextureEnabled(0, true);
    _owner->setBlendingEnabled(true);
    _patchDepthFunction = QX_GFX_DEPTH_TEST_FUNCTION_LEQUAL;
    // Cuts the volume to -1..1, where the patches lie. If nothing is left, the overlay is wholly
    // beyond the date line and only the shifted pass draws it.
    auto drapeInside = [&](kuBoundingBoxd volume) {
        volume.min.x = std::max(volume.min.x, -1.0);
        volume.max.x = std::min(volume.max.x, 1.0);
        if (volume.min.x >= volume.max.x)
            return;
        drawEverything(volume);
    };
    std::vector<int>& draped = _drapedIndices;
    draped.clear();
    for (int i = 0; i < n; ++i) {
        kuDrapedOverlay o;
        if (!source->get(i, o) || o.box.isEmpty())
            continue;
        // Not disjoint from the view, also with the box wrapped past the date line.
        kuBoundingBoxd east = o.box, west = o.box;
        // Two units are a full turn. A box from 0.9 to 1.1 also becomes -1.1 to -0.9, which meets
        // a view just across the date line.
        east.min.x -= 2, east.max.x -= 2, west.min.x += 2, west.max.x += 2;
        if (o.box.testBox(view) == 1 && east.testBox(view) == 1 && west.testBox(view) == 1)
            continue;
        // Tested before any matrix or blend state changes, so skipping here leaves nothing to
        // undo.
        if (!source->bind(i))
            continue;
        _owner->setColor(qxVec4f(1, 1, 1, o.alpha));
        // Kept to be put back after a premultiplied overlay. This source hides the overlay source
        // until the end of the loop body.
        const int source = _owner->getBlendSourceFactor(), destination = _owner->getBlendDestinationFactor();
        // The colour already contains its alpha, so the source factor is one; multiplying by alpha
        // again would darken the edges.
        if (o.premultiplied)
            _owner->setBlendFunction(QX_GFX_BLENDING_FUNCTION_ONE, QX_GFX_BLENDING_FUNCTION_ONE_MINUS_SOURCE_ALPHA);
        // Measures texture coordinates from the overlay's corner, with -1..1 mapped to 0..1, so
        // the numbers stay small when narrowed to float.
        _textureOffset[0] = (o.cornerX + 1) * 0.5;
        _textureOffset[1] = (o.cornerY + 1) * 0.5;
        const qxMatrix44f m = toKitMatrix(o.textureMatrix);
        _owner->pushMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
        _owner->setMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0, m);
        drapeInside(o.box);
        // The part beyond the date line, one unit of texture further along.
        double shift = 0;
        // For a box from 0.9 to 1.1, the second pass covers -1 to -0.9. There x = -0.95 has u =
        // 0.025, and adding 1 gives 1.025, the value that belongs to x = 1.05 on the unwrapped
        // box.
        if (o.box.max.x > 1)
            shift = 1;
        else if (o.box.min.x < -1)
            shift = -1;
        if (shift != 0) {
            qxMatrix44f t = qxMatrix44f::identityMatrix;
            t.m[12] = static_cast<float>(shift);
            qxMatrix44f moved;
            moved.multiply(t, m);
            _owner->setMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0, moved);
            kuBoundingBoxd other = o.box;
            other.min.x -= 2 * shift;
            other.max.x -= 2 * shift;
            drapeInside(other);
        }
        _owner->popMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
        if (o.premultiplied)
            _owner->setBlendFunction(source, destination);
        ++_draped;
        draped.push_back(i);
    }
    // The adjust handles over everything draped, in green.
    if (!draped.empty() && source->drawHandles) {
        // Without the depth test, the handles show even where terrain stands in front of them.
        _owner->setDepthTestEnabled(false);
        _owner->setBlendingEnabled(false);
        _owner->setColorPacked(0xFF00FF00);
        for (int i : draped)
            source->drawHandles(i);
        _owner->setDepthTestEnabled(true);
    }
    // Clip level drawing subtracts the same offset, so a value left over would displace its
    // textures.
    _textureOffset[0] = _textureOffset[1] = 0;
    _patchDepthFunction = QX_GFX_DEPTH_TEST_FUNCTION_LESS;
    _owner->setColorPacked(0xFFFFFFFF);
    _owner->setBlendingEnabled(false);
}

// Draws the frame's list in one of three ways (depth complexity, textured or plain) and can add a
// wireframe on top. timeSpent receives only the time spent on overlays, and zero if none are
// drawn.
void kuTerrainDrawList::draw(double* timeSpent)
{
    if (timeSpent)
        *timeSpent = 0;
    // Before the early return, so keys of freed meshes do not pile up while nothing can be drawn.
    releaseGoneMeshes();
    if (!_unitex || !_owner)
        return;
    _owner->setColorPacked(0xFFFFFFFF);
    _levelList.clear();
    for (int i = 0; i < 32; ++i)
        if (_levelFlags[i])
            _levelList.push_back(i);
    _owner->setDepthWriteEnabled(true);
    _owner->setDepthTestEnabled(true);
    _patchDepthFunction = QX_GFX_DEPTH_TEST_FUNCTION_LESS;
    // Every patch places its texture through the TEXTURE_0 stack.
    const bool textureMatrix = _owner->getTextureMatrixEnabled(0);
    _owner->setTextureMatrixEnabled(0, true);
    if (DebugOptions::sInstance.depthComplexityState.get()) {
        const bool blending = _owner->getBlendingEnabled();
        const int src = _owner->getBlendSourceFactor(), dst = _owner->getBlendDestinationFactor();
        _owner->setBlendingEnabled(true);
        _owner->setColor(qxVec4f(0.1f, 0, 0, 0.1f));
        // Contributions add up: each fragment that passes the depth test adds 0.1 red, so three
        // layers show as 0.3.
        _owner->setBlendFunction(QX_GFX_BLENDING_FUNCTION_ONE, QX_GFX_BLENDING_FUNCTION_ONE);
        _owner->setTextureEnabled(0, false);
        drawEverything(unitBox());
        _owner->setColor(qxVec4f(1, 1, 1, 1));
        _owner->setBlendingEnabled(blending);
        _owner->setBlendFunction(src, dst);
    } else if (_texturing) {
        _owner->setBlendingEnabled(false);
        drawLevelByLevel();
        const double t0 = System::read_clockd();
        drapeOverlays(timeSpent);
        if (timeSpent)
            *timeSpent += System::read_clockd() - t0;
    } else {
        _owner->setBlendingEnabled(false);
        drawEverything(unitBox());
    }
    if (DebugOptions::sInstance.wireframeState.get()) {
        _owner->setBlendingEnabled(true);
        _owner->setDepthWriteEnabled(false);
        qxMatrix44f offset = qxMatrix44f::identityMatrix;
        // Scaling w by 1 + offset has the effect of dividing the eye distance by it while the
        // screen position stays: an offset of 0.01 brings a point at 100 to about 99. The lines
        // then win over the surface they lie on.
        offset.m[15] = 1 + sDrawableOffset.get();
        _owner->pushAndPreMultiplyMatrix(QX_GFX_MATRIX_STACK_PROJECTION, offset);
        const int depth = _owner->getDepthFunction();
        _owner->setDepthFunction(QX_GFX_DEPTH_TEST_FUNCTION_LEQUAL);
        _owner->setRenderMode(QX_GFX_RENDER_MODE_LINES);
        _owner->bindTexture(-1, 0); // the white texture
        // Makes the draws colour each patch by its level and child.
        _tint = true;
        drawEverything(unitBox());
        _tint = false;
        _owner->setDepthFunction(depth);
        _owner->setRenderMode(QX_GFX_RENDER_MODE_FILL);
        _owner->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
        _owner->setColorPacked(0xFFFFFFFF);
    }
    _owner->setTextureMatrixEnabled(0, textureMatrix);
}

// ------------------------------------------------------------ queries

bool kuTerrainDrawList::elevation(const kuVec3d& point, double* h, kuVec3d* surface, int frameOffset)
{
    if (gElevation)
        return gElevation(point, h, surface, frameOffset);
    // Without the data side: the surface of this frame's meshes.
    for (const Patch& p : _patches) {
        const kuTerrainMesh* m = p.mesh;
        if (point.x < m->box.min[0] || point.x > m->box.max[0] || point.y < m->box.min[1] || point.y > m->box.max[1])
            continue;
        double out[3];
        if (m->heightAt(point.x, point.y, out)) {
            // Negative when the point is below the surface. The first mesh that has a height at
            // this place answers.
            if (h)
                *h = point.z - out[2];
            if (surface)
                surface->set(out[0], out[1], out[2]);
            return true;
        }
    }
    return false;
}

bool kuTerrainDrawList::getElevation(const kuVec3d& point, double* h, kuVec3d* surface, int frameOffset)
{
    return elevation(point, h, surface, frameOffset);
}

// Finds the lowest height at or above pos at which clearance c is kept, first against the surface
// straight below and then against nearby meshes in all directions. out receives the old height
// less the new one, so it is negative after a lift.
bool kuTerrainDrawList::keepAboveTerrain(const double pos[3], double c, double* out, void*)
{
    double d = 0;
    const double x = pos[0], y = pos[1], z = pos[2];
    double h = 0;
    const bool found = elevation(kuVec3d(x, y, z - c), &h, nullptr, -1);
    double W;
    bool lifted = false;
    if (found && h < 0) {
        // Equals the surface height plus c. With z = 0.010, c = 0.002 and a surface at 0.009, the
        // query at 0.008 gives h = -0.001, and W becomes 0.011.
        W = (z - c) - h + c;
        d = z - W;
        lifted = true;
    } else if (z - c < 0) {
        // Where no terrain forces more, altitude zero is kept clear as well.
        W = c;
        d = z - c;
        lifted = true;
    } else {
        W = z;
        d = found ? h : 0; // what the query wrote
    }
    // With no meshes to test, the answer rests on the query alone, and out may hold the height
    // over the terrain instead of a lift.
    if (_patches.empty()) {
        if (out)
            *out = d;
        return lifted;
    }
    for (const Patch& p : _patches) {
        const kuTerrainMesh* m = p.mesh;
        // A mesh whose top is lower than the bottom of the clearance sphere cannot touch it. W
        // grows during the loop, so later meshes are tested against the raised position.
        if (m->box.max[2] < W - c)
            continue;
        kuVec3f q{float(x), float(y), float(W)};
        q.sphericalToCartesian();
        // The mesh's box is in world coordinates, its triangles relative to
        // the patch origin.
        const float* lo = m->cartBox.min;
        const float* hi = m->cartBox.max;
        double dd = 0;
        const float qq[3] = {q.x, q.y, q.z};
        const float rel[3] = {float(q.x - p.origin[0]), float(q.y - p.origin[1]), float(q.z - p.origin[2])};
        for (int k = 0; k < 3; ++k) {
            // The distance outside the box along this axis, zero between its faces; the squares
            // add up to the squared distance to the box.
            const double e = qq[k] < lo[k] ? lo[k] - qq[k] : qq[k] > hi[k] ? qq[k] - hi[k] : 0;
            dd += e * e;
        }
        if (dd > c * c)
            continue;
        const double g = std::sqrt(double(m->getDistanceSquared(rel)));
        // Lifts by the shortfall: a surface at 0.0005 with c = 0.002 raises W by 0.0015.
        if (g < c)
            W += c - g;
    }
    d = z - W;
    if (out)
        *out = d;
    return d < 0;
}

// Returns true only when a triangle is hit. boxHit and boxPoint report the nearest mesh box even
// if no surface is met, and centre receives the middle of the hit mesh in longitude and latitude
// units.
bool kuTerrainDrawList::intersectRay(const float origin[3], const float target[3], float hit[3], uint8_t* boxHit,
                                     float boxPoint[3], float centre[2])
{
    if (boxHit)
        *boxHit = 0;
    if (_patches.empty())
        return false;
    float dir[3] = {target[0] - origin[0], target[1] - origin[1], target[2] - origin[2]};
    const double len = std::sqrt(double(dir[0]) * dir[0] + double(dir[1]) * dir[1] + double(dir[2]) * dir[2]);
    // A zero length leaves the direction zero and avoids a division by zero.
    if (len != 0)
        for (float& v : dir)
            v = float(v / len);
    // Only the near side answers: past the ray's closest approach to the
    // globe's centre it runs outwards again, through the far side, whose
    // patches are in the list whenever the view spans every longitude.
    const double closest = -(double(origin[0]) * dir[0] + double(origin[1]) * dir[1] + double(origin[2]) * dir[2]);
    // From (2, 0, 0) towards the centre the closest approach is at 2, so the near surface at 1
    // counts and the far one at 3 does not. A ray already running outwards gets a practically
    // unlimited reach.
    const double reach = closest > 0 ? closest : 1e9;
    double bestBox = reach, bestSurface = reach;
    bool any = false;
    for (const Patch& p : _patches) {
        // The mesh's box is in world coordinates, its triangles relative to
        // the patch origin.
        const float rel[3] = {float(origin[0] - p.origin[0]), float(origin[1] - p.origin[1]),
                              float(origin[2] - p.origin[2])};
        double t = 0;
        if (!p.mesh->hitsBox(origin, dir, &t))
            continue;
        if (t < bestBox) {
            bestBox = t;
            if (boxHit)
                *boxHit = 1;
            if (boxPoint)
                for (int k = 0; k < 3; ++k)
                    boxPoint[k] = float(origin[k] + dir[k] * t);
        }
        // A box entered beyond the best surface so far cannot hold a nearer hit, so its triangles
        // are not tested.
        if (t < bestSurface) {
            double s = 0;
            float h[3];
            // The direction has unit length and the origin is only shifted, so s compares directly
            // between patches.
            if (p.mesh->intersectRay(rel, dir, &s, h) && s < bestSurface) {
                bestSurface = s;
                any = true;
                if (hit)
                    for (int k = 0; k < 3; ++k)
                        hit[k] = float(h[k] + p.origin[k]);
                if (centre) {
                    centre[0] = float((p.mesh->box.min[0] + p.mesh->box.max[0]) / 2);
                    centre[1] = float((p.mesh->box.min[1] + p.mesh->box.max[1]) / 2);
                }
            }
        }
    }
    return any;
}

double kuTerrainDrawList::heightAboveTerrain(const double pt[3])
{
    double h = 0;
    const bool found = elevation(kuVec3d(pt[0], pt[1], pt[2]), &h, nullptr, 0);
    if (found && h < 0)
        return pt[2] - h;
    return h + pt[2];
}

// Queries at altitude zero, so h is minus the terrain height in planet radii: -0.0001 gives about
// 637 m for a radius of 6,371 km. Terrain at or below zero returns 0, as does a place without
// data; found tells the two apart.
double kuTerrainDrawList::getElevationMeters(double latitude, double longitude, uint8_t* found)
{
    double h = 0;
    const bool f = elevation(kuVec3d(longitude / 180, latitude / 180, 0), &h, nullptr, 0);
    if (found)
        *found = f ? 1 : 0;
    if (f && h < 0)
        return System::getPlanetRadius() * (0 - h);
    return 0;
}

} // namespace ku::ZARN
