/*
 * Shows the layers as checkable rows and passes a user's click to the toggle handler. Qt emits
 * itemChanged for changes made by code as well, so filling is set around those, and the connected
 * lambda returns at once while it is set.
 */
#include "LayerList.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace ku::layer {

LayerList::LayerList(QWidget* parent)
    : QWidget(parent)
    , items(new QListWidget(this))
    , message(new QLabel(this))
{
    setObjectName(QStringLiteral("LayerList"));
    // The caption of its tab in a window stack.
    setWindowTitle(QStringLiteral("Layers"));
    items->setObjectName(QStringLiteral("layers"));
    message->setObjectName(QStringLiteral("layerNotice"));
    message->setWordWrap(true);
    message->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(message);
    layout->addWidget(items);
    // The box has already changed when this runs, so its state is what the user asks for, and a
    // refusal has to undo it: a box just checked goes back to unchecked.
    QObject::connect(items, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (filling)
            return;
        const bool on = item->checkState() == Qt::Checked;
        if (toggle && toggle(item->text(), on))
            return;
        // Refused (or nobody to ask): the box shows the layer's real state.
        filling = true;
        item->setCheckState(on ? Qt::Unchecked : Qt::Checked);
        filling = false;
    });
}

void LayerList::setLayers(const std::vector<Layer>& layers)
{
    filling = true;
    items->clear();
    for (const Layer& l : layers) {
        // The item joins the list on construction, so setFlags() and setCheckState() would reach
        // the toggle handler if filling were not set.
        auto* item = new QListWidgetItem(l.name, items);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(l.visible ? Qt::Checked : Qt::Unchecked);
    }
    filling = false;
    message->hide();
    items->setEnabled(true);
}

void LayerList::setUnavailable(const QString& reason)
{
    filling = true;
    items->clear();
    filling = false;
    items->setEnabled(false);
    message->setText(reason);
    message->show();
}

}  // namespace ku::layer
