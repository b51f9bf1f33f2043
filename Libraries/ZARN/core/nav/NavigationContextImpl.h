/*
 * Separates making models from keeping them: the factory interface creates them, and the context
 * stores one of each of five kinds in a slot that records ownership. Pointers from the model
 * getters stay valid until destroySingleton, so callers must not delete them or hold them beyond
 * it.
 */
#pragma once

// The navigation context: hands out the navigation models, owns them, and
// keeps the view state alive for as long as it lives.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

// The context calls these methods through member pointers, so a new kind of model needs a method
// here as well as a slot and a getter. The model-view kind has no slot; whoever creates one must
// hand it back to destroyModel.
class NavigationModelFactory {
public:
    virtual ku::IViewpoint* createViewpointModel() = 0;
    virtual ku::ITrackBall* createTrackBallModel() = 0;
    virtual ku::IAutopilot* createAutopilotModel() = 0;
    virtual ku::ILookAt* createLookAtModel() = 0;
    virtual ku::IFlyingSaucer* createFlyingSaucerModel() = 0;
    virtual ku::IModelview* createModelviewModel() = 0;
    virtual void destroyModel(ku::INavigationModel* model) = 0;

protected:
    // Protected and not virtual, so the factory cannot be deleted through this interface; the
    // context deletes it by its concrete type.
    ~NavigationModelFactory() = default;
};

class NavigationModelFactoryImpl final : public NavigationModelFactory {
public:
    ku::IViewpoint* createViewpointModel() override;
    ku::ITrackBall* createTrackBallModel() override;
    ku::IAutopilot* createAutopilotModel() override;
    ku::ILookAt* createLookAtModel() override;
    ku::IFlyingSaucer* createFlyingSaucerModel() override;
    ku::IModelview* createModelviewModel() override;
    void destroyModel(ku::INavigationModel* model) override;
    virtual ~NavigationModelFactoryImpl() = default;
};

class HiddenNavigationContext {};

class NavigationContextImpl final : public NavigationContext, public HiddenNavigationContext {
public:
    static NavigationContextImpl* getSingleton();
    static int32_t destroySingleton();

    ku::IViewpoint* getViewpointModel() override;
    ku::ITrackBall* getTrackBallModel() override;
    ku::IAutopilot* getAutopilotModel() override;
    // The unsupported entries ignore their argument and answer false.
    bool unsupported1(void*) override { return false; }
    ku::ILookAt* getLookAtModel() override;
    ku::IFlyingSaucer* getFlyingSaucerModel() override;
    bool unsupported2(void*) override { return false; }
    bool unsupported3(void*) override { return false; }
    bool unsupported4(void*) override { return false; }
    bool unsupported5(void*) override { return false; }
    bool unsupported6(void*) override { return false; }
    bool addCameraObserver(ku::ICameraObserver* o) override;
    bool removeCameraObserver(ku::ICameraObserver* o) override;
    bool hasCameraObserver(ku::ICameraObserver* o) override;
    ~NavigationContextImpl() override;
    // The factory is made on first use and shared; the context's destructor deletes it, so the
    // pointer must not be kept longer.
    NavigationModelFactory* getModelFactory() override;
    void setCompassVisible(bool visible) override;
    bool isCompassVisible() override;

private:
    // Private, so getSingleton is the only way to make a context and the view state is set up
    // along with it.
    NavigationContextImpl();

    // Holds one model that is made on first request. When owned is false, reset() forgets the
    // pointer without deleting it.
    template <typename T>
    struct Slot {
        bool owned = false;
        T* model = nullptr;
        void reset();
    };
    template <typename T, typename Create>
    T* get(Slot<T>& slot, Create create);

    Slot<ku::IViewpoint> _viewpoint;
    Slot<ku::ITrackBall> _trackBall;
    Slot<ku::IAutopilot> _autopilot;
    Slot<ku::ILookAt> _lookAt;
    Slot<ku::IFlyingSaucer> _flyingSaucer;
};

} // namespace ku::ZARN
