// The layer's shader assembler (texts to tokens, faults with their line), the
// tokens as GL programs, declarations and constants, drawn on the device.
#include "d3d8/D3D8.h"
#include "d3d8/D3DX8Shader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace d3d8;

namespace {

// Plain copies of the assembler's results, so that no buffer outlives the call to assemble.
// Outputs that were not produced stay empty.
struct Assembled {
    HRESULT hr;
    std::vector<DWORD> tokens, constants;
    std::string error;
};

// Runs the assembler on a text and gathers code, tokens, constants and message in one value. It
// makes no check itself, so tests of valid and of faulty texts can share it.
Assembled assemble(const std::string& text)
{
    Assembled a;
    // The pointers start null, and a pointer still null after the call means that output was not
    // produced.
    ID3DXBuffer *c = nullptr, *t = nullptr, *e = nullptr;
    a.hr = D3DXAssembleShader(text.c_str(), UINT(text.size()), 0, &c, &t, &e);
    // Buffer sizes are in bytes, hence the division by 4. The words are copied out because the
    // buffer is released straight afterwards.
    auto words = [](ID3DXBuffer* b) {
        std::vector<DWORD> w(b->GetBufferSize() / 4);
        std::memcpy(w.data(), b->GetBufferPointer(), w.size() * 4);
        return w;
    };
    if (t) {
        a.tokens = words(t);
        t->Release();
    }
    if (c) {
        a.constants = words(c);
        c->Release();
    }
    if (e) {
        // The message is read as text ending in a zero byte.
        a.error = static_cast<const char*>(e->GetBufferPointer());
        e->Release();
    }
    return a;
}

// Builds a destination token: top bit set, register type from bit 28, write mask from bit 16 (x is
// 1, y 2, z 4, w 8), register number in the low bits. dst(4, 0, 1) is 0xC0010000, the token for
// oPos.x.
DWORD dst(DWORD type, DWORD n, DWORD mask = 0xF) { return 0x80000000u | (type << 28) | (mask << 16) | n; }
// Builds a source token. The swizzle has two bits per component, x lowest: 0xE4 keeps xyzw, 0xC6
// is zyxw, 0xFF is w four times. The modifier starts at bit 24, so src(1, 0) is 0x90E40000, plain
// v0.
DWORD src(DWORD type, DWORD n, DWORD swizzle = 0xE4, DWORD mod = 0) { return 0x80000000u | (type << 28) | (swizzle << 16) | (mod << 24) | n; }
// The bit pattern of a float, which is how constants are stored among tokens: 1.0f becomes
// 0x3F800000.
DWORD bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Checks exact tokens where a case lists them, and for each case that the assembled tokens can be
// translated into a program. The token builders above keep the expectations independent of the
// assembler's own encoding.
TEST(ShaderAssembler, TextsGiveTheirTokens)
{
    // Some register files share a type number: type 3 is a0 in a vertex shader and t# in a pixel
    // shader, and type 4 covers oPos as number 0 and oFog as number 1. A relative source such as
    // c[a0.x + 7] keeps the 7 as its register number and adds the relative flag.
    struct Case {
        const char* text;
        // Left empty where the case only has to assemble and translate; this suits the long texts
        // that run through many instructions.
        std::vector<DWORD> tokens;
    } cases[] = {
        {"vs.1.1\nmov oPos, v0\n", {D3DVS_VERSION(1, 1), D3DSIO_MOV, dst(4, 0), src(1, 0), D3DSIO_END}},
        {"VS.1.0 ; a comment\n// another\n\n  dp4 oPos.x, v0, c4\n",
         {D3DVS_VERSION(1, 0), D3DSIO_DP4, dst(4, 0, 1), src(1, 0), src(2, 4), D3DSIO_END}},
        {"vs.1.1\nmad r1.xyz, -v3.zyxw, c[a0.x + 7], r11.w\n",
         {D3DVS_VERSION(1, 1), D3DSIO_MAD, dst(0, 1, 7), src(1, 3, 0xC6, 1), src(2, 7) | D3DVS_ADDRMODE_RELATIVE,
          src(0, 11, 0xFF), D3DSIO_END}},
        {"vs.1.1\nmov a0.x, r0.x\nm4x4 oPos, v0, c[1]\nmov oD0, c0\nmov oT3.xy, v7\nmov oFog.x, r2.z\nrcp r3.w, r0.x\n",
         {D3DVS_VERSION(1, 1), D3DSIO_MOV, dst(3, 0, 1), src(0, 0, 0x00), D3DSIO_M4x4, dst(4, 0), src(1, 0),
          src(2, 1), D3DSIO_MOV, dst(5, 0), src(2, 0), D3DSIO_MOV, dst(6, 3, 3), src(1, 7), D3DSIO_MOV,
          dst(4, 1, 1), src(0, 2, 0xAA), D3DSIO_RCP, dst(0, 3, 8), src(0, 0, 0), D3DSIO_END}},
        {"vs.1.1\nlit r0, r1\ndst r2, r3, r4\nexpp r5, r6.x\nlogp r5, r6.y\nsge r7, r8, r9\nslt r7, r8, r9\nfrc r1, r2\n"
         "m3x3 r0.xyz, v3, c8\nm4x3 r0.xyz, v3, c8\nm3x2 r0.xy, v3, c8\nm3x4 r0, v3, c8\nmin r0, r1, r2\nmax r0, r1, r2\n"
         "exp r0, r1.w\nlog r0, r1.w\nrsq r0, r1.w\nsub r0, r1, r2\nadd r0, r1, r2\nmul r0, r1, r2\ndp3 r0, r1, r2\nnop\n",
         {}},
        {"ps.1.1\ntex t0\ntex t1\nmul r0, t0, t1\n",
         {D3DPS_VERSION(1, 1), D3DSIO_TEX, dst(3, 0), D3DSIO_TEX, dst(3, 1), D3DSIO_MUL, dst(0, 0), src(3, 0),
          src(3, 1), D3DSIO_END}},
        {"ps.1.3\ndef c2, 1.0, 0.5, 0, -1.5\nmad_x2_sat r0.rgb, 1-t0, c2_bx2, v0.a\n+mov r0.a, -v1_bias.b\n",
         {D3DPS_VERSION(1, 3), D3DSIO_DEF, dst(2, 2), bits(1.0f), bits(0.5f), bits(0), bits(-1.5f), D3DSIO_MAD,
          dst(0, 0, 7) | D3DSP_DSTMOD_SATURATE | (1u << 24), src(3, 0, 0xE4, 6), src(2, 2, 0xE4, 4),
          src(1, 0, 0xFF), D3DSIO_MOV | D3DSI_COISSUE, dst(0, 0, 8), src(1, 1, 0xAA, 3), D3DSIO_END}},
        {"ps.1.2\ntexcoord t2\ntexkill t3\ncnd r0, r0.a, t2, v0\ncmp r1, r0, c0, c1\nlrp r0, c0, t2, v1\ndp4 r0, t2, c3\nmul_d2 r0, r0, r1\nmov_x4 r0, r0\n",
         {}},
    };
    for (const Case& c : cases) {
        const Assembled a = assemble(c.text);
        // Stops the test on failure, because the checks below read the last token and need a list
        // that is not empty.
        ASSERT_EQ(a.hr, D3D_OK) << c.text << a.error;
        EXPECT_TRUE(a.error.empty());
        if (!c.tokens.empty())
            EXPECT_EQ(a.tokens, c.tokens) << c.text;
        EXPECT_EQ(a.tokens.back(), D3DSIO_END);
        std::string program, error;
        // The assembler and the translator must agree on what is valid: whatever the first emits,
        // the second has to accept.
        EXPECT_TRUE(detail::translateShaderTokens(a.tokens.data(), a.tokens.size(), &program, &error))
            << c.text << error;
    }
}

// A def in a vertex shader leaves no trace in its tokens. It comes back separately, as a
// D3DVSD_CONST header for one register and four floats, ready to be put into a vertex declaration.
// In a pixel shader def stays in the token stream, as the ps.1.3 case above shows.
TEST(ShaderAssembler, VertexShaderDefinitionsBecomeDeclarationTokens)
{
    const Assembled a = assemble("vs.1.1\ndef c3, 1, 2, 3, 4\ndef c90, 0.25, 0, 0, 0\nmov oPos, c3\n");
    ASSERT_EQ(a.hr, D3D_OK) << a.error;
    // The bare zeros are right as they stand, since 0.0f has all bits clear.
    const std::vector<DWORD> expected = {D3DVSD_CONST(3, 1), bits(1), bits(2), bits(3), bits(4),
                                         D3DVSD_CONST(90, 1), bits(0.25f), 0, 0, 0};
    EXPECT_EQ(a.constants, expected);
    EXPECT_EQ(a.tokens, (std::vector<DWORD>{D3DVS_VERSION(1, 1), D3DSIO_MOV, dst(4, 0), src(2, 3), D3DSIO_END}));
    // Without a def there is nothing to hand over.
    EXPECT_TRUE(assemble("vs.1.1\nmov oPos, v0\n").constants.empty());
}

TEST(ShaderAssembler, FaultsNameTheirLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 0: no shader version"},
        {"; only a comment\n", "line 0: no shader version"},
        {"mov oPos, v0\n", "line 1: the first statement must be the shader version"},
        {"vs.2.0\n", "line 1: the first statement must be the shader version"},
        {"ps.1.4\n", "line 1: ps.1.4 is not supported"},
        {"vs.1.1\n\nfoo r0, r1\n", "line 3: unknown instruction 'foo'"},
        {"vs.1.1\nmov r0\n", "line 2: 'mov' takes 2 operands, not 1"},
        {"vs.1.1\nmov r0, r1, r2\n", "line 2: 'mov' takes 2 operands, not 3"},
        {"vs.1.1\nmov r12, v0\n", "line 2: register r12 is past the last, r11"},
        {"vs.1.1\nmov r0, c96\n", "line 2: register c96 is past the last, c95"},
        {"vs.1.1\nmov r0, v16\n", "line 2: register v16 is past the last, v15"},
        {"vs.1.1\nmov oT8, v0\n", "line 2: register oT8 is past the last, oT7"},
        {"vs.1.1\nmov v0, r0\n", "line 2: input registers cannot be written"},
        {"vs.1.1\nmov c0, r0\n", "line 2: constant registers cannot be written"},
        {"vs.1.1\nmov r0, oPos\n", "line 2: output register oPos cannot be read"},
        {"vs.1.1\nmov r0.yx, v0\n", "line 2: 'yx' is not a write mask"},
        {"vs.1.1\nmov r0, v0.xyzwx\n", "line 2: 'xyzwx' is not a swizzle"},
        {"vs.1.1\nmov r0, v0.q\n", "line 2: 'q' is not a swizzle"},
        {"vs.1.0\nmov r0, c[a0.x + 1]\n", "line 2: relative addressing needs vs.1.1"},
        {"vs.1.1\nadd a0.x, r0, r1\n", "line 2: the address register is written by mov a0.x"},
        {"vs.1.1\ntex t0\n", "line 2: 'tex' is not a vertex shader instruction"},
        {"vs.1.1\nmov_sat r0, v0\n", "line 2: instruction modifiers are for pixel shaders"},
        {"vs.1.1\nmov r0, 1-v0\n", "line 2: 1-x is a pixel shader source modifier"},
        {"vs.1.1\ndef c0, 1, 2, x, 4\n", "line 2: 'x' is not a number"},
        {"vs.1.1\ndef c0, 1, 2, 3\n", "line 2: def takes a constant register and four numbers"},
        {"vs.1.1\nmov r0, v0,\n", "line 2: an operand is missing"},
        {"ps.1.1\ndp4 r0, t0, t1\n", "line 2: 'dp4' needs ps.1.2 or later"},
        {"ps.1.1\nm4x4 r0, t0, c0\n", "line 2: 'm4x4' is not a pixel shader instruction"},
        {"ps.1.1\nmov r2, t0\n", "line 2: register r2 is past the last, r1"},
        {"ps.1.1\nmov r0, c8\n", "line 2: register c8 is past the last, c7"},
        {"ps.1.1\ntex r0\n", "line 2: 'tex' writes a texture register t#"},
        {"ps.1.1\nmov r0, t0.xy\n", "line 2: pixel shader sources take .a or .b (or none), not .xy"},
        {"ps.1.1\nmov_x8 r0, t0\n", "line 2: unknown instruction modifier '_x8'"},
        {"ps.1.1\nmov r0, c[a0.x]\n", "line 2: relative addressing needs vs.1.1"},
    };
    for (const Case& c : cases) {
        // A fault must give all three: an error code, no tokens, and a message.
        const Assembled a = assemble(c.text);
        EXPECT_EQ(a.hr, D3DERR_INVALIDCALL) << c.text;
        EXPECT_TRUE(a.tokens.empty()) << c.text;
        // rfind from position 0 matches only at the start, so this is a prefix test and a message
        // may go on after the expected text.
        EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << c.text << " gave: " << a.error;
    }
    ID3DXBuffer* e = nullptr;
    // A null text with a length is refused with a message rather than read, and outputs the caller
    // does not want may be null.
    EXPECT_EQ(D3DXAssembleShader(nullptr, 4, 0, nullptr, nullptr, &e), D3DERR_INVALIDCALL);
    ASSERT_NE(e, nullptr);
    e->Release();
}

