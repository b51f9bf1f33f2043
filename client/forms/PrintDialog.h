#pragma once

#include "core/IRender.h"

#include <QDialog>
#include <QProgressDialog>

class QButtonGroup;
class QGridLayout;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace ku::client {

// Shows a modal progress dialog while the engine captures the view tile by
// tile, lets the user cancel, and says when the capture failed. Registered
// with the render context for its own life.
class PrintProgressObserver : public ku::ZARN::CaptureProgressObserver {
public:
    PrintProgressObserver(ku::ZARN::RenderContext* context, QWidget* parent, bool print);
    ~PrintProgressObserver() override;

    void onCaptureStarted(const ku::ZARN::CaptureProgressEvent& e) override;
    void onCaptureProgress(const ku::ZARN::CaptureProgressEvent& e) override;
    void onCaptureFailed(const ku::ZARN::CaptureProgressEvent& e) override;
    void onCaptureFinished(const ku::ZARN::CaptureProgressEvent& e) override;

    // Hides the progress dialog for good, remembering a cancel.
    void dismiss();
    bool failed() const { return failureShown; }
    // The user cancelled (stays true when the dialog resets itself at 100 %).
    bool cancelled() const { return userCancelled; }
    QProgressDialog progressDialog;

private:
    ku::ZARN::RenderContext* renderContext;
    bool isPrint;
    bool failureShown = false;
    bool userCancelled = false;
};

// Chooses the resolution, captures the 3-D view and prints it, or in its
// save variant writes it as a JPEG file.
class PrintDialog : public QDialog {
    Q_OBJECT
public:
    explicit PrintDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                         Qt::WindowFlags flags = {});
    ~PrintDialog() override;

    void setSaveImageMode();
    void setMaxResolution(int pixels);
    static int premiumMaxResolution() { return 4500; }

    // The screen rectangle of the widget's window, right and bottom inclusive.
    static QRect windowRectOf(QWidget* w);

    QPushButton* printNowButton;
    QPushButton* cancelButton;
    QGroupBox* PrintResolutionGroup;
    QButtonGroup* resolutionButtons;
    QRadioButton* premiumResRadioButton;
    QRadioButton* highResRadioButton;
    QRadioButton* mediumResRadioButton;
    QRadioButton* lowResRadioButton;

    bool isSaveImage() const { return saveImage; }
    int currentResolution() const { return resolution; }
    int maximumResolution() const { return maxResolution; }

public slots:
    virtual void printNowButton_clicked();
    virtual void PrintDialog_destroyed(QObject*) {}
    virtual void lowResRadioButton_toggled(bool) {}
    virtual void mediumResRadioButton_toggled(bool on);
    virtual void highResRadioButton_toggled(bool on);
    virtual void premiumResRadioButton_toggled(bool on);
    virtual void cancelButton_clicked();

protected slots:
    virtual void languageChange();

private:
    void init();
    void saveLoop(ku::ZARN::Image* image);

    QGridLayout* PrintDialogLayout;
    int resolution = 1300;
    bool saveImage = false;
    int maxResolution = 3000;
};

}  // namespace ku::client
