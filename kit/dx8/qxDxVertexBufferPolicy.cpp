/*
 * Holds one process-wide policy record and a running byte total of device buffers. Applying the
 * policy lays the registry settings over the record: some keys fall back on the value already
 * there, others on a fixed default. The device's abilities come last and can only switch shader
 * blending and bump mapping off.
 */
#include "qxDxVertexBufferPolicy.h"

#include <atomic>

#include "qxRegistry.h"

namespace {
qxDxVertexBufferPolicy gPolicy;
// Signed, so that a release can be booked as a negative amount.
std::atomic<int64_t> gBufferBytes{0};

bool readBool(qxRegistry* registry, const char* name, bool defaultValue, bool store)
{
    bool value = defaultValue;
    if (registry)
        registry->getBool(qxRegistry::kGfx, name, &value, defaultValue, store);
    return value;
}
}  // namespace

qxDxVertexBufferPolicy& qxDxGetVertexBufferPolicy() { return gPolicy; }

void qxDxApplyVertexBufferPolicy(bool hardwareVertexShaders, bool softwareDevice)
{
    qxRegistry* r = qxGetCoreRegistry();
    qxDxVertexBufferPolicy& p = gPolicy;
    // This key can only raise the flag. The result is the default for the next key, which
    // therefore has the last word.
    if (readBool(r, "autoVertexBuffers", true, false))
        p.forceVertexBuffers = true;
    p.forceVertexBuffers = readBool(r, "forceVertexBuffers", p.forceVertexBuffers, false);
    p.vertexShaderBlendingDisabled = readBool(r, "disableVertexShaderBlending", false, true);
    const bool forceBlending = readBool(r, "forceVertexShaderBlending", false, true);
    p.dumpVertexArrays = readBool(r, "dumpVertexArrays", p.dumpVertexArrays, false);
    p.dynamicByDefault = readBool(r, "useDynamicVertexBuffersByDefault", p.dynamicByDefault, false);
    p.vertexShaderBumpmapDisabled = readBool(r, "disableVertexShaderBumpmap", false, true);
    const bool forceBumpmap = readBool(r, "forceVertexShaderBumpmap", false, true);
    p.weightedNormalsBlending = readBool(r, "enableWeightedNormalsBlending", false, true);
    // A disable key beats the force key, because the force key is looked at only while blending is
    // still allowed.
    if (!p.vertexShaderBlendingDisabled && !hardwareVertexShaders && !(forceBlending && softwareDevice))
        p.vertexShaderBlendingDisabled = true;
    if (!p.vertexShaderBumpmapDisabled && !hardwareVertexShaders && !(forceBumpmap && softwareDevice))
        p.vertexShaderBumpmapDisabled = true;
}

uint64_t qxDxDeviceBufferBytes() { return uint64_t(gBufferBytes.load()); }
void qxDxAddDeviceBufferBytes(int64_t bytes) { gBufferBytes += bytes; }