// Feeds hand-made arrays to the translator and the declaration parser, bypassing the assembler,
// because an application can pass such tokens directly. Each array breaks one rule; the last
// declaration is valid and checks the computed layout.
TEST(ShaderAssembler, TokensThatAreNoProgramAreRefused)
{
    std::string program, error;
    // The count of 4 is all that bounds this array, so the translator must stop there and report
    // the missing end.
    const DWORD noEnd[] = {D3DVS_VERSION(1, 1), D3DSIO_MOV, dst(4, 0), src(1, 0)};
    EXPECT_FALSE(detail::translateShaderTokens(noEnd, 4, &program, &error));
    EXPECT_EQ(error, "no end token");
    // mad takes a destination and three sources, but the end token comes after the first source.
    const DWORD cut[] = {D3DVS_VERSION(1, 1), D3DSIO_MAD, dst(4, 0), src(1, 0), D3DSIO_END};
    EXPECT_FALSE(detail::translateShaderTokens(cut, 5, &program, &error));
    const DWORD unknown[] = {D3DVS_VERSION(1, 1), 0x1234, D3DSIO_END};
    EXPECT_FALSE(detail::translateShaderTokens(unknown, 3, &program, &error));
    // A proper vertex shader version, but a later one than the translator takes.
    const DWORD later[] = {D3DVS_VERSION(2, 0), D3DSIO_END};
    EXPECT_FALSE(detail::translateShaderTokens(later, 2, &program, &error));
    const DWORD notShader[] = {0x12345678, D3DSIO_END};
    EXPECT_FALSE(detail::translateShaderTokens(notShader, 2, &program, &error));

    detail::VertexDeclaration d;
    // As above, only the count of 2 ends this declaration.
    const DWORD endless[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3)};
    EXPECT_FALSE(detail::parseVertexDeclaration(endless, 2, &d, nullptr, &error));
    // Input registers run from v0 to v15, so 16 is one too many.
    const DWORD badRegister[] = {D3DVSD_STREAM(0), D3DVSD_REG(16, D3DVSDT_FLOAT3), D3DVSD_END()};
    EXPECT_FALSE(detail::parseVertexDeclaration(badRegister, 3, &d, nullptr, &error));
    // Two elements may not feed the same input register.
    const DWORD twice[] = {D3DVSD_STREAM(0), D3DVSD_REG(1, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_FLOAT3), D3DVSD_END()};
    EXPECT_FALSE(detail::parseVertexDeclaration(twice, 4, &d, nullptr, &error));
    // A declaration that uses each kind of token. Position takes bytes 0 to 11, the skip of 2
    // DWORDs takes 12 to 19, and the colour sits at 20 to 23, giving a stride of 24. The constant
    // header is followed by its four values.
    const DWORD good[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_SKIP(2),
                          D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_CONST(4, 1), 1, 2, 3, 4, D3DVSD_END()};
    // Receives the number of tokens consumed with the end token included, here all 10. The calls
    // above show that null may be passed instead.
    size_t length = 0;
    ASSERT_TRUE(detail::parseVertexDeclaration(good, 10, &d, &length, &error)) << error;
    EXPECT_EQ(length, 10u);
    // Must stop on failure, since elements[1] is read next.
    ASSERT_EQ(d.elements.size(), 2u);
    EXPECT_EQ(d.elements[1].offset, 20u) << "12 bytes of position, 8 skipped";
    EXPECT_EQ(d.strides[0], 24u);
    ASSERT_EQ(d.constants.size(), 1u);
    EXPECT_EQ(d.constants[0].reg, 4u);
}

