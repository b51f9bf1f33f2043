#pragma once

// The program's view page of the Preferences dialog ("ViewPreferences"): the
// compass of the view and the speed of the zoom tools' flights.
#include "gui/IQtPreferencePanel.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPointer>

namespace ku::client::components {

class ViewPreferences : public IQtPreferencePanel {
public:
    static constexpr bool kDefaultCompass = true;
    static constexpr double kDefaultZoomSpeed = 1.0;
    static constexpr double kMinZoomSpeed = 0.1;
    static constexpr double kMaxZoomSpeed = 10.0;

    // The speed the zoom tools fly at (the applied value).
    static double zoomSpeed();

    // Gives the engine the stored values at once, so they hold from the start.
    QWidget* createWidget(QWidget* parent) override;
    const wchar_t* getTitle() override { return L"View"; }
    void cancel() override;
    void resetToDefaults() override;
    void load(QSettings& settings) override;
    void save(QSettings& settings) override;
    void apply(QSettings& settings) override;
    void accept(QSettings&) override {}

    QCheckBox* compassBox() const { return compass; }
    QDoubleSpinBox* zoomSpeedBox() const { return speed; }

private:
    void read(QSettings& settings);
    void show(bool compassOn, double zoom);
    void applyToEngine();

    QPointer<QCheckBox> compass;
    QPointer<QDoubleSpinBox> speed;
    bool appliedCompass = kDefaultCompass;
    double appliedSpeed = kDefaultZoomSpeed;
};

}  // namespace ku::client::components
