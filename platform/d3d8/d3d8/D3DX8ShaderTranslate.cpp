// Shader tokens to OpenGL ARB assembly programs, and vertex declarations.
// vs.1.x maps almost one to one onto ARB_vertex_program; ps.1.0-1.3 onto
// ARB_fragment_program with the source and result modifiers spelled out.
#include "d3d8/D3DX8Shader.h"

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <cstring>
#include <set>
#include <string>

namespace d3d8::detail {

namespace {

// One operand token taken apart. Destinations and sources share bit positions, so mask, shift and
// saturate mean something only for a destination, and swizzle and modifier only for a source.
struct Param {
    DWORD type, number, mask, swizzle, modifier, shift;
    bool saturate, relative;
};

// Fills all the fields whatever the operand's role, since the token itself does not tell a
// destination from a source; the caller reads the ones that fit.
Param param(DWORD token)
{
    Param p;
    p.type = (token & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT;
    p.number = token & D3DSP_REGNUM_MASK;
    p.mask = (token >> D3DSP_WRITEMASK_SHIFT) & 0xF;
    p.swizzle = (token >> D3DSP_SWIZZLE_SHIFT) & 0xFF;
    p.modifier = (token >> D3DSP_SRCMOD_SHIFT) & 0xF;
    p.shift = (token >> D3DSP_DSTSHIFT_SHIFT) & 0xF;
    p.saturate = (token & D3DSP_DSTMOD_SATURATE) != 0;
    p.relative = (token & D3DVS_ADDRMODE_RELATIVE) != 0;
    return p;
}

// Bit 0 stands for x and bit 3 for w, so 0x5 gives ".xz". An empty mask yields the same empty
// suffix as a full one, which ARB reads as all four components.
std::string maskText(DWORD mask)
{
    if (mask == 0xF || mask == 0)
        return "";
    std::string s = ".";
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i))
            s += "xyzw"[i];
    return s;
}

// Two bits per component, x lowest, so 0x1B gives ".wzyx". 0xE4 picks x, y, z, w in order, which
// is what ARB reads without a suffix.
std::string swizzleText(DWORD swizzle)
{
    if (swizzle == 0xE4)
        return "";
    std::string s = ".";
    for (int i = 0; i < 4; ++i)
        s += "xyzw"[(swizzle >> (2 * i)) & 3];
    return s;
}

// The component a scalar instruction reads: the last of the swizzle (w without one).
std::string scalarText(DWORD swizzle) { return std::string(".") + "xyzw"[(swizzle >> 6) & 3]; }

// Counts the source tokens after the destination, so that run can check bounds and find the next
// instruction. Zero means a destination alone; -1 means no operand at all. A matrix instruction
// counts two, as its second source names just the first row. Definitions, comments and the end
// token must be handled earlier, since they would come back as unknown.
int sourceCount(DWORD op, bool* known)
{
    *known = true;
    switch (op) {
    case D3DSIO_NOP: return -1;
    case D3DSIO_MOV: case D3DSIO_RCP: case D3DSIO_RSQ: case D3DSIO_EXP: case D3DSIO_LOG: case D3DSIO_LIT:
    case D3DSIO_FRC: case D3DSIO_EXPP: case D3DSIO_LOGP: return 1;
    case D3DSIO_ADD: case D3DSIO_SUB: case D3DSIO_MUL: case D3DSIO_DP3: case D3DSIO_DP4: case D3DSIO_MIN:
    case D3DSIO_MAX: case D3DSIO_SLT: case D3DSIO_SGE: case D3DSIO_DST: case D3DSIO_M4x4: case D3DSIO_M4x3:
    case D3DSIO_M3x4: case D3DSIO_M3x3: case D3DSIO_M3x2: return 2;
    case D3DSIO_MAD: case D3DSIO_LRP: case D3DSIO_CND: case D3DSIO_CMP: return 3;
    case D3DSIO_TEX: case D3DSIO_TEXCOORD: case D3DSIO_TEXKILL: return 0;
    default: *known = false; return 0;
    }
}

// Walks the tokens once, appending ARB lines to _body and noting which registers they use; the
// declarations are made last, when these are known. Nothing resets this state, so each translation
// takes a fresh object. The tokens are borrowed and must outlive it.
class Translator {
public:
    Translator(const DWORD* tokens, size_t count) : _t(tokens), _n(count) {}
    bool run(std::string* out, std::string* error);

private:
    bool fail(const std::string& what)
    {
        _error = what;
        return false;
    }
    std::string reg(const Param& p);
    std::string src(DWORD token, int index); // with its modifiers, through a temporary when needed
    std::string dst(const Param& p) { return reg(p) + maskText(p.mask); }
    bool vertexInstruction(DWORD op, const DWORD* args);
    bool pixelInstruction(DWORD op, const DWORD* args);

