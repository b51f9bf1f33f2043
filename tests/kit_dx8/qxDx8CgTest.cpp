// The Cg runtime loaded from the stand-in libraries this program is built
// with: the loader, the per-device context, the palette recompile, and the
// program's parameters as the kit's constants and inputs.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "kitDx8TestSupport.h"
#include "qxDx8Cg.h"
#include "qxDx8Classes.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"

namespace {

// The stand-ins are loaded by their full paths before the kit asks for them by
// name, which then finds them loaded: a sanitizer's dlopen does not search
// this program's run path. Null (with the loader's words) when one fails.
const char* preloadStandIns()
{
    // The string comes before the flag because the lambda below writes to it. Being static, it
    // also keeps the returned text valid after the call. The lambda runs once, on the first call,
    // and later calls reuse its result.
    static std::string error;
    static const bool loaded = [] {
        for (const char* path : {CG_STANDIN_PATH, CGD3D8_STANDIN_PATH})
            if (!dlopen(path, RTLD_NOW | RTLD_GLOBAL)) {
                // dlerror may return null and forgets its message once read, so it is called once
                // and the path serves as the message if there is none.
                const char* why = dlerror();
                error = why ? why : path;
                return false;
            }
        return true;
    }();
    return loaded ? nullptr : error.c_str();
}

// Finds a test hook in a library that is already loaded. RTLD_NOLOAD yields a handle only for a
// library present in the process, so a wrong name cannot bring in another copy. A missing library
// or hook records a failure and returns null, which the callers below turn into "" or -1.
template <class F>
F standIn(const char* library, const char* name)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    F entry = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    if (!entry)
        ADD_FAILURE() << name << " is not in the loaded " << library;
    return entry;
}

std::string lastArguments()
{
    auto entry = standIn<const char* (*)()>("cg.so", "standInLastArguments");
    return entry ? entry() : "";
}
int compiles()
{
    auto entry = standIn<int (*)()>("cg.so", "standInCompileCount");
    return entry ? entry() : -1;
}
int destroyed()
{
    auto entry = standIn<int (*)()>("cg.so", "standInDestroyedCount");
    return entry ? entry() : -1;
}

// Ties a kit state name to a program's parameter name. The caller owns the one reference returned;
// the tests append the constant to a list and then unref it, which leaves the list as its holder.
qxGfxShaderConstant* constant(const char* state, const char* parameter)
{
    auto* c = qxGfxShaderConstant::instantiateFromPool(nullptr);
    c->setName(state);
    c->_parameterName.assign(parameter);
    return c;
}

// Gives each test a 32x32 context with a started device and a loaded runtime. The libraries go in
// before the device starts. A failed ASSERT leaves SetUp early and the test body is skipped, but
// TearDown still runs, so it has to cope with a null context.
class CgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* error = preloadStandIns();
        ASSERT_EQ(error, nullptr) << error;
        setGfxSettings("");
        context = makeContext(32, 32);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->initializeDevice(), kSuccess) << context->getDeviceError();
        // Every test below calls the runtime's entry points.
        ASSERT_EQ(qxLoadCgRuntime(), kSuccess) << "the stand-ins are loaded but their entry points are not all there";
    }
    void TearDown() override
    {
        if (context)
            context->unref();
    }
    qxDxVisualContext* context = nullptr;
};

TEST_F(CgTest, TheRuntimeLoadsAndTheContextTakesItsProfiles)
{
    EXPECT_NE(qxCgEntryPoints().createProgram, nullptr);
    EXPECT_NE(qxCgEntryPoints().setDevice, nullptr);
    ASSERT_NE(context->_cgContext, nullptr);
    EXPECT_EQ(context->_cgVertexProfile, 6153) << "asked while the device was set";
    EXPECT_EQ(context->_cgPixelProfile, 6159);
}

