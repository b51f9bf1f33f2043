// The utility library's shader assembler: vs.1.0/vs.1.1 and ps.1.0-ps.1.3
// text to Direct3D 8 shader tokens, and the buffers it answers with. The
// device runs the tokens as OpenGL ARB assembly programs (see
// translateShaderTokens, exposed for the tests).
#pragma once

#include "d3d8/D3D8Types.h"

#include <string>
#include <vector>

namespace d3d8 {

class ID3DXBuffer {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    virtual ~ID3DXBuffer() = default;
};

constexpr DWORD D3DXASM_DEBUG = 1;

// Assembles shader text. On success *tokens holds the function tokens (version
// first, end token last) and, for a vertex shader, *constants the declaration
// tokens of its def lines (null when it has none); on failure *errors holds
// "line N: what" for the first fault. Any of the three may be null.
HRESULT D3DXAssembleShader(const void* source, UINT length, DWORD flags, ID3DXBuffer** constants,
                           ID3DXBuffer** tokens, ID3DXBuffer** errors);

// Shader token encoding.
constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) { return 0xFFFE0000u | (major << 8) | minor; }
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) { return 0xFFFF0000u | (major << 8) | minor; }
constexpr DWORD D3DSIO_END = 0x0000FFFFu;
constexpr DWORD D3DSIO_COMMENT = 0x0000FFFEu;
constexpr DWORD D3DSI_COISSUE = 0x40000000u;

enum D3DSHADER_INSTRUCTION_OPCODE_TYPE : DWORD {
    D3DSIO_NOP = 0, D3DSIO_MOV = 1, D3DSIO_ADD = 2, D3DSIO_SUB = 3, D3DSIO_MAD = 4, D3DSIO_MUL = 5, D3DSIO_RCP = 6,
    D3DSIO_RSQ = 7, D3DSIO_DP3 = 8, D3DSIO_DP4 = 9, D3DSIO_MIN = 10, D3DSIO_MAX = 11, D3DSIO_SLT = 12,
    D3DSIO_SGE = 13, D3DSIO_EXP = 14, D3DSIO_LOG = 15, D3DSIO_LIT = 16, D3DSIO_DST = 17, D3DSIO_LRP = 18,
    D3DSIO_FRC = 19, D3DSIO_M4x4 = 20, D3DSIO_M4x3 = 21, D3DSIO_M3x4 = 22, D3DSIO_M3x3 = 23, D3DSIO_M3x2 = 24,
    D3DSIO_TEXCOORD = 64, D3DSIO_TEXKILL = 65, D3DSIO_TEX = 66, D3DSIO_EXPP = 78, D3DSIO_LOGP = 79,
    D3DSIO_CND = 80, D3DSIO_DEF = 81, D3DSIO_CMP = 88,
};

enum D3DSHADER_PARAM_REGISTER_TYPE : DWORD {
    D3DSPR_TEMP = 0, D3DSPR_INPUT = 1, D3DSPR_CONST = 2, D3DSPR_ADDR = 3, D3DSPR_TEXTURE = 3, D3DSPR_RASTOUT = 4,
    D3DSPR_ATTROUT = 5, D3DSPR_TEXCRDOUT = 6,
};

constexpr DWORD D3DSP_REGNUM_MASK = 0x000007FFu;
constexpr DWORD D3DSP_REGTYPE_SHIFT = 28;
constexpr DWORD D3DSP_REGTYPE_MASK = 0x70000000u;
constexpr DWORD D3DSP_WRITEMASK_SHIFT = 16;
constexpr DWORD D3DSP_WRITEMASK_ALL = 0x000F0000u;
constexpr DWORD D3DSP_DSTMOD_SATURATE = 0x00100000u;
constexpr DWORD D3DSP_DSTSHIFT_SHIFT = 24; // 1 x2, 2 x4, 15 d2
constexpr DWORD D3DSP_SWIZZLE_SHIFT = 16;
constexpr DWORD D3DSP_NOSWIZZLE = 0x00E40000u;
constexpr DWORD D3DSP_SRCMOD_SHIFT = 24;
constexpr DWORD D3DVS_ADDRMODE_RELATIVE = 0x00002000u;

enum D3DSHADER_PARAM_SRCMOD_TYPE : DWORD {
    D3DSPSM_NONE = 0, D3DSPSM_NEG = 1, D3DSPSM_BIAS = 2, D3DSPSM_BIASNEG = 3, D3DSPSM_SIGN = 4,
    D3DSPSM_SIGNNEG = 5, D3DSPSM_COMP = 6,
};

// RASTOUT register numbers.
constexpr DWORD D3DSRO_POSITION = 0, D3DSRO_FOG = 1, D3DSRO_POINT_SIZE = 2;

// Vertex declaration tokens.
constexpr DWORD D3DVSD_STREAM(DWORD stream) { return 0x20000000u | stream; }
constexpr DWORD D3DVSD_REG(DWORD reg, DWORD type) { return 0x40000000u | (type << 16) | reg; }
constexpr DWORD D3DVSD_SKIP(DWORD count) { return 0x50000000u | (count << 16); }
constexpr DWORD D3DVSD_CONST(DWORD reg, DWORD count) { return 0x80000000u | (count << 25) | reg; }
constexpr DWORD D3DVSD_END() { return 0xFFFFFFFFu; }
enum D3DVSDT_TYPE : DWORD {
    D3DVSDT_FLOAT1 = 0, D3DVSDT_FLOAT2 = 1, D3DVSDT_FLOAT3 = 2, D3DVSDT_FLOAT4 = 3, D3DVSDT_D3DCOLOR = 4,
    D3DVSDT_UBYTE4 = 5, D3DVSDT_SHORT2 = 6, D3DVSDT_SHORT4 = 7,
};

namespace detail {

// The ARB assembly program ("!!ARBvp1.0" or "!!ARBfp1.0") of shader tokens;
// false with the fault in *error when the tokens are not a program this layer runs.
bool translateShaderTokens(const DWORD* tokens, size_t count, std::string* program, std::string* error);

// A parsed vertex declaration: one attribute per register, the constants it loads.
struct VertexElement {
    DWORD stream, reg, type, offset;
};
struct DeclaredConstant {
    DWORD reg;
    float value[4];
};
struct VertexDeclaration {
    std::vector<VertexElement> elements;
    std::vector<DeclaredConstant> constants;
    UINT strides[16] = {}; // bytes the declaration spans per stream
};
// False with the fault in *error for a declaration this layer cannot bind
// (no end within maxTokens, an unknown token or type, a register past 15).
bool parseVertexDeclaration(const DWORD* tokens, size_t maxTokens, VertexDeclaration* out, size_t* length,
                            std::string* error);

} // namespace detail

} // namespace d3d8