    const DWORD* _t;
    size_t _n;
    bool _vertex = false;
    std::string _body, _error;
    // Numbers of the r registers named so far; a set, so that a register used many times is
    // declared once.
    std::set<DWORD> _temps;
    bool _address = false;
    // Values from def by register number; _defined tells a real definition from the zeros put here
    // at the start.
    float _defs[8][4] = {};
    bool _defined[8] = {};
};

// Naming a temporary also records it in _temps, so an r register written into the text by any
// other route needs its own insert there, or it goes undeclared.
std::string Translator::reg(const Param& p)
{
    char text[48];
    switch (p.type) {
    case D3DSPR_TEMP:
        _temps.insert(p.number);
        std::snprintf(text, sizeof text, "r%u", p.number);
        return text;
    case D3DSPR_INPUT:
        if (_vertex)
            std::snprintf(text, sizeof text, "vertex.attrib[%u]", p.number);
        else
            std::snprintf(text, sizeof text, "fragment.color.%s", p.number == 0 ? "primary" : "secondary");
        return text;
    case D3DSPR_CONST:
        if (p.relative)
            std::snprintf(text, sizeof text, "c[A0.x + %u]", p.number);
        else
            std::snprintf(text, sizeof text, "c[%u]", p.number);
        return text;
    case D3DSPR_ADDR: // the texture registers of a pixel shader
        if (_vertex)
            return "A0";
        std::snprintf(text, sizeof text, "t%u", p.number);
        return text;
    case D3DSPR_RASTOUT:
        return p.number == D3DSRO_POSITION ? "result.position"
               : p.number == D3DSRO_FOG    ? "result.fogcoord"
                                           : "result.pointsize";
    case D3DSPR_ATTROUT: return p.number == 0 ? "result.color.primary" : "result.color.secondary";
    case D3DSPR_TEXCRDOUT: std::snprintf(text, sizeof text, "result.texcoord[%u]", p.number); return text;
    default: return "?";
    }
}

// May append a line to _body before it returns, so an instruction must have all its operands built
// before it is appended itself. The index keeps the sources of one instruction apart: two modified
// ones become _s0 and _s1 instead of overwriting each other.
std::string Translator::src(DWORD token, int index)
{
    const Param p = param(token);
    const std::string base = reg(p) + swizzleText(p.swizzle);
    switch (p.modifier) {
    case D3DSPSM_NONE: return base;
    case D3DSPSM_NEG: return "-" + base;
    default: break;
    }
    // The pixel shader modifiers go through a temporary of the source's own.
    char tmp[8];
    std::snprintf(tmp, sizeof tmp, "_s%d", index);
    const std::string t = tmp;
    // k holds 0.5, 1, 2 and 4 in x, y, z and w. For a value of 0.75, bias gives 0.25, sign gives 2
    // * 0.75 - 1 = 0.5 and complement gives 0.25; the negated forms fold the minus into the same
    // line, as in 0.5 - 0.75 = -0.25.
    switch (p.modifier) {
    case D3DSPSM_BIAS: _body += "SUB " + t + ", " + base + ", k.x;\n"; return t;
    case D3DSPSM_BIASNEG: _body += "SUB " + t + ", k.x, " + base + ";\n"; return t;
    case D3DSPSM_SIGN: _body += "MAD " + t + ", " + base + ", k.z, -k.y;\n"; return t;
    case D3DSPSM_SIGNNEG: _body += "MAD " + t + ", " + base + ", -k.z, k.y;\n"; return t;
    case D3DSPSM_COMP: _body += "SUB " + t + ", k.y, " + base + ";\n"; return t;
    default: return base;
    }
}

bool Translator::vertexInstruction(DWORD op, const DWORD* a)
{
    const Param d = param(a[0]);
    // ARB loads an address register only through ARL, which takes one scalar component, so this
    // case leaves before the ordinary destination text is formed.
    if (d.type == D3DSPR_ADDR) {
        _address = true;
        // The address comes from the source's first selected component.
        const Param p = param(a[1]);
        _body += std::string("ARL A0.x, ") + (p.modifier == D3DSPSM_NEG ? "-" : "") + reg(p) + "." +
                 "xyzw"[p.swizzle & 3] + ";\n";
        return true;
    }
    const std::string D = dst(d);
    auto s = [&](int i) { return src(a[1 + i], i); };
    // ARB's scalar instructions need exactly one component named, so swizzleText, which is empty
    // for the identity, will not do. The sign is added here because src is bypassed.
    auto scalar = [&](int i) {
        const Param p = param(a[1 + i]);
        return std::string(p.modifier == D3DSPSM_NEG ? "-" : "") + reg(p) + scalarText(p.swizzle);
    };
    switch (op) {
    case D3DSIO_MOV: _body += "MOV " + D + ", " + s(0) + ";\n"; return true;
    case D3DSIO_ADD: _body += "ADD " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_SUB: _body += "SUB " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_MUL: _body += "MUL " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_MAD: _body += "MAD " + D + ", " + s(0) + ", " + s(1) + ", " + s(2) + ";\n"; return true;
    case D3DSIO_DP3: _body += "DP3 " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_DP4: _body += "DP4 " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_MIN: _body += "MIN " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_MAX: _body += "MAX " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_SLT: _body += "SLT " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_SGE: _body += "SGE " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_DST: _body += "DST " + D + ", " + s(0) + ", " + s(1) + ";\n"; return true;
    case D3DSIO_LIT: _body += "LIT " + D + ", " + s(0) + ";\n"; return true;
    case D3DSIO_FRC: _body += "FRC " + D + ", " + s(0) + ";\n"; return true;
    case D3DSIO_RCP: _body += "RCP " + D + ", " + scalar(0) + ";\n"; return true;
    case D3DSIO_RSQ: _body += "RSQ " + D + ", " + scalar(0) + ";\n"; return true;
    // ARB's EXP and LOG are the partial precision forms, so the full ones become EX2 and LG2.
    case D3DSIO_EXP: _body += "EX2 " + D + ", " + scalar(0) + ";\n"; return true;
    case D3DSIO_LOG: _body += "LG2 " + D + ", " + scalar(0) + ";\n"; return true;
    case D3DSIO_EXPP: _body += "EXP " + D + ", " + scalar(0) + ";\n"; return true;
    case D3DSIO_LOGP: _body += "LOG " + D + ", " + scalar(0) + ";\n"; return true;
    case D3DSIO_M4x4: case D3DSIO_M4x3: case D3DSIO_M3x4: case D3DSIO_M3x3: case D3DSIO_M3x2: {
        // One dot product per result component, each against the next constant register: m4x3 on
        // c4 runs DP4 with c4, c5 and c6 into x, y and z of _m.
        const int rows = op == D3DSIO_M4x4 || op == D3DSIO_M3x4 ? 4 : op == D3DSIO_M3x2 ? 2 : 3;
        const char* dp = op == D3DSIO_M4x4 || op == D3DSIO_M4x3 ? "DP4" : "DP3";
        const std::string v = s(0);
        Param m = param(a[2]);
        // Into a temporary first: the destination may be the source.
        for (int i = 0; i < rows; ++i) {
            Param row = m;
            row.number = m.number + DWORD(i);
            _body += std::string(dp) + " _m." + "xyzw"[i] + ", " + v + ", " + reg(row) + swizzleText(m.swizzle) + ";\n";
        }
        // Components without a row were not written in _m, so they are cut from the mask: m4x3
        // with a full mask gives 0xF & 0x7 = 0x7, or ".xyz", and the destination's w stays as it
        // was.
        DWORD mask = d.mask & ((1u << rows) - 1);
        _body += "MOV " + reg(d) + maskText(mask == 0xF ? 0xF : mask) + ", _m;\n";
        return true;
    }
    default: break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "instruction %u has no vertex program form", op);
    return fail(text);
}

// The three texture instructions have only a destination token and write their lines at once. The
// others are held in expr, so that the lines src adds to _body land before the instruction that
// reads them.
bool Translator::pixelInstruction(DWORD op, const DWORD* a)
{
    const Param d = param(a[0]);
    auto s = [&](int i) { return src(a[1 + i], i); };
    // One number serves as register, coordinate set and texture unit: tex t1 samples unit 1 at
    // coordinate set 1 into t1.
    if (op == D3DSIO_TEX) {
        _body += "TEX t" + std::to_string(d.number) + ", fragment.texcoord[" + std::to_string(d.number) + "], texture[" +
                 std::to_string(d.number) + "], 2D;\n";
        return true;
    }
    if (op == D3DSIO_TEXCOORD) {
        const std::string t = "t" + std::to_string(d.number);
        // The second move overwrites w with 1, so it has to follow the first, which writes all
        // four components.
        _body += "MOV_SAT " + t + ", fragment.texcoord[" + std::to_string(d.number) + "];\nMOV " + t + ".w, k.y;\n";
        return true;
    }
    if (op == D3DSIO_TEXKILL) {
        // KIL drops the fragment when any component is negative; repeating z in the fourth place
        // keeps w out of the test.
        _body += "KIL fragment.texcoord[" + std::to_string(d.number) + "].xyzz;\n";
        return true;
    }
    // The operation into _o, then the shift and the saturation on the way to the destination.
    std::string expr;
    switch (op) {
    case D3DSIO_MOV: expr = "MOV _o, " + s(0); break;
    case D3DSIO_ADD: expr = "ADD _o, " + s(0) + ", " + s(1); break;
    case D3DSIO_SUB: expr = "SUB _o, " + s(0) + ", " + s(1); break;
    case D3DSIO_MUL: expr = "MUL _o, " + s(0) + ", " + s(1); break;
    case D3DSIO_MAD: expr = "MAD _o, " + s(0) + ", " + s(1) + ", " + s(2); break;
    case D3DSIO_LRP: expr = "LRP _o, " + s(0) + ", " + s(1) + ", " + s(2); break;
    case D3DSIO_DP3: expr = "DP3 _o, " + s(0) + ", " + s(1); break;
    case D3DSIO_DP4: expr = "DP4 _o, " + s(0) + ", " + s(1); break;
    case D3DSIO_CND: {
        // src0 > 0.5 ? src1 : src2
        const std::string c = s(0), x = s(1), y = s(2);
        // CMP tests for less than zero, so the comparison is turned round: 0.75 gives 0.5 - 0.75 =
        // -0.25 and picks x, while 0.5 gives 0 and picks y, which keeps the test strict.
        _body += "SUB _c, k.x, " + c + ";\n";
        expr = "CMP _o, _c, " + x + ", " + y;
        break;
    }
    case D3DSIO_CMP: {
        // src0 >= 0 ? src1 : src2
        const std::string c = s(0), x = s(1), y = s(2);
        // CMP takes its second operand when the first is negative, so the two choices go in
        // swapped; zero falls to x.
        expr = "CMP _o, " + c + ", " + y + ", " + x;
        break;
    }
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "instruction %u has no fragment program form", op);
        return fail(text);
    }
    }
    _body += expr + ";\n";
    // The shift is a power of two in four signed bits: 1 doubles, 2 multiplies by four and 15,
    // which is -1, halves. It has to come before the saturation: 0.75 doubled is 1.5 and clamps to
    // 1, while clamping first would leave 1.5.
    switch (d.shift) {
    case 1: _body += "MUL _o, _o, k.z;\n"; break;
    case 2: _body += "MUL _o, _o, k.w;\n"; break;
    case 15: _body += "MUL _o, _o, k.x;\n"; break;
    default: break;
    }
    _body += std::string(d.saturate ? "MOV_SAT " : "MOV ") + dst(d) + ", _o;\n";
    return true;
}

