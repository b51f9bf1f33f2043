// The two widget styles: what polishing does to widgets by object name, and
// samples of what they draw (colours only, never text).
#include "styles/PlainWindowsStyle.h"
#include "styles/SolvaneStyle.h"

#include "sundry/BinRes.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using ku::client::PlainWindowsStyle;
using ku::client::SolvaneStyle;

namespace {

// Reads the resolved palette, so a widget that has not set the role itself reports the colour it
// takes over from its parent.
QColor fg(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}
QColor bg(const QWidget* w)
{
    return w->palette().color(QPalette::Window);
}
// A null QPixmap reports a size of 0 x 0, while a default QSize is -1 x -1. Mapping the null
// pixmap to QSize() lets the tables write {} for "no pixmap" and compare with plain equality.
QSize bgPixmap(const QWidget* w)
{
    const QPixmap t = w->palette().brush(QPalette::Window).texture();
    return t.isNull() ? QSize() : t.size();
}
// Hidden by the style, not merely never shown.
bool hiddenByStyle(const QWidget* w)
{
    // isHidden() alone is already true for a new widget that nobody has shown. Qt sets the
    // ExplicitShowHide attribute only once the visibility was set by a call, so both together tell
    // a deliberate hide.
    return w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
}

// The class of widget a table row asks for. It matters beside the name, since some rules hold for
// one class only: "transPixmapLabel" gets its picture as a QLabel.
enum Kind { Widget, PushButton, Label, CheckBox };

// With a parent the result belongs to that parent; with a null parent the caller must delete it.
// The name is set here because the rules look at it when the widget is polished.
QWidget* make(Kind kind, const char* name, QWidget* parent)
{
    QWidget* w = nullptr;
    switch (kind) {
    case Widget: w = new QWidget(parent); break;
    case PushButton: w = new QPushButton(parent); break;
    case Label: w = new QLabel(parent); break;
    case CheckBox: w = new QCheckBox(parent); break;
    }
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

const QColor kUnset(1, 2, 3);
// Sizes of the panel, tall panel and strip textures. They are checked once on the style's own
// images and then used to tell which of them a widget received as its background.
const QSize kPanel(200, 85), kTall(294, 1200), kStrip(218, 26);

// A widget and its parent with colours no rule uses, so every change shows.
struct Subject {
    // The parent is built and coloured first, so that the widget can be created inside it. A
    // subject without a parent leaves the parent pointer null, and table rows of that sort must
    // not ask for parent colours.
    explicit Subject(Kind kind, const char* name, bool withParent)
    {
        if (withParent) {
            parent = std::make_unique<QWidget>();
            parent->setObjectName("someParent");
            paint(parent.get());
        }
        w = make(kind, name, parent.get());
        // Only a widget without a parent is held by own. One with a parent is deleted by the
        // parent, and a second owner would delete it twice.
        if (!withParent)
            own.reset(w);
        // The widget gets the colours set on itself too, not just inherited ones. A later change
        // of the parent's palette therefore does not show through: for "ServerWidget" the parent's
        // background turns black while the child's text stays kUnset.
        paint(w);
    }
    // setColor without a colour group writes all groups, so what fg() and bg() read does not
    // depend on whether the widget is active or enabled.
    static void paint(QWidget* w)
    {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, kUnset);
        p.setColor(QPalette::WindowText, kUnset);
        w->setPalette(p);
    }
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<QWidget> own;
    // Not an owner: points into parent's children or at the widget that own holds.
    QWidget* w = nullptr;
};

// The saved colours are the process's own: the check runs in a process of
// its own, whatever main window an earlier test polished.
TEST(SolvaneStyle, UnpolishBeforeAnyMainWindowGivesTheStartColours)
{
    // In this mode the test program is started anew for the check and runs just this test up to
    // the statement. The default mode may fork instead, and the child would inherit what earlier
    // tests left in static variables.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The colours travel through stderr, the stream the pattern is matched against. _Exit ends the
    // child at once with code 0, without running static destructors or exit handlers that could
    // change the result.
    EXPECT_EXIT(
        {
            SolvaneStyle style;
            QWidget w;
            style.unpolish(&w);
            std::fprintf(stderr, "foreground %s background %s\n", qPrintable(fg(&w).name()),
                         qPrintable(bg(&w).name()));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "foreground #ff0000 background #0000ff");
}

// An image that failed to load would have the size 0 x 0, so the size comparisons also prove that
// each of these pictures was found.
TEST(SolvaneStyle, ImagesAndFlag)
{
    SolvaneStyle style;
    EXPECT_TRUE(ku::common::BinRes::useSolvaneStyle());
    EXPECT_EQ(style.panelTexture.size(), kPanel);
    EXPECT_EQ(style.navigatorTexture.size(), QSize(135, 90));
    EXPECT_EQ(style.tallPanelTexture.size(), kTall);
    EXPECT_EQ(style.stripTexture.size(), kStrip);
    EXPECT_EQ(style.transparencyImage.size(), QSize(73, 18));
    for (const QImage& strip : style.tabStrips)
        EXPECT_EQ(strip.size(), QSize(300, 28));
}

TEST(SolvaneStyle, PolishRulesByName)
{
    SolvaneStyle style;
    const QColor white(Qt::white), black(Qt::black), box(77, 75, 76), panelText(131, 131, 131), grey(150, 150, 150);
    // Each row names a widget and what it must look like after one polish. An empty optional means
    // "not compared": rows with a texture leave bg open because the brush then carries a picture.
    // The pixmap and hidden fields are compared in each row, so their defaults claim "no picture"
    // and "not hidden".
    const struct {
        Kind kind;
        const char* name;
        bool parent;
        std::optional<QColor> fg, bg;
        QSize pixmap;                      // of the background, empty for none
        // Only for rows with a parent, since the check dereferences the subject's parent pointer.
        // Giving kUnset here states that the rule must leave the parent alone.
        std::optional<QColor> parentBg, parentFg;
        bool hidden = false;
    } cases[] = {
        {Widget, "unnamed", false, kUnset, kUnset, {}},
        {Widget, "latEditLabel", true, kUnset, kUnset, {}, kUnset, kUnset},
        {Widget, "disableNavigationCheck", false, white, kUnset, {}},
        // White text, then the panel texture, and polish ends there.
        {Widget, "mSelectFeatureBox", false, white, {}, kPanel},
        {Widget, "recordButton", false, black, kUnset, {}},
        {Widget, "unitsLabel", false, panelText, {}, kPanel},
        {Widget, "fileTour", false, panelText, {}, kStrip},
        // Named in two groups: both apply.
        {Widget, "MeasureTabs", false, white, box, {}},
        {Widget, "GeocoderWidget", false, white, box, {}},
        // The panel texture, then black without a parent.
        {Widget, "seachContainer", false, panelText, black, {}},
        {Widget, "seachContainer", true, grey, {}, kPanel, kUnset, kUnset},
        {Widget, "LayerWidget", true, grey, {}, kTall, black, black},
        {Widget, "LayerWidget", false, kUnset, black, {}},
        {Widget, "SearchWidget", true, grey, {}, kTall, black, kUnset},
        {Widget, "ServerWidget", true, kUnset, {}, kTall, black, kUnset},
        {Widget, "Measure", false, kUnset, black, {}},
        {Widget, "frame7", false, kUnset, {}, kPanel},
        {Widget, "PreferenceWidget", false, kUnset, kUnset, {}},
        // By a part of the name, in any letter case.
        {Widget, "layout23", false, white, box, {}},
        {Widget, "myLAYOUT2x", false, white, box, {}},
        {Widget, "mTabWidgetPage", false, white, box, {}},
        {Widget, "transparencyLabel", false, kUnset, kUnset, {}, {}, {}, true},
        // Without a dock window around it, "Overview" changes nothing.
        {Widget, "Overview", true, kUnset, kUnset, {}, kUnset, kUnset},
    };
    for (const auto& c : cases) {
        // A fresh subject for each row, so no colour or picture from an earlier rule can carry
        // over.
        Subject s(c.kind, c.name, c.parent);
        // polish is called directly and not through setStyle. For example "seachContainer" without
        // a parent must end with text (131, 131, 131), a black background and no pixmap, but
        // inside a parent with grey text and the 200 x 85 texture.
        style.polish(s.w);
        const std::string what = std::string(c.name) + (c.parent ? " with a parent" : "");
        if (c.fg)
            EXPECT_EQ(fg(s.w), *c.fg) << what;
        if (c.bg)
            EXPECT_EQ(bg(s.w), *c.bg) << what;
        // Both directions are covered: a texture that is missing fails, and so does one that
        // appears where the row has {}.
        EXPECT_EQ(bgPixmap(s.w), c.pixmap) << what;
        if (c.parentBg)
            EXPECT_EQ(bg(s.parent.get()), *c.parentBg) << what;
        if (c.parentFg)
            EXPECT_EQ(fg(s.parent.get()), *c.parentFg) << what;
        EXPECT_EQ(hiddenByStyle(s.w), c.hidden) << what;
    }
}

TEST(SolvaneStyle, ClassesSizesAndDockedParents)
{
    SolvaneStyle style;
    // Only push buttons get the low height.
    Subject button(PushButton, "roadCheck", false), check(CheckBox, "roadCheck", false);
    // Taken before the polish, so the check box is compared with its own earlier limit and not
    // with a fixed number.
    const int before = check.w->maximumHeight();
    style.polish(button.w);
    style.polish(check.w);
    EXPECT_EQ(button.w->maximumHeight(), 17);
    EXPECT_EQ(check.w->maximumHeight(), before);

    // Only a label shows the transparency picture.
    Subject label(Label, "transPixmapLabel", false), widget(Widget, "transPixmapLabel", false);
    style.polish(label.w);
    style.polish(widget.w);
    // The cast is sound because make() built this subject as a QLabel.
    EXPECT_EQ(static_cast<QLabel*>(label.w)->pixmap().size(), QSize(73, 18));

    // The navigator's picture is stretched to the widget.
    Subject nav(Widget, "NavigateWidget", false);
    // The size must be set before the polish, which scales the picture to what the widget measures
    // at that moment. The stored picture is 135 x 90, so 51 x 37 can only come from scaling.
    nav.w->resize(51, 37);
    style.polish(nav.w);
    EXPECT_EQ(bgPixmap(nav.w), QSize(51, 37));

    // "Overview" in a docked dock window blackens the dock window.
    QMainWindow main;
    auto* dock = new QDockWidget(&main);
    // Docks the window for real, which is what sets this case apart from the "Overview" row in the
    // name table, where the parent is a plain QWidget and nothing changes.
    main.addDockWidget(Qt::LeftDockWidgetArea, dock);
    auto* overview = new QWidget(dock);
    overview->setObjectName("Overview");
    style.polish(overview);
    EXPECT_EQ(bg(dock), QColor(Qt::black));
}

// The saved colours are static, shared by the whole process, and mainWindowBackground() needs no
// style object. Polishing the widget named "MainWindow" saves them, and unpolish hands them to
// other widgets, so the polish has to come first here.
TEST(SolvaneStyle, MainWindowColoursAreKeptForUnpolish)
{
    SolvaneStyle style;
    QWidget main;
    main.setObjectName("MainWindow");
    QPalette p = main.palette();
    p.setColor(QPalette::Window, QColor(10, 20, 30));
    p.setColor(QPalette::WindowText, QColor(40, 50, 60));
    // Set before the polish, which has to save these two colours before it turns the window black.
    main.setPalette(p);
    style.polish(&main);
    EXPECT_EQ(bg(&main), QColor(Qt::black));
    EXPECT_EQ(SolvaneStyle::mainWindowBackground(), QColor(10, 20, 30));

    QWidget other;
    // This widget was not polished before. It still receives the main window's saved colours, (10,
    // 20, 30) and (40, 50, 60), and not some earlier colours of its own.
    style.unpolish(&other);
    EXPECT_EQ(bg(&other), QColor(10, 20, 30));
    EXPECT_EQ(fg(&other), QColor(40, 50, 60));
    QPushButton button;
    // Marks the button with kUnset, so that a write of the saved colours by unpolish would be
    // seen.
    Subject::paint(&button);
    style.unpolish(&button);
    EXPECT_EQ(bg(&button), kUnset); // buttons keep their colours
    EXPECT_EQ(button.backgroundRole(), QPalette::Button);

    // A second polish keeps what the first made.
    style.polish(&main);
    // The save reads the palette as it is at the time of the call. The window is black by now, so
    // black takes the place of (10, 20, 30).
    EXPECT_EQ(SolvaneStyle::mainWindowBackground(), QColor(Qt::black));
}

TEST(SolvaneStyle, Metrics)
{
    SolvaneStyle style;
    // The factory returns a new style that the caller owns, hence the unique_ptr. It serves as the
    // reference for metrics that SolvaneStyle is expected to leave as they are in the Windows
    // style.
    std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
    EXPECT_EQ(style.pixelMetric(QStyle::PM_TabBarTabOverlap), 2);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_TabBarTabHSpace), 24);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_TabBarTabVSpace), 10);
    for (auto m : {QStyle::PM_ButtonMargin, QStyle::PM_ScrollBarExtent, QStyle::PM_DefaultFrameWidth})
        EXPECT_EQ(style.pixelMetric(m), windows->pixelMetric(m)) << m;
}

