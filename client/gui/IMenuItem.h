#pragma once

// A menu item that a module places in the main window's menus without Qt:
// created as the program's component "MenuItem", given a text, a menu path,
// an accelerator and separator flags, and observed for its activation.
#include <string>

namespace ku::client::gui {

class IMenuItem;

struct MenuEvent {
    IMenuItem* item;
};

class IMenuObserver {
public:
    // Always called on the main thread.
    virtual void onMenuEvent(const MenuEvent& event) = 0;

protected:
    ~IMenuObserver() = default;
};

class IMenuItem {
public:
    enum Separators { SeparatorBefore = 1, SeparatorAfter = 2 };

    virtual ~IMenuItem() = default;
    // False for null or an observer already attached.
    virtual bool addObserver(IMenuObserver* observer) = 0;
    // False for null; true also when it was not attached.
    virtual bool remObserver(IMenuObserver* observer) = 0;
    virtual bool hasObserver(IMenuObserver* observer) = 0;
    virtual void setSeparators(int flags) = 0;
    virtual int getSeparators() = 0;
    // Menus by name, slash-separated; "[text]" places the entry just after the
    // first entry containing that text ("File/[Open]", "Tools[View]/[X]").
    virtual bool setPath(const std::wstring& path) = 0;
    virtual std::wstring getPath() = 0;
    virtual bool setText(const std::wstring& text) = 0;
    virtual const std::wstring& getText() = 0;
    // A key sequence text ("Ctrl+K").
    virtual bool setAccelerator(const std::wstring& keys) = 0;
    virtual std::wstring getAccelerator() = 0;
    // Has no effect, and isEnabled answers false, while the item is in no menu.
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    // Tells every observer; from another thread, later on the main thread.
    virtual void notify() = 0;
};

}  // namespace ku::client::gui