// ---------------------------------------------------------------- on the device

class Shaders : public ::testing::Test {
protected:
    // A 32x32 target with real alpha and no depth buffer: p is zeroed, so EnableAutoDepthStencil
    // stays off. The tests therefore clear only the target.
    void SetUp() override
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 32;
        p.BackBufferHeight = 32;
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev), D3D_OK);
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // No depth buffer is attached, so the depth test is off and later draws cover earlier
        // ones.
        dev->SetRenderState(D3DRS_ZENABLE, 0);
    }
    void TearDown() override
    {
        // Either pointer may be null if an assertion in SetUp failed.
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }
    // Assembles the text and creates the shader, adding the constants from its def lines to the
    // declaration. The declaration must finish with D3DVSD_END. The handle stays 0 if creation
    // fails.
    DWORD vertexShader(const char* text, const std::vector<DWORD>& declaration)
    {
        const Assembled a = assemble(text);
        EXPECT_EQ(a.hr, D3D_OK) << a.error;
        std::vector<DWORD> decl = declaration;
        // The constants must stand before the end token, so it is taken off, they are appended,
        // and a new one closes the list. This is done on a copy, which leaves shared declarations
        // such as kColouredDeclaration unchanged.
        decl.pop_back();
        decl.insert(decl.end(), a.constants.begin(), a.constants.end());
        decl.push_back(D3DVSD_END());
        DWORD handle = 0;
        EXPECT_EQ(dev->CreateVertexShader(decl.data(), a.tokens.data(), &handle, 0), D3D_OK);
        return handle;
    }
    // Needs no declaration: a pixel shader reads no vertex streams, and its def lines are already
    // among its tokens.
    DWORD pixelShader(const char* text)
    {
        const Assembled a = assemble(text);
        EXPECT_EQ(a.hr, D3D_OK) << a.error;
        DWORD handle = 0;
        EXPECT_EQ(dev->CreatePixelShader(a.tokens.data(), &handle), D3D_OK);
        return handle;
    }
    // Returns the whole pixel as 0xAARRGGBB, or 0 if the surface cannot be locked.
    D3DCOLOR pixel(int x, int y)
    {
        IDirect3DSurface8* s = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &s);
        D3DLOCKED_RECT lr{};
        D3DCOLOR c = 0;
        if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            std::memcpy(&c, static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
            s->UnlockRect();
        }
        s->Release();
        return c;
    }
    // Every texel has the same colour, so neither filtering nor the exact coordinates can change
    // what a shader samples. The caller owns the returned reference.
    IDirect3DTexture8* texture(D3DCOLOR texel)
    {
        IDirect3DTexture8* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &texel, 4);
        t->UnlockRect(0);
        return t;
    }
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
};

