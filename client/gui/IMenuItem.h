#pragma once

namespace ku::client::gui {

// A menu item that a module places in the main menu bar (component "MenuItem").
class IMenuItem {
public:
    virtual ~IMenuItem() = default;
};

}  // namespace ku::client::gui
