#pragma once

#include "core/API.h"
#include "core/kuAllocator.h"
#include "kuestd/Emitter.h"

#include <cstdint>

namespace ku::ZARN {

class APIImpl final : public API, public kuAllocated {
public:
    // The entry object, created on first call; null when it cannot be allocated.
    static APIImpl* getSingleton();
    // The entry object when it exists; never creates it.
    static APIImpl* peekSingleton();
    static int32_t destroySingleton();

    int32_t addRef();
    // Drops a use; the step from 1 to 0 destroys the object. A release without
    // a use leaves the count at 0.
    int32_t release();
    int32_t getUseCount() const { return _useCount; }

    void setRenderContextReady();

    SystemContext* getSystemContext() override;
    RenderContext* getRenderContext() override;
    RegistryContext* getRegistryContext() override;
    ConnectionContext* getConnectionContext() override;
    CacheContext* getCacheContext() override;
    NavigationContext* getNavigationContext() override;
    StatsContext* getStatsContext() override;
    LandbookContext* getLandbookContext() override;
    MeasureContext* getMeasureContext() override;
    SelectionContext* getSelectionContext() override;
    int32_t reservedOperation(int32_t a, int32_t b, int32_t c, int32_t d) override;
    bool addObserver(APIObserver* o) override;
    bool removeObserver(APIObserver* o) override;
    bool hasObserver(APIObserver* o) override;
    int32_t getObserverCount() override;
    bool isRenderContextReady() override;

private:
    APIImpl();
    ~APIImpl();
    int32_t createStartupContexts();
    int32_t releaseContexts();

    int32_t _useCount = 0;
    ku::estd::Emitter<APIObserver, APIEvent> _observers;
    bool _renderContextReady = false;

    static APIImpl* sSingleton;
};

} // namespace ku::ZARN
