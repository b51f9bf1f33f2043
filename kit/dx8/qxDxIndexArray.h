// The Direct3D index array: the kit's software copy of the indices and, when
// the buffer policy asks for one, a device index buffer refreshed before a draw.
#pragma once

#include <cstdint>

#include "qxDx8VisualContext.h"
#include "qxDxVertexBufferPolicy.h"
#include "qxGfxClasses.h"

namespace d3d8 {
class IDirect3DIndexBuffer8;
}

class qxDxIndexArray : public qxIndexArray, public qxDxDeviceResource {
    QX_DECLARE_CLASS(qxDxIndexArray, qxIndexArray)

public:
    enum { kClean = 0, kDirty = 1, kDirtyNoOverwrite = 2 };

    void afterDeepCopy(qxObject* source) override;
    void afterShallowCopy(qxObject* source) override;
    void destruct() override;
    void postProcessRead() override;
    void beforeDataUpdate(qxMetaObject* meta) override;

    uint32_t configure(uint32_t count, uint32_t usage, int indexSize, qxVisualContext* context) override;
    uint16_t* lockIndices16(uint32_t editFlags, uint32_t first, uint32_t reserved) override;
    uint32_t* lockIndices32(uint32_t editFlags, uint32_t first, uint32_t reserved) override;
    void unlockIndices16(uint32_t reserved, uint32_t commitFlags, uint32_t, uint32_t) override;
    void unlockIndices32(uint32_t reserved, uint32_t commitFlags, uint32_t, uint32_t) override;
    void setIndex16(uint32_t i, uint16_t value) override;
    void setIndex32(uint32_t i, uint32_t value) override;
    // Releases the device buffer and leaves the context.
    void commit() override;
    // commit, then attach again: the buffer is made at the current size.
    void releaseDeviceBuffer() override;

    void releaseDeviceResource() override;
    bool restoreDeviceResource() override;

    void attachToContext(qxVisualContext* context);
    void leaveContext() override;
    bool createDeviceBuffer(const qxDxDeviceTarget& target);
    void dropDeviceBuffer();
    // Refreshes a dirty device buffer from the software copy; false (still dirty) when the lock fails.
    bool upload();
    void markDirty(uint8_t how = kDirty);
    bool isDirty() const { return _dxIndexBufferDirtyFlags != kClean; }
    d3d8::IDirect3DIndexBuffer8* getDeviceBuffer() const
    {
        return static_cast<d3d8::IDirect3DIndexBuffer8*>(_dxIndexBuffer);
    }

    void* _dxIndexBuffer;
    uint8_t _dxIndexBufferDirtyFlags;
    uint32_t _dxIndexBufferUsageFlags;
    qxDxVisualContext* _context;
    uint8_t _editCount;
};

class qxDx8IndexArray : public qxDxIndexArray {
    QX_DECLARE_CLASS(qxDx8IndexArray, qxDxIndexArray)
};
