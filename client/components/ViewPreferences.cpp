/*
 * Keeps the compass switch and the zoom speed, and hands them on when the page is created or
 * applied. The applied members hold the values in force; the widgets hold what the user is trying
 * out. The speed ends up in a variable shared by the whole program, which zoomSpeed() reads
 * without needing a panel object.
 */
#include "components/ViewPreferences.h"

#include "components/EngineAccess.h"
#include "gui/MainWindow.h"
#include "gui/PreferencePanelContainer.h"

#include "core/API.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace ku::client::components {

namespace {

// The main window's View > Compass keeps the same key.
const QString kCompassKey = QStringLiteral("/Render/CompassVisible");
const QString kZoomSpeedKey = QStringLiteral("/ViewPreferences/ZoomSpeed");

// Starts at the default, so zoomSpeed() gives a usable value even before a page has been created.
double gZoomSpeed = ViewPreferences::kDefaultZoomSpeed;

// A stored speed that is not a number in range falls back to the default.
double validSpeed(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The isfinite() test is needed because NaN compares false with both limits and would pass as
    // in range. A stored 12 becomes 1.0, the default, not the nearest limit of 10.
    if (!ok || !std::isfinite(d) || d < ViewPreferences::kMinZoomSpeed || d > ViewPreferences::kMaxZoomSpeed)
        return ViewPreferences::kDefaultZoomSpeed;
    return d;
}

}  // namespace

double ViewPreferences::zoomSpeed()
{
    return gZoomSpeed;
}

QWidget* ViewPreferences::createWidget(QWidget* parent)
{
    auto tr = [](const char* text) { return QApplication::translate("ViewPreferences", text); };
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("ViewPreferences"));
    auto* form = new QFormLayout(page);
    compass = new QCheckBox(tr("Show the compass"), page);
    compass->setObjectName(QStringLiteral("compassCheck"));
    form->addRow(compass);
    speed = new QDoubleSpinBox(page);
    speed->setObjectName(QStringLiteral("zoomSpeedSpin"));
    speed->setRange(kMinZoomSpeed, kMaxZoomSpeed);
    speed->setSingleStep(0.1);
    // The box rounds to one decimal: a stored 2.04 is shown as 2.0, and the next apply() takes
    // over 2.0.
    speed->setDecimals(1);
    form->addRow(tr("Zoom speed:"), speed);

    read(*gui::PreferencePanelContainer::openSettings());
    // Needs the values from read(), and makes them count even if the user never presses a button
    // on the page.
    applyToEngine();
    show(appliedCompass, appliedSpeed);
    return page;
}

void ViewPreferences::read(QSettings& settings)
{
    appliedCompass = settings.value(kCompassKey, kDefaultCompass).toBool();
    appliedSpeed = validSpeed(settings.value(kZoomSpeedKey, kDefaultZoomSpeed));
}

void ViewPreferences::show(bool compassOn, double zoom)
{
    if (compass)
        compass->setChecked(compassOn);
    if (speed)
        speed->setValue(zoom);
}

void ViewPreferences::applyToEngine()
{
    gZoomSpeed = appliedSpeed;
    gui::MainWindow::showCompass(appliedCompass);
}

void ViewPreferences::load(QSettings& settings)
{
    read(settings);
    show(appliedCompass, appliedSpeed);
}

void ViewPreferences::apply(QSettings& settings)
{
    if (compass)
        appliedCompass = compass->isChecked();
    if (speed)
        appliedSpeed = validSpeed(speed->value());
    applyToEngine();
    save(settings);
}

void ViewPreferences::save(QSettings& settings)
{
    settings.setValue(kCompassKey, appliedCompass);
    settings.setValue(kZoomSpeedKey, appliedSpeed);
}

void ViewPreferences::cancel()
{
    show(appliedCompass, appliedSpeed);
}

void ViewPreferences::resetToDefaults()
{
    // Changes the widgets only; the compass and speed in force stay until apply().
    show(kDefaultCompass, kDefaultZoomSpeed);
}

}  // namespace ku::client::components
