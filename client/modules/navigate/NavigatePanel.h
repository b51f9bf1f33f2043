#pragma once

#include <QWidget>

#include <functional>

class QToolButton;

namespace ku::navigate {

// The navigate window's widget: the compass (element 0) and the zoom
// controls (element 1), each shown or hidden on its own.
class NavigatePanel : public QWidget {
public:
    explicit NavigatePanel(QWidget* parent = nullptr);
    // Numbers outside the elements are ignored / answered false.
    void setElementVisible(int element, bool visible);
    bool isElementVisible(int element) const;
    void setNorthUpHandler(std::function<void()> handler) { northUp = std::move(handler); }

    QWidget* compass() const { return compassBox; }
    // The zoom tools are made into this container.
    QWidget* zoomControls() const { return zoomBox; }
    QToolButton* northButton() const { return north; }

private:
    QWidget* element(int index) const;
    QWidget* compassBox;
    QWidget* zoomBox;
    QToolButton* north;
    std::function<void()> northUp;
};

}  // namespace ku::navigate
