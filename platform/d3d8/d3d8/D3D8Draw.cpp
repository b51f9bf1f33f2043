/*
 * Turns Direct3D 8 draw calls into OpenGL fixed-function or shader draws. The four public entry
 * points check counts, ranges and, for indexed draws, each index, then hand draw() two views of
 * the vertices: the one GL reads, and a system-memory pointer for colours and fog computed on the
 * CPU. In draw(), a vertex format code goes through layoutOf and bindVertices, while a shader
 * handle takes the shader binding instead. What is bound for a draw is undone right after it, so
 * bind and unbind must stay paired with the vertex format unchanged between them.
 */
#include "d3d8/D3D8Internal.h"

#include <cstdint>

namespace d3d8::detail {

// Walks the components in their fixed memory order, adding each size to a running offset.
// Position, normal, diffuse and one two-float texture set give offsets 0, 12, 24 and 28, and size
// 36. Fields of absent components are not written, so the caller must pass a freshly constructed
// layout; on false it may be partly filled.
bool layoutOf(DWORD fvf, FvfLayout& l)
{
    UINT off = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        off = 12;
        break;
    case D3DFVF_XYZRHW:
        l.rhw = true;
        off = 16;
        break;
    default:
        return false; // blended positions need the blending path
    }
    if (fvf & D3DFVF_NORMAL) {
        l.normal = static_cast<int>(off);
        off += 12;
    }
    // Point size has no field in the layout, but its four bytes still push the later components
    // along.
    if (fvf & D3DFVF_PSIZE)
        off += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        l.diffuse = static_cast<int>(off);
        off += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        l.specular = static_cast<int>(off);
        off += 4;
    }
    l.texCount = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    // The count field can hold more than eight, while the offset and size arrays have eight
    // entries.
    if (l.texCount > 8)
        return false;
    for (int i = 0; i < l.texCount; ++i) {
        // Coordinate-size bits: 0 two floats, 1 three, 2 four, 3 one.
        static const int kSizes[4] = {2, 3, 4, 1};
        // Set i has its two bits at 16 + 2i, so set 1 uses bits 18 and 19. A code of 1 there means
        // three floats, or 12 bytes.
        const int size = kSizes[(fvf >> (16 + 2 * i)) & 3];
        l.texOffsets[i] = static_cast<int>(off);
        l.texSizes[i] = size;
        off += 4u * static_cast<UINT>(size);
    }
    l.size = off;
    return true;
}

namespace {

// Gives the number of vertices, or of indices in an indexed draw, that the primitives consume: two
// triangles take 6 as a list but 4 as a strip or fan. False for an unknown type, no primitives, or
// more than 0xFFFFFF vertices; mode may already be set by then.
bool vertexCount(D3DPRIMITIVETYPE type, UINT prims, UINT& count, GLenum& mode)
{
    // 64 bits keep the products from wrapping: 0x60000000 listed triangles would come out as
    // 0x20000000 vertices in 32 bits.
    const unsigned long long n = prims;
    unsigned long long c = 0;
    switch (type) {
    case D3DPT_POINTLIST: c = n; mode = GL_POINTS; break;
    case D3DPT_LINELIST: c = 2 * n; mode = GL_LINES; break;
    case D3DPT_LINESTRIP: c = n + 1; mode = GL_LINE_STRIP; break;
    case D3DPT_TRIANGLELIST: c = 3 * n; mode = GL_TRIANGLES; break;
    case D3DPT_TRIANGLESTRIP: c = n + 2; mode = GL_TRIANGLE_STRIP; break;
    case D3DPT_TRIANGLEFAN: c = n + 2; mode = GL_TRIANGLE_FAN; break;
    default: return false;
    }
    if (prims == 0 || c > 0xFFFFFF)
        return false;
    count = static_cast<UINT>(c);
    return true;
}

// Adds through an integer because arithmetic on a null pointer is undefined in C++. A null base
// with offset 12 yields address 12, which GL takes as byte 12 of the bound buffer.
const BYTE* at(const BYTE* base, size_t offset)
{
    // base is null when the vertices are in a buffer: the sum is an offset.
    return reinterpret_cast<const BYTE*>(reinterpret_cast<std::uintptr_t>(base) + offset);
}

} // namespace

