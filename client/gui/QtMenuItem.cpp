#include "gui/QtMenuItem.h"

#include "gui/GuiContext.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <climits>

namespace ku::client::gui {

namespace {

// Every item, newest first.
std::list<QtMenuItem*>& items()
{
    static std::list<QtMenuItem*> all;
    return all;
}

int gNextMenuId = 10000;

// Marks what the items made, so that only those are ever deleted.
constexpr char kMadeByItem[] = "solvaneMenuItemMade";
constexpr char kMenuId[] = "solvaneMenuId";

QAction* actionAt(QWidget* menu, int index)
{
    const QList<QAction*> all = menu->actions();
    return index >= 0 && index < all.size() ? all[index] : nullptr;
}

// At index, or at the end for -1 or an index past the end.
void insertAt(QWidget* menu, QAction* a, int index)
{
    menu->insertAction(actionAt(menu, index), a);
}

QAction* makeSeparator(QWidget* menu)
{
    auto* s = new QAction(menu);
    s->setSeparator(true);
    s->setProperty(kMadeByItem, true);
    return s;
}

// The first entry whose text contains the part (ampersands included), or -1.
int findContaining(QWidget* menu, const std::wstring& part)
{
    const QString p = QString::fromStdWString(part);
    const QList<QAction*> all = menu->actions();
    for (int i = 0; i < all.size(); ++i)
        if (all[i]->text().contains(p, Qt::CaseSensitive))
            return i;
    return -1;
}

// Takes a separator at index out; only a separator, so an entry of someone
// else that ended up beside the item stays.
void removeSeparatorAt(QWidget* menu, int index)
{
    QAction* a = actionAt(menu, index);
    if (!a || !a->isSeparator())
        return;
    menu->removeAction(a);
    if (a->property(kMadeByItem).toBool())
        delete a;
}

// Depth first: popups made by items that have no entries left go, and with
// them their entry in the parent menu. Other menus are the program's own.
void pruneEmptyMenus(QWidget* menu, bool isBar)
{
    std::vector<QPointer<QMenu>> popups;
    for (QAction* a : menu->actions())
        if (QMenu* m = a->menu())
            popups.emplace_back(m);
    for (const QPointer<QMenu>& m : popups)
        if (m)
            pruneEmptyMenus(m, false);
    if (!isBar && menu->actions().isEmpty() && menu->property(kMadeByItem).toBool())
        delete menu;
}

void pruneFromBar()
{
    if (QMenuBar* bar = QtMenuContext::instance()->getMenuBar())
        pruneEmptyMenus(bar, true);
}

}  // namespace

int QtMenuItem::takeMenuId()
{
    // Ids only name entries; after the largest one they start again.
    if (gNextMenuId == INT_MAX)
        gNextMenuId = 10000;
    return ++gNextMenuId;
}

QtMenuItem::QtMenuItem()
{
    items().push_front(this);
    link = items().begin();
}

QtMenuItem::~QtMenuItem()
{
    items().erase(link);
    removeFromMenu();
}

QtMenuItem* QtMenuItem::findByEntry(const QAction* a)
{
    if (!a)
        return nullptr;
    for (QtMenuItem* item : items())
        if (item->entry == a)
            return item;
    return nullptr;
}

bool QtMenuItem::addObserver(IMenuObserver* observer)
{
    return observers.add(observer);
}

bool QtMenuItem::remObserver(IMenuObserver* observer)
{
    return observers.remove(observer);
}

bool QtMenuItem::hasObserver(IMenuObserver* observer)
{
    return observers.contains(observer);
}

void QtMenuItem::setSeparators(int flags)
{
    if (flags == separators)
        return;
    removeFromMenu();
    separators = flags;
    insertIntoMenu();
}

bool QtMenuItem::setPath(const std::wstring& p)
{
    removeFromMenu();
    path = p;
    menuId = takeMenuId();
    insertIntoMenu();
    return true;
}

bool QtMenuItem::setText(const std::wstring& t)
{
    text = t;
    if (menu && entry)
        entry->setText(QString::fromStdWString(text));
    return true;
}

bool QtMenuItem::setAccelerator(const std::wstring& keys)
{
    accelerator = keys;
    if (menu && entry)
        entry->setShortcut(QKeySequence(QString::fromStdWString(accelerator)));
    return true;
}

bool QtMenuItem::setEnabled(bool enabled)
{
    if (menu && entry)
        entry->setEnabled(enabled);
    return true;
}

bool QtMenuItem::isEnabled()
{
    return menu && entry && entry->isEnabled();
}

void QtMenuItem::notify()
{
    observers.tell(MenuEvent{this});
}

void QtMenuItem::onMenuItemActivated()
{
    notify();
}

std::vector<QtMenuItem::Segment> QtMenuItem::parsePath(const std::wstring& p)
{
    std::vector<Segment> segments;
    Segment current;
    for (size_t i = 0; i < p.size(); ++i) {
        const wchar_t c = p[i];
        if (c == L'/') {
            // An empty name keeps the reference read so far for the next segment.
            if (!current.name.empty()) {
                segments.push_back(current);
                current = Segment();
            }
        } else if (c == L'[') {
            const size_t close = p.find(L']', i + 1);
            if (close == std::wstring::npos) {
                current.reference = p.substr(i + 1);
                break;
            }
            current.reference = p.substr(i + 1, close - i - 1);
            i = close;
        } else {
            current.name += c;
        }
    }
    if (!current.name.empty() || !current.reference.empty())
        segments.push_back(current);
    return segments;
}

void QtMenuItem::insertIntoMenu()
{
    QMenuBar* bar = QtMenuContext::instance()->getMenuBar();
    if (!bar || path.empty())
        return;

    // The target menu and the index in it.
    QWidget* target = bar;
    int index = -1;
    for (const Segment& s : parsePath(path)) {
        if (s.reference.empty()) {
            index = 0;
        } else {
            const int at = findContaining(target, s.reference);
            index = at < 0 ? -1 : at + 1;
        }
        if (s.name.empty())
            continue;
        const int named = findContaining(target, s.name);
        QAction* found = named < 0 ? nullptr : target->actions().at(named);
        if (found && found->menu()) {
            target = found->menu();
            continue;
        }
        auto* popup = new QMenu();
        popup->setTitle(QString::fromStdWString(s.name));
        popup->setProperty(kMadeByItem, true);
        popup->menuAction()->setProperty(kMenuId, takeMenuId());
        // A new top menu goes before the last one (the help menu).
        if (target == bar && index == -1)
            index = static_cast<int>(bar->actions().size()) - 1;
        insertAt(target, popup->menuAction(), index);
        target = popup;
    }

    if (index != -1)
        if (QtMenuItem* there = findByEntry(actionAt(target, index)); there && (there->separators & SeparatorAfter))
            ++index;

    if (separators & SeparatorBefore) {
        insertAt(target, makeSeparator(target), index);
        if (index != -1)
            ++index;
    }
    // The entry is the item's own; it goes when the item leaves the menu.
    entry = new QAction(QString::fromStdWString(text), target);
    entry->setProperty(kMenuId, menuId);
    insertAt(target, entry, index);
    entry->setShortcut(QKeySequence(QString::fromStdWString(accelerator)));
    if (separators & SeparatorAfter) {
        if (index != -1)
            ++index;
        insertAt(target, makeSeparator(target), index);
    }
    connect(entry, &QAction::triggered, this, &QtMenuItem::onMenuItemActivated);
    menu = target;
    pruneFromBar();
}

void QtMenuItem::removeFromMenu()
{
    if (!menu || menuId == -1 || path.empty() || !entry) {
        delete entry.data();
        menu = nullptr;
        return;
    }
    QWidget* from = menu;
    const int i = static_cast<int>(from->actions().indexOf(entry.data()));
    if (i >= 0) {
        if (separators & SeparatorAfter)
            removeSeparatorAt(from, i + 1);
        from->removeAction(entry);
        if (separators & SeparatorBefore)
            removeSeparatorAt(from, i - 1);
    }
    delete entry.data();
    menu = nullptr;
    pruneFromBar();
}

}  // namespace ku::client::gui
