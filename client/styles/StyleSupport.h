#pragma once

// Palette changes of the widget styles, as the Qt 3 widget calls made them:
// a background colour or pixmap fills the widget (its Window role), the
// foreground is its WindowText.
#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace ku::client::styles {

inline void setBackgroundColor(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setBrush(QPalette::Window, c);
    w->setPalette(p);
    if (!w->isWindow())
        w->setAutoFillBackground(true);
}

inline void setBackgroundPixmap(QWidget* w, const QPixmap& pixmap)
{
    QPalette p = w->palette();
    if (pixmap.isNull())
        p.setBrush(QPalette::Window, p.color(QPalette::Window));
    else
        p.setBrush(QPalette::Window, QBrush(pixmap));
    w->setPalette(p);
    if (!w->isWindow())
        w->setAutoFillBackground(true);
}

inline void setForegroundColor(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

inline bool hasBackgroundPixmap(const QWidget* w)
{
    return !w->palette().brush(QPalette::Window).texture().isNull();
}

}  // namespace ku::client::styles
