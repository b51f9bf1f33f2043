/*
 * Skins widgets by object name on top of Qt's Windows style. The constructor loads the pictures;
 * polish then gives widgets colours and backgrounds through the StyleSupport helpers, and the draw
 * methods paint tabs, handles and the menu bar. For the tab bar under TabStack one cell table
 * serves both sizing, in sizeFromContents, and the choice of picture, in drawStripTab, so the two
 * stay in step. The main window's former colours and the strip painted last are file-level
 * variables shared by all instances. What no rule handles goes to the base style.
 */
#include "styles/SolvaneStyle.h"

#include "styles/StyleSupport.h"

#include "sundry/BinRes.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

#include <initializer_list>

namespace ku::client {

using namespace styles;

namespace {

// These hold the colours of the widget named MainWindow from before polish blackens it. Until such
// a widget is polished, the two getters and unpolish work with this plain blue and red.
QColor gSavedBackground(0, 0, 255);
QColor gSavedForeground(255, 0, 0);
// The strip picture chosen last by drawStripTab, null until that first runs. stripCell reads its
// width, so painting affects later size calculations.
QImage gCurrentStrip;

const QColor kMenuText(202, 202, 202);
const QColor kMenuBack(73, 73, 73);
const QColor kPanelText(131, 131, 131);
const QColor kGreyText(150, 150, 150);
const QColor kBox(77, 75, 76);
const QColor kLine(80, 80, 80);

// Decoded once from the program's resources.
QImage skin(int id)
{
    return QImage(QString::fromStdWString(ku::common::BinRes::resourcePath(L"PNG", id)));
}

// Whole name, exact case; containsAny below is the loose counterpart.
bool is(const QString& n, std::initializer_list<const char*> names)
{
    for (const char* s : names)
        if (n == QLatin1String(s))
            return true;
    return false;
}

// Matches a part anywhere in the name and in any case, so "groupBox2" also catches "mygroupbox21".
bool containsAny(const QString& n, std::initializer_list<const char*> parts)
{
    for (const char* s : parts)
        if (n.contains(QLatin1String(s), Qt::CaseInsensitive))
            return true;
    return false;
}

// A null widget or a missing parent gives an empty string, which equals none of the names it is
// compared with, so callers need no check of their own.
QString parentName(const QWidget* w)
{
    return w && w->parentWidget() ? w->parentWidget()->objectName() : QString();
}

// A dock window that sits in a dock area (not floating).
bool dockedDockWindow(const QWidget* w)
{
    // qobject_cast turns a null pointer into null, so a widget without a parent can be passed on
    // directly and gives false.
    const auto* dock = qobject_cast<const QDockWidget*>(w);
    return dock && !dock->isFloating() && qobject_cast<const QMainWindow*>(dock->parentWidget());
}

// A caption with its horizontal span in pixels. Each cell's right edge is the next one's left
// edge, so widths are plain differences: Measure takes 235 - 162 = 73.
struct Cell {
    const char* text;
    int left;
    int right;
};
// The strip pictures' caption cells.
constexpr Cell kCells[] = {{"My Solvane", 0, 97}, {"Solvane", 97, 162}, {"Measure", 162, 235}, {"Search", 235, 295}};

}  // namespace

// QProxyStyle takes ownership of the base style created here.
SolvaneStyle::SolvaneStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows")))
{
    panelTexture = skin(186);
    navigatorTexture = skin(191);
    tallPanelTexture = skin(192);
    stripTexture = skin(193);
    // Slots 0 to 3 must follow the order of kCells, because drawStripTab uses a cell's index to
    // find the picture for its selected tab. Slot 4 is the strip drawn for a cell that is not
    // selected.
    tabStrips[0] = skin(177);
    tabStrips[1] = skin(175);
    tabStrips[2] = skin(176);
    tabStrips[3] = skin(174);
    tabStrips[4] = skin(205);
    transparencyImage = skin(190);
    // Kept: the menu bar's empty area is painted often.
    menuLogo = QPixmap::fromImage(skin(197));
    ku::common::BinRes::setUseSolvaneStyle(true);
}

SolvaneStyle::~SolvaneStyle() = default;

QColor SolvaneStyle::mainWindowBackground()
{
    return gSavedBackground;
}

QColor SolvaneStyle::mainWindowForeground()
{
    return gSavedForeground;
}

// Finds a caption by its exact text. On false neither output is written, so callers must
// initialise them or ignore them.
bool SolvaneStyle::stripCell(const QString& text, int* left, int* width)
{
    for (const Cell& c : kCells) {
        if (text == QLatin1String(c.text)) {
            *left = c.left;
            // The last cell, the one starting at 235, reaches to 5 pixels before the end of the
            // current strip: a strip 400 wide gives 395 - 235 = 160. While no strip has been
            // painted, the table's 295 gives 60.
            const int right = c.left == 235 && !gCurrentStrip.isNull() ? gCurrentStrip.width() - 5 : c.right;
            *width = right - c.left;
            return true;
        }
    }
    return false;
}

// Rules go by object name, so the name has to be set before polishing. Where two rules set the
// same property the later one wins, and moving a rule across one of the early returns changes
// which widgets reach it.
void SolvaneStyle::polish(QWidget* w)
{
    if (!w)
        return;
    const QString n = w->objectName();
    QWidget* parent = w->parentWidget();

    // Four groups of rules, in order. First, every rule that matches.
    if (qobject_cast<QPushButton*>(w) && is(n, {"roadCheck", "terrainCheck", "borderCheck"}))
        w->setMaximumHeight(17);
    if (n == QLatin1String("MainWindow")) {
        // Both colours are read before the window turns black; the other way round, black would be
        // saved as the background that unpolish hands out.
        gSavedBackground = w->palette().color(QPalette::Window);
        gSavedForeground = w->palette().color(QPalette::WindowText);
        setBackgroundColor(w, Qt::black);
    }
    if (is(n, {"disableNavigationCheck", "mSelectFeatureBox"}))
        setForegroundColor(w, Qt::white);
    if (auto* label = qobject_cast<QLabel*>(w); label && n == QLatin1String("transPixmapLabel"))
        label->setPixmap(QPixmap::fromImage(transparencyImage));

    // Not rules of their own: the menu bar's colours (set here, never while
    // painting) and the main tab stack's bar keeping its tabs at the strip's cells.
    if (qobject_cast<QMenuBar*>(w)) {
        setForegroundColor(w, kMenuText);
        setBackgroundColor(w, kMenuBack);
    }
    // Toolbar tools in the menu bar's colours: the window behind them is black.
    if (qobject_cast<QToolButton*>(w) && qobject_cast<QToolBar*>(parent)) {
        setForegroundColor(w, kMenuText);
        // Copied only after the text colour has been set, so writing the whole palette back cannot
        // undo that step.
        QPalette p = w->palette();
        p.setColor(QPalette::Button, kMenuBack);
        w->setPalette(p);
    }
    if (auto* bar = qobject_cast<QTabBar*>(w); bar && parentName(bar) == QLatin1String("TabStack")) {
        // An expanding bar would stretch its tabs to fill the free width and push them off the
        // widths that sizeFromContents gives them.
        bar->setExpanding(false);
        bar->setDrawBase(false);
    }

    // Then the first rule that matches ends polish.
    if (is(n, {"mCurTranspBox222", "lengthAreaLayout2222", "mSelectFeatureBox"})) {
        setBackgroundPixmap(w, QPixmap::fromImage(panelTexture));
        return;
    }
    if (is(n, {"latEditLabel", "longEditLabel", "rangeEditLabel", "latLocLabel", "lonLocLabel", "altLocLabel",
               "geoSliderLabel"}))
        return;

    // Then every rule that matches.
    if (is(n, {"recordButton", "stopButton"}))
        setForegroundColor(w, Qt::black);
    // seachContainer is met again in the last group, where a lighter grey replaces this text
    // colour if it has a parent.
    if (is(n, {"unitsLabel", "mSearchesBox", "seachContainer", "serverLabel", "unitsLabel_2", "layerOpaqueLabel",
               "layerClearLabel", "mTranspBox", "mSelectBox"})) {
        setBackgroundPixmap(w, QPixmap::fromImage(panelTexture));
        setForegroundColor(w, kPanelText);
    }
    if (n == QLatin1String("fileTour")) {
        setBackgroundPixmap(w, QPixmap::fromImage(stripTexture));
        setForegroundColor(w, kPanelText);
    }
    // For PlaceSearch and groupBox1 this is the only rule that sets colours. The other names also
    // match the substring rule near the end, which sets the same two colours.
    if (is(n, {"PlaceSearch", "DirectoryWidget", "groupBox1", "groupBox11", "GeocoderWidget", "MeasureTabs",
               "groupBox2"})) {
        setForegroundColor(w, Qt::white);
        setBackgroundColor(w, kBox);
    }

    // Last, the first rule that matches ends polish.
    if (n == QLatin1String("Overview")) {
        // A floating dock window, or a parent of another kind, keeps its background.
        if (dockedDockWindow(parent))
            setBackgroundColor(parent, Qt::black);
        return;
    }
    if (n == QLatin1String("LayerWidget")) {
        // Inside a parent, the parent becomes a black surround and the widget itself gets the
        // texture; without one, the widget just turns black. SearchWidget, ServerWidget and
        // Measure below follow the same pattern, with differences in the text colours.
        if (parent) {
            setBackgroundColor(parent, Qt::black);
            setForegroundColor(parent, Qt::black);
            setBackgroundPixmap(w, QPixmap::fromImage(tallPanelTexture));
            setForegroundColor(w, kGreyText);
        } else {
            setBackgroundColor(w, Qt::black);
        }
        return;
    }
    if (n == QLatin1String("SearchWidget")) {
        if (parent) {
            setBackgroundColor(parent, Qt::black);
            setBackgroundPixmap(w, QPixmap::fromImage(tallPanelTexture));
            setForegroundColor(w, kGreyText);
        } else {
            setBackgroundColor(w, Qt::black);
        }
        return;
    }
    // Not reached by way of SearchWidget's rule: the names are compared whole, so this container
    // is handled separately from the widget.
    if (n == QLatin1String("seachContainer")) {
        if (parent)
            setForegroundColor(w, kGreyText);
        else
            setBackgroundColor(w, Qt::black);
        return;
    }
    if (is(n, {"ServerWidget", "Measure"})) {
        if (parent) {
            setBackgroundColor(parent, Qt::black);
            setBackgroundPixmap(w, QPixmap::fromImage(tallPanelTexture));
        } else {
            setBackgroundColor(w, Qt::black);
        }
        return;
    }
    if (n == QLatin1String("NavigateWidget")) {
        // Stretched in both directions to the size the widget has at this moment, without keeping
        // the picture's proportions.
        setBackgroundPixmap(w, QPixmap::fromImage(navigatorTexture.scaled(w->size(), Qt::IgnoreAspectRatio)));
        return;
    }
    if (is(n, {"frameButton6", "navFrame3", "frame7"})) {
        setBackgroundPixmap(w, QPixmap::fromImage(panelTexture));
        return;
    }
    if (n == QLatin1String("PreferenceWidget"))
        return;
    // The loosest rule, so it has to stay behind the exact ones. For example, lengthAreaLayout2222
    // contains "layout2" in another case and keeps its panel texture only because an earlier rule
    // has already returned.
    if (containsAny(n, {"MeasureTabs", "WsdlWidget", "DirectoryWidget", "GeocoderWidget", "textLabel4", "textLabel8",
                        "textLabel9", "layout2", "groupBox2", "groupBox11", "textLabel1_2", "textLabel1_3", "layout47",
                        "mTabWidget"})) {
        setForegroundColor(w, Qt::white);
        setBackgroundColor(w, kBox);
        return;
    }
    if (n == QLatin1String("transparencyLabel"))
        w->setVisible(false);
}

// Former colours are not remembered per widget: push buttons get their background role back, and
// other widgets take the two colours saved from the main window.
void SolvaneStyle::unpolish(QWidget* w)
{
    if (!w)
        return;
    if (qobject_cast<QPushButton*>(w)) {
        w->setBackgroundRole(QPalette::Button);
        return;
    }
    // A pixmap background is tiled from the widget's own corner in Qt 6 already.
    setForegroundColor(w, gSavedForeground);
    setBackgroundColor(w, gSavedBackground);
}

void SolvaneStyle::polish(QApplication*) {}

int SolvaneStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_TabBarTabOverlap:
        return 2;
    // Both space metrics are totals added to the caption's size, so 24 leaves 12 pixels on either
    // side. For captions in the cell table the resulting width is replaced in sizeFromContents.
    case PM_TabBarTabHSpace:
        return 24;
    case PM_TabBarTabVSpace:
        return 10;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void SolvaneStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    switch (element) {
    case PE_IndicatorDockWidgetResizeHandle:
    case PE_IndicatorToolBarHandle:
        painter->save();
        painter->setPen(Qt::black);
        painter->fillRect(option->rect, Qt::black);
        painter->restore();
        return;
    // Two lines along the top edge stand in for the whole frame; sides and bottom stay undrawn.
    // For a rectangle from x = 0 to 199 they run from 5 to 196.
    case PE_FrameTabWidget: {
        const QRect r = option->rect;
        const QPen old = painter->pen();
        painter->setPen(kLine);
        painter->drawLine(r.left() + 5, r.top() + 1, r.right() - 3, r.top() + 1);
        painter->drawLine(r.left() + 5, r.top(), r.right() - 3, r.top());
        // The painter belongs to the caller, so its pen is put back before returning.
        painter->setPen(old);
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

QSize SolvaneStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const
{
    // The base style's height is kept and only the width is replaced. "Solvane" becomes 162 - 97 =
    // 65 wide whatever the font, while a caption outside the table keeps its measured width.
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Tab clicks must meet the strip's caption cells.
    if (type == CT_TabBarTab && parentName(widget) == QLatin1String("TabStack")) {
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
            int left = 0, width = 0;
            if (stripCell(tab->text, &left, &width))
                s.setWidth(width);
        }
    }
    return s;
}

// Places strip pictures at (1, -2) of the bar rather than at the tab's own position, so a picture
// lands on the same pixels whichever tab is being painted. Captions from the cell table are done
// with pictures alone; others get a base-style tab over the clipped strip, apart from a selected
// "mTab".
void SolvaneStyle::drawStripTab(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab)
        return QProxyStyle::drawControl(CE_TabBarTabShape, option, painter, widget);
    const bool selected = tab->state & State_Selected;
    int which = -1;
    // The limit of 4 has to equal the number of entries in kCells; -1 afterwards means the caption
    // has no cell.
    for (int i = 0; i < 4; ++i)
        if (tab->text == QLatin1String(kCells[i].text))
            which = i;
    gCurrentStrip = tabStrips[4];
    // The whole strip behind a tab of its own cells only: over any other tab
    // it would cover the tabs drawn before it.
    painter->save();
    // Clipping sits between save and restore so that it does not carry over to what is drawn next.
    if (which < 0)
        painter->setClipRect(tab->rect);
    painter->drawImage(QPoint(1, -2), gCurrentStrip);
    painter->restore();
    if (which >= 0) {
        // A selected "Measure" has index 2 and so shows tabStrips[2]; when not selected it shows
        // slot 4.
        gCurrentStrip = selected ? tabStrips[which] : tabStrips[4];
        painter->drawImage(QPoint(1, -2), gCurrentStrip);
        return;
    }
    if (!selected) {
        // Dark enough for the white caption.
        QStyleOptionTab dark(*tab);
        // The option is const, so the colours are changed in a copy and hold for this one call.
        dark.palette.setColor(QPalette::Window, kBox);
        dark.palette.setColor(QPalette::Button, kBox);
        return QProxyStyle::drawControl(CE_TabBarTabShape, &dark, painter, widget);
    }
    if (tab->text == QLatin1String("mTab")) {
        gCurrentStrip = tabStrips[3];
        painter->drawImage(QPoint(1, -2), gCurrentStrip);
        return;
    }
    QStyleOptionTab light(*tab);
    light.palette.setColor(QPalette::WindowText, Qt::white);
    light.palette.setColor(QPalette::Window, kLine);
    QProxyStyle::drawControl(CE_TabBarTabShape, &light, painter, widget);
}

// Builds the tab from single lines: an outer edge, a lighter inner edge and a corner cut over 4
// pixels at the top left. A tab that is not selected sits one pixel lower and gets a dark filling;
// the selected one is left unfilled.
void SolvaneStyle::drawMeasureTab(const QStyleOption* option, QPainter* p) const
{
    const QRect r = option->rect;
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    const bool selected = option->state & State_Selected;
    p->save();
    if (!selected)
        p->translate(0, 1);
    p->setPen(kLine);
    p->drawLine(x1, y1 + 4, x1, y2);
    p->drawLine(x1, y1 + 4, x1 + 4, y1);
    p->drawLine(x1 + 4, y1, x2 - 1, y1);
    if (selected) {
        p->setPen(QColor(31, 31, 31));
        p->drawLine(x2, y1 + 1, x2, y2);
    } else {
        p->drawLine(x2, y1 + 1, x2, y2);
    }
    p->setPen(kPanelText);
    p->drawLine(x1 + 1, y1 + 4, x1 + 1, y2);
    p->drawLine(x1 + 1, y1 + 4, x1 + 4, y1 + 1);
    p->drawLine(x1 + 5, y1 + 1, x2 - 2, y1 + 1);
    if (selected) {
        p->setPen(option->palette.color(QPalette::Mid));
        p->drawLine(x2 - 1, y1 + 1, x2 - 1, y2);
    } else {
        p->setPen(Qt::black);
        p->drawPoint(x2 - 1, y1 + 1);
        p->drawLine(x1 + 4, y1 + 2, x2 - 1, y1 + 2);
        p->drawLine(x1 + 3, y1 + 3, x2 - 1, y1 + 3);
        // The filling stays inside the edges. For a tab 60 by 20 at (0, 0) it covers columns 2 to
        // 58 and rows 4 to 17; the two lines after it then cross rows 18 and 17, so they must be
        // drawn later.
        p->fillRect(QRect(x1 + 2, y1 + 4, r.width() - 3, r.height() - 6), QColor(26, 36, 46));
        p->setPen(kLine);
        p->drawLine(x1, y2 - 1, x2, y2 - 1);
        p->drawLine(x1, y2 - 2, x2, y2 - 2);
    }
    p->restore();
}

// Picks the painter by the name of the widget's parent. Qt's common style splits a tab into shape
// and label and sends both through here, so each part is decided separately. PreferenceTab is
// tested first and therefore wins over the other names.
void SolvaneStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    const QString parent = parentName(widget);
    if (parent.contains(QLatin1String("PreferenceTab"), Qt::CaseInsensitive))
        return QProxyStyle::drawControl(element, option, painter, widget);
    const bool measure = parent.contains(QLatin1String("MeasureTabs"), Qt::CaseInsensitive) ||
                         parent.contains(QLatin1String("mTabWidget"), Qt::CaseInsensitive);
    // Only the shape is special for these tabs; their labels fall through to the base style.
    if (element == CE_TabBarTabShape && measure)
        return drawMeasureTab(option, painter);

