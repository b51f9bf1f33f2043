// The texture stages as one fragment program, for chains GL's combiners
// cannot run: a stage that reads the specular colour (the combiners have no
// source for it), or a three-term operation without the multiply-add combiner.
#include "d3d8/D3D8Internal.h"

#include <cstdio>
#include <string>

namespace d3d8::detail {

namespace {

// Marks a chain GL refused, so it is not sent again.
constexpr GLuint kRefusedProgram = ~GLuint(0);

// Whether an operation reads its argument 0, 1 or 2.
bool uses(DWORD op, int n)
{
    switch (op) {
    case D3DTOP_DISABLE: case D3DTOP_BUMPENVMAP: case D3DTOP_BUMPENVMAPLUMINANCE: return false;
    case D3DTOP_SELECTARG1: return n == 1;
    case D3DTOP_SELECTARG2: return n == 2;
    case D3DTOP_MULTIPLYADD: case D3DTOP_LERP: return true;
    default: return n != 0;
    }
}

// Whether a stage's colour or alpha operation reads an argument of this source.
bool reads(const DWORD* t, DWORD source)
{
    static const int kColour[3] = {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2};
    static const int kAlpha[3] = {D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
    for (int n = 0; n < 3; ++n)
        if ((uses(t[D3DTSS_COLOROP], n) && (t[kColour[n]] & D3DTA_SELECTMASK) == source) ||
            (uses(t[D3DTSS_ALPHAOP], n) && (t[kAlpha[n]] & D3DTA_SELECTMASK) == source))
            return true;
    return false;
}

bool threeTerms(DWORD op)
{
    switch (op) {
    case D3DTOP_ADDSMOOTH: case D3DTOP_BLENDTEXTUREALPHAPM: case D3DTOP_MODULATEALPHA_ADDCOLOR:
    case D3DTOP_MODULATECOLOR_ADDALPHA: case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: case D3DTOP_MULTIPLYADD:
        return true;
    default:
        return false;
    }
}

bool readsTexture(const DWORD* t)
{
    for (DWORD op : {t[D3DTSS_COLOROP], t[D3DTSS_ALPHAOP]})
        if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM)
            return true;
    return reads(t, D3DTA_TEXTURE);
}

// Loads argument a of a stage into the temporary named to.
void argument(std::string& out, const char* to, DWORD a, bool first)
{
    const char* from = "cur";
    switch (a & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: from = "fragment.color.primary"; break;
    case D3DTA_TEXTURE: from = "tex"; break;
    case D3DTA_TFACTOR: from = "factor"; break;
    case D3DTA_SPECULAR: from = "fragment.color.secondary"; break;
    default: from = first ? "fragment.color.primary" : "cur"; break; // the first stage's current is the diffuse colour
    }
    out += std::string("MOV ") + to + ", " + from + ";\n";
    if (a & D3DTA_COMPLEMENT)
        out += std::string("SUB ") + to + ", one, " + to + ";\n";
    if (a & D3DTA_ALPHAREPLICATE)
        out += std::string("MOV ") + to + ", " + to + ".w;\n";
}

// One operation on x0, x1, x2 into r, every channel, by Direct3D's formula.
void operation(std::string& out, DWORD op)
{
    switch (op) {
    case D3DTOP_SELECTARG1: out += "MOV r, x1;\n"; break;
    case D3DTOP_SELECTARG2: out += "MOV r, x2;\n"; break;
    case D3DTOP_MODULATE: case D3DTOP_PREMODULATE: out += "MUL r, x1, x2;\n"; break;
    case D3DTOP_MODULATE2X: out += "MUL r, x1, x2;\nADD r, r, r;\n"; break;
    case D3DTOP_MODULATE4X: out += "MUL r, x1, x2;\nMUL r, r, four;\n"; break;
    case D3DTOP_ADD: out += "ADD r, x1, x2;\n"; break;
    case D3DTOP_ADDSIGNED: out += "ADD r, x1, x2;\nSUB r, r, half;\n"; break;
    case D3DTOP_ADDSIGNED2X: out += "ADD r, x1, x2;\nSUB r, r, half;\nADD r, r, r;\n"; break;
    case D3DTOP_SUBTRACT: out += "SUB r, x1, x2;\n"; break;
    case D3DTOP_ADDSMOOTH: out += "MAD r, -x1, x2, x1;\nADD r, r, x2;\n"; break;
    case D3DTOP_BLENDDIFFUSEALPHA: out += "LRP r, fragment.color.primary.w, x1, x2;\n"; break;
    case D3DTOP_BLENDTEXTUREALPHA: out += "LRP r, tex.w, x1, x2;\n"; break;
    case D3DTOP_BLENDFACTORALPHA: out += "LRP r, factor.w, x1, x2;\n"; break;
    case D3DTOP_BLENDCURRENTALPHA: out += "LRP r, cur.w, x1, x2;\n"; break;
    case D3DTOP_BLENDTEXTUREALPHAPM: out += "SUB r, one, tex.w;\nMAD r, x2, r, x1;\n"; break;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: out += "MAD r, x1.w, x2, x1;\n"; break;
    case D3DTOP_MODULATECOLOR_ADDALPHA: out += "MAD r, x1, x2, x1.w;\n"; break;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: out += "SUB r, one, x1.w;\nMAD r, r, x2, x1;\n"; break;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: out += "SUB r, one, x1;\nMAD r, r, x2, x1.w;\n"; break;
    case D3DTOP_MULTIPLYADD: out += "MAD r, x1, x2, x0;\n"; break;
    case D3DTOP_LERP: out += "LRP r, x0, x1, x2;\n"; break;
    case D3DTOP_DOTPRODUCT3:
        out += "SUB x1, x1, half;\nSUB x2, x2, half;\nDP3 r, x1, x2;\nMUL r, r, four;\n";
        break;
    // Bump mapping moves the next stage's coordinates, which this program
    // does not: the stage passes the current colour on.
    case D3DTOP_BUMPENVMAP: case D3DTOP_BUMPENVMAPLUMINANCE: out += "MOV r, cur;\n"; break;
    default: out += "MUL r, x1, x2;\n"; break;
    }
}

} // namespace

bool Device::stagesNeedProgram() const
{
    for (DWORD u = 0; u < kMaxTextureStages && _tss[u][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++u) {
        const DWORD* t = _tss[u];
        if (reads(t, D3DTA_SPECULAR) || (!_combine3 && (threeTerms(t[D3DTSS_COLOROP]) || threeTerms(t[D3DTSS_ALPHAOP]))))
            return true;
    }
    return false;
}

std::string Device::stageProgramText(GLint fogMode) const
{
    std::string out = "!!ARBfp1.0\n";
    switch (fogMode) {
    case GL_LINEAR: out += "OPTION ARB_fog_linear;\n"; break;
    case GL_EXP: out += "OPTION ARB_fog_exp;\n"; break;
    case GL_EXP2: out += "OPTION ARB_fog_exp2;\n"; break;
    default: break;
    }
    out += "PARAM factor = program.local[0];\n"
           "PARAM one = {1, 1, 1, 1};\nPARAM half = {0.5, 0.5, 0.5, 0.5};\nPARAM four = {4, 4, 4, 4};\n"
           "TEMP cur, tex, x0, x1, x2, r, next;\n"
           "MOV cur, fragment.color.primary;\n";
    for (DWORD u = 0; u < kMaxTextureStages; ++u) {
        const DWORD* t = _tss[u];
        const DWORD colourOp = t[D3DTSS_COLOROP], alphaOp = t[D3DTSS_ALPHAOP];
        if (colourOp == D3DTOP_DISABLE)
            break; // a disabled colour operation ends the chain
        const std::string unit = std::to_string(u);
        if (_textures[u])
            out += "TXP tex, fragment.texcoord[" + unit + "], texture[" + unit + "], 2D;\n";
        // A stage that reads a texture it does not have passes the current colour on.
        else if (readsTexture(t))
            continue;
        const bool first = u == 0;
        argument(out, "x0", t[D3DTSS_COLORARG0], first);
        argument(out, "x1", t[D3DTSS_COLORARG1], first);
        argument(out, "x2", t[D3DTSS_COLORARG2], first);
        operation(out, colourOp);
        if (colourOp == D3DTOP_DOTPRODUCT3) {
            out += "MOV_SAT next, r;\n"; // into every channel, alpha too
        } else {
            out += "MOV_SAT next.xyz, r;\n";
            if (alphaOp == D3DTOP_DISABLE) {
                out += "MOV next.w, cur.w;\n";
            } else {
                argument(out, "x0", t[D3DTSS_ALPHAARG0], first);
                argument(out, "x1", t[D3DTSS_ALPHAARG1], first);
                argument(out, "x2", t[D3DTSS_ALPHAARG2], first);
                operation(out, alphaOp);
                out += "MOV_SAT next.w, r.w;\n";
            }
        }
        out += "MOV cur, next;\n";
    }
    // The specular colour is added after the stages when the switch is on.
    if (_rs[D3DRS_SPECULARENABLE])
        out += "ADD_SAT cur.xyz, cur, fragment.color.secondary;\n";
    out += "MOV result.color, cur;\nEND\n";
    return out;
}

bool Device::bindStageProgram()
{
    if (!stagesNeedProgram())
        return false;
    const GLint fog = glIsEnabled(GL_FOG) ? [] {
        GLint mode = GL_LINEAR;
        glGetIntegerv(GL_FOG_MODE, &mode);
        return mode;
    }() : 0;
    const std::string text = stageProgramText(fog);
    GLuint& name = _stagePrograms[text];
    if (!name) {
        glGenProgramsARB(1, &name);
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, name);
        while (glGetError() != GL_NO_ERROR) {
        }
        glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()),
                           text.c_str());
        GLint at = -1;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &at);
        if (glGetError() != GL_NO_ERROR || at != -1) {
            // Kept as a failed entry: the combiners draw this chain as near as they can.
            const auto* why = reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
            std::fprintf(stderr, "d3d8: texture stages: %s\n", why ? why : "the program was refused");
            glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
            glDeleteProgramsARB(1, &name);
            name = kRefusedProgram;
        }
    }
    if (name == kRefusedProgram)
        return false;
    const DWORD f = _rs[D3DRS_TEXTUREFACTOR];
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, name);
    glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 0, static_cast<float>((f >> 16) & 0xFF) / 255.0f,
                                 static_cast<float>((f >> 8) & 0xFF) / 255.0f, static_cast<float>(f & 0xFF) / 255.0f,
                                 static_cast<float>((f >> 24) & 0xFF) / 255.0f);
    return true;
}

void Device::releaseStagePrograms()
{
    for (auto& p : _stagePrograms)
        if (p.second != kRefusedProgram)
            glDeleteProgramsARB(1, &p.second);
    _stagePrograms.clear();
}

} // namespace d3d8::detail
