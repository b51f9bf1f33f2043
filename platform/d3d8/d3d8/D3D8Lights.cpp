#include "d3d8/D3D8Internal.h"

#include <algorithm>
#include <cmath>

namespace d3d8::detail {

namespace {

void colour4(GLenum light, GLenum pname, const D3DCOLORVALUE& c)
{
    const float v[4] = {c.r, c.g, c.b, c.a};
    glLightfv(light, pname, v);
}

void material4(GLenum pname, const D3DCOLORVALUE& c)
{
    const float v[4] = {c.r, c.g, c.b, c.a};
    glMaterialfv(GL_FRONT_AND_BACK, pname, v);
}

bool finite(float f)
{
    return std::isfinite(f);
}

} // namespace

HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* l)
{
    if (!l || index >= kMaxLights)
        return D3DERR_INVALIDCALL;
    if (l->Type != D3DLIGHT_POINT && l->Type != D3DLIGHT_SPOT && l->Type != D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    const float values[] = {l->Position.x, l->Position.y, l->Position.z, l->Direction.x, l->Direction.y,
                            l->Direction.z, l->Range, l->Falloff, l->Attenuation0, l->Attenuation1,
                            l->Attenuation2, l->Theta, l->Phi};
    if (!std::all_of(std::begin(values), std::end(values), finite))
        return D3DERR_INVALIDCALL;
    if (l->Type != D3DLIGHT_POINT && l->Direction.x == 0 && l->Direction.y == 0 && l->Direction.z == 0)
        return D3DERR_INVALIDCALL;
    if (l->Type != D3DLIGHT_DIRECTIONAL &&
        (l->Range < 0 || l->Attenuation0 < 0 || l->Attenuation1 < 0 || l->Attenuation2 < 0 ||
         l->Attenuation0 + l->Attenuation1 + l->Attenuation2 <= 0))
        return D3DERR_INVALIDCALL;
    if (l->Type == D3DLIGHT_SPOT && !(l->Theta >= 0 && l->Theta <= l->Phi && l->Phi <= 3.14159274f))
        return D3DERR_INVALIDCALL;
    _lights[index] = *l;
    _lightSet[index] = true;
    makeCurrent();
    applyLight(index);
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light)
{
    if (!light || index >= kMaxLights || !_lightSet[index])
        return D3DERR_INVALIDCALL;
    *light = _lights[index];
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    if (index >= kMaxLights)
        return D3DERR_INVALIDCALL;
    if (!_lightSet[index]) {
        // As with Direct3D: a light enabled before it was set is white and
        // shines along +z.
        D3DLIGHT8 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
        l.Direction = D3DVECTOR{0, 0, 1};
        _lights[index] = l;
        _lightSet[index] = true;
    }
    _lightOn[index] = enable != 0;
    makeCurrent();
    applyLight(index);
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable)
{
    if (!enable || index >= kMaxLights || !_lightSet[index])
        return D3DERR_INVALIDCALL;
    *enable = _lightOn[index] ? 1 : 0;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    _material = *m;
    makeCurrent();
    applyMaterial();
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    *m = _material;
    return D3D_OK;
}

void Device::applyLight(DWORD i)
{
    const GLenum id = GL_LIGHT0 + static_cast<GLenum>(i);
    if (!_lightSet[i] || !_lightOn[i]) {
        glDisable(id);
        return;
    }
    const D3DLIGHT8& l = _lights[i];
    // Lights are given in world space: GL takes them through the modelview
    // matrix of the moment, so that is the view matrix alone here.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(&_view.m[0][0]);
    if (l.Type == D3DLIGHT_DIRECTIONAL) {
        // Direct3D gives the direction the light travels, GL the one towards it.
        const float p[4] = {-l.Direction.x, -l.Direction.y, -l.Direction.z, 0};
        glLightfv(id, GL_POSITION, p);
    } else {
        const float p[4] = {l.Position.x, l.Position.y, l.Position.z, 1};
        glLightfv(id, GL_POSITION, p);
    }
    if (l.Type == D3DLIGHT_SPOT) {
        const float d[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        glLightfv(id, GL_SPOT_DIRECTION, d);
        // GL's cone has one angle and no fall-off between an inner and an
        // outer one: full light inside the middle of the two, none outside.
        glLightf(id, GL_SPOT_CUTOFF, std::min(90.0f, (l.Theta + l.Phi) * 0.25f * 57.2957795f));
        glLightf(id, GL_SPOT_EXPONENT, 0.0f);
    } else {
        glLightf(id, GL_SPOT_CUTOFF, 180.0f);
        glLightf(id, GL_SPOT_EXPONENT, 0.0f);
    }
    glPopMatrix();
    colour4(id, GL_DIFFUSE, l.Diffuse);
    colour4(id, GL_SPECULAR, l.Specular);
    colour4(id, GL_AMBIENT, l.Ambient);
    if (l.Type == D3DLIGHT_DIRECTIONAL) {
        glLightf(id, GL_CONSTANT_ATTENUATION, 1);
        glLightf(id, GL_LINEAR_ATTENUATION, 0);
        glLightf(id, GL_QUADRATIC_ATTENUATION, 0);
    } else {
        glLightf(id, GL_CONSTANT_ATTENUATION, l.Attenuation0);
        glLightf(id, GL_LINEAR_ATTENUATION, l.Attenuation1);
        glLightf(id, GL_QUADRATIC_ATTENUATION, l.Attenuation2);
    }
    glEnable(id);
}

void Device::applyLights()
{
    for (DWORD i = 0; i < kMaxLights; ++i)
        applyLight(i);
}

void Device::applyMaterial()
{
    material4(GL_DIFFUSE, _material.Diffuse);
    material4(GL_AMBIENT, _material.Ambient);
    material4(GL_EMISSION, _material.Emissive);
    // Without the specular switch Direct3D adds no highlight; GL always would.
    const D3DCOLORVALUE none{0, 0, 0, 0};
    material4(GL_SPECULAR, _rs[D3DRS_SPECULARENABLE] ? _material.Specular : none);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(_material.Power, 0.0f, 128.0f));
}

void Device::applyColourSources(bool hasDiffuse, bool hasSpecular)
{
    // A material colour follows the vertex colour only where the vertex has
    // one; else the material's own value holds, as with Direct3D.
    glDisable(GL_COLOR_MATERIAL);
    applyMaterial();
    if (!_rs[D3DRS_LIGHTING] || !_rs[D3DRS_COLORVERTEX])
        return;
    auto follows = [&](D3DRENDERSTATETYPE s) {
        const DWORD src = _rs[s];
        return (src == D3DMCS_COLOR1 && hasDiffuse) || (src == D3DMCS_COLOR2 && hasSpecular);
    };
    const bool diffuse = follows(D3DRS_DIFFUSEMATERIALSOURCE) && _rs[D3DRS_DIFFUSEMATERIALSOURCE] == D3DMCS_COLOR1;
    const bool ambient = follows(D3DRS_AMBIENTMATERIALSOURCE) && _rs[D3DRS_AMBIENTMATERIALSOURCE] == D3DMCS_COLOR1;
    const bool emissive =
        follows(D3DRS_EMISSIVEMATERIALSOURCE) && _rs[D3DRS_EMISSIVEMATERIALSOURCE] == D3DMCS_COLOR1;
    // GL follows one colour, for one property or for ambient and diffuse together.
    GLenum mode = 0;
    if (diffuse && ambient)
        mode = GL_AMBIENT_AND_DIFFUSE;
    else if (diffuse)
        mode = GL_DIFFUSE;
    else if (ambient)
        mode = GL_AMBIENT;
    else if (emissive)
        mode = GL_EMISSION;
    if (!mode)
        return;
    glColorMaterial(GL_FRONT_AND_BACK, mode);
    glEnable(GL_COLOR_MATERIAL);
}

} // namespace d3d8::detail
