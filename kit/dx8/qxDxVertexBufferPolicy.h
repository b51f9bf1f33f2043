// The process-wide vertex-buffer policy of the Direct3D back end, re-read
// from the GFX settings at every device restore.
#pragma once

#include <cstdint>

namespace d3d8 {
class IDirect3DDevice8;
}

struct qxDxVertexBufferPolicy {
    bool forceVertexBuffers = false;  // every array gets a device buffer
    bool dynamicByDefault = true;     // buffers of arrays not edited once are dynamic
    bool vertexShaderBlendingDisabled = false;
    bool vertexShaderBumpmapDisabled = false;
    bool dumpVertexArrays = false;
    bool weightedNormalsBlending = false;
};

qxDxVertexBufferPolicy& qxDxGetVertexBufferPolicy();

// Reads the policy's GFX keys. Shader blending and bump mapping end disabled
// unless the device has hardware vertex shaders, or their force key is set
// and the device processes vertices in software.
void qxDxApplyVertexBufferPolicy(bool hardwareVertexShaders, bool softwareVertexProcessingDevice);

// What a device buffer is created for.
struct qxDxDeviceTarget {
    d3d8::IDirect3DDevice8* device = nullptr;
    uint32_t deviceFlags = 0;                // D3DCREATE_* of the device
    bool hardwareVertexShaders = false;
    bool softwareVertexProcessing = false;   // the context's current mode
    float maxPointSize = 1;
};

// Byte total of the device vertex and index buffers alive.
uint64_t qxDxDeviceBufferBytes();
void qxDxAddDeviceBufferBytes(int64_t bytes);
