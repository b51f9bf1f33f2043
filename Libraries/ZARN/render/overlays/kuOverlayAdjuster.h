#pragma once

// How the host edits an overlay with the pointer: a mode (off, stretch,
// scale), dragging one of the overlay's handles to a screen point, fitting it
// to the view, and finding the handle under a point. Screen points are in the
// units of kuViewState::pick (-1 to 1 across the viewport).
#include "overlays/kuOverlayGeometry.h"

#include "landbook/Features.h"

class qxVertexArray;
class qxVisualContext;

namespace ku::ZARN {

class OverlayAdjuster {
public:
    virtual ~OverlayAdjuster() = default;
    virtual landbook::SchemaObject* getOverlay() = 0;
    // Stores the mode (kuAdjustMode) and asks for a frame.
    virtual void setMode(int mode);
    virtual int getMode() { return _mode; }
    virtual void drag(double x, double y, int handle) = 0;
    virtual void fitToView() = 0;
    // The handle within 6 pixels of the point, or -1.
    virtual int hitTest(double x, double y) = 0;

protected:
    int _mode = kAdjustOff;
};

// Screen overlays have no handles: dragging and fitting do nothing.
class kuScreenOverlayAdjuster final : public OverlayAdjuster {
public:
    explicit kuScreenOverlayAdjuster(landbook::ScreenOverlay* overlay) : _overlay(overlay) {}
    landbook::SchemaObject* getOverlay() override { return _overlay; }
    void drag(double, double, int) override {}
    void fitToView() override {}
    int hitTest(double, double) override { return -1; }

private:
    landbook::ScreenOverlay* _overlay;
};

// A ground overlay's box edited through its ten handles; the result is
// written back to the overlay's LatLonBox. The handles are drawn as lines
// over the terrain while the mode is not off.
class kuGroundOverlayAdjuster final : public OverlayAdjuster {
public:
    kuGroundOverlayAdjuster(qxVisualContext* vc, landbook::GroundOverlay* overlay);
    ~kuGroundOverlayAdjuster() override;
    kuGroundOverlayAdjuster(const kuGroundOverlayAdjuster&) = delete;
    kuGroundOverlayAdjuster& operator=(const kuGroundOverlayAdjuster&) = delete;

    landbook::SchemaObject* getOverlay() override { return _overlay; }
    void drag(double x, double y, int handle) override;
    void fitToView() override;
    int hitTest(double x, double y) override;

    // The box's geometry as the LatLonBox holds it now; false without a box.
    bool geometry(kuGroundOverlayGeometry& out, double* rotationRadians) const;
    // The handles' world positions (cartesian, on the terrain).
    bool handlePositions(kuVec3d out[kHandleCount]) const;
    // The handle lines, rebuilt when the box changed; nothing while the mode
    // is off. The caller sets the colour and the device state.
    void drawHandles();
    int handleVertexCount() const { return _handleCount; }

private:
    // Writes the box back to the overlay's LatLonBox.
    void setBox(const kuOverlayBox& box);
    void rebuildHandles();
    qxVisualContext* _vc;
    landbook::GroundOverlay* _overlay;
    qxVertexArray* _handles = nullptr;
    int _handleCount = 0;
    kuVec3d _origin; // world position of the centre handle: the lines' origin
    uint64_t _builtFor = ~0ull; // the box's change count the lines were made for
};

// A normalised point placed on the terrain, in world coordinates.
kuVec3d kuOnTerrain(const kuVec3d& normalised);

} // namespace ku::ZARN
