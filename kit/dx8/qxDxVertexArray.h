// The Direct3D vertex array: vertices interleaved in the layout of a
// flexible vertex format in system memory (entry 19 of the component table),
// mirrored into a device vertex buffer refreshed before a draw when dirty.
#pragma once

#include <cstdint>

#include "qxDx8VisualContext.h"
#include "qxDxVertexBufferPolicy.h"
#include "qxGfxClasses.h"

class qxDxVisualContext;
namespace d3d8 {
class IDirect3DVertexBuffer8;
}

class qxDxVertexArray1_1 : public qxVertexArray1_1, public qxDxDeviceResource {
    QX_DECLARE_CLASS(qxDxVertexArray1_1, qxVertexArray1_1)

public:
    static constexpr uint8_t kAbsent = 255;
    static constexpr uint8_t kInterleavedBuilt = 211;
    static constexpr int kInterleaved = 19;
    static constexpr unsigned kDxTableEntries = 20;
    enum { kClean = 0, kDirty = 1, kDirtyNoOverwrite = 2 };

    void afterDeepCopy(qxObject* source) override;
    void afterShallowCopy(qxObject* source) override;
    void destruct() override;
    void beforeFieldsWritten() override;
    void beforeDataUpdate(qxMetaObject* meta) override;
    void afterDataUpdate(qxMetaObject* meta) override;
    void postProcessRead() override;

    uint32_t configure(uint32_t format, uint32_t vertexCount, uint32_t usage, qxVisualContext* context) override;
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
    void setPointSize(uint32_t v, float size) override;
    void detachFromContext() override;
    void rebuildStorage() override;

    // The interleaved vertices (null before the layout is built).
    uint8_t* interleaved() const { return static_cast<uint8_t*>(entry(kInterleaved)); }
    uint32_t interleavedBytes() const { return uint32_t(_stride) * _numVerts; }
    bool isLayoutBuilt() const { return _reserved1 == kInterleavedBuilt; }
    // Internal weights without shader blending: positions and normals kept unblended apart.
    bool isCpuBlended() const { return _internalWeightCount > 0 && !_vertexShaderBlendingEnabled; }
    d3d8::IDirect3DVertexBuffer8* getDeviceBuffer() const
    {
        return static_cast<d3d8::IDirect3DVertexBuffer8*>(_dxVertexBuffer);
    }
    bool isDirty() const { return _dxVertexBufferDirtyFlags != kClean; }
    void markDirty(uint8_t how = kDirty);

    // Switches shader blending or bump mapping, rebuilding a built layout.
    void setVertexShaderBlending(bool on);
    void setVertexShaderBumpmap(bool on);

    // Device buffer: creation (false, no buffer, when it cannot be made), release, upload.
    bool createDeviceBuffer(const qxDxDeviceTarget& target);
    void releaseDeviceBuffer();
    // Copies the vertices into a dirty buffer; false (still dirty) when the lock fails.
    bool upload(d3d8::IDirect3DDevice8* device);
    // Blends the unblended positions (and with normals, normals, binormals and
    // tangents) into the vertices when the palette moved or the data changed.
    void blendOnCpu(uint32_t paletteCounter, const qxMatrix44f* palette, const qxMatrix44f* inverseTransposes,
                    unsigned paletteCount, bool normals);

    // The context's lost-device walks.
    void releaseDeviceResource() override;
    bool restoreDeviceResource() override;

    // Gets a device buffer from the context (or the current one) when the
    // buffer policy or the usage asks for one.
    void attachToContext(qxVisualContext* context);
    // Leaves the context: releases the device buffer, unregisters and forgets it.
    void leaveContext() override;
    // The layout conversions around writing and after reading.
    void toComponentLayout();
    void fromComponentLayout();
    // Writing leaves the kit's layout behind: the next use builds the working one again.
    void ensureWorkingLayout()
    {
        if (!isLayoutBuilt() && _numVerts)
            fromComponentLayout();
    }

    uint32_t _fvfFlags;
    uint8_t _stride;
    uint8_t _positionOffset;
    uint8_t _normalOffset;
    uint8_t _colorOffset;
    uint8_t _blendWeightOffset;
    uint8_t _blendIndexOffset;
    uint8_t _texCoordOffset;
    uint8_t _pointSizeOffset;
    uint8_t _reserved1;
    void* _initialPositions;
    void* _initialNormals;
    uint8_t _internalWeightCount;
    uint8_t _binormalOffset;
    uint8_t _tangentOffset;
    bool _vertexShaderBlendingEnabled;
    bool _vertexShaderBumpmapEnabled;
    void* _initialBinormals;
    void* _initialTangents;
    void* _dxVertexBuffer;
    uint8_t _dxVertexBufferDirtyFlags;
    uint32_t _dxVertexBufferUsageFlags;
    qxDxVisualContext* _context;
    uint8_t _editCount;

private:
    // Decides the blending and bump-mapping switches and the offsets, stride
    // and format word for the current format.
    void buildLayout();
    // Rebuilds a built layout with the given switches (no context change).
    void switchLayout(bool blending, bool bumpmap);
    float* vertexFloat(uint32_t v, uint8_t offset);
    float* initial(void*& block, uint32_t v);
    // Allocates the interleaved block and the unblended arrays; kFailure when memory is short.
    qxResult allocateInterleaved();
    void freeInterleaved();
};

class qxDx8VertexArray1_1 : public qxDxVertexArray1_1 {
    QX_DECLARE_CLASS(qxDx8VertexArray1_1, qxDxVertexArray1_1)
};
