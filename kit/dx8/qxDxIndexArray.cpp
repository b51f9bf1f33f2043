/*
 * Pairs the kit's software copy of the indices with a Direct3D index buffer that exists when the
 * policy or a usage bit asks for one. Edits change the software copy and raise the dirty state;
 * upload then copies the whole array to the device and clears it. Unlocking marks the change, so
 * an edit has to be closed for its data to be sent. Joining a context, leaving it and restoring
 * after a copy go through shared helpers that work on this object's buffer and context fields.
 */
#include "qxDxIndexArray.h"

#include <cstring>

#include "d3d8/D3D8.h"
#include "qxDx8Classes.h"
#include "qxDxContextLink.h"
#include "qxGfxEnums.h"

using namespace d3d8;

namespace {
// Usage bit that lets attachToContext join a context when the policy does not force buffers.
constexpr uint32_t kForceVidMem = 0x1000000;
constexpr uint32_t kVertexShaderUsage = 0x2000000;
constexpr uint32_t kSoftwareProcessingUsage = 0x4000000;
}  // namespace

void qxDxIndexArray::markDirty(uint8_t how)
{
    // kDirty outranks kDirtyNoOverwrite: the weaker state is recorded on a clean array but does
    // not replace a pending kDirty.
    if (how == kDirty || _dxIndexBufferDirtyFlags == kClean)
        _dxIndexBufferDirtyFlags = how;
}

uint32_t qxDxIndexArray::configure(uint32_t count, uint32_t usage, int size, qxVisualContext* context)
{
    const uint32_t bytes = allocateIndices(count, usage, size);
    if (bytes) {
        // A zero result skips both the dirty mark and the attach and goes back to the caller as it
        // is.
        markDirty();
        attachToContext(context);
    }
    return bytes;
}

namespace {

// A lock that was given counts as an open edit; discarded contents need no wait.
template <class Index>
Index* noteLock(qxDxIndexArray* a, Index* p, uint32_t flags)
{
    if (p) {
        // The mark is made at lock time, so a later unlock with the unchanged flag does not take
        // it back.
        if (flags & QX_GFX_EDIT_DISCARD_CONTENTS)
            a->markDirty(qxDxIndexArray::kDirtyNoOverwrite);
        ++a->_editCount;
    }
    return p;
}

}  // namespace

uint16_t* qxDxIndexArray::lockIndices16(uint32_t flags, uint32_t first, uint32_t r)
{
    return noteLock(this, qxIndexArray::lockIndices16(flags, first, r), flags);
}

uint32_t* qxDxIndexArray::lockIndices32(uint32_t flags, uint32_t first, uint32_t r)
{
    return noteLock(this, qxIndexArray::lockIndices32(flags, first, r), flags);
}

void qxDxIndexArray::unlockIndices16(uint32_t, uint32_t commitFlags, uint32_t, uint32_t)
{
    // An unlock with no open edit is ignored, which keeps the 8-bit counter from wrapping below
    // zero.
    if (_editCount == 0)
        return;
    --_editCount;
    if (!(commitFlags & QX_GFX_COMMIT_UNCHANGED))
        markDirty((commitFlags & QX_GFX_COMMIT_NO_OVERWRITE) ? kDirtyNoOverwrite : kDirty);
}

void qxDxIndexArray::unlockIndices32(uint32_t r, uint32_t commitFlags, uint32_t a, uint32_t b)
{
    // Ending an edit does not depend on the index width, so both widths share one counter and one
    // set of rules.
    unlockIndices16(r, commitFlags, a, b);
}

void qxDxIndexArray::setIndex16(uint32_t i, uint16_t value)
{
    qxIndexArray::setIndex16(i, value);
    markDirty();
}

void qxDxIndexArray::setIndex32(uint32_t i, uint32_t value)
{
    qxIndexArray::setIndex32(i, value);
    markDirty();
}

void qxDxIndexArray::commit() { leaveContext(); }

void qxDxIndexArray::releaseDeviceBuffer()
{
    // The extra reference keeps the context alive between leaving it and attaching again.
    qxDxVisualContext* c = _context;
    if (c)
        c->ref();
    commit();
    attachToContext(c);
    qxRelease(c);
}

