/*
 * Lays out the compass box above the zoom box and shows or hides each by its number. element() is
 * the one place that turns a number into a widget, and both visibility methods go through it. A
 * click on the north button runs the handler set from outside.
 */
#include "NavigatePanel.h"

#include "INavigateContext.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace ku::navigate {

NavigatePanel::NavigatePanel(QWidget* parent)
    : QWidget(parent)
    , compassBox(new QWidget(this))
    , zoomBox(new QWidget(this))
    , north(new QToolButton(compassBox))
{
    setObjectName(QStringLiteral("NavigatePanel"));
    // The caption of its tab in a window stack.
    setWindowTitle(QStringLiteral("Navigate"));
    compassBox->setObjectName(QStringLiteral("compass"));
    zoomBox->setObjectName(QStringLiteral("zoomControls"));
    north->setObjectName(QStringLiteral("northUp"));
    north->setText(QStringLiteral("N"));
    north->setToolTip(QApplication::translate("NavigateWindow", "Turn the view north up"));
    auto* c = new QHBoxLayout(compassBox);
    c->addWidget(north);
    // This row must exist from the start: the zoom tools are added later through
    // zoomControls()->layout().
    auto* z = new QHBoxLayout(zoomBox);
    z->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(compassBox);
    layout->addWidget(zoomBox);
    layout->addStretch();
    QObject::connect(north, &QToolButton::clicked, this, [this] {
        // Until a handler is set the function is empty, and calling it would throw.
        if (northUp)
            northUp();
    });
}

QWidget* NavigatePanel::element(int index) const
{
    switch (index) {
    case INavigateContext::kCompass: return compassBox;
    case INavigateContext::kZoomControls: return zoomBox;
    default: return nullptr;
    }
}

void NavigatePanel::setElementVisible(int index, bool visible)
{
    if (QWidget* w = element(index))
        w->setVisible(visible);
}

bool NavigatePanel::isElementVisible(int index) const
{
    QWidget* w = element(index);
    // Asked of the element, not the screen: a panel in a closed window still answers.
    return w && !w->isHidden();
}

}  // namespace ku::navigate
