/*
 * Creates, counts and tears down the one entry object through which the host reaches the engine's
 * contexts. loadAPI makes the object on demand and adds a use, releaseAPI drops one, and the last
 * drop deletes the object, whose destructor destroys the contexts in a fixed order. The context
 * getters keep no pointers here but forward to each context's own singleton. The observers and the
 * render-ready flag are members, so they go with the object.
 */
#include "core/APIImpl.h"

#include "core/RegistryContextImpl.h"
#include "core/StatsContextImpl.h"
#include "core/SystemContextImpl.h"
#include "core/kuTrace.h"
#include "core/seams/CacheContextImpl.h"
#include "core/seams/kuConnectionSide.h"
#include "core/seams/LandbookContextImpl.h"
#include "core/measure/MeasureContextImpl.h"
#include "core/nav/NavigationContextImpl.h"
#include "core/seams/RenderContextEntry.h"
#include "core/select/SelectionContextImpl.h"

namespace ku::ZARN {

APIImpl* APIImpl::sSingleton = nullptr;

// Making the object adds no use by itself; loadAPI does that after this call.
APIImpl* APIImpl::getSingleton()
{
    if (!sSingleton) {
        APIImpl* p = new APIImpl; // the constructor stores itself first
        sSingleton = p;
    }
    return sSingleton;
}

APIImpl* APIImpl::peekSingleton()
{
    return sSingleton;
}

int32_t APIImpl::destroySingleton()
{
    if (sSingleton) {
        APIImpl* p = sSingleton;
        // The pointer stays set until the destructor has released the contexts, so code reached
        // from their teardown still finds this object; clearing it first would let getSingleton
        // build a second one.
        delete p;
        sSingleton = nullptr;
    }
    return 0;
}

APIImpl::APIImpl()
{
    traceContext("create API");
    // Code run while the start-up contexts are built may ask for the entry object.
    sSingleton = this;
    createStartupContexts();
}

APIImpl::~APIImpl()
{
    releaseContexts();
    sSingleton = nullptr;
    traceContext("destroy API");
}

int32_t APIImpl::addRef()
{
    return ++_useCount;
}

int32_t APIImpl::release()
{
    if (_useCount <= 0) {
        _useCount = 0;
        return 0;
    }
    // The old value decides. From 2 the count becomes 1 and 1 is returned; from 1 the object is
    // deleted inside destroySingleton, so the branch returns a literal 0 and must not touch a
    // member afterwards.
    const int32_t before = _useCount--;
    if (before == 1) {
        destroySingleton();
        return 0;
    }
    return _useCount;
}

int32_t APIImpl::createStartupContexts()
{
    RegistryContextImpl::getSingleton();
    NavigationContextImpl::getSingleton();
    getLandbookContext();
    return 0;
}

int32_t APIImpl::releaseContexts()
{
    // Destroyed from top to bottom, connection first and selection last. The connection is reached
    // through an object, so it needs a captureless lambda to fit the plain function pointer.
    static constexpr struct {
        const char* name;
        int32_t (*destroy)();
    } kOrder[] = {
        {"Connection", [] { return connectionSide().destroySingleton(); }},
        {"Registry", &RegistryContextImpl::destroySingleton},
        {"Cache", &CacheContextImpl::destroySingleton},
        {"Navigation", &NavigationContextImpl::destroySingleton},
        {"Render", &RenderContextEntry::destroySingleton},
        {"System", &SystemContextImpl::destroySingleton},
        {"Stats", &StatsContextImpl::destroySingleton},
        {"Measure", &MeasureContextImpl::destroySingleton},
        {"Landbook", &LandbookContextImpl::destroySingleton},
        {"Selection", &SelectionContextImpl::destroySingleton},
    };
    for (const auto& c : kOrder) {
        traceContext("destroy", c.name);
        c.destroy();
    }
    return 0;
}

void APIImpl::setRenderContextReady()
{
    // Set before the event goes out, so an observer that asks isRenderContextReady from its
    // callback gets true.
    _renderContextReady = true;
    _observers.emit(&APIObserver::onAPIEvent, APIEvent{this});
}

SystemContext* APIImpl::getSystemContext() { return SystemContextImpl::getSingleton(); }
RenderContext* APIImpl::getRenderContext() { return RenderContextEntry::getSingleton(); }
RegistryContext* APIImpl::getRegistryContext() { return RegistryContextImpl::getSingleton(); }
ConnectionContext* APIImpl::getConnectionContext() { return connectionSide().getSingleton(); }
CacheContext* APIImpl::getCacheContext() { return CacheContextImpl::getSingleton(); }
NavigationContext* APIImpl::getNavigationContext() { return NavigationContextImpl::getSingleton(); }
StatsContext* APIImpl::getStatsContext() { return StatsContextImpl::getSingleton(); }
LandbookContext* APIImpl::getLandbookContext() { return LandbookContextImpl::getSingleton(); }
MeasureContext* APIImpl::getMeasureContext() { return MeasureContextImpl::getSingleton(); }
SelectionContext* APIImpl::getSelectionContext() { return SelectionContextImpl::getSingleton(); }

int32_t APIImpl::reservedOperation(int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

bool APIImpl::addObserver(APIObserver* o) { return _observers.add(o); }
bool APIImpl::removeObserver(APIObserver* o) { return _observers.remove(o); }
bool APIImpl::hasObserver(APIObserver* o) { return _observers.contains(o); }
int32_t APIImpl::getObserverCount() { return _observers.size(); }
bool APIImpl::isRenderContextReady() { return _renderContextReady; }

} // namespace ku::ZARN

extern "C" int32_t loadAPI(ku::ZARN::API** out)
{
    ku::ZARN::APIImpl* api = ku::ZARN::APIImpl::getSingleton();
    // A null out still counts a use, which the caller has to give back with releaseAPI.
    if (out)
        *out = api;
    if (!api)
        return 2;
    api->addRef();
    return 0;
}

extern "C" int32_t releaseAPI()
{
    // A release without a use must not create the object (it would never go).
    if (ku::ZARN::APIImpl* api = ku::ZARN::APIImpl::peekSingleton())
        api->release();
    return 0;
}
