// Vertex and pixel shaders of the device: tokens translated into ARB
// assembly programs, declarations bound as generic vertex attributes, the
// constant registers as program environment parameters.
#include "d3d8/D3D8Internal.h"
#include "d3d8/D3DX8Shader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace d3d8::detail {

// Owns its GL program by convention only: there is no destructor, so whoever deletes the struct
// must first pass program to glDeleteProgramsARB. The declaration is kept because both binding and
// unbinding walk its elements.
struct Device::VertexShader {
    VertexDeclaration declaration;
    GLuint program = 0;
};

struct Device::PixelShader {
    GLuint program = 0;
};

namespace {

// Loads an ARB program; 0 (with the driver's text in *error) when GL refuses it.
GLuint loadProgram(GLenum target, const std::string& text, std::string* error)
{
    GLuint name = 0;
    glGenProgramsARB(1, &name);
    glBindProgramARB(target, name);
    // GL errors stay queued until read, so older ones are drained here; otherwise the check after
    // the upload would blame this program for them.
    while (glGetError() != GL_NO_ERROR) {
    }
    glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()), text.c_str());
    GLint at = -1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &at);
    // GL leaves the error position at -1 for an accepted program. The error flag is tested as
    // well, so either sign of refusal is enough.
    if (glGetError() != GL_NO_ERROR || at != -1) {
        const auto* message = reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
        *error = message ? message : "the program was refused";
        glBindProgramARB(target, 0);
        glDeleteProgramsARB(1, &name);
        return 0;
    }
    // Loading always ends with nothing bound on the target, so a program that was in use there has
    // to be bound again before drawing.
    glBindProgramARB(target, 0);
    return name;
}

// The search starts at 1 because token 0 is the version. A version followed directly by the end
// token gives 2; 0 means no end token was found within the bound.
size_t tokenCount(const DWORD* function)
{
    // Up to and including the end token; shaders of this generation stay far below the bound.
    for (size_t i = 1; i < 65536; ++i)
        if (function[i] == D3DSIO_END)
            return i + 1;
    return 0;
}

void sendConstants(GLenum target, const float (*values)[4], DWORD count)
{
    // Asked once, on the first call, so a GL context must be current by then; the answer then
    // serves every later call.
    static const bool many = epoxy_has_gl_extension("GL_EXT_gpu_program_parameters");
    if (many) {
        glProgramEnvParameters4fvEXT(target, 0, static_cast<GLsizei>(count), &values[0][0]);
        return;
    }
    for (DWORD i = 0; i < count; ++i)
        glProgramEnvParameter4fvARB(target, i, values[i]);
}

void report(const char* what, const std::string& why) { std::fprintf(stderr, "d3d8: %s: %s\n", what, why.c_str()); }

} // namespace

// Deleted shaders leave null slots behind, so the live ones are counted rather than taking the
// size of the list.
unsigned Device::shaderCount(bool pixel) const
{
    unsigned n = 0;
    if (pixel) {
        for (const PixelShader* s : _pixelShaders)
            n += s != nullptr;
    } else {
        for (const VertexShader* s : _vertexShaders)
            n += s != nullptr;
    }
    return n;
}