// White, so that a pixel nobody painted can be told from the greys and blacks the style draws. The
// format has no alpha, so the colours read back are opaque and compare exactly.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

TEST(SolvaneStyle, DrawsHandlesAndTheTabFrame)
{
    SolvaneStyle style;
    // A plain option with nothing but the rectangle set; these elements must be drawable from that
    // alone.
    QStyleOption option;
    option.rect = QRect(0, 0, 20, 30);
    for (auto element : {QStyle::PE_IndicatorDockWidgetResizeHandle, QStyle::PE_IndicatorToolBarHandle}) {
        QImage image = canvas(20, 30);
        QPainter p(&image);
        style.drawPrimitive(element, &option, &p);
        p.end();
        // First pixel, middle and last pixel of the 20 x 30 area: (19, 29) is the far corner, so a
        // fill that is one pixel short would be noticed.
        for (QPoint at : {QPoint(0, 0), QPoint(10, 15), QPoint(19, 29)})
            EXPECT_EQ(image.pixelColor(at), QColor(Qt::black)) << element;
    }

    QImage frame = canvas(100, 50);
    option.rect = QRect(0, 0, 100, 50);
    QPainter p(&frame);
    // A colour the style does not draw with, to show afterwards whether drawPrimitive restored the
    // painter's pen.
    p.setPen(Qt::green);
    style.drawPrimitive(QStyle::PE_FrameTabWidget, &option, &p);
    EXPECT_EQ(p.pen().color(), QColor(Qt::green)); // the pen is given back
    p.end();
    const QColor line(80, 80, 80), white(Qt::white);
    // Two grey lines from x 5 to x 96 at the top; nothing else.
    const struct {
        int x, y;
        QColor want;
    } samples[] = {{5, 0, line}, {96, 1, line}, {50, 0, line}, {50, 1, line}, {4, 0, white},
                   {97, 0, white}, {50, 2, white}, {0, 25, white}, {99, 49, white}};
    for (const auto& s : samples)
        EXPECT_EQ(frame.pixelColor(s.x, s.y), s.want) << s.x << "," << s.y;
}

