/*
 * Adjusts widgets by object name when Qt polishes them and leaves the drawing itself to Qt's
 * Windows style. After the null check polish has no early exit, so one widget can match several
 * tests, and where two set the same property the later one wins. Object names must be set before a
 * widget is polished, or no named rule applies to it. Pictures come from a cache shared by all
 * instances.
 */
#include "styles/PlainWindowsStyle.h"

#include "styles/StyleSupport.h"

#include "sundry/BinRes.h"

#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>

#include <initializer_list>
#include <map>

namespace ku::client {

using namespace styles;

namespace {

// Compares whole names in exact case: mTour does not match mTourStop, so both have to be listed
// where both are meant.
bool is(const QString& n, std::initializer_list<const char*> names)
{
    for (const char* s : names)
        if (n == QLatin1String(s))
            return true;
    return false;
}

// Decoded once, at the first widget that shows it.
QPixmap icon(int id)
{
    // Keyed by resource number. A picture that fails to load is stored as a null pixmap too, so it
    // is not tried again.
    static std::map<int, QPixmap> icons;
    auto it = icons.find(id);
    if (it == icons.end())
        it = icons.emplace(id, QPixmap(QString::fromStdWString(ku::common::BinRes::resourcePath(L"PNG", id)))).first;
    return it->second;
}

// No pixmap; the parent's background colour (a widget without a parent keeps its own).
void clearBackground(QWidget* w)
{
    // The parent's colour is read once, at this call; a palette change in the parent afterwards
    // needs another polish to show here.
    setBackgroundPixmap(w, QPixmap());
    if (QWidget* parent = w->parentWidget())
        setBackgroundColor(w, parent->palette().color(parent->backgroundRole()));
}

// Links a push button's object name to the text it gets, so pushButton5 reads "Prefs". The names
// are compared in exact case.
struct Caption {
    const char* name;
    const char* text;
    bool wide; // resized to width 98
};
constexpr Caption kCaptions[] = {
    {"mNewButton", "New", false},
    {"mOpenButton", "Open", false},
    {"mTourStop", "Stop", false},
    {"pushButton5", "Prefs", false},
    {"mClearCurrent", "Clear Current Tool", false},
    {"clearAllButton", "Clear All Tools", false},
    {"mSearchButton", "Search", false},
    {"mClearSearchesButton", "Clear All Searches", false},
    {"mDeleteSearch", "Delete Search", false},
    {"getAddressButton", "Get Address", false},
    {"roadCheck", "Roads", true},
    {"terrainCheck", "Terrain", true},
    {"borderCheck", "Borders", true},
};

}  // namespace

PlainWindowsStyle::PlainWindowsStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

PlainWindowsStyle::~PlainWindowsStyle() = default;

void PlainWindowsStyle::polish(QWidget* w)
{
    if (!w)
        return;
    const QString n = w->objectName();
    auto* label = qobject_cast<QLabel*>(w);

    if (auto* button = qobject_cast<QPushButton*>(w)) {
        setForegroundColor(w, Qt::black);
        button->setFlat(false);
        // Runs only for push buttons; another kind of widget named roadCheck keeps its text and
        // width. A wide entry changes the width to 98 and keeps the height.
        for (const Caption& c : kCaptions) {
            if (n == QLatin1String(c.name)) {
                button->setText(QString::fromLatin1(c.text));
                if (c.wide)
                    button->resize(98, button->height());
            }
        }
    }
    if (label && n == QLatin1String("pixmapNavigate")) {
        clearBackground(w);
        label->setPixmap(icon(325));
    }
    if (is(n, {"pixmapLabel1", "pixmapLabel1_2Bevel", "pixmapLabel1_2"}))
        w->hide();
    // Unlike the test before it, this one hides the widget only if it is a QLabel.
    if (label && is(n, {"pixmapLabelTilt", "pixmapLabelZoom"}))
        w->hide();
    if (is(n, {"placemarkButton", "printButton", "emailButton", "pixmapCWOFF", "tiltReset", "pixmapCCWOff",
               "compassReset", "pixmapLabelGoButton", "clearLabel", "grabModeButton", "tiltSlider", "zoomSlider",
               "pointModeButton", "terrainCheck", "roadCheck", "borderCheck", "clearAllButton", "getAddressButton",
               "mSearchButton", "mClearSearchesButton", "mDeleteSearch", "measureTabs", "mTabWidget",
               "mClearCurrent"}))
        clearBackground(w);
    if (n == QLatin1String("mTabWidget"))
        setForegroundColor(w, Qt::black);
    if (is(n, {"mTour", "mTourStop", "pushButton5", "mOpenButton", "mNewButton", "groupBox2", "textLabel8",
               "textLabel9", "textLabel4", "groupBox1"})) {
        clearBackground(w);
        setForegroundColor(w, Qt::black);
    }
    // setPixmap exists only on QLabel, so a widget of another class with one of these names gets
    // the parent's background above but no icon.
    if (label) {
        const std::pair<const char*, int> icons[] = {
            {"pixmapCWOFF", 328}, {"tiltReset", 331}, {"pixmapCCWOff", 326}, {"compassReset", 335}};
        for (const auto& [name, id] : icons)
            if (n == QLatin1String(name))
                label->setPixmap(icon(id));
        if (n == QLatin1String("pixmapLabelGoButton")) {
            clearBackground(w);
            label->setPixmap(icon(334));
        }
    }
    if (n == QLatin1String("transPixmapLabel"))
        w->setVisible(false);
}

void PlainWindowsStyle::unpolish(QWidget* w)
{
    // Colours stay as polish set them.
    if (auto* button = qobject_cast<QPushButton*>(w))
        button->setBackgroundRole(QPalette::Button);
}

void PlainWindowsStyle::polish(QApplication*) {}

}  // namespace ku::client