// Tokens are checked and translated before GL is touched. Each failure after the allocation
// deletes the new shader, and *handle is written only on success.
HRESULT Device::CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD)
{
    if (!declaration || !function || !handle)
        return D3DERR_INVALIDCALL;
    auto* s = new VertexShader;
    std::string error;
    if (!parseVertexDeclaration(declaration, 4096, &s->declaration, nullptr, &error)) {
        report("CreateVertexShader", error);
        delete s;
        return D3DERR_INVALIDCALL;
    }
    const size_t n = tokenCount(function);
    std::string text;
    // The upper half of a vertex shader's version token is 0xFFFE. Testing n first keeps a stream
    // without an end token away from the translator.
    if (n == 0 || (function[0] & 0xFFFF0000u) != 0xFFFE0000u || !translateShaderTokens(function, n, &text, &error)) {
        report("CreateVertexShader", n == 0 ? "no end token" : error.empty() ? "not vertex shader tokens" : error);
        delete s;
        return D3DERR_INVALIDCALL;
    }
    makeCurrent();
    s->program = loadProgram(GL_VERTEX_PROGRAM_ARB, text, &error);
    if (!s->program) {
        report("CreateVertexShader", error);
        delete s;
        return D3DERR_INVALIDCALL;
    }
    size_t slot = 0;
    while (slot < _vertexShaders.size() && _vertexShaders[slot])
        ++slot;
    if (slot == _vertexShaders.size())
        _vertexShaders.push_back(nullptr);
    // The first free slot is reused. The handle is 2 * slot + 1, always odd, which tells it from a
    // fixed vertex format: slot 2 gives 5, and 5 >> 1 is 2 again.
    _vertexShaders[slot] = s;
    *handle = static_cast<DWORD>(2 * slot + 1);
    return D3D_OK;
}

// _fvf holds either a vertex format or a shader handle, and its lowest bit says which. An emptied
// or out-of-range slot gives null, the same as a plain format.
Device::VertexShader* Device::currentVertexShader()
{
    if (!(_fvf & 1))
        return nullptr;
    const size_t slot = _fvf >> 1;
    return slot < _vertexShaders.size() ? _vertexShaders[slot] : nullptr;
}

HRESULT Device::DeleteVertexShader(DWORD handle)
{
    const size_t slot = handle >> 1;
    if (!(handle & 1) || slot >= _vertexShaders.size() || !_vertexShaders[slot])
        return D3DERR_INVALIDCALL;
    makeCurrent();
    glDeleteProgramsARB(1, &_vertexShaders[slot]->program);
    delete _vertexShaders[slot];
    // The slot is emptied, not erased, because erasing would shift later shaders and invalidate
    // their handles.
    _vertexShaders[slot] = nullptr;
    // Without this, the next shader created in the freed slot would get the same handle and become
    // current unasked.
    if (_fvf == handle)
        _fvf = 0;
    return D3D_OK;
}

HRESULT Device::SetVertexShaderConstant(DWORD first, const void* data, DWORD count)
{
    // Comparing count with the room left avoids overflow: first 1 with count 0xFFFFFFFF would wrap
    // to 0 if added. The middle test keeps the subtraction from going below zero.
    if (!data || first >= kMaxVertexShaderConstants || count > kMaxVertexShaderConstants - first)
        return D3DERR_INVALIDCALL;
    // A register is four floats, 16 bytes. Only the device's copy changes here; GL receives it at
    // the next bindShaderVertices.
    std::memcpy(_vsConstants[first], data, size_t(count) * 16);
    return D3D_OK;
}

HRESULT Device::GetVertexShaderConstant(DWORD first, void* data, DWORD count)
{
    if (!data || first >= kMaxVertexShaderConstants || count > kMaxVertexShaderConstants - first)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, _vsConstants[first], size_t(count) * 16);
    return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, DWORD* handle)
{
    if (!function || !handle)
        return D3DERR_INVALIDCALL;
    const size_t n = tokenCount(function);
    std::string text, error;
    // Pixel shader version tokens carry 0xFFFF in the upper half. When that test fails the
    // translator never runs, so error is still empty and the report uses its own wording.
    if (n == 0 || (function[0] & 0xFFFF0000u) != 0xFFFF0000u || !translateShaderTokens(function, n, &text, &error)) {
        report("CreatePixelShader", n == 0 ? "no end token" : error.empty() ? "not pixel shader tokens" : error);
        return D3DERR_INVALIDCALL;
    }
    makeCurrent();
    auto* s = new PixelShader;
    s->program = loadProgram(GL_FRAGMENT_PROGRAM_ARB, text, &error);
    if (!s->program) {
        report("CreatePixelShader", error);
        delete s;
        return D3DERR_INVALIDCALL;
    }
    size_t slot = 0;
    while (slot < _pixelShaders.size() && _pixelShaders[slot])
        ++slot;
    if (slot == _pixelShaders.size())
        _pixelShaders.push_back(nullptr);
    // Handles are slot + 1, so the first shader is 1 and 0 stays free to mean that no pixel shader
    // is set.
    _pixelShaders[slot] = s;
    *handle = static_cast<DWORD>(slot + 1);
    return D3D_OK;
}