TEST(SolvaneStyle, StripTabsSitOnTheirCellsAndShowTheCurrentTab)
{
    // setStyle does not take ownership. The style is declared before the widgets so that it is
    // destroyed after them.
    SolvaneStyle style;
    QTabWidget stack;
    stack.setObjectName("TabStack");
    stack.setStyle(&style);
    for (const char* caption : {"My Solvane", "Solvane", "Measure", "Search"})
        stack.addTab(new QWidget, caption);
    stack.setCurrentIndex(1);
    stack.resize(400, 200);
    QTabBar* bar = stack.tabBar();
    style.polish(bar);
    // A style set on a widget does not reach its children in Qt, so the tab bar needs a call of
    // its own.
    bar->setStyle(&style);
    // Each left edge is the sum of the widths before it: 97, then 97 + 65 = 162, then 162 + 73 =
    // 235. The last tab ends at 295.
    const int lefts[] = {0, 97, 162, 235}, widths[] = {97, 65, 73, 60};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bar->tabRect(i).width(), widths[i]) << i;
        EXPECT_EQ(bar->tabRect(i).left(), lefts[i]) << i;
    }
    // The stack is not shown, so the bar is sized by hand. 400 pixels leave room for all 295
    // pixels of tabs, with no scroll buttons in the way.
    bar->resize(400, bar->sizeHint().height());
    // grab() renders the widget into a pixmap without showing it on the screen.
    const QImage shot = bar->grab().toImage();
    // Left parts of the cells (the captions sit at the right): the current
    // tab's cell lighter, the others dark.
    const int y = 12;
    EXPECT_EQ(shot.pixelColor(1 + 10, y), QColor(70, 70, 70));
    // x is 101 here, inside tab 1, which covers 97 to 161. The other samples, 11, 167 and 240,
    // fall in tabs 0, 2 and 3 in the same way.
    EXPECT_EQ(shot.pixelColor(1 + 100, y), QColor(120, 120, 120));
    EXPECT_EQ(shot.pixelColor(1 + 166, y), QColor(70, 70, 70));
    EXPECT_EQ(shot.pixelColor(1 + 239, y), QColor(70, 70, 70));

    // Moves the current tab from 1 to 3 and draws again: the light cell must move along, and the
    // cell of tab 1 must go back to dark.
    stack.setCurrentIndex(3);
    const QImage after = bar->grab().toImage();
    EXPECT_EQ(after.pixelColor(1 + 100, y), QColor(70, 70, 70));
    EXPECT_EQ(after.pixelColor(1 + 239, y), QColor(120, 120, 120));
}

