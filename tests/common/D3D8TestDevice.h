// A HAL device with a 64x64 back buffer on the Direct3D 8 layer, for tests
// and benchmarks that need one without a visual context.
#pragma once

#include "d3d8/D3D8.h"

struct D3D8TestDevice {
    D3D8TestDevice()
    {
        d3d = d3d8::Direct3DCreate8(d3d8::D3D_SDK_VERSION);
        d3d8::D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = p.BackBufferHeight = 64;
        p.BackBufferFormat = d3d8::D3DFMT_X8R8G8B8;
        if (d3d)
            d3d->CreateDevice(0, d3d8::D3DDEVTYPE_HAL, 0, d3d8::D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev);
    }
    ~D3D8TestDevice()
    {
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }
    D3D8TestDevice(const D3D8TestDevice&) = delete;
    D3D8TestDevice& operator=(const D3D8TestDevice&) = delete;

    d3d8::IDirect3D8* d3d = nullptr;
    d3d8::IDirect3DDevice8* dev = nullptr;
};
