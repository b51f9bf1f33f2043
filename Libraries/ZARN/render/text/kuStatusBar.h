#pragma once

// The line of text items along the bottom of the view on a half-transparent
// black band. The host fills the items through the render context; each frame
// they are laid out as labels of a private label manager and drawn last.
#include <memory>
#include <string>
#include <vector>

#include "render/text/kuLabelManager.h"

namespace ku::ZARN {

struct kuStatusItem {
    std::u16string text;
    int width = 0;  // 0 or more: a text item of that many pixels; negative: a gap of weight -width
    uint32_t colour = 0xFFFFFFFF;
    kuLabel* label = nullptr;
};

class kuStatusBar {
public:
    static kuStatusBar* create(qxVisualContext* vc);
    static kuStatusBar* getInstance();
    static void destroy();

    explicit kuStatusBar(qxVisualContext* vc);
    ~kuStatusBar();

    void reset();
    void setItem(int index, const kuStatusItem& item);
    // Throws std::out_of_range("invalid vector<T> subscript") past the end.
    kuStatusItem* getItem(int index);
    int getItemCount() const { return int(_items.size()); }
    void setItemCount(int n);
    bool isVisible() const { return _visible; }
    void setVisible(bool v) { _visible = v; }

    bool update();
    bool draw();

    const kuBoundingBoxf& bandBox() const { return _band; }
    kuLabelManager* labels() { return _labels.get(); }

private:
    void deleteItem(kuStatusItem* item);
    std::vector<kuStatusItem*> _items;
    bool _visible = true;
    qxVisualContext* _vc;
    qxVertexArray* _bandArray = nullptr;
    std::unique_ptr<kuLabelManager> _labels;
    kuBoundingBoxf _band;
};

} // namespace ku::ZARN
