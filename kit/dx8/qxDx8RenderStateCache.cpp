/*
 * Keeps, for each render state, the value wanted and the value the device last accepted, with a
 * queue of states that may differ. Setting a state only records and queues it; flush walks the
 * queue, sends the differences and keeps what the device refuses. The queued flag admits a state
 * once, so the queue cannot outgrow its array. After a new device or a reset the device's values
 * count as unknown, and every state ever set is queued again.
 */
#include "qxDx8RenderStateCache.h"

#include <cstring>

using namespace d3d8;

qxDx8RenderStateCache::qxDx8RenderStateCache()
{
    std::memset(_wanted, 0, sizeof _wanted);
    std::memset(_sent, 0, sizeof _sent);
    std::memset(_everSet, 0, sizeof _everSet);
    std::memset(_known, 0, sizeof _known);
    std::memset(_queued, 0, sizeof _queued);
}

void qxDx8RenderStateCache::attach(IDirect3DDevice8* device)
{
    _device = device;
    invalidate();
}

void qxDx8RenderStateCache::set(D3DRENDERSTATETYPE state, DWORD value)
{
    if (state >= kRenderStateCount)
        return;
    _wanted[state] = value;
    _everSet[state] = true;
    const bool differs = !_known[state] || _sent[state] != value;
    if (differs && !_queued[state]) {
        _queued[state] = true;
        _pending[_pendingCount++] = static_cast<uint16_t>(state);
    }
    // A value set back to what the device holds stays queued; flush skips it.
}

void qxDx8RenderStateCache::setFloat(D3DRENDERSTATETYPE state, float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    set(state, bits);
}

DWORD qxDx8RenderStateCache::get(D3DRENDERSTATETYPE state) const
{
    return state < kRenderStateCount ? _wanted[state] : 0;
}

bool qxDx8RenderStateCache::isPending(D3DRENDERSTATETYPE state) const
{
    return state < kRenderStateCount && _queued[state] && (!_known[state] || _sent[state] != _wanted[state]);
}

unsigned qxDx8RenderStateCache::flush()
{
    unsigned sent = 0, kept = 0;
    for (unsigned i = 0; i < _pendingCount; ++i) {
        const DWORD state = _pending[i];
        // A state sent as 1, then set to 0 and back to 1 before the flush, ends here without a
        // device call.
        if (_known[state] && _sent[state] == _wanted[state]) {
            _queued[state] = false;
            continue;
        }
        if (_device && SUCCEEDED(_device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), _wanted[state]))) {
            _sent[state] = _wanted[state];
            _known[state] = true;
            _queued[state] = false;
            ++sent;
        } else {
            // Refused states are packed at the front of the same array; kept never passes i, so no
            // unread entry is overwritten.
            _pending[kept++] = static_cast<uint16_t>(state);
        }
    }
    _pendingCount = kept;
    return sent;
}

void qxDx8RenderStateCache::invalidate()
{
    std::memset(_known, 0, sizeof _known);
    std::memset(_queued, 0, sizeof _queued);
    _pendingCount = 0;
    // States never set are left out, so the device keeps its own defaults for them.
    for (DWORD s = 0; s < kRenderStateCount; ++s)
        if (_everSet[s]) {
            _queued[s] = true;
            _pending[_pendingCount++] = static_cast<uint16_t>(s);
        }
}
