#pragma once

// The observer list of a menu item. Kept apart from Qt's headers: their
// "emit" keyword would swallow the emitter's operation of that name.
#include "gui/IMenuItem.h"

#include <memory>

namespace ku::client::gui {

class MenuObservers {
public:
    MenuObservers();
    ~MenuObservers();
    MenuObservers(const MenuObservers&) = delete;
    MenuObservers& operator=(const MenuObservers&) = delete;

    bool add(IMenuObserver* observer);
    bool remove(IMenuObserver* observer);
    bool contains(IMenuObserver* observer) const;
    // At once on the main thread; from another thread posted there, and
    // dropped if the list is gone by then.
    void tell(const MenuEvent& event);

private:
    struct List;
    std::unique_ptr<List> list;
};

}  // namespace ku::client::gui