TEST(SolvaneStyle, MeasureTabsAndTheMenuBar)
{
    SolvaneStyle style;
    QWidget holder;
    auto* tabs = new QTabWidget(&holder);
    tabs->setObjectName("MeasureTabs");
    tabs->setStyle(&style);
    tabs->tabBar()->setStyle(&style);
    // The first tab added becomes the current one, which leaves "Path" at index 1 as the tab that
    // is not current.
    tabs->addTab(new QWidget, "Line");
    tabs->addTab(new QWidget, "Path");
    tabs->resize(300, 150);
    const QImage shot = tabs->tabBar()->grab().toImage();
    const QRect r = tabs->tabBar()->tabRect(1); // not the current tab
    // Its body is filled dark blue-grey (drawn one pixel lower), its outline grey.
    EXPECT_EQ(shot.pixelColor(r.left() + 3, r.top() + 6), QColor(26, 36, 46));
    EXPECT_EQ(shot.pixelColor(r.left() + 6, r.top() + 1), QColor(80, 80, 80));
    // Next to the line above, this fixes the vertical position: in the same column, row top + 1 is
    // (80, 80, 80) and row top + 2 is (131, 131, 131), so a shift by one row fails.
    EXPECT_EQ(shot.pixelColor(r.left() + 6, r.top() + 2), QColor(131, 131, 131));

    QMainWindow main;
    main.setStyle(&style);
    auto* bar = new QMenuBar(&main);
    bar->setObjectName("menubar");
    bar->setStyle(&style);
    bar->addMenu("&File");
    main.setMenuBar(bar);
    main.resize(320, 200);
    style.polish(bar);
    // The window is not shown, so the bar gets its width here. The logo sample below depends on
    // it: 320 - 31 + 15 = 304, 15 pixels left of the last column. x 200 lies to the right of the
    // single "File" menu.
    bar->resize(320, 25);
    const QImage menu = bar->grab().toImage();
    EXPECT_EQ(menu.pixelColor(200, 12), QColor(73, 73, 73)) << "the empty area is dark";
    EXPECT_EQ(menu.pixelColor(menu.width() - 31 + 15, 11), QColor(40, 110, 200)) << "the logo at the right end";
}