bool qxDxIndexArray::createDeviceBuffer(const qxDxDeviceTarget& t)
{
    if (_dxIndexBuffer || !t.device || !_indexData || _numIndices == 0)
        return _dxIndexBuffer != nullptr;
    // The early return above reports true for a buffer that already exists and false when there is
    // no device or nothing to store.
    const uint32_t u = _usageFlags;
    const bool wide = _dataSize == QX_GFX_INDEX_SIZE_32_BIT;
    DWORD usage = D3DUSAGE_WRITEONLY;
    if ((u & QX_GFX_USAGE_UPDATE_AFTER_DRAW) || (u & QX_GFX_USAGE_FREQUENT_UPDATES) ||
        (qxDxGetVertexBufferPolicy().dynamicByDefault && !(u & QX_GFX_USAGE_EDIT_ONCE)))
        usage |= D3DUSAGE_DYNAMIC;
    // Software processing is asked for by the array, forced by the device, or needed because
    // shaders have no hardware support.
    if ((u & kSoftwareProcessingUsage) || (t.deviceFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ||
        ((u & kVertexShaderUsage) && !t.hardwareVertexShaders))
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    // 300 indices take 600 bytes at 16 bits and 1200 at 32.
    const UINT bytes = _numIndices * (wide ? 4u : 2u);
    const D3DFORMAT format = wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
    IDirect3DIndexBuffer8* ib = nullptr;
    HRESULT hr = t.device->CreateIndexBuffer(bytes, usage, format, D3DPOOL_DEFAULT, &ib);
    // Running out of memory is the one failure that is retried, in system memory; others end in
    // false.
    if (hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY)
        hr = t.device->CreateIndexBuffer(bytes, usage, format, D3DPOOL_SYSTEMMEM, &ib);
    if (FAILED(hr) || !ib)
        return false;
    qxDxAddDeviceBufferBytes(int64_t(bytes));
    _dxIndexBuffer = ib;
    _dxIndexBufferUsageFlags = usage;
    // The new buffer holds no indices yet, so the next upload has to fill it.
    markDirty();
    return true;
}

void qxDxIndexArray::dropDeviceBuffer()
{
    if (IDirect3DIndexBuffer8* ib = getDeviceBuffer()) {
        // The device holds what is bound: let go of it there too.
        if (_context && _context->getDxDevice() && _context->_indexArray == this) {
            _context->getDxDevice()->SetIndices(nullptr, 0);
            _context->_dirtyFlags |= qxDxVisualContext::DIRTY_INDEX_ARRAY;
        }
        // The size is read from the buffer, so the running total stays right even if _numIndices
        // has changed since creation.
        D3DINDEXBUFFER_DESC desc{};
        ib->GetDesc(&desc);
        qxDxAddDeviceBufferBytes(-int64_t(desc.Size));
        ib->Release();
    }
    _dxIndexBuffer = nullptr;
    _dxIndexBufferUsageFlags = 0;
}

bool qxDxIndexArray::upload()
{
    if (_dxIndexBufferDirtyFlags == kClean)
        return true;
    if (IDirect3DIndexBuffer8* ib = getDeviceBuffer()) {
        DWORD flags = 0;
        if (_dxIndexBufferUsageFlags & D3DUSAGE_DYNAMIC)
            flags = _dxIndexBufferDirtyFlags == kDirty ? D3DLOCK_DISCARD : (D3DLOCK_NOOVERWRITE | D3DLOCK_DISCARD);
        BYTE* p = nullptr;
        // The dirty state is still set here, so the next call tries again.
        if (FAILED(ib->Lock(0, 0, &p, flags)))
            return false;
        std::memcpy(p, _indexData, uint64_t(_numIndices) * indexBytes());
        ib->Unlock();
    }
    _dxIndexBufferDirtyFlags = kClean;
    return true;
}

void qxDxIndexArray::attachToContext(qxVisualContext* context)
{
    qxDxVisualContext* c = qxDxContextOrCurrent(context);
    if (!c || !_indexData)
        return;
    if (!qxDxGetVertexBufferPolicy().forceVertexBuffers && !(_usageFlags & kForceVidMem))
        return;
    // An array that has joined but has no buffer goes on, which gives it another chance to get
    // one.
    if (c == _context && _dxIndexBuffer)
        return;
    qxDxJoinContext(this, c, qxDxDeviceResource::kIndexArray);
}

void qxDxIndexArray::leaveContext() { qxDxLeaveContext(this); }

void qxDxIndexArray::releaseDeviceResource() { dropDeviceBuffer(); }

bool qxDxIndexArray::restoreDeviceResource() { return qxDxRestoreDeviceBuffer(this); }

void qxDxIndexArray::afterDeepCopy(qxObject* source)
{
    qxIndexArray::afterDeepCopy(source);
    // The copied buffer pointer is the source's: the copy gets its own.
    _dxIndexBuffer = nullptr;
    // Both fields are cleared without a Release, because the reference belongs to the source.
    _dxIndexBufferUsageFlags = 0;
    markDirty();
    qxDxRejoinAfterCopy(this, dynamic_cast<const qxDxIndexArray*>(source));
}

void qxDxIndexArray::afterShallowCopy(qxObject* source) { afterDeepCopy(source); }

void qxDxIndexArray::destruct()
{
    // The context is left first, while the base class data is still in place.
    leaveContext();
    qxIndexArray::destruct();
}

void qxDxIndexArray::postProcessRead()
{
    qxIndexArray::postProcessRead();
    if (!_dxIndexBuffer)
        attachToContext(nullptr);
}

void qxDxIndexArray::beforeDataUpdate(qxMetaObject* meta)
{
    qxIndexArray::beforeDataUpdate(meta);
    leaveContext();
}
