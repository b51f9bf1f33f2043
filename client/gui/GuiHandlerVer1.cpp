/*
 * Turns the workspace's gui element into live windows. The handler walks the element's children in
 * document order and passes each to a builder chosen by element name; the builders read their
 * values by path and put the results into the Workspace or the main window, both reached through
 * GuiContext. Module windows are looked up in the registry, not made here, so they must be
 * registered before this runs. Tools and preference panels are created as components named after
 * their elements. One that cannot be had is reported and skipped, and the rest is still built.
 */
#include "gui/GuiHandlerVer1.h"

#include "Notice.h"
#include "gui/GuiContext.h"
#include "gui/MainWindow.h"
#include "gui/IQtPreferencePanel.h"
#include "gui/IQtToolWidget.h"
#include "gui/ModuleWindowRegistry.h"
#include "gui/Toolbar.h"
#include "gui/WindowStack.h"
#include "gui/Workspace.h"

#include "kuxml/pathFinder.h"
#include "kuxml/tree.h"
#include "partloom/Component.h"

#include <xercesc/dom/DOMNodeList.hpp>

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QString>

#include <algorithm>
#include <string_view>

namespace ku::client::gui {

namespace {

// The path begins with the name of the node itself, so the name of a toolbar element is read as
// "/toolbar/name" from that element.
std::u16string valueAt(xercesc::DOMNode* node, const char16_t* path)
{
    const ku::xml::xmlString v = ku::xml::tree(node).getValue(path);
    return std::u16string(v.begin(), v.end());
}

std::wstring wide(const std::u16string& s)
{
    return QString::fromStdU16String(s).toStdWString();
}

// The match is exact and case-sensitive; a node without a name matches nothing.
bool nameIs(xercesc::DOMNode* node, const char16_t* name)
{
    const XMLCh* n = node->getNodeName();
    return n && std::u16string_view(n) == name;
}

// A module window, tool or panel that cannot be had: told and skipped.
void cannotLoad(const char* text, const std::u16string& name)
{
    notice::errorMessage(QString::fromLatin1(text).arg(QString::fromStdU16String(name).toLocal8Bit().constData()));
}

// Children of the element at the path that are elements, in document order.
template <typename F>
void forEachElement(xercesc::DOMNode* from, const char16_t* path, F f)
{
    // A null path means the children of the given node itself. A path that finds nothing gives no
    // calls at all, so an optional list may simply be absent.
    xercesc::DOMNode* parent = path ? ku::xml::pathFinder().find(from, path) : from;
    if (!parent)
        return;
    xercesc::DOMNodeList* children = parent->getChildNodes();
    // The DOM child list is live, so the callback must not add or remove children of this parent.
    // The type test skips the text nodes that white space between elements leaves behind.
    for (XMLSize_t i = 0; i < children->getLength(); ++i)
        if (children->item(i)->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
            f(children->item(i));
}

}  // namespace

// Empty text is false, so a caller whose default is true, such as the visibility of a stack, has
// to test for empty first. "True" with a capital is false too.
bool GuiHandlerVer1::flag(const std::u16string& t)
{
    return t == u"true" || t == u"1" || t == u"yes";
}

// Reading stops at the first character that is no digit: "640px" gives 640 and " -15" gives -15.
int GuiHandlerVer1::number(const std::u16string& text, int fallback)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long v = 0;
    size_t digits = 0;
    // Values past what a window coordinate can be are refused, not wrapped.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
        // The limit is tested after each digit, so v stays below about ten million and cannot
        // overflow however long the text is. "1000000" is accepted, "1000001" gives the fallback.
        v = v * 10 + (text[i] - u'0');
        if (v > 1000000)
            return fallback;
    }
    if (digits == 0)
        return fallback;
    return static_cast<int>(negative ? -v : v);
}

