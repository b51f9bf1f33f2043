/*
 * Computes fixed-function lighting for vertices on the CPU and keeps the light and material state
 * it needs. SetLight, LightEnable and SetMaterial only record state; lightVertices reads it
 * together with the matrices and render states, and leaves one packed diffuse and one packed
 * specular colour per vertex in _litDiffuse and _litSpecular. The sums are done in camera space:
 * lights go through the view matrix, vertices through world times view. The small vector and
 * matrix helpers treat vectors as rows, which fixes the order of every matrix product here.
 */
#include "d3d8/D3D8Internal.h"

#include <algorithm>
#include <cmath>

namespace d3d8::detail {

namespace {

bool finite(float f)
{
    return std::isfinite(f);
}

struct Vec3 {
    float x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged instead of being divided by zero, so a missing normal stays
// zero and later gives a dot product of 0.
Vec3 normalised(Vec3 a)
{
    const float l = std::sqrt(dot(a, a));
    return l > 0 ? a * (1.0f / l) : a;
}

// A point and a vector through a row-major matrix, as row vectors.
Vec3 point(const D3DMATRIX& m, Vec3 p)
{
    // Row 3 holds the translation. The fourth column is not read, so the matrix must be affine;
    // there is no divide by w.
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}
// Leaves out row 3: moving the camera or the object must not change a direction.
Vec3 vector(const D3DMATRIX& m, Vec3 v)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// With row vectors a is applied first, so product(_world, _view) takes object space to camera
// space. The sums accumulate in r, which therefore has to start at zero.
D3DMATRIX product(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// The upper 3x3 of m for normals: the transpose of its inverse.
D3DMATRIX normalMatrix(const D3DMATRIX& m)
{
    const float(*a)[4] = m.m;
    // The first row of cofactors serves twice: for the determinant and as the first row of the
    // result.
    const float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
                c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    D3DMATRIX r{};
    // A singular matrix has no inverse. The zero matrix returned turns each normal into zero, so
    // such vertices keep ambient and emissive light but get no diffuse or specular.
    if (det == 0)
        return r;
    const float k = 1.0f / det;
    // Cofactors over the determinant: the inverse's transpose.
    r.m[0][0] = c00 * k;
    r.m[0][1] = c01 * k;
    r.m[0][2] = c02 * k;
    // A scale of (2, 1, 1) has determinant 2 and gives the diagonal (0.5, 1, 1), which keeps
    // normals at right angles to the stretched surface. Row 3 and column 3 stay zero, as vector()
    // does not read them.
    r.m[1][0] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
    r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
    r.m[1][2] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
    r.m[2][0] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
    r.m[2][1] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
    r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
    return r;
}

struct Colour {
    float r, g, b, a;
};

Colour colourOf(D3DCOLORVALUE c) { return {c.r, c.g, c.b, c.a}; }
// Alpha is the top byte, then red, green and blue: 0x80FF0000 becomes r 1, g 0, b 0, a 128/255,
// about 0.502.
Colour colourOf(DWORD c)
{
    return {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
            float(c >> 24) / 255.0f};
}

DWORD packed(float r, float g, float b, float a)
{
    // Clamping comes before scaling, so light sums above 1 saturate at 255 instead of spilling
    // into the neighbouring channel. A value of 0.5 gives 127.5, which rounds to 128.
    auto byte = [](float f) { return DWORD(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// A light as the lighting of one draw uses it: in camera space, with its cone's cosines.
struct CameraLight {
    // Points into the device's _lights, so it holds only while that array is left alone, here for
    // one call of lightVertices.
    const D3DLIGHT8* light;
    Vec3 position, direction;
    // A wider angle has a smaller cosine, so for a spot light inner is at least outer.
    float inner, outer;
};

} // namespace

// Lights the vertices from first up to but not including end. The output arrays are sized to end
// so that they share the vertex index; entries below first stay 0. An offset in l below zero means
// the vertex lacks that component.
void Device::lightVertices(const BYTE* vertices, UINT stride, const FvfLayout& l, UINT first, UINT end)
{
    _litDiffuse.assign(end, 0);
    _litSpecular.assign(end, 0);
    const D3DMATRIX worldView = product(_world, _view);
    const D3DMATRIX normals = normalMatrix(worldView);
    // Enabled lights are packed to the front, so the loop over vertices visits just count entries
    // and need not test the flags again.
    CameraLight lights[kMaxLights];
    int count = 0;
    for (DWORD i = 0; i < kMaxLights; ++i) {
        if (!_lightSet[i] || !_lightOn[i])
            continue;
        const D3DLIGHT8& L = _lights[i];
        CameraLight& c = lights[count++];
        c.light = &L;
        c.position = point(_view, {L.Position.x, L.Position.y, L.Position.z});
        c.direction = normalised(vector(_view, {L.Direction.x, L.Direction.y, L.Direction.z}));
        // Theta and Phi are whole cone angles while rho below is measured from the axis, hence the
        // halves. A Phi of 90 degrees gives cos 45, about 0.707.
        c.inner = std::cos(L.Theta * 0.5f);
        c.outer = std::cos(L.Phi * 0.5f);
    }
    const bool specularOn = _rs[D3DRS_SPECULARENABLE] != 0;
    const bool localViewer = _rs[D3DRS_LOCALVIEWER] != 0;
    const bool normalise = _rs[D3DRS_NORMALIZENORMALS] != 0;
    const Colour global = colourOf(_rs[D3DRS_AMBIENT]);
    const bool follow = _rs[D3DRS_COLORVERTEX] != 0;
    // A material colour comes from the vertex colour its source names when
    // the vertex has that colour, else from the material.
    auto source = [&](D3DRENDERSTATETYPE state, D3DCOLORVALUE own, const BYTE* v) {
        const DWORD s = _rs[state];
        if (follow && s == D3DMCS_COLOR1 && l.diffuse >= 0)
            return colourOf(*reinterpret_cast<const DWORD*>(v + l.diffuse));
        if (follow && s == D3DMCS_COLOR2 && l.specular >= 0)
            return colourOf(*reinterpret_cast<const DWORD*>(v + l.specular));
        return colourOf(own);
    };
    for (UINT i = first; i < end; ++i) {
        const BYTE* v = vertices + size_t(i) * stride;
        // The position is read as three floats at the very start of the vertex.
        const auto* f = reinterpret_cast<const float*>(v);
        const Vec3 p = point(worldView, {f[0], f[1], f[2]});
        Vec3 n{0, 0, 0};
        if (l.normal >= 0) {
            const auto* fn = reinterpret_cast<const float*>(v + l.normal);
            n = vector(normals, {fn[0], fn[1], fn[2]});
            // Without this step the scale of the world matrix shows in the brightness: a uniform
            // scale of 2 halves the normals and with them the diffuse light.
            if (normalise)
                n = normalised(n);
        }
        const Colour ca = source(D3DRS_AMBIENTMATERIALSOURCE, _material.Ambient, v);
        const Colour cd = source(D3DRS_DIFFUSEMATERIALSOURCE, _material.Diffuse, v);
        const Colour cs = source(D3DRS_SPECULARMATERIALSOURCE, _material.Specular, v);
        const Colour ce = source(D3DRS_EMISSIVEMATERIALSOURCE, _material.Emissive, v);
        float ar = global.r, ag = global.g, ab = global.b; // ambient light reaching the vertex
        float dr = 0, dg = 0, db = 0, sr = 0, sg = 0, sb = 0;
        // The eye is the origin of camera space and looks along +z. A local viewer gets the true
        // direction from each vertex; otherwise one constant direction serves all.
        const Vec3 toEye = localViewer ? normalised(p * -1.0f) : Vec3{0, 0, -1};
        for (int k = 0; k < count; ++k) {
            const CameraLight& c = lights[k];
            const D3DLIGHT8& L = *c.light;
            Vec3 toLight;
            float weight = 1;
            if (L.Type == D3DLIGHT_DIRECTIONAL) {
                // A light's direction is the way it shines, so the way towards it is the negative.
                toLight = c.direction * -1.0f;
            } else {
                const Vec3 d = c.position - p;
                const float distance = std::sqrt(dot(d, d));
                if (distance > L.Range)
                    continue; // out of the light's reach
                // A vertex exactly at the light has no direction to it; the zero vector leaves it
                // ambient light only.
                toLight = distance > 0 ? d * (1.0f / distance) : Vec3{0, 0, 0};
                // With attenuations 1, 0.5 and 0 at distance 2, a is 2 and the light counts half.
                // A sum of 0, possible at distance 0, gives weight 0 instead of a division by
                // zero.
                const float a = L.Attenuation0 + L.Attenuation1 * distance + L.Attenuation2 * distance * distance;
                weight = a > 0 ? 1.0f / a : 0.0f;
                if (L.Type == D3DLIGHT_SPOT) {
                    // Full light inside the inner cone, none outside the outer,
                    // and between them the falloff power of where it lies.
                    const float rho = dot(c.direction, toLight * -1.0f);
                    // Past this test rho is above outer, so the power below has a positive base,
                    // and equal cones never reach the division by inner - outer.
                    if (rho <= c.outer)
                        continue;
                    // With outer 0.5, inner 0.9 and rho 0.7 the fraction is 0.5; a falloff of 1
                    // keeps it and 2 makes it 0.25.
                    if (rho <= c.inner)
                        weight *= std::pow((rho - c.outer) / (c.inner - c.outer), L.Falloff);
                }
            }
            // Added before the facing test: a light's ambient part also reaches surfaces turned
            // away from it.
            ar += weight * L.Ambient.r;
            ag += weight * L.Ambient.g;
            ab += weight * L.Ambient.b;
            const float nl = dot(n, toLight);
            if (nl <= 0)
                continue;
            dr += weight * nl * L.Diffuse.r;
            dg += weight * nl * L.Diffuse.g;
            db += weight * nl * L.Diffuse.b;
            if (specularOn) {
                // The half vector between eye and light stands in for the reflected ray. If the
                // two are exactly opposite their sum is zero, and normalised keeps it so.
                const float nh = std::max(0.0f, dot(n, normalised(toEye + toLight)));
                const float s = weight * std::pow(nh, _material.Power);
                sr += s * L.Specular.r;
                sg += s * L.Specular.g;
                sb += s * L.Specular.b;
            }
        }
        // Alpha comes from the diffuse source alone; no light changes it.
        _litDiffuse[i] = packed(ce.r + ca.r * ar + cd.r * dr, ce.g + ca.g * ag + cd.g * dg,
                                ce.b + ca.b * ab + cd.b * db, cd.a);
        _litSpecular[i] = packed(cs.r * sr, cs.g * sg, cs.b * sb, cs.a);
    }
}

// Every check precedes the store, so a refused light leaves the slot as it was. Setting a light
// does not switch it on or off.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* l)
{
    if (!l || index >= kMaxLights)
        return D3DERR_INVALIDCALL;
    if (l->Type != D3DLIGHT_POINT && l->Type != D3DLIGHT_SPOT && l->Type != D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    const float values[] = {l->Position.x, l->Position.y, l->Position.z, l->Direction.x, l->Direction.y,
                            l->Direction.z, l->Range, l->Falloff, l->Attenuation0, l->Attenuation1,
                            l->Attenuation2, l->Theta, l->Phi};
    // This has to come before the comparisons below: a NaN would slip through tests such as Range
    // < 0.
    if (!std::all_of(std::begin(values), std::end(values), finite))
        return D3DERR_INVALIDCALL;
    if (l->Type != D3DLIGHT_POINT && l->Direction.x == 0 && l->Direction.y == 0 && l->Direction.z == 0)
        return D3DERR_INVALIDCALL;
    // A distance weight needs at least one positive attenuation term and no negative one.
    // Directional lights have no distance, so their values are not tested.
    if (l->Type != D3DLIGHT_DIRECTIONAL &&
        (l->Range < 0 || l->Attenuation0 < 0 || l->Attenuation1 < 0 || l->Attenuation2 < 0 ||
         l->Attenuation0 + l->Attenuation1 + l->Attenuation2 <= 0))
        return D3DERR_INVALIDCALL;
    // Half of each angle then lies between 0 and 90 degrees, where the cosine falls steadily; that
    // makes inner at least outer in lightVertices.
    if (l->Type == D3DLIGHT_SPOT && !(l->Theta >= 0 && l->Theta <= l->Phi && l->Phi <= 3.14159274f))
        return D3DERR_INVALIDCALL;
    _lights[index] = *l;
    _lightSet[index] = true;
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light)
{
    if (!light || index >= kMaxLights || !_lightSet[index])
        return D3DERR_INVALIDCALL;
    *light = _lights[index];
    return D3D_OK;
}

// Switching an unset light off also fills its slot, so GetLight succeeds on it afterwards. A later
// SetLight replaces the values and keeps the on state.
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
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* m)
{
    if (!m)
        return D3DERR_INVALIDCALL;
    *m = _material;
    return D3D_OK;
}

} // namespace d3d8::detail