HRESULT Device::DeletePixelShader(DWORD handle)
{
    // Zero is refused first, since handle - 1 would wrap around.
    if (handle == 0 || handle > _pixelShaders.size() || !_pixelShaders[handle - 1])
        return D3DERR_INVALIDCALL;
    makeCurrent();
    glDeleteProgramsARB(1, &_pixelShaders[handle - 1]->program);
    delete _pixelShaders[handle - 1];
    _pixelShaders[handle - 1] = nullptr;
    if (_pixelShader == handle)
        _pixelShader = 0;
    return D3D_OK;
}

HRESULT Device::SetPixelShader(DWORD handle)
{
    if (handle != 0 && (handle > _pixelShaders.size() || !_pixelShaders[handle - 1]))
        return D3DERR_INVALIDCALL;
    _pixelShader = handle;
    // A pixel shader needs every unit set up, while the stages stop at the first disabled one, so
    // a switch either way makes the unit setup stale.
    _stagesDirty = true;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(DWORD* handle)
{
    if (!handle)
        return D3DERR_INVALIDCALL;
    *handle = _pixelShader;
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstant(DWORD first, const void* data, DWORD count)
{
    if (!data || first >= kMaxPixelShaderConstants || count > kMaxPixelShaderConstants - first)
        return D3DERR_INVALIDCALL;
    std::memcpy(_psConstants[first], data, size_t(count) * 16);
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstant(DWORD first, void* data, DWORD count)
{
    if (!data || first >= kMaxPixelShaderConstants || count > kMaxPixelShaderConstants - first)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, _psConstants[first], size_t(count) * 16);
    return D3D_OK;
}

// Makes no context current itself, so the caller must have done so. The lists keep their length
// with null slots, which later creations fill again.
void Device::releaseShaders()
{
    for (VertexShader*& s : _vertexShaders) {
        if (s) {
            glDeleteProgramsARB(1, &s->program);
            delete s;
        }
        s = nullptr;
    }
    for (PixelShader*& s : _pixelShaders) {
        if (s) {
            glDeleteProgramsARB(1, &s->program);
            delete s;
        }
        s = nullptr;
    }
    _pixelShader = 0;
    releaseStagePrograms();
    std::memset(_vsConstants, 0, sizeof _vsConstants);
    std::memset(_psConstants, 0, sizeof _psConstants);
}

// Returns false when no shader is current or an element cannot be fetched. With a nonzero buffer,
// base is an offset into it; with buffer 0 it is a client memory address.
bool Device::bindShaderVertices(const BYTE* base, UINT stride, GLuint buffer)
{
    VertexShader* s = currentVertexShader();
    if (!s)
        return false;
    for (const VertexElement& e : s->declaration.elements) {
        // Stream 0 is the draw's; the others come from their bound buffers.
        const BYTE* origin = base;
        UINT step = stride;
        GLuint name = buffer;
        if (e.stream != 0) {
            const Stream& st = _streams[e.stream];
            if (!st.vb || st.stride == 0)
                return false;
            origin = nullptr;
            step = st.stride;
            name = st.vb->name();
        }
        // An element must start inside its vertex: offset 12 with a stride of 12 is refused. A
        // stride of 0 fails for every offset.
        if (e.offset >= step)
            return false;
        // glVertexAttribPointer records the buffer bound at the time of the call, so this has to
        // come first for each element.
        glBindBuffer(GL_ARRAY_BUFFER, name);
        const void* at = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(origin) + e.offset);
        const auto gs = static_cast<GLsizei>(step);
        glEnableVertexAttribArray(e.reg);
        switch (e.type) {
        case D3DVSDT_FLOAT1: case D3DVSDT_FLOAT2: case D3DVSDT_FLOAT3: case D3DVSDT_FLOAT4:
            // The float types count up from 0, so type + 1 is the number of components:
            // D3DVSDT_FLOAT3 is 2 and gives 3.
            glVertexAttribPointer(e.reg, static_cast<GLint>(e.type + 1), GL_FLOAT, GL_FALSE, gs, at);
            break;
        // A D3DCOLOR lies in memory as blue, green, red, alpha. GL_BGRA restores the order and
        // normalizing maps 0 to 255 onto 0 to 1.
        case D3DVSDT_D3DCOLOR: glVertexAttribPointer(e.reg, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, gs, at); break;
        // Not normalized, so a byte of 3 reaches the shader as 3.0.
        case D3DVSDT_UBYTE4: glVertexAttribPointer(e.reg, 4, GL_UNSIGNED_BYTE, GL_FALSE, gs, at); break;
        case D3DVSDT_SHORT2: glVertexAttribPointer(e.reg, 2, GL_SHORT, GL_FALSE, gs, at); break;
        default: glVertexAttribPointer(e.reg, 4, GL_SHORT, GL_FALSE, gs, at); break;
        }
    }
    // A declaration's constants are loaded with the shader.
    for (const DeclaredConstant& c : s->declaration.constants)
        std::memcpy(_vsConstants[c.reg], c.value, 16);
    // The setters never call GL, so the whole register file goes out at each bind, after the
    // declared constants have been copied in.
    sendConstants(GL_VERTEX_PROGRAM_ARB, _vsConstants, kMaxVertexShaderConstants);
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, s->program);
    return true;
}

