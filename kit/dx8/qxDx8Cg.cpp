// The Cg runtime: loaded at run time when it is installed ("cg.dll" and
// "cgD3D8.dll", found as cg.so and cgD3D8.so), never linked. Without it every
// Cg request answers -1 and the text is assembled as Direct3D assembly.
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <cstring>
#include <string>
#include <vector>

#include "qxDx8Classes.h"
#include "qxDx8Cg.h"
#include "qxDx8VisualContext.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "win32/Library.h"

namespace {

constexpr int kGfxSection = 4;
constexpr int kCgSource = 4112, kCgCompiledProgram = 4106, kCgNoProfile = 6145, kCgProgramNameSpace = 4109;
constexpr int kCgUniform = 4102, kCgVarying = 4101, kCgLiteral = 4103, kCgIn = 4097, kCgArray = 2;

// Shared by every function here. A failed load can leave some of its pointers set, so one non-null
// pointer does not prove that the runtime is complete; the shader methods go by _cgContext
// instead.
qxCgRuntime gCg;
bool gPrintCompiledShaders = false;
// Zero means no override: the device's own constant count is then the limit.
int gForceCgVertexRegisterCount = 0;
bool gAbsenceReported = false;

// Rows and columns of a Cg numeric type code; false for others.
bool shapeOf(int type, uint32_t* rows, uint32_t* columns)
{
    // These three codes are scalars. 1049 sits inside the vector range below, so it has to be
    // answered first.
    if (type == 1045 || type == 1049 || type == 1091) {
        *rows = 1, *columns = 1;
        return true;
    }
    // Two runs of vectors share this range: 1046 to 1048 give 2 to 4 columns, and 1050 to 1052
    // give 2 to 4 again.
    if (type >= 1046 && type <= 1052 && type != 1049) {
        *rows = 1;
        *columns = uint32_t(type <= 1048 ? type - 1044 : type - 1048);
        return true;
    }
    // Matrices run row by row with four column counts each, starting at two rows: 1060 is 7 past
    // the start, so 7 / 4 + 2 = 3 rows and 7 % 4 + 1 = 4 columns.
    if (type >= 1053 && type <= 1064) {
        *rows = uint32_t((type - 1053) / 4 + 2);
        *columns = uint32_t((type - 1053) % 4 + 1);
        return true;
    }
    return false;
}

bool startsWith(const char* text, const char* prefix) { return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The text form of a define's value object: its field named "_value".
std::string valueText(qxObject* value)
{
    if (!value || !value->getMeta())
        return "";
    qxMetaField* field = value->getMeta()->getMetaFieldByName("_value");
    if (!field)
        return "";
    const char* text = value->getFieldText(field);
    // The text is copied before its string reference is released below, so the result does not
    // depend on the field's buffer.
    std::string out = text ? text : "";
    if (text)
        qxStringRef::fromPointer(text).release();
    return out;
}

} // namespace

const qxCgRuntime& qxCgEntryPoints() { return gCg; }

qxResult qxLoadCgRuntime()
{
    win32::HMODULE cg = win32::LoadLibraryA("cg.dll");
    // The second library is tried only once the first is in, so the error text reported below
    // belongs to the one that failed.
    win32::HMODULE d3d = cg ? win32::LoadLibraryA("cgD3D8.dll") : nullptr;
    if (!cg || !d3d) {
        // A later call tries to load again but stays silent about a repeated failure.
        if (!gAbsenceReported) {
            gAbsenceReported = true;
            qxReportDetail("The Cg runtime is not installed (%s): Cg and HLSL shaders are assembled as Direct3D "
                           "shader assembly",
                           win32::lastLibraryError());
        }
        return kFailure;
    }
    bool all = true;
    // The generic parameter takes on each field's own pointer type, so the signature declared in
    // qxCgRuntime alone decides how an entry point is called and must match the library's.
    auto resolve = [&](win32::HMODULE module, const char* name, auto& pointer) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(win32::GetProcAddress(module, name));
        all = all && pointer != nullptr;
    };
    // Every lookup is made, even after one fails.
    resolve(cg, "cgGetTypeString", gCg.getTypeString);
    resolve(cg, "cgGetArrayParameter", gCg.getArrayParameter);
    resolve(cg, "cgGetArraySize", gCg.getArraySize);
    resolve(cg, "cgGetArrayDimension", gCg.getArrayDimension);
    resolve(cg, "cgGetParameterType", gCg.getParameterType);
    resolve(cg, "cgGetParameterResourceIndex", gCg.getParameterResourceIndex);
    resolve(cg, "cgGetParameterVariability", gCg.getParameterVariability);
    resolve(cg, "cgGetNamedParameter", gCg.getNamedParameter);
    resolve(cg, "cgGetNextLeafParameter", gCg.getNextLeafParameter);
    resolve(cg, "cgGetResourceString", gCg.getResourceString);
    resolve(cg, "cgGetParameterName", gCg.getParameterName);
    resolve(cg, "cgGetParameterBaseResource", gCg.getParameterBaseResource);
    resolve(cg, "cgGetParameterResource", gCg.getParameterResource);
    resolve(cg, "cgGetParameterDirection", gCg.getParameterDirection);
    resolve(cg, "cgGetFirstLeafParameter", gCg.getFirstLeafParameter);
    resolve(cg, "cgGetProfileString", gCg.getProfileString);
    resolve(cg, "cgGetProfile", gCg.getProfile);
    resolve(cg, "cgCreateContext", gCg.createContext);
    resolve(cg, "cgDestroyContext", gCg.destroyContext);
    resolve(cg, "cgDestroyProgram", gCg.destroyProgram);
    resolve(cg, "cgGetProgramString", gCg.getProgramString);
    resolve(cg, "cgGetLastListing", gCg.getLastListing);
    resolve(cg, "cgGetErrorString", gCg.getErrorString);
    resolve(cg, "cgGetError", gCg.getError);
    resolve(cg, "cgCreateProgram", gCg.createProgram);
    // From here on the names are looked up in the Direct3D library, not in the core one.
    resolve(d3d, "cgD3D8ResourceToInputRegister", gCg.resourceToInputRegister);
    resolve(d3d, "cgD3D8GetOptimalOptions", gCg.getOptimalOptions);
    resolve(d3d, "cgD3D8GetLatestPixelProfile", gCg.getLatestPixelProfile);
    resolve(d3d, "cgD3D8GetLatestVertexProfile", gCg.getLatestVertexProfile);
    resolve(d3d, "cgD3D8SetDevice", gCg.setDevice);
    // The libraries stay loaded: a later call loads them again (counted) and resolves afresh.
    return all ? kSuccess : kFailure;
}