// Compares red, green and blue within the tolerance. Alpha is not compared, although the expected
// values spell it out.
bool near(D3DCOLOR got, D3DCOLOR want, int tol = 3)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tol)
            return false;
    return true;
}

// Must match kColouredDeclaration: three floats for v0 at offset 0, the colour for v5 at offset
// 12.
struct ColouredVertex {
    float x, y, z;
    D3DCOLOR colour;
};

// The left half of the target: (-1..0) x (-1..1) in clip space.
const ColouredVertex kHalf[4] = {{-1, -1, 0.5f, 0xFF00FF00}, {-1, 1, 0.5f, 0xFF00FF00}, {0, -1, 0.5f, 0xFF00FF00},
                                 {0, 1, 0.5f, 0xFF00FF00}};

// Feeds position to v0 and colour to v5, the registers the shader texts in these tests read. A
// FLOAT3 input arrives with w = 1, which lets a matrix move it.
const std::vector<DWORD> kColouredDeclaration = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3),
                                                  D3DVSD_REG(5, D3DVSDT_D3DCOLOR), D3DVSD_END()};

// Draws the same quad twice with one shader and only new constants between, so the second picture
// is right only if the constants are sent again for each draw. Handle and register limits follow
// at the end.
TEST_F(Shaders, AVertexShaderTransformsAndColoursAQuadAndReadsNewConstantsEachDraw)
{
    // The program never reads c8; it is defined only so that it can be read back further down.
    const DWORD vs = vertexShader("vs.1.1\n"
                                  "def c8, 1, 1, 1, 1\n"
                                  "m4x4 oPos, v0, c0\n"
                                  "mul oD0, v5, c4\n",
                                  kColouredDeclaration);
    ASSERT_NE(vs, 0u);
    // Vertex format codes leave bit 0 clear, so an odd handle lets SetVertexShader tell a shader
    // from a format.
    EXPECT_EQ(vs & 1, 1u) << "a shader handle is odd";
    // Columns of a translation by +1 in x: the shader takes rows of the transposed matrix.
    const float move[16] = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    // m4x4 takes the dot product of v0 with c0 to c3 in turn. The first row (1, 0, 0, 1) with (x,
    // y, z, 1) gives x + 1, which moves the span from -1..0 to 0..1.
    ASSERT_EQ(dev->SetVertexShaderConstant(0, move, 4), D3D_OK);
    ASSERT_EQ(dev->SetVertexShaderConstant(4, white, 1), D3D_OK);
    ASSERT_EQ(dev->SetVertexShader(vs), D3D_OK);
    DWORD current = 0;
    dev->GetVertexShader(&current);
    EXPECT_EQ(current, vs);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev->BeginScene();
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kHalf, sizeof(ColouredVertex)), D3D_OK);
    dev->EndScene();
    // Pixel 24 of 32 lies in the right half, which the quad reaches only when moved; pixel 8 must
    // still show the clear colour.
    EXPECT_TRUE(near(pixel(24, 16), 0xFF00FF00)) << std::hex << pixel(24, 16) << " moved to the right half";
    EXPECT_TRUE(near(pixel(8, 16), 0xFF000000)) << std::hex << pixel(8, 16);

    // New constants between draws: half the colour, no move.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float half[4] = {0.5f, 0.5f, 0.5f, 1};
    // There is no clear before this draw, so the right half keeps the first quad and only the left
    // half tells the two apart.
    dev->SetVertexShaderConstant(0, identity, 4);
    dev->SetVertexShaderConstant(4, half, 1);
    dev->BeginScene();
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kHalf, sizeof(ColouredVertex)), D3D_OK);
    dev->EndScene();
    // Half of 0xFF is 127.5, which may round either way, hence the slightly wider tolerance.
    EXPECT_TRUE(near(pixel(8, 16), 0xFF008000, 4)) << std::hex << pixel(8, 16);
    float back[4] = {};
    ASSERT_EQ(dev->GetVertexShaderConstant(8, back, 1), D3D_OK);
    EXPECT_EQ(back[0], 1.0f) << "the declaration's constant is loaded with the shader";

    // Constants past the last register, unknown handles.
    EXPECT_EQ(dev->SetVertexShaderConstant(95, white, 2), D3DERR_INVALIDCALL);
    // The start plus the count wraps to 0 in 32 bits, so the range check must not rely on that sum
    // alone.
    EXPECT_EQ(dev->SetVertexShaderConstant(0xFFFFFFFFu, white, 1), D3DERR_INVALIDCALL);
    // Registers 90 to 96 are asked for, but the last is c95.
    EXPECT_EQ(dev->GetVertexShaderConstant(90, back, 7), D3DERR_INVALIDCALL);
    // vs + 2 is odd as well, so it is taken for a shader handle, but one that was never created.
    EXPECT_EQ(dev->SetVertexShader(vs + 2), D3DERR_INVALIDCALL);
    // The shader is still the current one here, and deleting it is accepted all the same.
    EXPECT_EQ(dev->DeleteVertexShader(vs), D3D_OK);
    EXPECT_EQ(dev->DeleteVertexShader(vs), D3DERR_INVALIDCALL);
    // The second argument picks the kind of shader counted: false for vertex shaders, true for
    // pixel shaders.
    EXPECT_EQ(testhooks::shaderCount(dev, false), 0u);
}

