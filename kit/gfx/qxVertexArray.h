// Vertex arrays: the vertex format word, the abstract array with its
// per-component accessors and the kit's software storage, one block per
// component.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxMathTypes.h"
#include "qxObject.h"

class qxMemoryPool;
class qxVisualContext;

// ------------------------------------------------------------ the format word

// Bits 0 position, 1 normal, 2 colour, 4-7 blend weights, 8-11 blend matrix
// indices, 16-19 texture coordinate sets, 20-21 point-size values, 22
// binormal, 23 tangent.
namespace qxVertexFormat {
constexpr uint32_t kPosition = 0x1;
constexpr uint32_t kNormal = 0x2;
constexpr uint32_t kColor = 0x4;
constexpr uint32_t kBinormal = 0x400000;
constexpr uint32_t kTangent = 0x800000;
constexpr uint32_t kPresenceBits = kPosition | kNormal | kColor | kBinormal | kTangent;
constexpr unsigned kMaxSets = 4;

inline unsigned weightCount(uint32_t f) { return (f >> 4) & 0xF; }
inline unsigned indexCount(uint32_t f) { return (f >> 8) & 0xF; }
inline unsigned texCoordCount(uint32_t f) { return (f >> 16) & 0xF; }
inline unsigned pointSizeCount(uint32_t f) { return (f >> 20) & 0x3; }
inline bool hasTangentSpace(uint32_t f) { return (f & (kBinormal | kTangent)) != 0; }
// Builds a word from its parts (counts above 15 are cut to their field).
inline uint32_t make(uint32_t presence, unsigned weights, unsigned indices, unsigned texSets, unsigned pointSizes)
{
    return (presence & kPresenceBits) | ((weights & 0xF) << 4) | ((indices & 0xF) << 8) |
           ((texSets & 0xF) << 16) | ((pointSizes & 0x3) << 20);
}
}  // namespace qxVertexFormat

// Three floats of a vertex to and from a vector; a null place is skipped.
inline void qxStoreVec3(float* to, const qxVec3f& v)
{
    if (to) {
        to[0] = v.x;
        to[1] = v.y;
        to[2] = v.z;
    }
}
inline void qxLoadVec3(const float* from, qxVec3f* out)
{
    if (from && out)
        out->set(from[0], from[1], from[2]);
}

// Vertex-field bits (QX_GFX_VERTEX_FIELDS) to a format word.
uint32_t qxVertexFormatFromFields(uint32_t fieldBits);
// Presence bits ORed, each count the larger; point sizes of the ORed words.
uint32_t qxVertexFormatUnion(uint32_t a, uint32_t b);
// Presence bits ANDed, each count the smaller; point sizes of the ANDed words.
uint32_t qxVertexFormatIntersection(uint32_t a, uint32_t b);
// Whether (component, index) of QX_GFX_VERTEX_COMPONENT is in the format.
bool qxVertexFormatHasComponent(uint32_t format, int component, unsigned index);

// ------------------------------------------------------------ the arrays

// Locks one component over a vertex range; the lock fills data and stride.
struct qxVertexComponentDesc {
    uint32_t componentIndex = 0;
    int component = 0;          // QX_GFX_VERTEX_COMPONENT
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;   // 0: to the end of the array
    void* data = nullptr;
    uint32_t stride = 0;
    uint32_t lockedCount = 0;   // vertices the lock covers
};