TEST(PlainWindowsStyle, PolishRulesByName)
{
    PlainWindowsStyle style;
    // Differs from kUnset, so a widget that took over its parent's background can be told from one
    // that was not touched.
    const QColor parentColour(10, 20, 30);
    // Builds a subject whose parent has parentColour and whose own background is an 8 x 8 pixmap.
    // After the polish the pixmap is either still there or replaced by the parent's colour, which
    // is what the cleared column states.
    auto withParent = [&](Kind kind, const char* name) {
        auto s = std::make_unique<Subject>(kind, name, true);
        QPalette p = s->parent->palette();
        p.setColor(QPalette::Window, parentColour);
        s->parent->setPalette(p);
        // A pixmap that a cleared background takes away.
        QPalette own = s->w->palette();
        // The pixmap's content is left unset, since only its presence is looked at.
        own.setBrush(QPalette::Window, QBrush(QPixmap(8, 8)));
        s->w->setPalette(own);
        return s;
    };
    // The same name can appear with two classes, because the outcome depends on both:
    // "pixmapLabelTilt" is hidden as a label but not as a plain widget, and "pixmapCWOFF" gets a
    // picture only as a label.
    const struct {
        Kind kind;
        const char* name;
        const char* text;        // push buttons' caption after polish, null for unchanged
        int width;               // 0 for unchanged
        bool cleared;            // pixmap gone, parent's colour
        std::optional<QColor> fg;
        QSize icon;              // labels' pixmap
        bool hidden;
    } cases[] = {
        {PushButton, "anyButton", "", 0, false, QColor(Qt::black), {}, false},
        {PushButton, "roadCheck", "Roads", 98, true, QColor(Qt::black), {}, false},
        {PushButton, "borderCheck", "Borders", 98, true, QColor(Qt::black), {}, false},
        {PushButton, "mNewButton", "New", 0, true, QColor(Qt::black), {}, false},
        {PushButton, "mClearSearchesButton", "Clear All Searches", 0, true, QColor(Qt::black), {}, false},
        {PushButton, "pushButton5", "Prefs", 0, true, QColor(Qt::black), {}, false},
        {Label, "pixmapLabelGoButton", nullptr, 0, true, kUnset, QSize(28, 28), false},
        {Label, "pixmapNavigate", nullptr, 0, true, kUnset, QSize(81, 82), false},
        {Label, "pixmapCWOFF", nullptr, 0, true, kUnset, QSize(32, 33), false},
        {Label, "compassReset", nullptr, 0, true, kUnset, QSize(32, 33), false},
        {Widget, "pixmapCWOFF", nullptr, 0, true, kUnset, {}, false},
        {Widget, "pixmapLabel1", nullptr, 0, false, kUnset, {}, true},
        {Widget, "pixmapLabelTilt", nullptr, 0, false, kUnset, {}, false},
        {Label, "pixmapLabelTilt", nullptr, 0, false, kUnset, QSize(), true},
        {Label, "transPixmapLabel", nullptr, 0, false, kUnset, QSize(), true},
        {Widget, "mTabWidget", nullptr, 0, true, QColor(Qt::black), {}, false},
        {Widget, "groupBox1", nullptr, 0, true, QColor(Qt::black), {}, false},
        {Widget, "nothingKnown", nullptr, 0, false, kUnset, {}, false},
    };
    for (const auto& c : cases) {
        auto s = withParent(c.kind, c.name);
        if (auto* b = qobject_cast<QPushButton*>(s->w)) {
            // A flat button of 40 x 23 is the starting point. The polish must end the flatness,
            // may change the width, as with 98 for "roadCheck", and must keep the height at 23.
            b->setFlat(true);
            b->resize(40, 23);
        }
        style.polish(s->w);
        const std::string what = c.name;
        if (auto* b = qobject_cast<QPushButton*>(s->w)) {
            EXPECT_FALSE(b->isFlat()) << what;
            if (c.text)
                EXPECT_EQ(b->text(), QString::fromLatin1(c.text)) << what;
            EXPECT_EQ(b->width(), c.width ? c.width : 40) << what;
            EXPECT_EQ(b->height(), 23) << what;
        }
        // Checked for each row: a pixmap that vanished where cleared is false fails just like one
        // that stayed where it is true.
        EXPECT_EQ(bgPixmap(s->w).isEmpty(), c.cleared) << what;
        if (c.cleared)
            EXPECT_EQ(bg(s->w), parentColour) << what;
        if (c.fg)
            EXPECT_EQ(fg(s->w), *c.fg) << what;
        if (auto* l = qobject_cast<QLabel*>(s->w))
            EXPECT_EQ(l->pixmap().isNull() ? QSize() : l->pixmap().size(), c.icon) << what;
        EXPECT_EQ(hiddenByStyle(s->w), c.hidden) << what;
    }

    // Unpolish leaves the colours as polish made them.
    auto s = withParent(PushButton, "roadCheck");
    // Unlike SolvaneStyle, whose unpolish writes the saved main window colours into a widget, this
    // style must leave the palette as it is.
    style.polish(s->w);
    style.unpolish(s->w);
    EXPECT_EQ(bg(s->w), parentColour);
    EXPECT_EQ(fg(s->w), QColor(Qt::black));
}

}  // namespace

