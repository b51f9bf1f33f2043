// The Cg runtime's entry points, resolved by name when the runtime is
// loaded, and the steps that turn a compiled program's parameters into the
// kit's constant, input and sampler descriptions.
#pragma once

#include <string>

#include "qxResult.h"

class qxGfxShaderConstantList;
class qxGfxShaderDefineList;
class qxTextureSamplerSourceList;
class qxVertexDataList;

using qxCgContext = void*;
using qxCgProgram = void*;
using qxCgParameter = void*;

// One pointer per entry point; all null until a load resolves them.
struct qxCgRuntime {
    const char* (*getTypeString)(int type) = nullptr;
    qxCgParameter (*getArrayParameter)(qxCgParameter array, int index) = nullptr;
    int (*getArraySize)(qxCgParameter array, int dimension) = nullptr;
    int (*getArrayDimension)(qxCgParameter array) = nullptr;
    int (*getParameterType)(qxCgParameter p) = nullptr;
    unsigned long (*getParameterResourceIndex)(qxCgParameter p) = nullptr;
    int (*getParameterVariability)(qxCgParameter p) = nullptr;
    qxCgParameter (*getNamedParameter)(qxCgProgram program, const char* name) = nullptr;
    qxCgParameter (*getNextLeafParameter)(qxCgParameter p) = nullptr;
    const char* (*getResourceString)(int resource) = nullptr;
    const char* (*getParameterName)(qxCgParameter p) = nullptr;
    int (*getParameterBaseResource)(qxCgParameter p) = nullptr;
    int (*getParameterResource)(qxCgParameter p) = nullptr;
    int (*getParameterDirection)(qxCgParameter p) = nullptr;
    qxCgParameter (*getFirstLeafParameter)(qxCgProgram program, int nameSpace) = nullptr;
    const char* (*getProfileString)(int profile) = nullptr;
    int (*getProfile)(const char* name) = nullptr;
    qxCgContext (*createContext)() = nullptr;
    void (*destroyContext)(qxCgContext context) = nullptr;
    void (*destroyProgram)(qxCgProgram program) = nullptr;
    const char* (*getProgramString)(qxCgProgram program, int which) = nullptr;
    const char* (*getLastListing)(qxCgContext context) = nullptr;
    const char* (*getErrorString)(int error) = nullptr;
    int (*getError)() = nullptr;
    qxCgProgram (*createProgram)(qxCgContext context, int sourceKind, const char* source, int profile,
                                 const char* entry, const char** arguments) = nullptr;
    unsigned long (*resourceToInputRegister)(int resource) = nullptr;
    const char* (*getOptimalOptions)(int profile) = nullptr;
    int (*getLatestPixelProfile)() = nullptr;
    int (*getLatestVertexProfile)() = nullptr;
    long (*setDevice)(void* device) = nullptr;
};

// Loads the two libraries and resolves all thirty entry points; success only
// when every one was found. Reports once, in detail, that the runtime is absent.
qxResult qxLoadCgRuntime();
const qxCgRuntime& qxCgEntryPoints();

// " -DNAME=value ... -DQX_MAX_BLEND_MATRICES=n -DQX_MAX_BLEND_MATRICES_X3=3n ".
std::string qxCgBuildCompileDefines(qxGfxShaderDefineList* defines, int blendMatrices);
// Constant registers the program's uniform and literal parameters take.
int qxCgCountConstantRegisters(qxCgProgram program);
// New lists from a compiled program's parameters (one count for the caller).
qxGfxShaderConstantList* qxCgResolveConstants(qxCgProgram program, qxGfxShaderConstantList* list);
qxVertexDataList* qxCgBuildVertexInputs(qxCgProgram program);
qxTextureSamplerSourceList* qxCgResolveSamplers(qxCgProgram program, qxTextureSamplerSourceList* list);