TEST_F(Shaders, RelativeAddressingReadsThePaletteEntryAVertexNames)
{
    // Each vertex picks its colour from c[a0.x + 10] by the index in its colour's blue byte.
    const DWORD vs = vertexShader("vs.1.1\n"
                                  "mov oPos, v0\n"
                                  "mul r0, v5.zyxw, c0.wwww\n"
                                  "mov a0.x, r0.x\n"
                                  "mov oD0, c[a0.x + 10]\n",
                                  kColouredDeclaration);
    // A colour byte of 1 reaches the shader as 1/255. Times 255.01 it becomes just over 1, so the
    // rounding down on the move to a0.x yields 1; a product slightly below 1 would yield 0. The
    // swizzle zyxw in the shader brings blue, the third component, into x.
    const float helper[4] = {0, 0, 0, 255.01f};
    // Loaded from c10 on: entry 0 is red in c10, entry 1 is blue in c11.
    const float palette[8] = {1, 0, 0, 1, 0, 0, 1, 1};
    dev->SetVertexShaderConstant(0, helper, 1);
    dev->SetVertexShaderConstant(10, palette, 2);
    ColouredVertex v[4];
    std::memcpy(v, kHalf, sizeof v);
    for (auto& x : v)
        x.colour = 0xFF000001; // index 1 in the blue byte
    dev->SetVertexShader(vs);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev->BeginScene();
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColouredVertex)), D3D_OK);
    dev->EndScene();
    // Red here would mean the address register held 0 and the offset of 10 was used alone.
    EXPECT_TRUE(near(pixel(8, 16), 0xFF0000FF)) << std::hex << pixel(8, 16) << " palette entry 1, blue";
}

