#pragma once

// The program's menu item component: an entry of the main window's menus at
// a path of menu names, in popup menus it makes as needed and removes again
// when they become empty.
#include "gui/IMenuItem.h"
#include "gui/MenuObservers.h"

#include <QObject>
#include <QPointer>

#include <list>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace ku::client::gui {

class QtMenuItem : public QObject, public IMenuItem {
    Q_OBJECT
public:
    QtMenuItem();
    ~QtMenuItem() override;

    bool addObserver(IMenuObserver* observer) override;
    bool remObserver(IMenuObserver* observer) override;
    bool hasObserver(IMenuObserver* observer) override;
    void setSeparators(int flags) override;
    int getSeparators() override { return separators; }
    bool setPath(const std::wstring& path) override;
    std::wstring getPath() override { return path; }
    bool setText(const std::wstring& text) override;
    const std::wstring& getText() override { return text; }
    bool setAccelerator(const std::wstring& keys) override;
    std::wstring getAccelerator() override { return accelerator; }
    bool setEnabled(bool enabled) override;
    bool isEnabled() override;
    void notify() override;

    // One step of a path: a menu name and the text of the entry to follow.
    struct Segment {
        std::wstring name;
        std::wstring reference;
    };
    static std::vector<Segment> parsePath(const std::wstring& path);

    // The menu (the menu bar or a popup) holding the entry, or null.
    QWidget* getMenu() const { return menu; }
    QAction* getEntry() const { return entry; }
    int getMenuId() const { return menuId; }
    // The item whose entry this is, or null.
    static QtMenuItem* findByEntry(const QAction* entry);

public slots:
    void onMenuItemActivated();

private:
    void insertIntoMenu();
    void removeFromMenu();
    static int takeMenuId();

    std::wstring text;
    std::wstring path;
    std::wstring accelerator;
    QPointer<QWidget> menu;
    QPointer<QAction> entry;
    int menuId = -1;
    int separators = 0;
    std::list<QtMenuItem*>::iterator link;
    MenuObservers observers;
};

}  // namespace ku::client::gui