class qxVertexArray : public qxObject {
    QX_DECLARE_CLASS(qxVertexArray, qxObject)

public:
    // Sets format, count, usage and context and allocates the data; answers
    // the bytes allocated, 0 when nothing was (already configured, or a count
    // that does not fit, which is reported).
    virtual uint32_t configure(uint32_t format, uint32_t vertexCount, uint32_t usage, qxVisualContext* context) = 0;
    virtual uint32_t configureFromDesc(uint32_t fieldBits, uint32_t vertexCount, uint32_t usage,
                                       qxVisualContext* context) = 0;
    virtual uint32_t getVertexFormat() = 0;
    virtual void setUsage(uint32_t usage) = 0;
    // kFailure, reported, for a component the format lacks or a range past the end.
    virtual qxResult lockComponent(qxVertexComponentDesc* desc, uint32_t editFlags) = 0;
    virtual void unlockComponent(qxVertexComponentDesc* desc, uint32_t commitFlags) = 0;
    virtual void setPosition(uint32_t v, const qxVec3f& p) = 0;
    virtual float* getPositionPointer(uint32_t v) = 0;
    virtual void getPosition(uint32_t v, qxVec3f* out) = 0;
    virtual void setNormal(uint32_t v, const qxVec3f& n) = 0;
    virtual float* getNormalPointer(uint32_t v) = 0;
    virtual void getNormal(uint32_t v, qxVec3f* out) = 0;
    virtual void setBinormal(uint32_t v, const qxVec3f& n) = 0;
    virtual float* getBinormalPointer(uint32_t v) = 0;
    virtual void getBinormal(uint32_t v, qxVec3f* out) = 0;
    virtual void setTangent(uint32_t v, const qxVec3f& n) = 0;
    virtual float* getTangentPointer(uint32_t v) = 0;
    virtual void getTangent(uint32_t v, qxVec3f* out) = 0;
    virtual void setColor(uint32_t v, const qxVec4f& c) = 0;
    // Packed in the kit's RGBA order (red in bits 0-7).
    virtual void setColorPacked(uint32_t v, uint32_t rgba) = 0;
    virtual void getColor(uint32_t v, qxVec4f* out) = 0;
    virtual uint32_t getColorPacked(uint32_t v) = 0;
    virtual void setBlendWeight(unsigned j, uint32_t v, float w) = 0;
    virtual float getBlendWeight(unsigned j, uint32_t v) = 0;
    virtual void normalizeBlendWeights() = 0;
    virtual void setBlendIndex(unsigned j, uint32_t v, uint8_t index) = 0;
    virtual uint8_t getBlendIndex(unsigned j, uint32_t v) = 0;
    virtual void setTextureCoord(unsigned set, uint32_t v, const qxVec2f& t) = 0;
    virtual float* getTextureCoordPointer(unsigned set, uint32_t v) = 0;
    virtual void getTextureCoord(unsigned set, uint32_t v, qxVec2f* out) = 0;
    virtual void setPointSpriteSize2(uint32_t v, float width, float height) = 0;
    virtual void setPointSize(uint32_t v, float size) = 0;
    virtual void getPointSpriteSize2(uint32_t v, float* out2) = 0;
    virtual float getPointSize(uint32_t v) = 0;
    virtual void detachFromContext() = 0;
    virtual uint32_t createConvertedCopy(uint32_t format, uint32_t vertexCount, uint32_t usage,
                                         qxVisualContext* context) = 0;
    virtual void rebuildStorage() = 0;
    virtual void freePointSizeArrays() = 0;
    virtual void freeTangentSpaceArrays() = 0;
    virtual uint32_t allocatePointSizeArrays() = 0;
    virtual uint32_t allocateTangentSpaceArrays() = 0;

    uint32_t getVertexCount() const { return _numVerts; }
    uint32_t getUsage() const { return _usageFlags; }

    void* _vdata;
    uint32_t _numVerts;
    uint32_t _vtype;
    uint32_t _usageFlags;
};

// The kit's software storage: a table of component blocks (_vdata) and the
// interleaved blend weights and indices. Its accessors work on that table;
// the back end replaces those it keeps elsewhere.
class qxVertexArray1_1 : public qxVertexArray {
    QX_DECLARE_CLASS(qxVertexArray1_1, qxVertexArray)

public:
    // Entries of the component table.
    enum Entry {
        kPositions = 0,
        kNormals = 1,
        kColors = 2,
        kOldWeights = 3,    // 3-6, older layout only
        kOldIndices = 7,    // 7-10, older layout only
        kTexCoords = 11,    // 11-14
        kPointSizes = 15,
        kSpriteCentres = 16,
        kBinormals = 17,
        kTangents = 18,
        kTableEntries = 19,
    };
    // Vertex counts above this are refused: every per-vertex size stays below 2^31 bytes.
    static constexpr uint32_t kMaxVertices = 0x3FFFFFF;

    void afterFieldsReset(bool newObject) override;
    void destruct() override;
    // The copied component table names the source's blocks: a copy takes its own.
    void afterDeepCopy(qxObject* source) override;
    void afterShallowCopy(qxObject* source) override;

