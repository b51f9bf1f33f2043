// The Direct3D 8 context's vertex bindings, vertex-buffer policy and draw calls.
#include "qxDx8Classes.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"

using namespace d3d8;

void qxDxVisualContext::applyVertexBufferPolicy()
{
    qxDxApplyVertexBufferPolicy(getCapability(QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT) != 0,
                                (_deviceFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0);
    _dirtyFlags |= DIRTY_VERTEX_ARRAY | DIRTY_INDEX_ARRAY;
}

void qxDxVisualContext::restoreDrawState() { applyVertexBufferPolicy(); }

qxDxDeviceTarget qxDxVisualContext::getDeviceTarget()
{
    qxDxDeviceTarget t;
    t.device = getDxDevice();
    t.deviceFlags = _deviceFlags;
    t.softwareVertexProcessing = _softwareVertexProcessing;
    if (_deviceCaps) {
        t.hardwareVertexShaders = getDxDeviceCaps().VertexShaderVersion >= 0x0101;
        t.maxPointSize = getDxDeviceCaps().MaxPointSize;
    }
    return t;
}