// False means that there is no gui element here. A gui section of another revision is reported as
// handled, but nothing is built from it.
bool GuiHandlerVer1::handle(xercesc::DOMNode*& section)
{
    if (!section || !ku::xml::pathFinder().find(section, u"/gui"))
        return false;
    if (valueAt(section, u"/gui/revision") != u"1")
        return true;
    // Order matters: a stack is placed relative to where the main window is at that moment, so a
    // mainWindow element standing earlier in the document also shifts the stacks.
    forEachElement(section, nullptr, [this](xercesc::DOMNode* child) {
        if (nameIs(child, u"windowStack"))
            buildWindowStack(child);
        else if (nameIs(child, u"toolbar"))
            buildToolbar(child);
        else if (nameIs(child, u"preferences"))
            buildPreferences(child);
        else if (nameIs(child, u"mainWindow"))
            buildMainWindow(child);
    });
    MainWindow* mw = GuiContext::instance()->getMainWindow();
    // Qt lists the dock windows and toolbars that exist at the time of the call and returns null
    // when there are none, so this has to follow the builders.
    if (QMenu* docks = mw->createPopupMenu()) {
        docks->setTitle(QStringLiteral("&Window"));
        QList<QAction*> items = mw->menuBar()->actions();
        // With just the File, Edit, View and Help menus of MainWindow, index 3 is Help and the new
        // menu lands before it. With fewer entries the null makes insertMenu append.
        QAction* before = items.size() > 3 ? items[3] : nullptr;
        mw->menuBar()->insertMenu(before, docks);
    }
    return true;
}

// For the Main location the workspace's existing stack is used, and type, geometry, visibility and
// refused locations are not applied; just the module windows are added to it.
void GuiHandlerVer1::buildWindowStack(xercesc::DOMNode* node)
{
    GuiContext* gui = GuiContext::instance();
    MainWindow* mw = gui->getMainWindow();
    auto value = [node](const char16_t* name) { return valueAt(node, (u"/windowStack/" + std::u16string(name)).c_str()); };

    StackOptions o;
    o.name = wide(value(u"name"));
    o.location = Dockable::fromWord(wide(value(u"location")));
    o.webpage = wide(value(u"webpage"));
    o.hscrollable = flag(value(u"hscrollable"));
    o.vscrollable = flag(value(u"vscrollable"));
    o.removeCloseButton = flag(value(u"removeclosebutton"));
    o.disableMoving = flag(value(u"disablemoving"));
    o.noResize = flag(value(u"noresize"));
    o.noDocking = flag(value(u"nodocking"));
    const std::u16string visibility = value(u"visibility");
    const bool visible = visibility.empty() || flag(visibility);
    const std::u16string autoHide = value(u"autoHide");
    const std::u16string type = value(u"type");

    WindowStack* stack = nullptr;
    if (o.location == Dockable::Main) {
        stack = gui->getWorkspace()->getMainWindowStack();
    } else {
        // An absent or unknown type gives a tool box.
        if (type == u"tabbed")
            stack = new TabbedWindowStack(o);
        else if (type == u"singleton")
            stack = new SingletonWindowStack(o);
        else
            stack = new ToolBoxWindowStack(o);
        gui->getWorkspace()->addWindowStack(stack);

        const QPoint origin = mw->pos();
        stack->move(origin + QPoint(number(value(u"geometry/x"), origin.x()), number(value(u"geometry/y"), origin.y())));
        if (QWidget* w = stack->getWidget()) {
            // A missing width or height keeps the widget's present one.
            stack->resize(QSize(number(value(u"geometry/width"), w->width()),
                                number(value(u"geometry/height"), w->height())));
            auto* dock = qobject_cast<MyDockWindow*>(w);
            if (dock)
                dock->setNewLine(flag(value(u"dockOnNewLine")));
            w->setVisible(visible);
            if (dock && !autoHide.empty())
                dock->autoHideList.push_back({wide(autoHide), nullptr, false});
        }
        forEachElement(node, nullptr, [&](xercesc::DOMNode* child) {
            if (!nameIs(child, u"disallowLocation"))
                return;
            auto* dock = qobject_cast<QDockWidget*>(stack->getWidget());
            const Qt::DockWidgetArea area =
                Dockable::toQtDock(Dockable::fromWord(wide(valueAt(child, u"/disallowLocation"))));
            // Each element takes one side away from what is still allowed: after refusing left and
            // right, top and bottom remain. Words that name no dock area change nothing.
            if (dock && area != Qt::NoDockWidgetArea)
                dock->setAllowedAreas(dock->allowedAreas() & ~area);
        });
    }
    ModuleWindowRegistry* registry = gui->getModuleWindowRegistry();
    forEachElement(node, nullptr, [&](xercesc::DOMNode* child) {
        if (!nameIs(child, u"moduleWindow"))
            return;
        const std::u16string id = valueAt(child, u"/moduleWindow/id");
        // A missing registry counts as not found; the loop then goes on with the next window.
        IQtModuleWindow* w = registry ? registry->find(wide(id)) : nullptr;
        if (!w) {
            cannotLoad("Couldn't load module %1 ", id);
            return;
        }
        stack->addModuleWindow(w);
        const std::u16string v = valueAt(child, u"/moduleWindow/visibility");
        if (!v.empty() && !flag(v))
            stack->hideModuleWindow(w);
    });
}