    uint32_t configure(uint32_t format, uint32_t vertexCount, uint32_t usage, qxVisualContext* context) override;
    uint32_t configureFromDesc(uint32_t fieldBits, uint32_t vertexCount, uint32_t usage,
                               qxVisualContext* context) override;
    uint32_t getVertexFormat() override;
    void setUsage(uint32_t usage) override;
    qxResult lockComponent(qxVertexComponentDesc* desc, uint32_t editFlags) override;
    void unlockComponent(qxVertexComponentDesc* desc, uint32_t commitFlags) override;
    void setPosition(uint32_t v, const qxVec3f& p) override;
    float* getPositionPointer(uint32_t v) override;
    void getPosition(uint32_t v, qxVec3f* out) override;
    void setNormal(uint32_t v, const qxVec3f& n) override;
    float* getNormalPointer(uint32_t v) override;
    void getNormal(uint32_t v, qxVec3f* out) override;
    void setBinormal(uint32_t v, const qxVec3f& n) override;
    float* getBinormalPointer(uint32_t v) override;
    void getBinormal(uint32_t v, qxVec3f* out) override;
    void setTangent(uint32_t v, const qxVec3f& n) override;
    float* getTangentPointer(uint32_t v) override;
    void getTangent(uint32_t v, qxVec3f* out) override;
    void setColor(uint32_t v, const qxVec4f& c) override;
    void setColorPacked(uint32_t v, uint32_t rgba) override;
    void getColor(uint32_t v, qxVec4f* out) override;
    uint32_t getColorPacked(uint32_t v) override;
    void setBlendWeight(unsigned j, uint32_t v, float w) override;
    float getBlendWeight(unsigned j, uint32_t v) override;
    void normalizeBlendWeights() override;
    void setBlendIndex(unsigned j, uint32_t v, uint8_t index) override;
    uint8_t getBlendIndex(unsigned j, uint32_t v) override;
    void setTextureCoord(unsigned set, uint32_t v, const qxVec2f& t) override;
    float* getTextureCoordPointer(unsigned set, uint32_t v) override;
    void getTextureCoord(unsigned set, uint32_t v, qxVec2f* out) override;
    void setPointSpriteSize2(uint32_t v, float width, float height) override;
    void setPointSize(uint32_t v, float size) override;
    void getPointSpriteSize2(uint32_t v, float* out2) override;
    float getPointSize(uint32_t v) override;
    void detachFromContext() override;
    uint32_t createConvertedCopy(uint32_t format, uint32_t vertexCount, uint32_t usage,
                                 qxVisualContext* context) override;
    void rebuildStorage() override;
    void freePointSizeArrays() override;
    void freeTangentSpaceArrays() override;
    uint32_t allocatePointSizeArrays() override;
    uint32_t allocateTangentSpaceArrays() override;

    // Software storage.
    uint32_t allocateComponentArrays();
    void freeComponentArrays();
    // Brings data of the older layout (_vtype, one block per weight and index) up to date.
    void allocateSoftwareData();
    // Grows a short component table to its full length, the new part zeroed.
    qxResult growComponentTable();
    qxResult growComponentTableTo(unsigned entries);
    void setSoftwareBinormal(uint32_t v, const qxVec3f& n);
    void getSoftwareBinormal(uint32_t v, qxVec3f* out);
    float* getSoftwareBinormalPointer(uint32_t v);
    void setSoftwareTangent(uint32_t v, const qxVec3f& n);
    void getSoftwareTangent(uint32_t v, qxVec3f* out);
    float* getSoftwareTangentPointer(uint32_t v);
    void setSoftwareBlendWeight(unsigned j, uint32_t v, float w);
    float getSoftwareBlendWeight(unsigned j, uint32_t v);
    void normalizeSoftwareBlendWeights();
    void setSoftwareBlendIndex(unsigned j, uint32_t v, uint8_t index);
    uint8_t getSoftwareBlendIndex(unsigned j, uint32_t v);
    void setSoftwarePointSize(uint32_t v, float size);

    uint32_t format() const;
    void storeFormat(uint32_t format);
    // Entry e of the component table; null without a table or beyond its end.
    void* entry(int e) const;
    void setEntry(int e, void* block);
    unsigned tableEntries() const;
    qxMemoryPool* pool();
    // The memory pool that holds the object itself.
    void ensureMemPool();
    // Answers whether v is a vertex of the array; reports one that is not.
    bool checkVertex(uint32_t v, const char* operation) const;
    // Releases the data a converted copy hands over (table, blend data).
    void takeStorageFrom(qxVertexArray1_1* other);

    uint32_t _vertexFormat;
    void* _blendWeights;
    void* _blendIndices;
    uint32_t _blendIndex;
    void* _pointSpriteSize;
    qxMemoryPool* _memPool;
};

// Copies the components of the format from one vertex of an array to one of
// another through their accessors; the last blend weight becomes 1 minus the
// others (0 when negative).
void copyVertexComponents(qxVertexArray* destination, uint32_t dv, qxVertexArray* source, uint32_t sv,
                          uint32_t format);

// Software skinning of positions: for each vertex the sum over its weights
// above 0.0001 of weight x (position transformed by the palette matrix of its
// index). Indices outside the palette add nothing.
// Weights and indices are weightsPerVertex and indexStride a vertex apart.
void qxBlendPositions(const float* positions, unsigned positionStride, uint32_t count, const float* weights,
                      const uint8_t* indices, unsigned weightsPerVertex, unsigned indexStride,
                      const qxMatrix44f* palette, unsigned paletteCount, float* out, unsigned outStride);