// Finds the shader through _fvf again, so it must run before _fvf changes; otherwise the arrays
// enabled for the drawn shader would stay on.
void Device::unbindShaderVertices()
{
    if (VertexShader* s = currentVertexShader())
        for (const VertexElement& e : s->declaration.elements)
            glDisableVertexAttribArray(e.reg);
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
    glDisable(GL_VERTEX_PROGRAM_ARB);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void Device::bindPixelShader()
{
    _stageProgramBound = false;
    if (_pixelShader == 0) {
        // Without a pixel shader the stages may still need a generated program. The result is
        // remembered because _pixelShader alone cannot tell unbindPixelShader that one is bound.
        _stageProgramBound = bindStageProgram();
        return;
    }
    if (_pixelShader > _pixelShaders.size() || !_pixelShaders[_pixelShader - 1])
        return;
    // A pixel shader samples every stage's texture, whatever the stage operations say.
    for (DWORD u = 0; u < 4; ++u)
        applyStage(u, true);
    glActiveTexture(GL_TEXTURE0);
    // The loop above switched on all four units, which the stage chain may not want, so
    // applyStages has to set them up again.
    _stagesDirty = true;
    sendConstants(GL_FRAGMENT_PROGRAM_ARB, _psConstants, kMaxPixelShaderConstants);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, _pixelShaders[_pixelShader - 1]->program);
}

void Device::unbindPixelShader()
{
    if (_pixelShader == 0 && !_stageProgramBound)
        return;
    _stageProgramBound = false;
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
}

namespace testhooks_detail {
unsigned shaderCount(IDirect3DDevice8* device, bool pixel)
{
    // The cast gives null for a null pointer or another implementation of the interface, and the
    // count is then 0.
    auto* d = dynamic_cast<Device*>(device);
    return d ? d->shaderCount(pixel) : 0;
}
} // namespace testhooks_detail

} // namespace d3d8::detail

namespace d3d8::testhooks {
unsigned shaderCount(IDirect3DDevice8* device, bool pixel)
{
    return detail::testhooks_detail::shaderCount(device, pixel);
}
} // namespace d3d8::testhooks