TEST_F(CgTest, APaletteGetsTheRegistersTheOtherUniformsLeave)
{
    // Five 4x4 matrices: 20 registers; 96 on the device: (96 - 20) / 3 + 1 = 26 bones.
    const char* source = "//!Cg vertex program\n"
                         "//@uniform a 1064 0\n//@uniform b 1064 4\n//@uniform c 1064 8\n//@uniform d 1064 12\n"
                         "//@uniform e 1064 16\n"
                         "//@array bones 1060 1 26 20\n"
                         "//@varying position 1048 2437 0\n//@varying normal 1047 3092 0\n"
                         "vs.1.1\nm4x4 oPos, v0, c0\nmov oD0, v3\n";
    auto* constants = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    // Only "bones" is tied to matrix.blending, which makes it the palette. "absent" names no
    // parameter of the program and must not stop the compile.
    for (qxGfxShaderConstant* c : {constant("matrix.mvp", "a"), constant("matrix.blending", "bones"),
                                   constant("fog.color", "absent")}) {
        constants->append(c);
        c->unref();
    }
    // Both counters are read beforehand so that the checks see only what this one call adds.
    const int before = compiles(), gone = destroyed();
    const int id = context->createCgVertexShader(source, constants, "main", nullptr, nullptr, 0);
    EXPECT_GE(id, 0);
    EXPECT_EQ(compiles() - before, 2) << "measured with one bone, compiled again";
    // The measuring program and the final one are both destroyed by the time the call returns, so
    // the shader id does not depend on a live Cg program.
    EXPECT_EQ(destroyed() - gone, 2);
    // The text shows the arguments of the latest compile, here the second. Its second define is
    // three registers for each bone: 26 * 3 = 78.
    EXPECT_EQ(lastArguments(), "[][ -DQX_MAX_BLEND_MATRICES=26 -DQX_MAX_BLEND_MATRICES_X3=78 ][-optimal]");

    // The same program text through the text path: the marker sends it here first.
    const int again = context->createVertexShaderFromText(source, 0, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_GE(again, 0);
    EXPECT_EQ(lastArguments(), "[][ -DQX_MAX_BLEND_MATRICES=1 -DQX_MAX_BLEND_MATRICES_X3=3 ][-optimal]")
        << "no palette binding, no second compile";
    constants->unref();
}

TEST_F(CgTest, ParametersBecomeConstantsInputsAndSamplers)
{
    const qxCgRuntime& cg = qxCgEntryPoints();
    ASSERT_EQ(qxLoadCgRuntime(), kSuccess);
    const char* source = "//!Cg\n"
                         "//@uniform mvp 1064 1\n//@uniform tint 1048 5\n//@array grid 1048 2 4 6\n"
                         "//@array lights 1052 1 3 9\n//@uniform weird 1200 12\n//@literal 1057\n"
                         "//@uniform tex 1066 2\n"
                         "//@varying position 1048 2437 0\n//@varying uv 1046 3220 1\n//@varying colour 1048 2757 0\n";
    const char* args[] = {nullptr};
    // The program is made straight through the runtime, so that the helpers can be tested without
    // a shader. The argument array ends at its null entry, so this one passes no arguments.
    void* program = cg.createProgram(context->_cgContext, 4112, source, 6153, "main", args);
    ASSERT_NE(program, nullptr);
    // mvp has the same type as the matrices in the palette test and takes four registers; tint
    // takes one.
    EXPECT_EQ(qxCgCountConstantRegisters(program), 4 + 1 + 3) << "uniforms and the literal; arrays, samplers and others add nothing";

    auto* constants = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    // Six constants go in. "grid" has two dimensions, "weird" has a type the resolver does not
    // know and "nowhere" is not in the program. The other three keep their order, so mvp is at 0,
    // tint at 1 and lights at 2.
    for (qxGfxShaderConstant* c : {constant("matrix.mvp", "mvp"), constant("fog.color", "tint"),
                                   constant("fog.color", "grid"), constant("fog.color", "lights"),
                                   constant("fog.color", "weird"), constant("fog.color", "nowhere")}) {
        constants->append(c);
        c->unref();
    }
    qxGfxShaderConstantList* resolved = qxCgResolveConstants(program, constants);
    ASSERT_EQ(resolved->getCount(), 3) << "absent, two-dimensional and unknown types dropped";
    auto* mvp = static_cast<qxGfxShaderConstant*>(resolved->get(0));
    // The register is the one given in the source text. The element size counts registers: four
    // for the matrix here, one for each of the three lights below.
    EXPECT_EQ(mvp->_baseRegister, 1u);
    EXPECT_EQ(mvp->_elementSize, 4u);
    EXPECT_EQ(mvp->_vectorWidth, 4u);
    auto* lights = static_cast<qxGfxShaderConstant*>(resolved->get(2));
    EXPECT_EQ(lights->_elementCount, 3u);
    EXPECT_EQ(lights->_baseRegister, 9u);
    EXPECT_EQ(lights->_elementSize, 1u);
    EXPECT_EQ(lights->_vectorWidth, 4u);
    EXPECT_EQ(constants->getCount(), 6) << "the caller's list stays";
    // The resolver hands back a new list, which is released apart from the caller's own.
    resolved->unref();
    constants->unref();
    // Null constants give an empty list rather than null, and that list has to be released as
    // well.
    qxGfxShaderConstantList* none = qxCgResolveConstants(program, nullptr);
    EXPECT_EQ(none->getCount(), 0);
    none->unref();

    // Only the three varying lines become inputs, in source order. The component size is the
    // number of values: four for position, two for uv.
    qxVertexDataList* inputs = qxCgBuildVertexInputs(program);
    ASSERT_EQ(inputs->getCount(), 3);
    EXPECT_EQ(inputs->entryAt(0)->_componentType, QX_VERTEX_COMPONENT_POSITION);
    EXPECT_EQ(inputs->entryAt(0)->_componentSize, 4u);
    EXPECT_EQ(inputs->entryAt(1)->_componentType, QX_VERTEX_COMPONENT_TEXCOORD);
    EXPECT_EQ(inputs->entryAt(1)->_componentIndex, 1u);
    EXPECT_EQ(inputs->entryAt(1)->_componentSize, 2u);
    EXPECT_EQ(inputs->entryAt(2)->_componentType, QX_VERTEX_COMPONENT_COLOR);
    inputs->unref();

    auto* samplers = qxTextureSamplerSourceList::instantiateFromPool(nullptr);
    auto* tex = qxTextureSamplerSource::instantiateFromPool(nullptr);
    tex->setName("tex");
    tex->_textureUnit = 3;
    samplers->append(tex);
    tex->unref();
    qxTextureSamplerSourceList* found = qxCgResolveSamplers(program, samplers);
    ASSERT_EQ(found->getCount(), 1);
    // The entry is matched by name. Its sampler number comes from the program, where tex sits at
    // 2, while the texture unit stays the 3 that the caller set.
    EXPECT_EQ(static_cast<qxTextureSamplerSource*>(found->get(0))->_samplerNumber, 2u);
    EXPECT_EQ(static_cast<qxTextureSamplerSource*>(found->get(0))->_textureUnit, 3u);
    found->unref();
    samplers->unref();
    // No shader owns this program, so the test destroys it itself, while the context it was made
    // in still exists.
    cg.destroyProgram(program);
}

TEST_F(CgTest, ACompileErrorOrAnUnknownProfileFallsBackOnTheAssembler)
{
    // The error marker makes the compile fail, and the Cg path reports that as -1 without trying
    // the assembler itself. The fallback belongs to createVertexShaderFromText, checked below with
    // the same text.
    EXPECT_EQ(context->createCgVertexShader("//!Cg\n//@error\nvs.1.1\nmov oPos, v0\n", nullptr, "main", nullptr,
                                            nullptr, 0),
              -1);
    // A profile name that is not known also gives -1; the context's own vertex profile does not
    // step in for it.
    EXPECT_EQ(context->createCgVertexShader("//!Cg\nvs.1.1\nmov oPos, v0\n", nullptr, "main", "vs_9_9", nullptr, 0), -1);
    EXPECT_GE(context->createVertexShaderFromText("//!Cg\n//@error\nvs.1.1\nmov oPos, v0\n", 0, nullptr, nullptr,
                                                  nullptr, nullptr, 0),
              0)
        << "the assembler takes the text the Cg path refused";
    // A pixel program: the pixel profile and the pixel shader records.
    const int ps = context->createPixelShader("//!HLSL\nps.1.1\nmov r0, v0\n", nullptr, nullptr, "main", nullptr, nullptr);
    EXPECT_GE(ps, 0);
    // The pixel path orders its arguments differently from the vertex path: -optimal comes first,
    // the defines follow, and there is no empty leading argument.
    EXPECT_EQ(lastArguments(), "[-optimal][ -DQX_MAX_BLEND_MATRICES=1 -DQX_MAX_BLEND_MATRICES_X3=3 ]");
}

} // namespace
