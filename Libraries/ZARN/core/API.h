#pragma once

// The engine's entry interface, handed out by the library's export loadAPI.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class API;

struct APIEvent {
    API* sender = nullptr;
};

// Implemented by the host; the engine calls onAPIEvent once the render
// context has become ready.
class APIObserver {
public:
    virtual void onAPIEvent(const APIEvent& event) = 0;

protected:
    ~APIObserver() = default;
};

class API {
public:
    virtual SystemContext* getSystemContext() = 0;
    virtual RenderContext* getRenderContext() = 0;
    virtual RegistryContext* getRegistryContext() = 0;
    virtual ConnectionContext* getConnectionContext() = 0;
    virtual CacheContext* getCacheContext() = 0;
    virtual NavigationContext* getNavigationContext() = 0;
    virtual StatsContext* getStatsContext() = 0;
    virtual LandbookContext* getLandbookContext() = 0;
    virtual MeasureContext* getMeasureContext() = 0;
    virtual SelectionContext* getSelectionContext() = 0;
    virtual int32_t reservedOperation(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
    virtual bool addObserver(APIObserver* o) = 0;
    virtual bool removeObserver(APIObserver* o) = 0;
    virtual bool hasObserver(APIObserver* o) = 0;
    virtual int32_t getObserverCount() = 0;
    virtual bool isRenderContextReady() = 0;

protected:
    ~API() = default; // the engine owns it; the host gives it back with releaseAPI
};

} // namespace ku::ZARN

extern "C" {
// 0 when an entry object was stored through out, 2 when none could be created.
__attribute__((visibility("default"))) int32_t loadAPI(ku::ZARN::API** out);
// Gives back one use; the object goes with the last one. Answers 0.
__attribute__((visibility("default"))) int32_t releaseAPI();
}