// A define named N with the value 4 and 20 blend matrices gives " -DN=4 -DQX_MAX_BLEND_MATRICES=20
// -DQX_MAX_BLEND_MATRICES_X3=60 ". A null list gives just the two blend matrix defines.
std::string qxCgBuildCompileDefines(qxGfxShaderDefineList* defines, int blendMatrices)
{
    std::string text;
    for (int i = 0; defines && i < defines->getCount(); ++i) {
        auto* d = dynamic_cast<qxGfxShaderDefine*>(defines->get(i));
        if (!d || !d->_enabledState)
            continue;
        text += " -D";
        text += d->getName();
        // Without a value object the name is passed bare; with one whose text is empty, the equals
        // sign still follows.
        if (d->_value) {
            text += "=";
            text += valueText(d->_value);
        }
    }
    // The fixed text takes 54 characters and two ints at most 22, so the buffer cannot cut the
    // defines short.
    char tail[96];
    std::snprintf(tail, sizeof tail, " -DQX_MAX_BLEND_MATRICES=%d -DQX_MAX_BLEND_MATRICES_X3=%d ", blendMatrices,
                  3 * blendMatrices);
    return text + tail;
}

// Walks the leaf parameters and charges one register per row, by the same type ranges as shapeOf:
// scalars and vectors take 1, matrices 2 to 4. Other types, samplers among them, cost nothing.
// createCgVertexShader uses the sum to size its bone palette.
int qxCgCountConstantRegisters(qxCgProgram program)
{
    int used = 0;
    if (!gCg.getFirstLeafParameter)
        return 0;
    for (qxCgParameter p = gCg.getFirstLeafParameter(program, kCgProgramNameSpace); p; p = gCg.getNextLeafParameter(p)) {
        const int v = gCg.getParameterVariability(p);
        // Literals are counted too, since they occupy constant registers beside the uniforms.
        if (v != kCgUniform && v != kCgLiteral)
            continue;
        const int t = gCg.getParameterType(p);
        if ((t >= 1045 && t <= 1052) || t == 1091)
            used += 1;
        else if (t >= 1053 && t <= 1056)
            used += 2;
        else if (t >= 1057 && t <= 1060)
            used += 3;
        else if (t >= 1061 && t <= 1064)
            used += 4;
    }
    return used;
}

