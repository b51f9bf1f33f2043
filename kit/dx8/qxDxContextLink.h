// How a vertex array, vertex stream or index array joins the context its
// device buffer belongs to. The buffer keeps the context in `_context`; the
// link does not keep the context alive, as a context that goes makes every
// registered buffer leave first.
#pragma once

#include "qxDx8VisualContext.h"
#include "qxDxVertexBufferPolicy.h"

// The Direct3D context a buffer joins: the one given, else the current one.
inline qxDxVisualContext* qxDxContextOrCurrent(qxVisualContext* given)
{
    return given ? dynamic_cast<qxDxVisualContext*>(given) : qxDxVisualContext::getCurrentDxContext();
}

// Registers with c (leaving another context first) and makes the device
// buffer; a buffer that cannot be made leaves again and is drawn from system
// memory.
template <class Buffer>
void qxDxJoinContext(Buffer* b, qxDxVisualContext* c, qxDxDeviceResource::Kind kind)
{
    if (b->_context && b->_context != c)
        b->leaveContext();
    if (b->_context != c) {
        b->_context = c;
        c->registerDeviceResource(kind, b);
    }
    if (!b->createDeviceBuffer(c->getDeviceTarget()))
        b->leaveContext();
}

// Releases the device buffer, unregisters and forgets the context.
template <class Buffer>
void qxDxLeaveContext(Buffer* b)
{
    b->releaseDeviceResource();
    qxDxVisualContext* c = b->_context;
    b->_context = nullptr;
    if (c)
        c->unregisterDeviceResource(b);
}

// After a device reset. On failure the context drops the buffer from its
// registry; it is drawn from system memory until it leaves the context.
template <class Buffer>
bool qxDxRestoreDeviceBuffer(Buffer* b)
{
    return b->_context && b->createDeviceBuffer(b->_context->getDeviceTarget());
}

// A copy joins the source's context on its own, for a device buffer of its
// own; the field copy left the source's context in `_context`, uncounted.
template <class Buffer>
void qxDxRejoinAfterCopy(Buffer* b, const Buffer* source)
{
    b->_context = nullptr;
    b->attachToContext(source ? source->_context : nullptr);
}

// Lets go of a vertex buffer: the context's device no longer draws from it in
// the stream slots where bound(slot) holds, and its bytes leave the statistic.
template <class IsBound>
void qxDxReleaseVertexBuffer(qxDxVisualContext* c, d3d8::IDirect3DVertexBuffer8* vb, IsBound bound)
{
    if (!vb)
        return;
    if (c && c->getDxDevice())
        for (int i = 0; i < 16; ++i)
            if (bound(i)) {
                c->getDxDevice()->SetStreamSource(d3d8::UINT(i), nullptr, 0);
                c->_dirtyFlags |= qxDxVisualContext::DIRTY_VERTEX_ARRAY;
            }
    d3d8::D3DVERTEXBUFFER_DESC desc{};
    vb->GetDesc(&desc);
    qxDxAddDeviceBufferBytes(-int64_t(desc.Size));
    vb->Release();
}
