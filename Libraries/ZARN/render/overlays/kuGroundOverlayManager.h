#pragma once

// The ground overlays of the features made anywhere (KML files, the
// database's places): one entry per GroundOverlay with its image texture and
// its box's geometry, handed to the terrain draw list to drape in draw
// order. An overlay whose image fails is reported once and draws the
// not-found image.
#include "overlays/kuOverlayAdjuster.h"
#include "overlays/kuOverlayGeometry.h"

#include "landbook/Features.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class qxVisualContext;

namespace ku::ZARN {

class kuTexture;
struct kuDrapedOverlay;

class kuGroundOverlayManager final : public landbook::SchemaObject::CreationObserver {
public:
    static kuGroundOverlayManager* createSingleton(qxVisualContext* vc);
    static kuGroundOverlayManager* getSingleton();
    static void destroySingleton();

    explicit kuGroundOverlayManager(qxVisualContext* vc);
    ~kuGroundOverlayManager() override;

    void onCreate(landbook::SchemaObject* object, int type) override;
    // A GroundOverlay joins once; anything else is ignored.
    bool add(landbook::GroundOverlay* overlay);

    // The overlays in draw order, those only this manager still holds let go.
    int count();
    // False when the overlay is hidden, has no box or its image is pending.
    bool get(int index, kuDrapedOverlay& out);
    bool bind(int index);
    const kuGroundOverlayGeometry* geometry(int index) const;
    // The adjuster of the overlay made for this object, or null.
    OverlayAdjuster* findAdjuster(const landbook::SchemaObject* object) const;
    // The index's adjust handles (nothing while its mode is off).
    void drawHandles(int index);

    // The two texts of image failures (%1 the image's address).
    static QString failureText(uint32_t status, const std::u16string& href);

private:
    struct Entry {
        landbook::RefPtr<landbook::GroundOverlay> overlay;
        landbook::RefPtr<landbook::Icon> icon;
        kuTexture* texture = nullptr; // a counted reference
        uint64_t changes = ~0ull;
        bool hasBox = false;
        bool reported = false;
        kuGroundOverlayGeometry geometry;
        std::unique_ptr<kuGroundOverlayAdjuster> adjuster;
    };
    void refresh(Entry& e);
    void release(Entry& e);
    qxVisualContext* _vc;
    std::vector<Entry> _entries;
};

// Puts the overlay parts into the render context's table and the ground
// overlays into the terrain's draping (done at load time).
void kuInstallOverlayParts();

} // namespace ku::ZARN
