#pragma once

// The label manager: collects the labels their owners submit in a frame,
// culls them against the view, hides or moves overlapping texts, fades labels
// in and out, requests their glyphs and draws them. One main instance serves
// the globe's places; the status bar and the copyright block keep their own.
#include <cstdint>
#include <vector>

#include "render/text/kuLabel.h"

namespace ku::ZARN {

class kuLabelManager {
public:
    static kuLabelManager* create(qxVisualContext* vc);
    static kuLabelManager* getInstance();
    static void destroy();

    kuLabelManager(qxVisualContext* vc, bool main);
    ~kuLabelManager();
    kuLabelManager(const kuLabelManager&) = delete;
    kuLabelManager& operator=(const kuLabelManager&) = delete;

    kuLabel* createLabel();
    void destroyLabel(kuLabel* label);

    void beginFrame(const qxMatrix44f& viewMatrix, const qxMatrix44f& projection, const kuVec3d& viewOrigin,
                    float scale, float altitudeChange, bool applyLayerOffset);
    void setOrigin(const kuVec3d& origin);
    bool submit(kuLabel* label, float textScale, float iconScale, const ku::landbook::Icon* iconRef,
                uint32_t textColour, uint32_t iconColour, uint32_t style);
    void cull();
    bool draw();

    // Process-wide: an image capture runs (labels at full opacity, no overlap handling).
    static void setCaptureRunning(bool running);
    static bool captureRunning();

    int textCount() const { return _textCount; }
    int iconCount() const { return _iconCount; }
    int uniqueCount() const { return _uniqueCount; }
    int textLabelCount() const { return _frameTextLabels; }
    bool overLimit() const { return _overLimit; }
    const kuBoundingBoxd& cullBox() const { return _cullBox; }

private:
    void leaveList(kuLabel* label);
    void dropAll();
    void append(kuLabel* label, int list);
    bool overlaps(const kuLabel* label) const;
    bool accept(kuLabel* label);
    bool fadeStep(kuLabel* label);

    kuDLink _text, _icon, _unique;
    int _textCount = 0, _iconCount = 0, _uniqueCount = 0;
    kuVec3d _origin, _viewOrigin;
    qxMatrix44f _labelModelView, _viewMatrix, _fullTransform, _labelProjection;
    kuVec3f _originOffset;
    kuBoundingBoxd _cullBox;
    float _frameScale = 1;
    float _xAxisScale = 1, _yAxisScale = 1;
    float _minTextSize = 0;
    bool _main;
    bool _redrawNeeded = false;
    bool _overLimit = false;
    int _frameTextLabels = 0;
    int _previousTextLabels = 0;
    std::vector<kuLabel*> _drawVector;
    qxVisualContext* _vc;
};

} // namespace ku::ZARN