// Can fail only before it touches GL state, so draw() has nothing to undo after a false. The
// matrices pushed here for transformed positions are popped in unbindVertices.
bool Device::bindVertices(const BYTE* base, UINT stride, GLuint buffer, const BYTE* cpu, UINT first, UINT end)
{
    FvfLayout l;
    if (!layoutOf(_fvf, l) || stride < l.size)
        return false;
    const auto gs = static_cast<GLsizei>(stride);
    if (l.rhw) {
        // Screen positions: pixels of the viewport, top row first.
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        // Bottom and top are swapped so that y grows downwards, and near 1 with far -1 passes z
        // through unchanged.
        glOrtho(_viewport.X, _viewport.X + _viewport.Width, _viewport.Y + _viewport.Height, _viewport.Y, 1, -1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
    }
    // Transformed vertices skip lighting whatever the render state says.
    const bool lit = !l.rhw && _rs[D3DRS_LIGHTING];
    const bool fogFromSpecular = l.rhw && _rs[D3DRS_FOGENABLE] && _rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE;
    // Colours made here come from system memory, beside the vertices' own buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (lit) {
        // Must run before the pointers below are taken, since filling the vectors may move their
        // storage.
        lightVertices(cpu, stride, l, first, end);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 0, _litDiffuse.data());
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        glSecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 0, _litSpecular.data());
    }
    if (fogFromSpecular) {
        // A transformed vertex carries its fog factor in its specular alpha
        // (none: 0); GL's linear fog from 1 to 0 gives back the factor itself.
        _fogFactors.assign(end, 0.0f);
        if (l.specular >= 0)
            for (UINT i = first; i < end; ++i)
                _fogFactors[i] = static_cast<float>(cpu[size_t(i) * stride + static_cast<size_t>(l.specular) + 3]) / 255.0f;
        glEnableClientState(GL_FOG_COORD_ARRAY);
        glFogCoordPointer(GL_FLOAT, 0, _fogFactors.data());
        glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 1);
        glFogf(GL_FOG_END, 0);
    }
    // Each pointer call records the buffer bound at that moment, so the arrays set above stay in
    // system memory while those below read from this buffer, or from client memory when it is 0.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, gs, base);
    if (l.normal >= 0) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, gs, at(base, static_cast<size_t>(l.normal)));
    }
    if (!lit) {
        // Unlit: the vertex's own colours; without them white and no specular.
        if (l.diffuse >= 0) {
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, gs, at(base, static_cast<size_t>(l.diffuse)));
        } else {
            glColor4f(1, 1, 1, 1);
        }
        if (l.specular >= 0) {
            glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
            glSecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, gs, at(base, static_cast<size_t>(l.specular)));
        } else {
            glSecondaryColor3f(0, 0, 0);
        }
    }
    // Each stage reads the coordinate set its index names.
    for (DWORD u = 0; u < kMaxTextureStages; ++u) {
        const DWORD index = _tss[u][D3DTSS_TEXCOORDINDEX];
        const int set = static_cast<int>(index & 0xFFFF);
        // High bits ask for generated coordinates instead of a vertex set, and a set the format
        // lacks has no data; either way the stage gets no array. With index 1, stage 0 reads set
        // 1.
        if ((index & 0xFFFF0000u) || set >= l.texCount)
            continue;
        glClientActiveTexture(GL_TEXTURE0 + u);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(l.texSizes[set], GL_FLOAT, gs, at(base, static_cast<size_t>(l.texOffsets[set])));
    }
    glClientActiveTexture(GL_TEXTURE0);
    applyTextureMatrices(l.texSizes, l.texCount);
    return true;
}