namespace {

// A component of the workspace by its element name, as the wanted interface; null when
// no component has that name or it does not offer the interface.
template <typename Interface>
Interface* createComponent(xercesc::DOMNode* element)
{
    const XMLCh* n = element->getNodeName();
    if (!n || !*n)
        return nullptr;
    ku::component::IComponentInfo* info =
        ku::component::ComponentContext::sGetSingleton()->getRegistry()->find(wide(std::u16string(n)));
    // The cast checks nothing: it is right because create is asked for exactly this interface by
    // its type. A null result stays null.
    return info ? static_cast<Interface*>(info->create(typeid(Interface))) : nullptr;
}

}  // namespace

void GuiHandlerVer1::buildToolbar(xercesc::DOMNode* node)
{
    const std::wstring name = wide(valueAt(node, u"/toolbar/name"));
    // The location words of the stacks place the toolbar; without one it is at the top.
    const std::u16string where = valueAt(node, u"/toolbar/location");
    auto* toolbar = new Toolbar(name, where.empty() ? Dockable::Top : Dockable::fromWord(wide(where)));
    forEachElement(node, nullptr, [&](xercesc::DOMNode* child) {
        if (!nameIs(child, u"disallowLocation"))
            return;
        // Only the four sides are dock areas; the other words refuse nothing.
        const Dockable::Location refused = Dockable::fromWord(wide(valueAt(child, u"/disallowLocation")));
        if (Dockable::toQtDock(refused) == Qt::NoDockWidgetArea)
            return;
        QToolBar* bar = toolbar->getWidget();
        // Toolbars use Qt's own area type, distinct from that of dock windows, so the dock
        // conversion above serves only as the test.
        bar->setAllowedAreas(bar->allowedAreas() & ~Toolbar::toQtToolBarArea(refused));
    });
    GuiContext::instance()->getWorkspace()->addToolbar(toolbar);
    // The element name inside tools is the component name. The toolbar is already in the
    // workspace, so it stays there even if none of its tools can be created.
    forEachElement(node, u"/toolbar/tools", [&](xercesc::DOMNode* child) {
        if (auto* tool = createComponent<IQtToolWidget>(child))
            toolbar->addTool(tool);
        else
            cannotLoad("Couldn't load toolbar item %1 ", child->getNodeName());
    });
}

void GuiHandlerVer1::buildPreferences(xercesc::DOMNode* node)
{
    PreferencePanelContainer& panels = GuiContext::instance()->getWorkspace()->preferencePanels();
    forEachElement(node, u"/preferences/panels", [&](xercesc::DOMNode* child) {
        if (auto* panel = createComponent<IQtPreferencePanel>(child))
            panels.addPanel(panel);
        else
            cannotLoad("Couldn't load preference panel %1 ", child->getNodeName());
    });
}

void GuiHandlerVer1::buildMainWindow(xercesc::DOMNode* node)
{
    MainWindow* mw = GuiContext::instance()->getMainWindow();
    QSize size(number(valueAt(node, u"/mainWindow/geometry/width"), mw->width()),
               number(valueAt(node, u"/mainWindow/geometry/height"), mw->height()));
    QPoint at(number(valueAt(node, u"/mainWindow/geometry/x"), mw->x()),
              number(valueAt(node, u"/mainWindow/geometry/y"), mw->y()));
    // A workspace written for a larger screen still gives a window that fits.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // The minimum size is applied last and therefore wins on a screen smaller than it.
        size = size.boundedTo(avail.size()).expandedTo(mw->minimumSize());
        // QRect::right() is the last column inside, hence the + 1: with columns 0 to 1919 and a
        // width of 800 the largest x is 1120, so 1500 becomes 1120. The inner max keeps the upper
        // bound from falling below the lower one, which std::clamp requires.
        at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() - size.width() + 1)));
        at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() - size.height() + 1)));
    }
    // This is the size without the window frame; MainWindow::fitFrameToScreen allows for the frame
    // once there is one.
    mw->resize(size);
    mw->move(at);
}

}  // namespace ku::client::gui