TEST_F(Shaders, APixelShaderCombinesTwoTextures)
{
    IDirect3DTexture8* a = texture(0xFF8040FF);
    IDirect3DTexture8* b = texture(0xFF808080);
    dev->SetTexture(0, a);
    dev->SetTexture(1, b);
    // Stage 1 disabled for the fixed stages: a pixel shader still samples it.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // Each tex line samples the stage with the same number as its register. The add writes only
    // rgb, so alpha remains the product of the two textures.
    const DWORD ps = pixelShader("ps.1.1\ntex t0\ntex t1\nmul r0, t0, t1\nadd r0.rgb, r0, c1\n");
    ASSERT_NE(ps, 0u);
    // Green starts at 0x40 x 0.502, about 0x20, and 0.25 x 255 adds about 0x40, giving the 0x60
    // expected below.
    const float add[4] = {0, 0.25f, 0, 0};
    ASSERT_EQ(dev->SetPixelShaderConstant(1, add, 1), D3D_OK);
    // Pixel shader constants end at c7, so two registers from 7 on run past the last.
    EXPECT_EQ(dev->SetPixelShaderConstant(7, add, 2), D3DERR_INVALIDCALL);
    ASSERT_EQ(dev->SetPixelShader(ps), D3D_OK);
    // Positions are in pixels and already transformed, with rhw 1, so the corners run from 0 to
    // 32. Two sets of coordinates follow, one for each texture.
    struct V {
        float x, y, z, rhw;
        float u0, v0, u1, v1;
    } quad[4] = {{0, 0, 0.5f, 1, 0, 0, 0, 0}, {32, 0, 0.5f, 1, 1, 0, 1, 0}, {0, 32, 0.5f, 1, 0, 1, 0, 1},
                 {32, 32, 0.5f, 1, 1, 1, 1, 1}};
    dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    // 0x200 declares two sets of texture coordinates, matching the two pairs in V.
    dev->SetVertexShader(D3DFVF_XYZRHW | 0x200);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev->BeginScene();
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    dev->EndScene();
    // (0x80, 0x40, 0xFF) x 0.502 + (0, 0.25, 0)
    EXPECT_TRUE(near(pixel(16, 16), 0xFF406080, 4)) << std::hex << pixel(16, 16);
    DWORD current = 0;
    dev->GetPixelShader(&current);
    EXPECT_EQ(current, ps);
    // Goes back to the fixed texture stages before the shader is deleted.
    dev->SetPixelShader(0);
    EXPECT_EQ(dev->DeletePixelShader(ps), D3D_OK);
    // Once deleted, the handle is refused both for another delete and for use.
    EXPECT_EQ(dev->DeletePixelShader(ps), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetPixelShader(ps), D3DERR_INVALIDCALL);
    // Both stages let go of their textures before these are released.
    dev->SetTexture(0, nullptr);
    dev->SetTexture(1, nullptr);
    a->Release();
    b->Release();
}

