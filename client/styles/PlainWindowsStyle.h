#pragma once

#include <QProxyStyle>

namespace ku::client {

// The program's plain look: the Windows style's drawing throughout; when a
// widget is polished, raised push buttons with black text, captions for
// buttons that the skinned look shows as pictures, parent-coloured
// backgrounds in place of pixmaps, some labels hidden and plain icons.
class PlainWindowsStyle : public QProxyStyle {
    Q_OBJECT
public:
    PlainWindowsStyle();
    ~PlainWindowsStyle() override;

    void polish(QWidget* w) override;
    void unpolish(QWidget* w) override;
    void polish(QApplication* app) override;
    using QProxyStyle::polish;
};

}  // namespace ku::client
