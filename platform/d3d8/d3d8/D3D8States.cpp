/*
 * Turns Direct3D 8 render states into OpenGL fixed-function state. The raw values live in _rs,
 * with floats kept as bit patterns, and applyRenderState sends them to GL. Several of its cases
 * ignore the value passed in and read a group of states from _rs, so a value must be stored there
 * before applyRenderState is called for it. setDefaultStates keeps that order: it fills the whole
 * table, then applies every entry. The GL context must already be current.
 */
#include "d3d8/D3D8Internal.h"

#include <algorithm>
#include <cstring>

namespace d3d8::detail {

namespace {

// Render states carry floats as their raw bits, so 0x3F800000 reads back as 1.0f. A plain cast
// would convert the number instead, and memcpy keeps within the aliasing rules.
float asFloat(DWORD v)
{
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

DWORD fromFloat(float f)
{
    DWORD v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

// Indexed by the D3DCMP value, which runs from 1 to 8: D3DCMP_LESSEQUAL is 4 and gives GL_LEQUAL.
// Slot 0 and anything above 8 let everything pass.
GLenum compare(DWORD f)
{
    static const GLenum k[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
                               GL_ALWAYS};
    return f < 9 ? k[f] : GL_ALWAYS;
}

GLenum blend(DWORD b)
{
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

// The saturating Direct3D operations (4 and 5) map to GL_INCR and GL_DECR, which clamp, and the
// plain ones (7 and 8) to the wrapping forms. Values outside 1 to 8 keep the stencil.
GLenum stencilOp(DWORD op)
{
    static const GLenum k[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
                               GL_DECR_WRAP};
    return op < 9 ? k[op] : GL_KEEP;
}

void setFogColour(DWORD c)
{
    // Direct3D packs alpha, red, green and blue from the top byte down, while GL wants red first:
    // 0xFF804000 becomes about (0.50, 0.25, 0, 1).
    const float v[4] = {static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                        static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 24) & 0xFF) / 255.0f};
    glFogfv(GL_FOG_COLOR, v);
}

void enable(GLenum cap, bool on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// D3DFOG_NONE ends up as GL_LINEAR; whether fog is drawn at all is decided by GL_FOG, not by the
// mode.
GLenum fogMode(DWORD m)
{
    return m == D3DFOG_EXP ? GL_EXP : (m == D3DFOG_EXP2 ? GL_EXP2 : GL_LINEAR);
}

} // namespace

void Device::setDefaultStates()
{
    std::memset(_rs, 0, sizeof _rs);
    _rs[D3DRS_ZENABLE] = _params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    _rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    _rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    _rs[D3DRS_ZWRITEENABLE] = 1;
    _rs[D3DRS_LASTPIXEL] = 1;
    _rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    _rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    _rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    _rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    _rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    _rs[D3DRS_FOGSTART] = fromFloat(0.0f);
    _rs[D3DRS_FOGEND] = fromFloat(1.0f);
    _rs[D3DRS_FOGDENSITY] = fromFloat(1.0f);
    _rs[D3DRS_STENCILFAIL] = _rs[D3DRS_STENCILZFAIL] = _rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    _rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    _rs[D3DRS_STENCILMASK] = _rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    _rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    _rs[D3DRS_CLIPPING] = 1;
    _rs[D3DRS_LIGHTING] = 1;
    _rs[D3DRS_COLORVERTEX] = 1;
    _rs[D3DRS_LOCALVIEWER] = 1;
    _rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    _rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    _rs[D3DRS_POINTSIZE] = fromFloat(1.0f);
    _rs[D3DRS_POINTSIZE_MIN] = fromFloat(0.0f);
    _rs[D3DRS_POINTSIZE_MAX] = fromFloat(64.0f);
    _rs[D3DRS_POINTSCALE_A] = fromFloat(1.0f);
    _rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
    _rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    _rs[D3DRS_COLORWRITEENABLE] = 0xF;
    _rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    // Runs only once the table is complete: the blend, alpha, stencil, fog mode and point cases
    // read their partner states from _rs and would otherwise send stale ones.
    for (DWORD s = 0; s < kRenderStateCount; ++s)
        applyRenderState(s, _rs[s]);
    // The cull case of applyRenderState counts on this winding.
    glFrontFace(GL_CCW);
    glHint(GL_FOG_HINT, GL_NICEST);
    // Lit colours are worked out with each draw: GL's lighting stays off.
    glDisable(GL_LIGHTING);
}

void Device::applyPointSize()
{
    const float size = asFloat(_rs[D3DRS_POINTSIZE]);
    const float least = std::max(0.0f, asFloat(_rs[D3DRS_POINTSIZE_MIN]));
    const float most = std::min(64.0f, asFloat(_rs[D3DRS_POINTSIZE_MAX]));
    if (_rs[D3DRS_POINTSCALEENABLE]) {
        // Direct3D scales by the viewport height: Vh * size * sqrt(1 / (A + B d + C d^2)).
        const float k[3] = {asFloat(_rs[D3DRS_POINTSCALE_A]), asFloat(_rs[D3DRS_POINTSCALE_B]),
                            asFloat(_rs[D3DRS_POINTSCALE_C])};
        // GL multiplies the size by sqrt(1 / (A + B d + C d^2)) itself, so only the viewport
        // height has to be folded in: size 2 on a viewport 480 high is sent as 960, and GL cuts
        // the attenuated result to the limits set below.
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, k);
        glPointSize(std::max(1.0f, size * static_cast<float>(_viewport.Height)));
    } else {
        // Attenuation (1, 0, 0) gives a factor of 1 at every distance, which cancels an earlier
        // scaled setting.
        const float none[3] = {1, 0, 0};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, none);
        glPointSize(std::clamp(size, std::max(1.0f, least), std::max(1.0f, most)));
    }
    glPointParameterf(GL_POINT_SIZE_MIN, least);
    glPointParameterf(GL_POINT_SIZE_MAX, std::max(least, most));
}

void Device::applyRenderState(DWORD state, DWORD v)
{
    switch (state) {
    case D3DRS_ZENABLE:
        // Testing stays off while the bound target has no depth buffer. SetRenderTarget applies
        // this state again after a change of target, so the stored value takes effect once a depth
        // buffer is there.
        enable(GL_DEPTH_TEST, v != D3DZB_FALSE && targetHasDepth());
        break;
    case D3DRS_FILLMODE:
        glPolygonMode(GL_FRONT_AND_BACK, v == D3DFILL_POINT ? GL_POINT : (v == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL));
        break;
    case D3DRS_SHADEMODE:
        glShadeModel(v == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
        break;
    case D3DRS_ZWRITEENABLE:
        glDepthMask(v ? GL_TRUE : GL_FALSE);
        break;
    case D3DRS_ALPHATESTENABLE:
        enable(GL_ALPHA_TEST, v != 0);
        break;
    case D3DRS_ALPHAREF:
    case D3DRS_ALPHAFUNC:
        // Only the low 8 bits of the reference count: 128 becomes about 0.502. GL takes function
        // and reference together, so both come from _rs.
        glAlphaFunc(compare(_rs[D3DRS_ALPHAFUNC]), static_cast<float>(_rs[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
        break;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        glBlendFunc(blend(_rs[D3DRS_SRCBLEND]), blend(_rs[D3DRS_DESTBLEND]));
        break;
    case D3DRS_BLENDOP: {
        static const GLenum k[] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                   GL_MAX};
        glBlendEquation(v < 6 ? k[v] : GL_FUNC_ADD);
        break;
    }
    case D3DRS_CULLMODE:
        // With the top-left origin GL counts a triangle that is clockwise on
        // the screen as its front face (counter-clockwise): Direct3D's
        // counter-clockwise culling is GL's front-face culling.
        if (v == D3DCULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(v == D3DCULL_CCW ? GL_FRONT : GL_BACK);
        }
        break;
    case D3DRS_ZFUNC:
        glDepthFunc(compare(v));
        break;
    case D3DRS_DITHERENABLE:
        enable(GL_DITHER, v != 0);
        break;
    case D3DRS_ALPHABLENDENABLE:
        enable(GL_BLEND, v != 0);
        break;
    case D3DRS_FOGENABLE:
        enable(GL_FOG, v != 0);
        break;
    case D3DRS_FOGCOLOR:
        setFogColour(v);
        break;
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE: {
        // GL has a single fog mode, so the table mode wins and the vertex mode counts only when
        // the table mode is D3DFOG_NONE.
        const DWORD mode = _rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? _rs[D3DRS_FOGTABLEMODE] : _rs[D3DRS_FOGVERTEXMODE];
        glFogi(GL_FOG_MODE, static_cast<GLint>(fogMode(mode)));
        break;
    }
    case D3DRS_FOGSTART:
        glFogf(GL_FOG_START, asFloat(v));
        break;
    case D3DRS_FOGEND:
        glFogf(GL_FOG_END, asFloat(v));
        break;
    case D3DRS_FOGDENSITY:
        glFogf(GL_FOG_DENSITY, asFloat(v));
        break;
    case D3DRS_ZBIAS:
        // 0 to 16, larger pulls nearer.
        if (v) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            // Negative units move the depth towards the viewer: 3 becomes -3 units, with no slope
            // factor.
            glPolygonOffset(0.0f, -static_cast<float>(v));
        } else {
            glDisable(GL_POLYGON_OFFSET_FILL);
        }
        break;
    case D3DRS_STENCILENABLE:
        enable(GL_STENCIL_TEST, v != 0 && targetHasStencil());
        break;
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
        glStencilOp(stencilOp(_rs[D3DRS_STENCILFAIL]), stencilOp(_rs[D3DRS_STENCILZFAIL]),
                    stencilOp(_rs[D3DRS_STENCILPASS]));
        break;
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
        glStencilFunc(compare(_rs[D3DRS_STENCILFUNC]), static_cast<GLint>(_rs[D3DRS_STENCILREF]),
                      _rs[D3DRS_STENCILMASK]);
        break;
    case D3DRS_STENCILWRITEMASK:
        glStencilMask(v);
        break;
    case D3DRS_SPECULARENABLE:
        // The specular colour (the vertex's, or the lit highlight) is added after the stages.
        enable(GL_COLOR_SUM, v != 0);
        break;
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
        applyPointSize();
        break;
    case D3DRS_POINTSPRITEENABLE:
        // Every unit's coordinates run across the sprite, (0, 0) at its top left.
        enable(GL_POINT_SPRITE, v != 0);
        // The replace flag belongs to each texture unit, so every unit has to be selected in turn;
        // unit 0 is selected again at the end.
        for (DWORD u = 0; u < kMaxTextureStages; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, v ? GL_TRUE : GL_FALSE);
        }
        glActiveTexture(GL_TEXTURE0);
        break;
    case D3DRS_COLORWRITEENABLE:
        // Bits 0 to 3 stand for red, green, blue and alpha: 0x7 writes colour and leaves alpha
        // alone.
        glColorMask((v & 1) != 0, (v & 2) != 0, (v & 4) != 0, (v & 8) != 0);
        break;
    case D3DRS_CLIPPLANEENABLE:
        // One bit for each plane: 5 turns on planes 0 and 2 and turns the other four off.
        for (int i = 0; i < 6; ++i)
            enable(GL_CLIP_PLANE0 + static_cast<GLenum>(i), (v >> i) & 1);
        break;
    case D3DRS_TEXTUREFACTOR:
        _stagesDirty = true;
        break;
    default:
        break; // kept for GetRenderState; no GL counterpart needed
    }
}

} // namespace d3d8::detail