TEST_F(Shaders, BadTokensAndDeclarationsMakeNoShaderAndAResetDropsEveryShader)
{
    const Assembled a = assemble("vs.1.1\nmov oPos, v0\n");
    DWORD handle = 0;
    // This declaration is complete, so the refusals below come from the shader tokens passed along
    // with it.
    const DWORD endless[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    EXPECT_EQ(dev->CreateVertexShader(endless, nullptr, &handle, 0), D3DERR_INVALIDCALL);
    const DWORD pixelTokens[] = {D3DPS_VERSION(1, 1), D3DSIO_END};
    // The pixel shader tokens are valid in themselves and create a shader further down; here only
    // their kind is wrong.
    EXPECT_EQ(dev->CreateVertexShader(endless, pixelTokens, &handle, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreatePixelShader(a.tokens.data(), &handle), D3DERR_INVALIDCALL) << "vertex tokens";
    ASSERT_EQ(dev->CreateVertexShader(endless, a.tokens.data(), &handle, 0), D3D_OK);
    DWORD ps = 0;
    ASSERT_EQ(dev->CreatePixelShader(pixelTokens, &ps), D3D_OK) << "a shader that only ends gives r0";
    // One shader of each kind: the refused calls above left nothing behind.
    EXPECT_EQ(testhooks::shaderCount(dev, false), 1u);
    EXPECT_EQ(testhooks::shaderCount(dev, true), 1u);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 32;
    p.BackBufferHeight = 32;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    // Nothing from the default pool is held, so Reset goes through without any release.
    ASSERT_EQ(dev->Reset(&p), D3D_OK);
    EXPECT_EQ(testhooks::shaderCount(dev, false), 0u);
    EXPECT_EQ(testhooks::shaderCount(dev, true), 0u);
    // The handle was valid before the Reset. Callers must create their shaders again afterwards.
    EXPECT_EQ(dev->SetVertexShader(handle), D3DERR_INVALIDCALL);
}

} // namespace