// Matches the caller's constants to the program by parameter name and fills in register, rows and
// columns on shallow copies, leaving the source list unchanged. Constants that the program lacks,
// or whose type has no known shape, are left out, so the result may be shorter than the input. A
// null input list gives an empty list.
qxGfxShaderConstantList* qxCgResolveConstants(qxCgProgram program, qxGfxShaderConstantList* list)
{
    auto* out = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    if (!out || !list)
        return out;
    for (int i = 0; i < list->getCount(); ++i) {
        auto* source = dynamic_cast<qxGfxShaderConstant*>(list->get(i));
        if (!source)
            continue;
        qxCgParameter p = gCg.getNamedParameter(program, source->_parameterName.c_str());
        if (!p || gCg.getParameterVariability(p) != kCgUniform)
            continue;
        auto* c = static_cast<qxGfxShaderConstant*>(source->createCopy(qxObject::kShallowCopy));
        if (!c)
            continue;
        // An array reports its own type code, which has no shape, so the count is taken first and
        // p then moves to element 0. That element supplies the base register and shape: 20
        // elements of type 1060 give a count of 20, 3 rows and 4 columns. Arrays of more than one
        // dimension are dropped.
        if (gCg.getParameterType(p) == kCgArray) {
            if (gCg.getArrayDimension(p) != 1) {
                c->unref();
                continue;
            }
            c->_elementCount = uint32_t(gCg.getArraySize(p, 0));
            p = gCg.getArrayParameter(p, 0);
        }
        uint32_t rows = 0, columns = 0;
        if (!p || !shapeOf(gCg.getParameterType(p), &rows, &columns)) {
            c->unref();
            continue;
        }
        c->_baseRegister = uint32_t(gCg.getParameterResourceIndex(p));
        c->_elementSize = rows;
        c->_vectorWidth = columns;
        out->append(c);
        // Gives back the creation count, leaving the list as the copy's holder.
        c->unref();
    }
    return out;
}

// Describes each varying input of the program, with the register it is bound to as the user ID,
// for the vertex shader's creation. Uniforms and outputs are passed over.
qxVertexDataList* qxCgBuildVertexInputs(qxCgProgram program)
{
    auto* out = qxVertexDataList::instantiateFromPool(nullptr);
    if (!out || !gCg.getFirstLeafParameter)
        return out;
    for (qxCgParameter p = gCg.getFirstLeafParameter(program, kCgProgramNameSpace); p; p = gCg.getNextLeafParameter(p)) {
        if (gCg.getParameterVariability(p) != kCgVarying || gCg.getParameterDirection(p) != kCgIn)
            continue;
        auto* d = qxVertexData::instantiateFromPool(nullptr);
        // Running out of objects ends the walk, and the inputs gathered so far are still returned.
        if (!d)
            break;
        d->_componentIndex = uint32_t(gCg.getParameterResourceIndex(p));
        d->_userID = int(gCg.resourceToInputRegister(gCg.getParameterResource(p)));
        uint32_t rows = 0, columns = 0;
        // Only scalars and vectors set the component size; a matrix or unknown type keeps the
        // value the object was created with.
        if (shapeOf(gCg.getParameterType(p), &rows, &columns) && rows == 1)
            d->_componentSize = columns;
        // The base resource tells what kind of input this is, whatever its index; an unlisted code
        // leaves the component type as created.
        switch (gCg.getParameterBaseResource(p)) {
        case 2437: d->_componentType = QX_VERTEX_COMPONENT_POSITION; break;
        case 2565: d->_componentType = QX_VERTEX_COMPONENT_TANGENT; break;
        case 2693: d->_componentType = QX_VERTEX_COMPONENT_BINORMAL; break;
        case 2757: d->_componentType = QX_VERTEX_COMPONENT_COLOR; break;
        case 2821: d->_componentType = QX_VERTEX_COMPONENT_SIZE; break;
        case 2885: d->_componentType = QX_VERTEX_COMPONENT_INDEX; break;
        case 3028: d->_componentType = QX_VERTEX_COMPONENT_WEIGHT; break;
        case 3092: d->_componentType = QX_VERTEX_COMPONENT_NORMAL; break;
        case 3220: d->_componentType = QX_VERTEX_COMPONENT_TEXCOORD; break;
        default: break;
        }
        out->append(d);
        d->unref();
    }
    return out;
}

