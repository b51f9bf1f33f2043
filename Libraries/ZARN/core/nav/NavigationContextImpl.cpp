/*
 * Builds the navigation models on demand and keeps them. A getter passes its slot and a factory
 * method to get(), which makes the model on the first request and returns the same pointer
 * afterwards. The constructor brings up the view state before any model slot can be filled, and
 * the destructor takes down models, view state and factory in that order. Camera observers are
 * passed on to the render side.
 */
#include "core/nav/NavigationContextImpl.h"

#include "core/APIImpl.h"
#include "core/kuTrace.h"
#include "core/nav/NavigationModels.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuRenderSide.h"

#include <atomic>
#include <new>

namespace ku::ZARN {

namespace {
NavigationContextImpl* gContext = nullptr;
NavigationModelFactoryImpl* gFactory = nullptr;
// Kept outside the context, so the setting outlives destroySingleton and applies to the next
// context too.
std::atomic<bool> gCompassVisible{false};
} // namespace

ku::IViewpoint* NavigationModelFactoryImpl::createViewpointModel() { return new (std::nothrow) ViewPointMMImpl; }
ku::ITrackBall* NavigationModelFactoryImpl::createTrackBallModel() { return new (std::nothrow) TrackBallMMImpl; }
ku::IAutopilot* NavigationModelFactoryImpl::createAutopilotModel() { return new (std::nothrow) AutopilotMMImpl; }
ku::ILookAt* NavigationModelFactoryImpl::createLookAtModel() { return new (std::nothrow) LookAtMMImpl; }
ku::IFlyingSaucer* NavigationModelFactoryImpl::createFlyingSaucerModel()
{
    return new (std::nothrow) FlyingSaucerMMImpl;
}
ku::IModelview* NavigationModelFactoryImpl::createModelviewModel() { return new (std::nothrow) ModelviewMMImpl; }

// Meant for models the caller created through the factory. One obtained from a context getter
// still sits in its slot and would be deleted a second time by reset().
void NavigationModelFactoryImpl::destroyModel(ku::INavigationModel* model)
{
    delete model;
}

template <typename T>
void NavigationContextImpl::Slot<T>::reset()
{
    // Only a model the slot owns is deleted, but the pointer is cleared either way, so a second
    // reset does nothing.
    if (model && owned)
        delete model;
    model = nullptr;
    owned = false;
}

template <typename T, typename Create>
T* NavigationContextImpl::get(Slot<T>& slot, Create create)
{
    if (!slot.model) {
        if (NavigationModelFactory* f = getModelFactory()) {
            // The member pointer still dispatches virtually. If creation answers null the slot
            // stays empty, so the next request tries again.
            if (T* m = (f->*create)()) {
                slot.model = m;
                slot.owned = true;
            }
        }
    }
    return slot.model;
}

NavigationContextImpl* NavigationContextImpl::getSingleton()
{
    if (!gContext) {
        gContext = new (std::nothrow) NavigationContextImpl;
        if (gContext)
            traceContext("create Navigation");
    }
    return gContext;
}

int32_t NavigationContextImpl::destroySingleton()
{
    if (gContext) {
        NavigationContextImpl* c = gContext;
        // Cleared before the delete, so a getSingleton call made during teardown cannot return the
        // object being destroyed.
        gContext = nullptr;
        delete c;
    }
    return 0;
}

NavigationContextImpl::NavigationContextImpl()
{
    kuViewState::createSingleton();
}

NavigationContextImpl::~NavigationContextImpl()
{
    // Slot has no destructor of its own, so a slot left out of this list would leak its model. The
    // models must go while the view state still exists.
    _trackBall.reset();
    _viewpoint.reset();
    _autopilot.reset();
    _lookAt.reset();
    _flyingSaucer.reset();
    kuViewState::destroySingleton();
    delete gFactory;
    gFactory = nullptr;
}

ku::IViewpoint* NavigationContextImpl::getViewpointModel()
{
    return get(_viewpoint, &NavigationModelFactory::createViewpointModel);
}
ku::ITrackBall* NavigationContextImpl::getTrackBallModel()
{
    return get(_trackBall, &NavigationModelFactory::createTrackBallModel);
}
ku::IAutopilot* NavigationContextImpl::getAutopilotModel()
{
    return get(_autopilot, &NavigationModelFactory::createAutopilotModel);
}
ku::ILookAt* NavigationContextImpl::getLookAtModel()
{
    return get(_lookAt, &NavigationModelFactory::createLookAtModel);
}
ku::IFlyingSaucer* NavigationContextImpl::getFlyingSaucerModel()
{
    return get(_flyingSaucer, &NavigationModelFactory::createFlyingSaucerModel);
}

// The camera belongs to the render context: without one nothing is registered.
bool NavigationContextImpl::addCameraObserver(ku::ICameraObserver* o)
{
    APIImpl* api = APIImpl::getSingleton();
    // A missing API object and a missing render context both end in false, the same answer as a
    // refused registration.
    RenderContext* rc = api ? api->getRenderContext() : nullptr;
    return rc && renderSide::cameraAddObserver(rc, o);
}

bool NavigationContextImpl::removeCameraObserver(ku::ICameraObserver* o)
{
    APIImpl* api = APIImpl::getSingleton();
    RenderContext* rc = api ? api->getRenderContext() : nullptr;
    return rc && renderSide::cameraRemoveObserver(rc, o);
}

bool NavigationContextImpl::hasCameraObserver(ku::ICameraObserver* o)
{
    // False can also mean that there is no render context to ask.
    APIImpl* api = APIImpl::getSingleton();
    RenderContext* rc = api ? api->getRenderContext() : nullptr;
    return rc && renderSide::cameraHasObserver(rc, o);
}

NavigationModelFactory* NavigationContextImpl::getModelFactory()
{
    if (!gFactory)
        gFactory = new (std::nothrow) NavigationModelFactoryImpl;
    return gFactory;
}

void NavigationContextImpl::setCompassVisible(bool visible)
{
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    gCompassVisible.store(visible, std::memory_order_relaxed);
}

bool NavigationContextImpl::isCompassVisible()
{
    return gCompassVisible.load(std::memory_order_relaxed);
}

} // namespace ku::ZARN
