#pragma once

#include <QDialog>
#include <QPixmap>

class QGridLayout;
class QLabel;
class QPushButton;

// What is running: application name and version, build date and time, the
// user, the renderer, the operating system, the display, the largest
// texture, the server, and the data providers' copyright lines.
class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                      Qt::WindowFlags flags = {});
    ~AboutDlg() override;

    QLabel* pixmapLabel3;
    QPushButton* pushButton7;
    QLabel *appNameTextLabel, *versionLabel, *buildDateLabel, *dateLabel, *buildTimeLabel, *timeLabel;
    QLabel *UserIDLabel, *userLabel, *renderer_2, *renderer, *renderer_2_2, *windowsVersion;
    QLabel *renderer_2_3, *driverVersion, *renderer_2_3_2, *maxTexSizeLabel, *textLabelAbout1, *mAboutServerLabel;
    // The data providers' copyright lines, one a line.
    QLabel* copyrightLabel;

public slots:
    virtual void init();
    virtual void pushButton7_clicked();

protected slots:
    virtual void languageChange();

private:
    QPixmap image0;
    QGridLayout* AboutDlgLayout;
    QGridLayout* layout23;
};