// Works on shallow copies as qxCgResolveConstants does, but keeps the samplers the program does
// not name: they go into the result with the values they came with.
qxTextureSamplerSourceList* qxCgResolveSamplers(qxCgProgram program, qxTextureSamplerSourceList* list)
{
    auto* out = qxTextureSamplerSourceList::instantiateFromPool(nullptr);
    if (!out || !list)
        return out;
    for (int i = 0; i < list->getCount(); ++i) {
        auto* source = dynamic_cast<qxTextureSamplerSource*>(list->get(i));
        if (!source)
            continue;
        auto* s = static_cast<qxTextureSamplerSource*>(source->createCopy(qxObject::kShallowCopy));
        if (!s)
            continue;
        qxCgParameter p = gCg.getNamedParameter(program, s->getName());
        if (p && gCg.getParameterVariability(p) == kCgUniform) {
            // The parameter handle is kept only as a number: it is no pointer here.
            s->_reserved = uint32_t(reinterpret_cast<uintptr_t>(p));
            const int t = gCg.getParameterType(p);
            // Just these type codes take their sampler number from the program; a uniform of
            // another type keeps the number copied from the source.
            if (t >= 1065 && t <= 1069)
                s->_samplerNumber = uint32_t(gCg.getParameterResourceIndex(p));
        }
        out->append(s);
        s->unref();
    }
    return out;
}

// ---------------------------------------------------------------- the context

void qxDxVisualContext::initCg()
{
    // The present value also serves as the default. Both settings are read before the load, so
    // they are in place even when the runtime is absent.
    qxRegistryGetBool(qxGetCoreRegistry(), kGfxSection, "printCompiledShaders", &gPrintCompiledShaders,
                      gPrintCompiledShaders, false);
    qxRegistryGetInt(qxGetCoreRegistry(), kGfxSection, "forceCgVertexRegisterCount", &gForceCgVertexRegisterCount,
                     gForceCgVertexRegisterCount, false);
    // Leaving here creates no context, and without one both shader methods answer -1 before they
    // touch an entry point.
    if (qxLoadCgRuntime() != kSuccess)
        return;
    _cgContext = gCg.createContext();
    // The latest profiles depend on the device set at the time of the query, so it is set first
    // and cleared again once both answers are stored, which keeps the Cg library from holding on
    // to it.
    gCg.setDevice(getDxDevice());
    _cgVertexProfile = gCg.getLatestVertexProfile();
    _cgPixelProfile = gCg.getLatestPixelProfile();
    gCg.setDevice(nullptr);
}

void qxDxVisualContext::destroyCg()
{
    // The pointer is tested as well because a load may have resolved only part of the table.
    if (_cgContext && gCg.destroyContext)
        gCg.destroyContext(_cgContext);
    // Makes a second call harmless and turns later shader requests into -1.
    _cgContext = nullptr;
}