    switch (element) {
    case CE_TabBarTabShape:
        if (parent == QLatin1String("TabStack"))
            return drawStripTab(option, painter, widget);
        break;
    case CE_TabBarTabLabel:
        if (parent == QLatin1String("TabStack")) {
            // The strip pictures carry no lettering: every caption is written
            // over them, in white, at the right of its cell.
            if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
                QPalette light = tab->palette;
                light.setColor(QPalette::WindowText, Qt::white);
                // The rectangle loses 4 pixels on the right, so the text ends that far before the
                // cell's edge: a tab 73 wide leaves 69 for it.
                drawItemText(painter, tab->rect.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextShowMnemonic,
                             light, tab->state & State_Enabled, tab->text, QPalette::WindowText);
            }
            return;
        }
        break;
    case CE_MenuBarItem:
    case CE_MenuBarEmptyArea: {
        QStyleOption dark(*option);
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            // The copy must have the full menu item type. The plain QStyleOption copy above lacks
            // the item's text and other fields, which the base style needs to draw it.
            QStyleOptionMenuItem darkItem(*item);
            darkItem.palette.setColor(QPalette::ButtonText, kMenuText);
            darkItem.palette.setColor(QPalette::WindowText, kMenuText);
            darkItem.palette.setColor(QPalette::Button, kMenuBack);
            darkItem.palette.setColor(QPalette::Window, kMenuBack);
            if (element == CE_MenuBarEmptyArea)
                painter->fillRect(option->rect, kMenuBack);
            QProxyStyle::drawControl(element, &darkItem, painter, widget);
        } else {
            dark.palette.setColor(QPalette::WindowText, kMenuText);
            dark.palette.setColor(QPalette::Window, kMenuBack);
            dark.palette.setColor(QPalette::Button, kMenuBack);
            painter->fillRect(option->rect, kMenuBack);
            QProxyStyle::drawControl(element, &dark, painter, widget);
        }
        // Drawn after the base style so that the background does not cover it, and aligned to the
        // right end: a bar 800 wide with a logo of 120 puts it at x = 680.
        if (element == CE_MenuBarEmptyArea && widget && !menuLogo.isNull())
            painter->drawPixmap(widget->width() - menuLogo.width(), 0, menuLogo);
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

}  // namespace ku::client
