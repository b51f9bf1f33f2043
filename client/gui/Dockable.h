#pragma once

#include <Qt>

#include <string>

namespace ku::client::gui {

// Where a window stack or a toolbar docks.
class Dockable {
public:
    enum Location { Main = 0, Left = 1, Right = 2, Top = 3, Bottom = 4, Hidden = 5, Float = 6 };

    // The workspace file's location words; anything else floats.
    static Location fromWord(const std::wstring& word);
    // Qt's dock area; no area means torn off (floating).
    static Qt::DockWidgetArea toQtDock(int location);
};

}  // namespace ku::client::gui