// Checks the version, translates up to the end token, then puts the declarations in front. out is
// assigned only in the last step, so a failure leaves it as it was.
bool Translator::run(std::string* out, std::string* error)
{
    if (_n < 2) {
        *error = "no shader tokens";
        return false;
    }
    const DWORD version = _t[0];
    if ((version & 0xFFFF0000u) == 0xFFFE0000u)
        _vertex = true;
    else if ((version & 0xFFFF0000u) == 0xFFFF0000u)
        _vertex = false;
    else {
        *error = "the first token is no shader version";
        return false;
    }
    // The low word holds the major and minor version in a byte each: 0x0101 is 1.1 and 0x0103 is
    // 1.3.
    if ((version & 0xFFFF) > (_vertex ? 0x0101u : 0x0103u)) {
        *error = "a shader version this layer does not run";
        return false;
    }
    size_t i = 1;
    bool ended = false;
    while (i < _n) {
        const DWORD token = _t[i++];
        const DWORD op = token & 0xFFFF;
        if (op == D3DSIO_END) {
            ended = true;
            break;
        }
        if (op == D3DSIO_COMMENT) {
            // The upper half gives the comment's length in tokens, skipped so that its contents
            // are not taken for instructions. A length past the end stops the loop and is reported
            // as a missing end token.
            i += (token >> 16) & 0x7FFF;
            continue;
        }
        if (op == D3DSIO_DEF) {
            // A def takes five tokens: the register and four floats, whose bits are copied as they
            // stand.
            if (i + 5 > _n || _vertex) {
                *error = "a def where none can be";
                return false;
            }
            const DWORD r = _t[i] & D3DSP_REGNUM_MASK;
            if (r >= 8) {
                *error = "a def past c7";
                return false;
            }
            std::memcpy(_defs[r], &_t[i + 1], 16);
            _defined[r] = true;
            i += 5;
            continue;
        }
        bool known = false;
        const int sources = sourceCount(op, &known);
        if (!known) {
            *error = "an unknown instruction token";
            return false;
        }
        if (sources < 0)
            continue;
        // i is already past the instruction token, so the destination and the sources must fit
        // from here on. This comes first because the next check reads them.
        if (i + 1 + size_t(sources) > _n) {
            *error = "the tokens end inside an instruction";
            return false;
        }
        // Parameter tokens have their top bit set and instruction tokens do not, so an instruction
        // cut short is caught before its neighbour is read as an operand.
        for (int k = 0; k <= sources; ++k)
            if (!(_t[i + size_t(k)] & 0x80000000u)) {
                *error = "an instruction with a missing parameter";
                return false;
            }
        const bool ok = _vertex ? vertexInstruction(op, &_t[i]) : pixelInstruction(op, &_t[i]);
        if (!ok) {
            *error = _error;
            return false;
        }
        i += 1 + size_t(sources);
    }
    if (!ended) {
        *error = "no end token";
        return false;
    }
    std::string head;
    if (_vertex) {
        head = "!!ARBvp1.0\nPARAM c[96] = { program.env[0..95] };\nTEMP _m;\n";
        if (_address)
            head += "ADDRESS A0;\n";
    } else {
        head = "!!ARBfp1.0\nPARAM k = { 0.5, 1.0, 2.0, 4.0 };\nPARAM c[8] = { ";
        // A register with a def gets its literal values; the others follow the environment
        // parameter of the same number. Nine significant digits bring a float back exactly.
        for (int r = 0; r < 8; ++r) {
            char text[96];
            if (_defined[r])
                std::snprintf(text, sizeof text, "{ %.9g, %.9g, %.9g, %.9g }", double(_defs[r][0]), double(_defs[r][1]),
                              double(_defs[r][2]), double(_defs[r][3]));
            else
                std::snprintf(text, sizeof text, "program.env[%d]", r);
            head += text;
            head += r < 7 ? ", " : " };\n";
        }
        head += "TEMP _o, _c, _s0, _s1, _s2, t0, t1, t2, t3;\n";
        _temps.insert(0); // r0 is the result
    }
    for (DWORD t : _temps)
        head += "TEMP r" + std::to_string(t) + ";\n";
    *out = head + _body + (_vertex ? "" : "MOV result.color, r0;\n") + "END\n";
    return true;
}

} // namespace

