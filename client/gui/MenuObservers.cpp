/*
 * Passes a menu item's observer calls on to a kuestd emitter held in the private List struct,
 * which only this source file defines.
 */
#include "gui/MenuObservers.h"

#include "kuestd/Emitter.h"

namespace ku::client::gui {

struct MenuObservers::List {
    ku::estd::Emitter<IMenuObserver, MenuEvent> emitter;
};

MenuObservers::MenuObservers() : list(std::make_unique<List>()) {}

// Defaulted here, where List is complete, because unique_ptr cannot delete a type that is only
// declared.
MenuObservers::~MenuObservers() = default;

bool MenuObservers::add(IMenuObserver* observer)
{
    return list->emitter.add(observer);
}

bool MenuObservers::remove(IMenuObserver* observer)
{
    return list->emitter.remove(observer);
}

bool MenuObservers::contains(IMenuObserver* observer) const
{
    return observer && list->emitter.contains(observer);
}

void MenuObservers::tell(const MenuEvent& event)
{
    list->emitter.emit(&IMenuObserver::onMenuEvent, event);
}

}  // namespace ku::client::gui
