// Vertices as typed data lists, one per component: qxVertexData names a
// component and holds its list, qxVertexArray2 gathers the components of one
// vertex set, qxVertexStream carries its access and compile modes (and, in
// the back end, its device data), and qxVertexArray2Helper presents such a
// set through per-vertex accessors like those of a vertex array.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxDataList.h"
#include "qxMathTypes.h"
#include "qxNamedObject.h"
#include "qxObjectList.h"
#include "qxVertexArray.h"

class qxVisualContext;
class qxVertexStream;

class qxVertexData : public qxNamedObject {
    QX_DECLARE_CLASS(qxVertexData, qxNamedObject)

public:
    // Whether the data list is of a class accepted for the component type.
    bool hasAcceptedList() const;
    // Elements of the list per vertex: its length divided by _componentSize
    // (0 without a list or with a size of 0, which a file may hold).
    uint32_t vertexCount() const;

    qxDataList* _data;
    int _componentType;
    uint32_t _componentIndex;
    uint32_t _componentSize;
    int _userID;
};

class qxVertexDataList : public qxObjectList {
    QX_DECLARE_CLASS(qxVertexDataList, qxObjectList)

public:
    qxVertexData* find(int type, uint32_t index) const;
    qxVertexData* find(int type, uint32_t index, int userID) const;
    qxVertexData* entryAt(int i) const;
};

class qxVertexArray2 : public qxNamedObject {
    QX_DECLARE_CLASS(qxVertexArray2, qxNamedObject)

public:
    virtual bool buildVertexArray(int primitive, int, int, qxVisualContext* context);
    virtual void reservedArrayHook();
    virtual uint32_t getVertexCount(uint32_t positionIndex);

    qxVertexData* findVertexData(int type, uint32_t index) const;
    // Empties the output, then appends every entry whose list class fits its type.
    void collectVertexData(qxVertexDataList* out) const;
    // Appends an entry (taking a reference).
    void addVertexData(qxVertexData* data);

    qxObjectList* _objList;
    qxVertexStream* _vertexStream;
    qxObject* _internalBuffer;
};

class qxVertexStream : public qxNamedObject {
    QX_DECLARE_CLASS(qxVertexStream, qxNamedObject)

public:
    virtual void* getStream();
    // The descriptor's component is a QX_VERTEX_COMPONENT_TYPE here.
    virtual qxResult lockComponent(qxVertexComponentDesc* desc);
    virtual void unlockComponent(qxVertexComponentDesc* desc);
    // Takes over the caller's reference to the list. The base cannot compile
    // a stream: it drops the reference and answers false.
    virtual bool configure(qxVertexDataList* list, int, int, qxVisualContext* context);
    virtual void reset();

    void* _stream;
    bool _isConfigured;
    qxVertexDataList* _vertexDataList;
    int _accessMode;
    int _primitive;
    int _streamMode;
};

class qxVertexArray2Helper : public qxNamedObject {
    QX_DECLARE_CLASS(qxVertexArray2Helper, qxNamedObject)

public:
    // Accessors on a component the array lacks (or holds in a list class
    // not accepted for it) do nothing and answer 0 or null.
    virtual uint32_t configure(uint32_t format, uint32_t vertexCount, int, int);
    virtual unsigned getBlendWeightCount();
    virtual unsigned getBlendIndexCount();
    virtual void setUsage(uint32_t usage);
    virtual int isWriteOnly();
    virtual void setPosition(uint32_t v, const qxVec3f& p);
    virtual float* getPositionPointer(uint32_t v);
    virtual void getPosition(uint32_t v, qxVec3f* out);
    virtual void setNormal(uint32_t v, const qxVec3f& p);
    virtual float* getNormalPointer(uint32_t v);
    virtual void getNormal(uint32_t v, qxVec3f* out);
    virtual void setBinormal(uint32_t v, const qxVec3f& p);
    virtual float* getBinormalPointer(uint32_t v);
    virtual void getBinormal(uint32_t v, qxVec3f* out);
    virtual void setTangent(uint32_t v, const qxVec3f& p);
    virtual float* getTangentPointer(uint32_t v);
    virtual void getTangent(uint32_t v, qxVec3f* out);
    virtual void setColor(uint32_t v, const qxVec4f& c);
    virtual void setColorPacked(uint32_t v, uint32_t rgba);
    virtual void getColor(uint32_t v, qxVec4f* out);
    virtual uint32_t getColorPacked(uint32_t v);
    virtual void setBlendWeight(unsigned j, uint32_t v, float w);
    virtual float getBlendWeight(unsigned j, uint32_t v);
    virtual void setBlendIndex(unsigned j, uint32_t v, uint8_t index);
    virtual uint8_t getBlendIndex(unsigned j, uint32_t v);
    virtual void setTextureCoord(unsigned set, uint32_t v, const qxVec2f& t);
    virtual float* getTextureCoordPointer(unsigned set, uint32_t v);
    virtual void getTextureCoord(unsigned set, uint32_t v, qxVec2f* out);
    virtual void setPointSpriteSize2(uint32_t v, const float* size2);
    virtual void setPointSize(uint32_t v, float size);
    virtual void getPointSpriteSize2(uint32_t v, float* out2);
    virtual float getPointSize(uint32_t v);
    virtual void detach();
    virtual void copyVertex(uint32_t dv, qxVertexArray* source, uint32_t sv, uint32_t format);
    virtual int reservedHelperQuery(int, int, int, int);
    virtual uint32_t computeFormat(uint32_t* out);

    // Attaches an array (taking a reference), releasing the one held.
    void attach(qxVertexArray2* array);

    qxVertexArray2* _vertexArray;

private:
    qxVertexData* entry(int type, uint32_t index) const;
    float* vec3(int type, uint32_t v) const;
};