namespace {

// Pixels inside the tab that stand out from the tab's own background.
int labelPixels(const QImage& bar, QRect r)
{
    // Cuts four pixels from each side to keep the tab's border out of the count, then clips to the
    // image so that pixel() is not asked for a point outside it.
    r = r.adjusted(4, 4, -4, -4) & bar.rect();
    std::vector<int> grey;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            grey.push_back(qGray(bar.pixel(x, y)));
    // A tab of eight pixels or less in either direction, or one outside the picture, leaves
    // nothing to measure. Returning here also keeps the median below from reading an empty vector.
    if (grey.empty())
        return 0;
    // The median grey serves as the background, as long as the caption covers less than half of
    // the area. nth_element puts just that value in place and shuffles the rest, which does not
    // matter for counting.
    std::nth_element(grey.begin(), grey.begin() + grey.size() / 2, grey.end());
    const int ground = grey[grey.size() / 2];
    // With a ground of 70 only greys above 160 count; with 120 it is those above 210 or below 30.
    // Soft edges close to the background are left out.
    return int(std::count_if(grey.begin(), grey.end(), [ground](int g) { return std::abs(g - ground) > 90; }));
}

}  // namespace

TEST(WidgetStyles, EveryTabOfAWindowStackShowsItsCaption)
{
    for (const bool skinned : {true, false}) {
        SCOPED_TRACE(skinned ? "skinned style" : "plain style");
        std::unique_ptr<QStyle> style;
        if (skinned)
            style = std::make_unique<SolvaneStyle>();
        else
            style = std::make_unique<PlainWindowsStyle>();
        QMainWindow main;
        main.setStyle(style.get());
        style->polish(&main);
        // Lives on the stack although it has a parent: it is declared after main, so it is
        // destroyed first and takes itself out of main's children before main deletes them.
        QTabWidget stack(&main);
        stack.setObjectName("TabStack");
        stack.setStyle(style.get());
        stack.addTab(new QWidget, "Layers");
        // Inserted in front, so the order is "Navigate", "Layers". The tab that was current moves
        // to index 1, and the next line sets index 0 explicitly.
        stack.insertTab(0, new QWidget, "Navigate");
        stack.setCurrentIndex(0);
        stack.resize(260, 200);
        QTabBar* bar = stack.tabBar();
        style->polish(bar);
        bar->setStyle(style.get());
        bar->resize(260, bar->sizeHint().height());
        // Draws the bar once with each tab current, so each caption is checked both in the
        // highlighted and in the ordinary state. More than 15 pixels must stand out each time.
        for (int current = 0; current < 2; ++current) {
            stack.setCurrentIndex(current);
            const QImage shot = bar->grab().toImage();
            for (int i = 0; i < 2; ++i)
                EXPECT_GT(labelPixels(shot, bar->tabRect(i)), 15) << "tab " << i << ", current " << current;
        }
    }
}
