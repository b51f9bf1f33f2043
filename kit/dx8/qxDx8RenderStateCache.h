// The Direct3D 8 render states the context wants, against those the device
// was last sent: a state reaches the device once per change, at the next
// flush, and an unchanged one costs nothing.
#pragma once

#include "d3d8/D3D8.h"

#include <cstdint>

class qxDx8RenderStateCache {
public:
    qxDx8RenderStateCache();

    // A new device (or none): nothing is known about its states.
    void attach(d3d8::IDirect3DDevice8* device);
    d3d8::IDirect3DDevice8* device() const { return _device; }

    // Records the value; it is sent at the next flush when it differs from
    // what the device holds (or the device's value is unknown).
    void set(d3d8::D3DRENDERSTATETYPE state, d3d8::DWORD value);
    void setFloat(d3d8::D3DRENDERSTATETYPE state, float value);
    // The value last set, or 0 for one never set.
    d3d8::DWORD get(d3d8::D3DRENDERSTATETYPE state) const;
    bool isPending(d3d8::D3DRENDERSTATETYPE state) const;
    unsigned pendingCount() const { return _pendingCount; }

    // Sends every pending state; answers how many were sent. A refused
    // state stays pending so that a later flush tries again.
    unsigned flush();
    // The device returned to its defaults (a reset): every state set so far
    // is sent again at the next flush.
    void invalidate();

private:
    d3d8::IDirect3DDevice8* _device = nullptr;
    d3d8::DWORD _wanted[d3d8::kRenderStateCount];
    d3d8::DWORD _sent[d3d8::kRenderStateCount];
    bool _everSet[d3d8::kRenderStateCount];
    bool _known[d3d8::kRenderStateCount];
    bool _queued[d3d8::kRenderStateCount];
    uint16_t _pending[d3d8::kRenderStateCount];
    unsigned _pendingCount = 0;
};