// Compiles for one bone first, and if a constant is bound to matrix blending, measures the
// registers used and compiles again with the largest palette that fits. The resulting assembly
// text then goes through the ordinary vertex shader creation. Every failure along the way destroys
// the program and returns -1.
int qxDxVisualContext::createCgVertexShader(const char* source, qxGfxShaderConstantList* constants,
                                            const char* entryPoint, const char* profileName,
                                            qxGfxShaderDefineList* defines, int extra)
{
    if (!_cgContext || !source)
        return -1;
    // A null or empty name selects the profile that initCg found for the device.
    const int profile = profileName && *profileName ? gCg.getProfile(profileName) : _cgVertexProfile;
    if (profile == kCgNoProfile)
        return -1;
    // All defines travel in a single argument string, and the null pointer closes the list. Only
    // the bone count differs between the two compiles.
    auto compile = [&](int blendMatrices) {
        const std::string defineText = qxCgBuildCompileDefines(defines, blendMatrices);
        const char* optimal = gCg.getOptimalOptions(profile);
        const char* args[] = {"", defineText.c_str(), optimal, nullptr};
        return gCg.createProgram(_cgContext, kCgSource, source, profile, entryPoint, args);
    };
    qxCgProgram program = compile(1);
    // Reading the error also clears it in the runtime, so it is kept in a variable for the tests
    // below.
    int error = gCg.getError();
    if (constants && program && error == 0) {
        for (int i = 0; i < constants->getCount(); ++i) {
            auto* c = dynamic_cast<qxGfxShaderConstant*>(constants->get(i));
            // Only the matrix blending constant calls for a second compile; without one the first
            // program is used as it is.
            if (!c || c->getStateIndex(this) != QX_GFX_STATE_MATRIX_BLENDING)
                continue;
            // The palette takes every register the other uniforms leave, three a bone.
            const int used = qxCgCountConstantRegisters(program);
            const int limit = gForceCgVertexRegisterCount
                                  ? gForceCgVertexRegisterCount
                                  : int(getCapability(QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS));
            // The trial compile already contains one bone, hence the added 1. With 96 registers
            // and 30 used, 66 / 3 + 1 gives 23 bones: 69 registers beside the 27 that the other
            // uniforms need.
            const int n = (limit - used) / 3 + 1;
            // The trial program must go before its handle is overwritten, or it would stay in the
            // context.
            gCg.destroyProgram(program);
            program = compile(n);
            error = gCg.getError();
            // The palette is sized once, for the first such constant; further ones do not trigger
            // another compile.
            break;
        }
    }
    // A program can come back together with an error, so it is destroyed here rather than used.
    if (!program || error != 0) {
        if (program)
            gCg.destroyProgram(program);
        return -1;
    }
    const char* text = gCg.getProgramString(program, kCgCompiledProgram);
    // An error, a missing text and a text that opens with this marker are all refused.
    if (gCg.getError() != 0 || !text || startsWith(text, "//!")) {
        gCg.destroyProgram(program);
        return -1;
    }
    if (gPrintCompiledShaders)
        qxReportDetail("Compiled vertex shader:\n%s", text);
    qxGfxShaderConstantList* resolved = qxCgResolveConstants(program, constants);
    qxVertexDataList* inputs = qxCgBuildVertexInputs(program);
    // The compiled text carries no marker, so the assembler takes it.
    const int id = createVertexShaderFromText(text, extra, inputs, resolved, nullptr, nullptr, 0);
    // The text belongs to the program, so the program has to outlive the shader creation above.
    gCg.destroyProgram(program);
    qxRelease(resolved);
    qxRelease(inputs);
    return id;
}

// Follows the vertex path with a single compile, since no palette has to be sized, and resolves
// samplers where the other resolves inputs.
int qxDxVisualContext::createCgPixelShader(const char* source, qxTextureSamplerSourceList* samplers,
                                           qxGfxShaderConstantList* constants, const char* entryPoint,
                                           const char* profileName, qxGfxShaderDefineList* defines)
{
    if (!_cgContext || !source)
        return -1;
    const int profile = profileName && *profileName ? gCg.getProfile(profileName) : _cgPixelProfile;
    if (profile == kCgNoProfile)
        return -1;
    // Pixel programs see fixed values here: 1 for the blend matrices and 3 for their registers.
    const std::string defineText = qxCgBuildCompileDefines(defines, 1);
    const char* args[] = {gCg.getOptimalOptions(profile), defineText.c_str(), nullptr};
    qxCgProgram program = gCg.createProgram(_cgContext, kCgSource, source, profile, entryPoint, args);
    if (!program || gCg.getError() != 0) {
        if (program)
            gCg.destroyProgram(program);
        return -1;
    }
    const char* text = gCg.getProgramString(program, kCgCompiledProgram);
    if (gCg.getError() != 0 || !text || startsWith(text, "//!")) {
        gCg.destroyProgram(program);
        return -1;
    }
    if (gPrintCompiledShaders)
        qxReportDetail("Compiled pixel shader:\n%s", text);
    qxGfxShaderConstantList* resolved = qxCgResolveConstants(program, constants);
    // No samplers means a null list, not an empty one; the constants, by contrast, are resolved
    // even when the caller passes none.
    qxTextureSamplerSourceList* resolvedSamplers =
        samplers && samplers->getCount() > 0 ? qxCgResolveSamplers(program, samplers) : nullptr;
    const int id = createPixelShader(text, resolvedSamplers, resolved, entryPoint, profileName, defines);
    // Comes after the creation for the same reason as in the vertex path: text points into the
    // program's storage.
    gCg.destroyProgram(program);
    qxRelease(resolved);
    qxRelease(resolvedSamplers);
    return id;
}
