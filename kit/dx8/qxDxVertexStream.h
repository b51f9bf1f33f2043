// The Direct3D vertex stream: the components of a stream-based array sorted
// into Direct3D's vertex order and packed into one interleaved block (the
// base's _stream), mirrored into a device vertex buffer; and the
// stream-based array that builds it at its first draw.
#pragma once

#include <cstdint>

#include "qxDx8VisualContext.h"
#include "qxDxVertexBufferPolicy.h"
#include "qxGfxClasses.h"

namespace d3d8 {
class IDirect3DVertexBuffer8;
}

class qxDxVertexArray2 : public qxVertexArray2 {
    QX_DECLARE_CLASS(qxDxVertexArray2, qxVertexArray2)

public:
    void destruct() override;
    // Gathers the components into the array's stream (made when missing);
    // with a context, configures it. True when the array already has a
    // configured stream; false without components.
    bool buildVertexArray(int primitive, int, int, qxVisualContext* context) override;
    // Resets the array's stream.
    void reservedArrayHook() override;

    int _streamOffset;
};

class qxDx8VertexArray2 : public qxDxVertexArray2 {
    QX_DECLARE_CLASS(qxDx8VertexArray2, qxDxVertexArray2)
};

class qxDxVertexStream : public qxVertexStream, public qxDxDeviceResource {
    QX_DECLARE_CLASS(qxDxVertexStream, qxVertexStream)

public:
    enum { kClean = 0, kDirty = 1, kDirtyNoOverwrite = 2 };

    void construct() override;
    void destruct() override;

    qxResult lockComponent(qxVertexComponentDesc* desc) override;
    void unlockComponent(qxVertexComponentDesc* desc) override;
    // Takes over the caller's reference to the list; false (list dropped)
    // when it yields no vertices or a vertex wider than 255 bytes.
    bool configure(qxVertexDataList* list, int, int, qxVisualContext* context) override;
    void reset() override;

    void releaseDeviceResource() override;
    bool restoreDeviceResource() override;

    void setVertexShaderBlendingEnabled(bool on);
    void attachToContext(qxVisualContext* context);
    void leaveContext() override;
    bool createDeviceBuffer(const qxDxDeviceTarget& target);
    void dropDeviceBuffer();
    // Refreshes a dirty device buffer; false (still dirty) when the lock fails.
    bool upload();
    void markDirty(uint8_t how = kDirty);
    bool isDirty() const { return _dxVertexBufferDirtyFlags != kClean; }
    d3d8::IDirect3DVertexBuffer8* getDeviceBuffer() const
    {
        return static_cast<d3d8::IDirect3DVertexBuffer8*>(_dxVertexBuffer);
    }
    uint8_t* interleaved() const { return static_cast<uint8_t*>(_stream); }

    // Byte offset and size in a vertex of a component of the configured list;
    // false when the stream does not hold it.
    bool componentPlace(int type, uint32_t index, unsigned* offset, unsigned* size) const;

    uint32_t _count;
    uint8_t _stride;
    uint8_t _computedWeightCount;
    uint8_t _computedIndexCount;
    uint8_t _computedTexCoordCount;
    uint8_t _computedPositionOffset;
    uint8_t _computedNormalOffset;
    uint32_t _fvfFlags;
    void* _dxVertexBuffer;
    uint8_t _dxVertexBufferDirtyFlags;
    uint32_t _dxVertexBufferUsageFlags;
    qxDxVisualContext* _context;
    qxObject* _vertexArrays;
    qxObject* _componentOrderList;
    uint32_t _compatibilityFlags;
    int _vertexBlendingState;
    void* _initialPositions;
    void* _initialNormals;
    qxObject* _blendWeights;
    qxObject* _blendIndices;
    uint32_t _blendIndex;
    bool _vertexShaderBlendingEnabled;

    // CPU skinning of the unblended positions (and normals) into the vertices.
    void blendOnCpu(uint32_t paletteCounter, const qxMatrix44f* palette, const qxMatrix44f* inverseTransposes,
                    unsigned paletteCount, bool normals);
    // Re-configures the stream when the context's blending settings call for another state.
    void updateBlendingState(qxVisualContext* context);
    int blendingStateFor(qxVisualContext* context) const;

private:
    void pack();
    // The copies keep each list's own count a vertex (not the packed four).
    void makeBlendCopies(qxVertexData* weights, unsigned weightsPerVertex, qxVertexData* indices,
                         unsigned indicesPerVertex);
    unsigned copiedPerVertex(const qxObject* copy) const;
};

class qxDx8VertexStream : public qxDxVertexStream {
    QX_DECLARE_CLASS(qxDx8VertexStream, qxDxVertexStream)
};