void Device::unbindVertices()
{
    // Disables every set without tracking which were enabled, as disabling an idle array does
    // nothing.
    for (int i = 0; i < 8; ++i) {
        glClientActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    // Tests the format again to decide whether matrices were pushed, so it must be the one
    // bindVertices saw.
    if ((_fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW) {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        // The enabled array is the sign that bindVertices replaced the fog setup. Mode, start and
        // end are sent again from the stored render states, which that override left alone.
        if (glIsEnabled(GL_FOG_COORD_ARRAY)) {
            glDisableClientState(GL_FOG_COORD_ARRAY);
            glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
            for (DWORD s : {DWORD(D3DRS_FOGTABLEMODE), DWORD(D3DRS_FOGSTART), DWORD(D3DRS_FOGEND)})
                applyRenderState(s, _rs[s]);
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Shared end of the four draw calls. With a buffer name, vertices and indices are byte offsets
// into it; with 0 they are real addresses. An indexType of 0 means a plain array draw, and only
// that uses firstVertex.
bool Device::draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const BYTE* vertices, UINT stride, GLuint vbo,
                  const void* indices, GLenum indexType, GLuint ibo, UINT firstVertex, const BYTE* cpu, UINT first,
                  UINT end)
{
    UINT count = 0;
    GLenum mode = 0;
    // Refuses to draw outside a scene, before any GL call is made.
    if (!_inScene || !vertexCount(type, primitiveCount, count, mode))
        return false;
    makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer());
    if (_stagesDirty)
        applyStages();
    // Shader handles are odd (2k + 1), and format codes leave the low bit clear.
    const bool shader = (_fvf & 1) != 0;
    if (shader ? !bindShaderVertices(vertices, stride, vbo) : !bindVertices(vertices, stride, vbo, cpu, first, end)) {
        if (shader)
            unbindShaderVertices();
        return false;
    }
    bindPixelShader();
    if (indexType) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glDrawElements(mode, static_cast<GLsizei>(count), indexType, indices);
    } else {
        glDrawArrays(mode, static_cast<GLint>(firstVertex), static_cast<GLsizei>(count));
    }
    unbindPixelShader();
    if (shader)
        unbindShaderVertices();
    else
        unbindVertices();
    // Null means the back buffer; another target is told that its pixels changed on the device.
    if (_targetColour)
        _targetColour->written();
    return true;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    UINT count = 0;
    GLenum mode = 0;
    if (!vertexCount(type, primitiveCount, count, mode))
        return D3DERR_INVALIDCALL;
    const auto* bytes = static_cast<const BYTE*>(data);
    // Passes the caller's memory both as GL's source and as the CPU copy, with buffer 0.
    return draw(type, primitiveCount, bytes, stride, 0, nullptr, 0, 0, 0, bytes, 0, count)
               ? D3D_OK
               : D3DERR_INVALIDCALL;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                       const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride)
{
    if (!indices || !vertices || numVertices == 0 || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    UINT count = 0;
    GLenum mode = 0;
    if (!vertexCount(type, primitiveCount, count, mode))
        return D3DERR_INVALIDCALL;
    // Every index must name a vertex the caller gave.
    const unsigned long long limit = static_cast<unsigned long long>(minIndex) + numVertices;
    for (UINT i = 0; i < count; ++i) {
        const unsigned long long v = indexFormat == D3DFMT_INDEX16 ? static_cast<const WORD*>(indices)[i]
                                                                    : static_cast<const DWORD*>(indices)[i];
        if (v < minIndex || v >= limit)
            return D3DERR_INVALIDCALL;
    }
    const auto* bytes = static_cast<const BYTE*>(vertices);
    // The data pointer stands for vertex 0, not minIndex, so indices go to GL unchanged and
    // minIndex only narrows the range processed on the CPU.
    return draw(type, primitiveCount, bytes, stride, 0, indices,
                indexFormat == D3DFMT_INDEX16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, 0, 0, bytes, minIndex,
                minIndex + numVertices)
               ? D3D_OK
               : D3DERR_INVALIDCALL;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    const Stream& s = _streams[0];
    UINT count = 0;
    GLenum mode = 0;
    if (!s.vb || s.stride == 0 || !vertexCount(type, primitiveCount, count, mode))
        return D3DERR_INVALIDCALL;
    // A draw past the end of the buffer is refused.
    const unsigned long long end = (static_cast<unsigned long long>(startVertex) + count) * s.stride;
    // Starting at vertex 2 with 3 vertices of 32 bytes ends at byte 160, so a 160-byte buffer is
    // just long enough.
    if (end > s.vb->length())
        return D3DERR_INVALIDCALL;
    return draw(type, primitiveCount, nullptr, s.stride, s.vb->name(), nullptr, 0, 0, startVertex, s.vb->data(),
                startVertex, startVertex + count)
               ? D3D_OK
               : D3DERR_INVALIDCALL;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT startIndex,
                                     UINT primitiveCount)
{
    const Stream& s = _streams[0];
    UINT count = 0;
    GLenum mode = 0;
    if (!s.vb || s.stride == 0 || !_indices || numVertices == 0 || !vertexCount(type, primitiveCount, count, mode))
        return D3DERR_INVALIDCALL;
    const UINT indexSize = _indices->format() == D3DFMT_INDEX16 ? 2 : 4;
    const unsigned long long indexEnd = (static_cast<unsigned long long>(startIndex) + count) * indexSize;
    const unsigned long long vertexEnd =
        (static_cast<unsigned long long>(_baseVertex) + minIndex + numVertices) * s.stride;
    if (indexEnd > _indices->length() || vertexEnd > s.vb->length())
        return D3DERR_INVALIDCALL;
    // Indices outside the range the caller declared would read past its vertices.
    const BYTE* idx = _indices->data() + static_cast<size_t>(startIndex) * indexSize;
    // Reads the indices from the buffer's system-memory copy, so nothing has to be fetched back
    // from GL.
    for (UINT i = 0; i < count; ++i) {
        const unsigned long long v = indexSize == 2 ? reinterpret_cast<const WORD*>(idx)[i]
                                                    : reinterpret_cast<const DWORD*>(idx)[i];
        if (v < minIndex || v >= static_cast<unsigned long long>(minIndex) + numVertices)
            return D3DERR_INVALIDCALL;
    }
    // The base vertex is folded into the start address: base 100 with stride 24 starts at byte
    // 2400. The CPU pointer below is shifted equally, so index v names the same vertex in both,
    // and computed colours and fog are numbered without the base.
    const auto* base = reinterpret_cast<const BYTE*>(static_cast<size_t>(_baseVertex) * s.stride);
    const auto* offset = reinterpret_cast<const void*>(static_cast<size_t>(startIndex) * indexSize);
    return draw(type, primitiveCount, base, s.stride, s.vb->name(), offset,
                indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, _indices->name(), 0,
                s.vb->data() + static_cast<size_t>(_baseVertex) * s.stride, minIndex, minIndex + numVertices)
               ? D3D_OK
               : D3DERR_INVALIDCALL;
}

} // namespace d3d8::detail
