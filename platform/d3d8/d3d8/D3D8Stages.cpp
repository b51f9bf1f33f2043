#include "d3d8/D3D8Internal.h"

#include <algorithm>
#include <cstring>

// The texture stages on GL's texture environment combiners. The multiply-add
// combiner (ATI_texture_env_combine3) carries the operations of three terms.
namespace d3d8::detail {

namespace {

constexpr GLenum kModulateAdd = 0x8744; // GL_MODULATE_ADD_ATI

// How an operation reads an argument beyond its own modifiers.
enum Use { kAsGiven, kAlpha, kInvAlpha, kInvColour };

struct Term {
    DWORD arg;
    Use use;
};

struct Combiner {
    GLenum mode;
    Term terms[3];
    int count;
    float scale;
};

float asFloat(DWORD v)
{
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// The combiner for one Direct3D operation; a0, a1, a2 are its arguments.
Combiner combinerOf(DWORD op, DWORD a0, DWORD a1, DWORD a2, bool combine3)
{
    const Term t1{a1, kAsGiven}, t2{a2, kAsGiven}, t0{a0, kAsGiven};
    switch (op) {
    case D3DTOP_SELECTARG1: return {GL_REPLACE, {t1}, 1, 1};
    case D3DTOP_SELECTARG2: return {GL_REPLACE, {t2}, 1, 1};
    case D3DTOP_MODULATE: return {GL_MODULATE, {t1, t2}, 2, 1};
    case D3DTOP_MODULATE2X: return {GL_MODULATE, {t1, t2}, 2, 2};
    case D3DTOP_MODULATE4X: return {GL_MODULATE, {t1, t2}, 2, 4};
    case D3DTOP_ADD: return {GL_ADD, {t1, t2}, 2, 1};
    case D3DTOP_ADDSIGNED: return {GL_ADD_SIGNED, {t1, t2}, 2, 1};
    case D3DTOP_ADDSIGNED2X: return {GL_ADD_SIGNED, {t1, t2}, 2, 2};
    case D3DTOP_SUBTRACT: return {GL_SUBTRACT, {t1, t2}, 2, 1};
    // GL's interpolation is Arg0 * Arg2 + Arg1 * (1 - Arg2).
    case D3DTOP_BLENDDIFFUSEALPHA: return {GL_INTERPOLATE, {t1, t2, {D3DTA_DIFFUSE, kAlpha}}, 3, 1};
    case D3DTOP_BLENDTEXTUREALPHA: return {GL_INTERPOLATE, {t1, t2, {D3DTA_TEXTURE, kAlpha}}, 3, 1};
    case D3DTOP_BLENDFACTORALPHA: return {GL_INTERPOLATE, {t1, t2, {D3DTA_TFACTOR, kAlpha}}, 3, 1};
    case D3DTOP_BLENDCURRENTALPHA: return {GL_INTERPOLATE, {t1, t2, {D3DTA_CURRENT, kAlpha}}, 3, 1};
    case D3DTOP_LERP: return {GL_INTERPOLATE, {t1, t2, t0}, 3, 1};
    case D3DTOP_DOTPRODUCT3: return {GL_DOT3_RGBA, {t1, t2}, 2, 1};
    case D3DTOP_PREMODULATE: return {GL_MODULATE, {t1, t2}, 2, 1};
    // Bump mapping moves the next stage's coordinates, which GL's combiners
    // cannot: the stage passes the current colour on.
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE: return {GL_REPLACE, {{D3DTA_CURRENT, kAsGiven}}, 1, 1};
    default: break;
    }
    if (!combine3) {
        // Without the multiply-add combiner the nearest two-term operation.
        switch (op) {
        case D3DTOP_BLENDTEXTUREALPHAPM: return {GL_INTERPOLATE, {t1, t2, {D3DTA_TEXTURE, kAlpha}}, 3, 1};
        case D3DTOP_MULTIPLYADD: return {GL_MODULATE, {t1, t2}, 2, 1};
        default: return {GL_ADD, {t1, t2}, 2, 1};
        }
    }
    // The multiply-add combiner is Arg0 * Arg2 + Arg1.
    switch (op) {
    case D3DTOP_ADDSMOOTH: return {kModulateAdd, {t2, t1, {a1, kInvColour}}, 3, 1};
    case D3DTOP_BLENDTEXTUREALPHAPM: return {kModulateAdd, {t2, t1, {D3DTA_TEXTURE, kInvAlpha}}, 3, 1};
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return {kModulateAdd, {{a1, kAlpha}, t1, t2}, 3, 1};
    case D3DTOP_MODULATECOLOR_ADDALPHA: return {kModulateAdd, {t1, {a1, kAlpha}, t2}, 3, 1};
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return {kModulateAdd, {{a1, kInvAlpha}, t1, t2}, 3, 1};
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return {kModulateAdd, {{a1, kInvColour}, {a1, kAlpha}, t2}, 3, 1};
    case D3DTOP_MULTIPLYADD: return {kModulateAdd, {t1, t0, t2}, 3, 1};
    default: return {GL_MODULATE, {t1, t2}, 2, 1};
    }
}

GLenum sourceOf(DWORD arg, DWORD stage, bool combine3)
{
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: return GL_PRIMARY_COLOR;
    case D3DTA_TEXTURE: return GL_TEXTURE;
    case D3DTA_TFACTOR: return GL_CONSTANT;
    // The combiners cannot read the specular colour: a chain that does runs as
    // a fragment program; should GL refuse that, it reads as none here.
    case D3DTA_SPECULAR: return combine3 ? GL_ZERO : GL_PRIMARY_COLOR;
    case D3DTA_CURRENT:
    default: return stage == 0 ? GL_PRIMARY_COLOR : GL_PREVIOUS; // the first stage's current is the diffuse colour
    }
}

GLenum operandOf(DWORD arg, Use use, bool alpha)
{
    bool complement = (arg & D3DTA_COMPLEMENT) != 0;
    bool replicate = alpha || (arg & D3DTA_ALPHAREPLICATE);
    if (use == kAlpha || use == kInvAlpha)
        replicate = true;
    if (use == kInvAlpha || use == kInvColour)
        complement = !complement;
    if (replicate)
        return complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    return complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
}

void sendCombiner(bool alpha, const Combiner& c, DWORD stage, bool combine3)
{
    static const GLenum kSrcRgb[3] = {GL_SRC0_RGB, GL_SRC1_RGB, GL_SRC2_RGB};
    static const GLenum kSrcAlpha[3] = {GL_SRC0_ALPHA, GL_SRC1_ALPHA, GL_SRC2_ALPHA};
    static const GLenum kOpRgb[3] = {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB};
    static const GLenum kOpAlpha[3] = {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA};
    GLenum mode = c.mode;
    if (alpha && mode == GL_DOT3_RGBA)
        mode = GL_REPLACE; // only a colour operation; its result fills alpha too
    glTexEnvi(GL_TEXTURE_ENV, alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB, static_cast<GLint>(mode));
    for (int i = 0; i < c.count; ++i) {
        glTexEnvi(GL_TEXTURE_ENV, alpha ? kSrcAlpha[i] : kSrcRgb[i],
                  static_cast<GLint>(sourceOf(c.terms[i].arg, stage, combine3)));
        glTexEnvi(GL_TEXTURE_ENV, alpha ? kOpAlpha[i] : kOpRgb[i],
                  static_cast<GLint>(operandOf(c.terms[i].arg, c.terms[i].use, alpha)));
    }
    glTexEnvf(GL_TEXTURE_ENV, alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE, c.scale);
}

GLint addressOf(DWORD a)
{
    switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
    }
}

// Whether a combiner reads the stage's texture.
bool readsTexture(const Combiner& c)
{
    for (int i = 0; i < c.count; ++i)
        if ((c.terms[i].arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE)
            return true;
    return false;
}

} // namespace

GLuint Device::whiteTexture()
{
    if (!_white) {
        // Bound where a stage has no texture: GL runs a unit's combiner only with one.
        const BYTE white[4] = {255, 255, 255, 255};
        glGenTextures(1, &_white);
        glBindTexture(GL_TEXTURE_2D, _white);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    return _white;
}

void Device::applyStages()
{
    _stagesDirty = false;
    if (!_samplers[0])
        glGenSamplers(static_cast<GLsizei>(kMaxTextureStages), _samplers);
    bool ended = false;
    for (DWORD u = 0; u < kMaxTextureStages; ++u) {
        // A disabled colour operation ends the chain: no later stage runs.
        ended = ended || _tss[u][D3DTSS_COLOROP] == D3DTOP_DISABLE;
        applyStage(u, !ended);
    }
    glActiveTexture(GL_TEXTURE0);
}

void Device::applyStage(DWORD u, bool on)
{
    const DWORD* t = _tss[u];
    glActiveTexture(GL_TEXTURE0 + u);
    for (GLenum coord : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R})
        glDisable(coord);
    if (!on) {
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(u, 0);
        return;
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, _textures[u] ? _textures[u]->name() : whiteTexture());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    const Combiner pass{GL_REPLACE, {{D3DTA_CURRENT, kAsGiven}}, 1, 1};
    Combiner colour =
        combinerOf(t[D3DTSS_COLOROP], t[D3DTSS_COLORARG0], t[D3DTSS_COLORARG1], t[D3DTSS_COLORARG2], _combine3);
    // A disabled alpha operation passes the current alpha on.
    Combiner alpha = t[D3DTSS_ALPHAOP] == D3DTOP_DISABLE
                         ? pass
                         : combinerOf(t[D3DTSS_ALPHAOP], t[D3DTSS_ALPHAARG0], t[D3DTSS_ALPHAARG1],
                                      t[D3DTSS_ALPHAARG2], _combine3);
    // A stage that reads a texture it does not have passes the current colour
    // on, so untextured drawing with the default stages shows the vertex colour.
    if (!_textures[u] && (readsTexture(colour) || readsTexture(alpha)))
        colour = alpha = pass;
    sendCombiner(false, colour, u, _combine3);
    sendCombiner(true, alpha, u, _combine3);
    const DWORD f = _rs[D3DRS_TEXTUREFACTOR];
    const float factor[4] = {static_cast<float>((f >> 16) & 0xFF) / 255.0f, static_cast<float>((f >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(f & 0xFF) / 255.0f, static_cast<float>((f >> 24) & 0xFF) / 255.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);

    // Sampling belongs to the stage, as with Direct3D, not to the texture.
    const GLuint s = _samplers[u];
    glBindSampler(u, s);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, addressOf(t[D3DTSS_ADDRESSU]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, addressOf(t[D3DTSS_ADDRESSV]));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, addressOf(t[D3DTSS_ADDRESSW]));
    const DWORD b = t[D3DTSS_BORDERCOLOR];
    const float border[4] = {static_cast<float>((b >> 16) & 0xFF) / 255.0f, static_cast<float>((b >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(b & 0xFF) / 255.0f, static_cast<float>((b >> 24) & 0xFF) / 255.0f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    const bool linear = t[D3DTSS_MINFILTER] >= D3DTEXF_LINEAR;
    GLint minFilter = linear ? GL_LINEAR : GL_NEAREST;
    if (t[D3DTSS_MIPFILTER] == D3DTEXF_POINT)
        minFilter = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (t[D3DTSS_MIPFILTER] >= D3DTEXF_LINEAR)
        minFilter = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, t[D3DTSS_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY,
                        static_cast<float>(std::clamp<DWORD>(t[D3DTSS_MAXANISOTROPY], 1, 16)));
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, asFloat(t[D3DTSS_MIPMAPLODBIAS]));
    // The largest level a stage may use is a lower bound of GL's level of detail.
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, static_cast<float>(std::min<DWORD>(t[D3DTSS_MAXMIPLEVEL], 1000)));

    // Generated coordinates, in camera space.
    GLint gen = 0;
    switch (t[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000u) {
    case D3DTSS_TCI_CAMERASPACENORMAL: gen = GL_NORMAL_MAP; break;
    case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: gen = GL_REFLECTION_MAP; break;
    case D3DTSS_TCI_CAMERASPACEPOSITION: gen = GL_EYE_LINEAR; break;
    default: break;
    }
    if (gen) {
        static const GLenum kCoords[3] = {GL_S, GL_T, GL_R};
        static const GLenum kEnables[3] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R};
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity(); // eye planes taken as given: the eye position itself
        for (int i = 0; i < 3; ++i) {
            glTexGeni(kCoords[i], GL_TEXTURE_GEN_MODE, gen);
            if (gen == GL_EYE_LINEAR) {
                float plane[4] = {0, 0, 0, 0};
                plane[i] = 1;
                glTexGenfv(kCoords[i], GL_EYE_PLANE, plane);
            }
            glEnable(kEnables[i]);
        }
        glPopMatrix();
    }
}

void Device::applyTextureMatrices(const int* coordinateSizes, int setCount)
{
    for (DWORD u = 0; u < kMaxTextureStages; ++u) {
        const DWORD flags = _tss[u][D3DTSS_TEXTURETRANSFORMFLAGS];
        glActiveTexture(GL_TEXTURE0 + u);
        glMatrixMode(GL_TEXTURE);
        const DWORD count = flags & 0xFF;
        if (count == D3DTTFF_DISABLE) {
            glLoadIdentity();
            continue;
        }
        const DWORD index = _tss[u][D3DTSS_TEXCOORDINDEX];
        const int set = static_cast<int>(index & 0xFFFF);
        int n = (index & 0xFFFF0000u) ? 3 : (set < setCount ? coordinateSizes[set] : 2);
        // Direct3D puts a 1 after the last coordinate, GL (s, t, 0, 1): the
        // matrix rows are moved so the same row meets the 1.
        D3DMATRIX in{};
        const D3DMATRIX& m = _texture[u];
        for (int r = 0; r < 4; ++r) {
            int from = r;
            if (n < 3) {
                if (r == n)
                    from = -1; // GL's zero
                else if (r == 3)
                    from = n;
                else if (r > n)
                    from = -1;
            }
            for (int c = 0; c < 4; ++c)
                in.m[r][c] = from < 0 ? 0.0f : m.m[from][c];
        }
        // GL divides by q: Direct3D's projected divide by the last counted
        // component, else none.
        D3DMATRIX out = in;
        for (int r = 0; r < 4; ++r) {
            if ((flags & D3DTTFF_PROJECTED) && count >= 2)
                out.m[r][3] = in.m[r][count - 1];
            else
                out.m[r][3] = r == 3 ? 1.0f : 0.0f;
        }
        glLoadMatrixf(&out.m[0][0]);
    }
    glActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_MODELVIEW);
}

} // namespace d3d8::detail
