#pragma once

// Images fixed to the screen (logos, legends): one entry per ScreenOverlay,
// drawn in draw order over the globe each frame, placed by the overlay's
// screen and overlay anchors and its size, turned about their centre by
// their rotation.
#include "overlays/kuOverlayAdjuster.h"
#include "overlays/kuOverlayGeometry.h"

#include "landbook/Features.h"

#include <memory>
#include <vector>

class qxVertexArray;
class qxVisualContext;

namespace ku::ZARN {

class kuTexture;

// A KML anchor or size pair (x, y with their units "fraction", "pixels" or
// "insetPixels") in the form the placement takes.
struct kuOverlayUnits {
    double x = 0, y = 0;
    std::u16string xunits, yunits;
};
float kuAnchorValue(double value, const std::u16string& units);
float kuSizeValue(double value, const std::u16string& units);
// The overlay's three pairs (absent ones: anchors 0, size -1), its rotation
// in degrees, its draw order and its opacity (the colour's alpha).
struct kuScreenOverlayFields {
    kuScreenOverlayLayout layout;
    float rotation = 0;
    int drawOrder = 0;
    float opacity = 1;
};
kuScreenOverlayFields kuReadScreenOverlay(const landbook::ScreenOverlay* overlay);

class kuScreenOverlayManager final : public landbook::SchemaObject::CreationObserver {
public:
    static kuScreenOverlayManager* createSingleton(qxVisualContext* vc);
    static kuScreenOverlayManager* getSingleton();
    static void destroySingleton();

    explicit kuScreenOverlayManager(qxVisualContext* vc);
    ~kuScreenOverlayManager() override;

    void onCreate(landbook::SchemaObject* object, int type) override;
    bool add(landbook::ScreenOverlay* overlay);
    // Draws every ready, visible overlay over a viewport of width x height.
    void draw(int width, int height);
    // The overlays in draw order (ascending; equal ones keep their order).
    std::vector<landbook::ScreenOverlay*> order();
    int drawnCount() const { return _drawn; }
    // The adjuster of the overlay made for this object, or null.
    OverlayAdjuster* findAdjuster(const landbook::SchemaObject* object) const;

private:
    struct Entry {
        landbook::RefPtr<landbook::ScreenOverlay> overlay;
        landbook::RefPtr<landbook::Icon> icon;
        kuTexture* texture = nullptr;
        bool reported = false;
        std::unique_ptr<kuScreenOverlayAdjuster> adjuster;
    };
    void sortByDrawOrder();
    void attach(Entry& e);
    qxVisualContext* _vc;
    std::vector<Entry> _entries;
    qxVertexArray* _quad = nullptr;
    int _drawn = 0;
};

} // namespace ku::ZARN
