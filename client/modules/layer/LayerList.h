#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QListWidget;

namespace ku::layer {

struct Layer {
    QString name;
    bool visible = true;
};

// The layer window's widget: the layers with check boxes. A toggle goes to
// the handler; when the handler refuses it, the box goes back.
class LayerList : public QWidget {
public:
    using ToggleHandler = std::function<bool(const QString& name, bool visible)>;

    explicit LayerList(QWidget* parent = nullptr);
    void setLayers(const std::vector<Layer>& layers);
    // No layers to show, with the reason in their place.
    void setUnavailable(const QString& reason);
    void setToggleHandler(ToggleHandler handler) { toggle = std::move(handler); }

    QListWidget* list() const { return items; }
    QLabel* notice() const { return message; }

private:
    QListWidget* items;
    QLabel* message;
    ToggleHandler toggle;
    bool filling = false;
};

}  // namespace ku::layer