// Null arguments give false without a message, as error itself may be the null one.
bool translateShaderTokens(const DWORD* tokens, size_t count, std::string* program, std::string* error)
{
    if (!tokens || !program || !error)
        return false;
    // Numbers in the program text take a point, whatever the program's locale.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    // uselocale affects the calling thread alone, so other threads keep their number format. The
    // previous locale is put back whether the translation worked or not.
    locale_t previous = uselocale(c);
    Translator t(tokens, count);
    const bool ok = t.run(program, error);
    uselocale(previous);
    return ok;
}

// Reads tokens up to the end marker, tracking the current stream and using its stride so far as
// the next element's offset. out and error must not be null, length may be. After a failure out
// keeps what was read before it.
bool parseVertexDeclaration(const DWORD* tokens, size_t maxTokens, VertexDeclaration* out, size_t* length,
                            std::string* error)
{
    *out = VertexDeclaration{};
    DWORD stream = 0;
    bool seen[16] = {};
    for (size_t i = 0; i < maxTokens; ++i) {
        const DWORD t = tokens[i];
        // Tested before the kind, since the end token's top bits would otherwise fall to the
        // unknown case.
        if (t == D3DVSD_END()) {
            if (length)
                *length = i + 1;
            return true;
        }
        const DWORD kind = t >> 29;
        switch (kind) {
        case 0: break; // nop
        case 1:
            stream = t & 0xF;
            if (t & 0x10000000u) {
                *error = "tessellator streams are not supported";
                return false;
            }
            break;
        case 2:
            if (t & 0x10000000u) {
                // A skip counts in DWORDs: 2 moves the next element on by 8 bytes.
                out->strides[stream] += 4 * ((t >> 16) & 0xF);
            } else {
                const DWORD type = (t >> 16) & 0xF, reg = t & 0x1F;
                static const UINT kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8};
                // seen spans all the streams, so a register can be fed only once in the whole
                // declaration. The type check also keeps the index inside kSizes.
                if (type > D3DVSDT_SHORT4 || reg >= 16 || seen[reg]) {
                    *error = "a declaration register or type this layer cannot bind";
                    return false;
                }
                seen[reg] = true;
                // The offset is taken before the stride grows: three floats and then a colour land
                // at 0 and 12, and the stride ends at 16.
                out->elements.push_back({stream, reg, type, out->strides[stream]});
                out->strides[stream] += kSizes[type];
            }
            break;
        case 4: {
            const DWORD count = (t >> 25) & 0xF, reg = t & 0x7F;
            // The last value sits at i + 4 * count, which must still be inside the tokens: two
            // constants at i = 3 fill 4 to 11 and need at least 12 tokens.
            if (i + 4 * size_t(count) >= maxTokens || reg + count > 96) {
                *error = "declared constants past the declaration or the last register";
                return false;
            }
            for (DWORD k = 0; k < count; ++k) {
                DeclaredConstant c;
                c.reg = reg + k;
                std::memcpy(c.value, &tokens[i + 1 + 4 * k], 16);
                out->constants.push_back(c);
            }
            // Steps over the values; the loop's own increment then moves to the next token.
            i += 4 * size_t(count);
            break;
        }
        default:
            *error = "an unknown declaration token";
            return false;
        }
    }
    *error = "no end token in the declaration";
    return false;
}

} // namespace d3d8::detail
