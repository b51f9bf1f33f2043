/*
 * Asks for a resolution, captures the 3-D view through the render context, and prints the picture
 * or saves it as a JPEG file. The caller first sets the save mode and the largest size; the radio
 * buttons then only store a width, and the print button does the work in one pass. During that
 * pass an observer on the stack receives the engine's capture events, moves the progress bar,
 * passes on a cancel and remembers how the capture ended. Its flags decide which message follows,
 * and the picture goes back to the render context at the end.
 */
#include "forms/PrintDialog.h"

#include "IApplicationContext.h"
#include "Notice.h"
#include "components/EngineAccess.h"
#include "forms/Output.h"
#include "forms/ViewImage.h"
#include "gui/IQtModuleWindow.h"
#include "gui/MainWindow.h"
#include "modules/navigate/INavigateContext.h"

#include "core/API.h"
#include "plugrack/Module.h"
#include "sundry/SaveFileDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ku::client {

namespace {

QString trText(const char* text)
{
    return QApplication::translate("PrintDialog", text);
}

QWidget* mainWidget()
{
    return gui::MainWindow::instance();
}

// The cast gives null when the module does not implement the interface, so callers test the
// result.
IApplicationContext* applicationContext()
{
    return dynamic_cast<IApplicationContext*>(ku::module::ModuleContext::sGetModule(L"AppModule"));
}

QWidget* moduleWidget(const wchar_t* id)
{
    IApplicationContext* app = applicationContext();
    IQtModuleWindow* window = app ? app->findModuleWindow(id) : nullptr;
    return window ? window->getWidget(nullptr) : nullptr;
}

const char* const kProgressText =
    "Your print is being prepared (this may take a minute).\nFor best results, do not cover the Solvane window\n"
    "with another window during this process.\n";

}  // namespace

// -------------------------------------------------------------------------- progress

PrintProgressObserver::PrintProgressObserver(ku::ZARN::RenderContext* context, QWidget* parent, bool print)
    : progressDialog(parent), renderContext(context), isPrint(print)
{
    QString text = QString::fromLatin1(kProgressText);
    // Works only while kProgressText begins with "Your print"; the save variant then reads "The
    // image is being prepared".
    if (!print)
        text.replace(QStringLiteral("Your print"), QStringLiteral("The image"));
    progressDialog.setLabelText(text);
    progressDialog.setRange(0, 100);
    progressDialog.setObjectName(QStringLiteral("Solvane - Print in progress"));
    progressDialog.setModal(true);
    // Shown by the capture, not after a delay of its own: a reset stops the
    // timer that would show it later, over whatever dialog comes next.
    progressDialog.setMinimumDuration(0);
    progressDialog.reset();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &progressDialog);
    cancel->setObjectName(QStringLiteral("progressCancelButton"));
    // Neither default nor auto-default, so that pressing Enter during the capture does not cancel
    // it.
    cancel->setDefault(false);
    cancel->setAutoDefault(false);
    progressDialog.setCancelButton(cancel);
    progressDialog.hide();
    // The context may be null. Otherwise it holds a plain pointer to this object until the
    // destructor takes it back, so the observer must not outlive the context.
    if (renderContext)
        renderContext->addCaptureProgressObserver(this);
}

PrintProgressObserver::~PrintProgressObserver()
{
    if (renderContext)
        renderContext->removeCaptureProgressObserver(this);
}

void PrintProgressObserver::onCaptureStarted(const ku::ZARN::CaptureProgressEvent&)
{
    progressDialog.show();
}

void PrintProgressObserver::onCaptureProgress(const ku::ZARN::CaptureProgressEvent& e)
{
    // In a modal progress dialog setValue also processes pending events, so a click on Cancel
    // arrives here and wasCanceled() below sees it at once. The clamp keeps odd reports in range:
    // 130 becomes 100.
    if (!userCancelled)
        progressDialog.setValue(std::clamp(e.progress, 0, 100));
    // Asked once, and only while the capture runs: a request after its end
    // would stop the next capture at once.
    if (!userCancelled && progressDialog.wasCanceled() && e.state == ku::ZARN::CaptureProgressEvent::kRunning) {
        userCancelled = true;
        ku::ZARN::API* api = components::engineApi();
        // Takes the engine's present render context, and the one given at construction only when
        // there is no engine API.
        if (ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : renderContext)
            rc->cancelCapture();
    }
}

void PrintProgressObserver::onCaptureFailed(const ku::ZARN::CaptureProgressEvent&)
{
    // A capture that the user stopped may end as a failure. It is recorded as a cancel and gets no
    // warning here, so the dialog shows its cancel message instead.
    if (userCancelled || progressDialog.wasCanceled()) {
        userCancelled = true;
        return;
    }
    // Tells printNowButton_clicked through failed() that the user has been warned, which prevents
    // a second message.
    failureShown = true;
    progressDialog.hide();
    notice::warning(QStringLiteral("Solvane"), isPrint ? QStringLiteral("Print failed") : QStringLiteral("Capture failed"));
}

void PrintProgressObserver::onCaptureFinished(const ku::ZARN::CaptureProgressEvent&)
{
    dismiss();
}

void PrintProgressObserver::dismiss()
{
    // hide() alone leaves the show timer of setValue(0) armed.
    userCancelled = userCancelled || progressDialog.wasCanceled();
    // reset() also clears wasCanceled(), so the cancel has to be copied into userCancelled before
    // this call.
    progressDialog.reset();
    progressDialog.hide();
}

// -------------------------------------------------------------------------- the dialog

PrintDialog::PrintDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("PrintDialog"));
    setModal(modal);
    PrintDialogLayout = new QGridLayout(this);
    PrintDialogLayout->setContentsMargins(11, 11, 11, 11);
    PrintDialogLayout->setSpacing(6);
    PrintDialogLayout->setObjectName(QStringLiteral("PrintDialogLayout"));

    printNowButton = new QPushButton(this);
    printNowButton->setObjectName(QStringLiteral("printNowButton"));
    printNowButton->setDefault(true);
    cancelButton = new QPushButton(this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    PrintResolutionGroup = new QGroupBox(this);
    PrintResolutionGroup->setObjectName(QStringLiteral("PrintResolutionGroup"));
    PrintResolutionGroup->setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(PrintResolutionGroup);
    column->setSpacing(6);
    column->setContentsMargins(11, 11, 11, 11);
    auto* grid = new QGridLayout;
    grid->setAlignment(Qt::AlignTop);
    column->addLayout(grid);
    resolutionButtons = new QButtonGroup(this);
    resolutionButtons->setExclusive(true);
    auto makeOption = [&](QRadioButton*& b, const char* objectName, int row) {
        b = new QRadioButton(PrintResolutionGroup);
        b->setObjectName(QString::fromLatin1(objectName));
        grid->addWidget(b, row, 0);
        resolutionButtons->addButton(b);
    };
    makeOption(lowResRadioButton, "lowResRadioButton", 0);
    makeOption(mediumResRadioButton, "mediumResRadioButton", 1);
    makeOption(highResRadioButton, "highResRadioButton", 2);
    makeOption(premiumResRadioButton, "premiumResRadioButton", 3);

    PrintDialogLayout->addWidget(PrintResolutionGroup, 0, 0, 1, 2);
    PrintDialogLayout->addWidget(printNowButton, 1, 0);
    PrintDialogLayout->addWidget(cancelButton, 1, 1);
    languageChange();
    resize(QSize(219, 188).expandedTo(minimumSizeHint()));
    // Checked before the signals are connected, so no slot runs and resolution keeps its initial
    // 1300. The screen capture does not use that number.
    lowResRadioButton->setChecked(true);

    connect(printNowButton, &QPushButton::clicked, this, &PrintDialog::printNowButton_clicked);
    connect(cancelButton, &QPushButton::clicked, this, &PrintDialog::cancelButton_clicked);
    connect(lowResRadioButton, &QRadioButton::toggled, this, &PrintDialog::lowResRadioButton_toggled);
    connect(mediumResRadioButton, &QRadioButton::toggled, this, &PrintDialog::mediumResRadioButton_toggled);
    connect(highResRadioButton, &QRadioButton::toggled, this, &PrintDialog::highResRadioButton_toggled);
    connect(premiumResRadioButton, &QRadioButton::toggled, this, &PrintDialog::premiumResRadioButton_toggled);
    // destroyed is not connected to PrintDialog_destroyed: it comes while the
    // dialog is half destroyed, where a slot of the dialog must not run.

    setTabOrder(lowResRadioButton, printNowButton);
    setTabOrder(printNowButton, cancelButton);
    setTabOrder(cancelButton, mediumResRadioButton);
    setTabOrder(mediumResRadioButton, highResRadioButton);
    setTabOrder(highResRadioButton, premiumResRadioButton);
    // Puts back print mode and 3000 pixels, which is why setSaveImageMode and setMaxResolution can
    // only be called on the finished dialog.
    init();
}

PrintDialog::~PrintDialog() = default;

void PrintDialog::init()
{
    saveImage = false;
    maxResolution = 3000;
}

// Writes the wording for printing. It would undo the texts of setSaveImageMode and
// setMaxResolution if it ran after them.
void PrintDialog::languageChange()
{
    setWindowTitle(trText("Print"));
    printNowButton->setText(trText("&Print"));
    printNowButton->setShortcut(QKeySequence(trText("Alt+P")));
    cancelButton->setText(trText("&Cancel"));
    cancelButton->setShortcut(QKeySequence(trText("Alt+C")));
    PrintResolutionGroup->setTitle(trText("Print Resolution"));
    premiumResRadioButton->setText(trText("Premium Printing (3000 pixels)"));
    highResRadioButton->setText(trText("High (1800 pixels)"));
    mediumResRadioButton->setText(trText("Medium (1300 pixels)"));
    lowResRadioButton->setText(trText("Quick print (screen capture only)"));
}

void PrintDialog::setSaveImageMode()
{
    setWindowTitle(trText("Save Image"));
    // The new text has no &, so setText also removes the Alt+P shortcut.
    printNowButton->setText(trText("Save Image"));
    PrintResolutionGroup->setTitle(trText("Image Resolution"));
    premiumResRadioButton->setText(trText("Maximum (3000 pixels)"));
    lowResRadioButton->setText(trText("Screen capture only"));
    saveImage = true;
}

// Call it after setSaveImageMode, which writes the premium label anew with 3000. The value reaches
// resolution only when the premium button is next switched on, so it has to be set before the user
// chooses.
void PrintDialog::setMaxResolution(int pixels)
{
    maxResolution = pixels;
    QString text = premiumResRadioButton->text();
    text.replace(QStringLiteral("3000"), QStringLiteral("4500"));
    premiumResRadioButton->setText(text);
}

void PrintDialog::mediumResRadioButton_toggled(bool on)
{
    // A change of choice sends two signals, off from the old button and on from the new one. Only
    // the second counts, so their order does not matter.
    if (on)
        resolution = 1300;
}

void PrintDialog::highResRadioButton_toggled(bool on)
{
    if (on)
        resolution = 1800;
}

void PrintDialog::premiumResRadioButton_toggled(bool on)
{
    if (on)
        resolution = maxResolution;
}

void PrintDialog::cancelButton_clicked()
{
    done(QDialog::Rejected);
}

// A top-level window is measured with its frame and title bar, a child widget without them but in
// screen coordinates. A child of 800 by 600 at (100, 50) has right 899 and bottom 649. Null gives
// an empty rectangle, which intersects nothing.
QRect PrintDialog::windowRectOf(QWidget* w)
{
    if (!w)
        return {};
    const QWidget* top = w->window();
    if (top == w)
        return w->frameGeometry();
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

void PrintDialog::saveLoop(ku::ZARN::Image* image)
{
    // Left in two ways only: the file dialog returns an empty path, or the picture has been
    // written. A refused overwrite and a failed save both ask for a name again.
    for (;;) {
        QString path = ku::common::saveFileDialog(QStringLiteral("Jpeg Images (*.jpg)"), mainWidget(), QString());
        if (path.isEmpty())
            return;
        // The ending is added before the check for an existing file, so that "view" is tested as
        // "view.jpg", the name really written.
        if (!path.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive))
            path += QStringLiteral(".jpg");
        if (QFileInfo::exists(path) &&
            notice::ask(QStringLiteral("Overwrite file?"),
                        QStringLiteral("%1 already exists. Do you want to overwrite it?").arg(path),
                        {QStringLiteral("Yes"), QStringLiteral("No")}, 0, 1) != 0)
            continue;
        // Zero means success. The temporary string lives until the call returns, so the pointer
        // stays valid for its whole length.
        if (image->saveJpeg(path.toStdU16String().c_str()) == 0)
            return;
        // The picture is still here: the user may choose another place.
        notice::warning(QStringLiteral("Solvane"),
                        QStringLiteral("The image could not be saved as %1.\nPlease choose a folder that you may write to.")
                            .arg(path));
    }
}

void PrintDialog::printNowButton_clicked()
{
    ku::ZARN::API* api = components::engineApi();
    ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : nullptr;
    // With no render context there is nothing to capture, and the dialog closes without a message.
    if (!rc) {
        done(QDialog::Accepted);
        return;
    }
    // The dialog leaves the screen first, and repaint() redraws the main window at once, where
    // update() would only queue it until after the capture.
    hide();
    if (QWidget* main = mainWidget())
        main->repaint();

    ku::ZARN::CaptureOptions options;
    options.bottom = -1, options.left = -1, options.top = 1, options.right = 1;
    options.x = options.y = options.width = options.height = -1;
    options.outputWidth = resolution;
    options.outputHeight = 0;
    options.extraLevels = 1;
    // Chooses the path for the rest of the method: a plain screen capture ignores the options, the
    // other three choices render at the chosen width.
    const bool screenCapture = lowResRadioButton->isChecked();

    PrintProgressObserver observer(rc, mainWidget(), !saveImage);
    QProgressDialog& progress = observer.progressDialog;
    QWidget* view = moduleWidget(L"RenderWindow");
    if (view) {
        // Centres the progress dialog on the view: with the view's left edge at 100, a width of
        // 800 and a dialog 300 wide, it goes to 100 + 250 = 350.
        const QRect v = windowRectOf(view);
        progress.move(v.left() + (view->width() - progress.width()) / 2,
                      v.top() + (view->height() - progress.height()) / 2);
    }
    progress.setVisible(!screenCapture);

    if (!screenCapture && !rc->testCaptureReadback()) {
        progress.hide();
        notice::warning(QStringLiteral("Solvane"),
                        QStringLiteral("Your graphics card requires the 3D view to be\nthe top-level window while capturing\n"
                                       "Please make sure the 3D view is not obstructed\nby any other window during the operation\n"));
        // Adds up the positions of the navigation widget and its parents to get the screen
        // position of its bottom centre. A widget of 200 by 150 whose positions sum to (900, 80)
        // gives (1000, 230); a progress dialog of 300 by 120 then moves to (850, 110), its lower
        // edge level with the widget's.
        QPoint point(0, 0);
        if (QWidget* nav = moduleWidget(L"NavigateWindow")) {
            point += QPoint(nav->width() / 2, nav->height());
            for (QWidget* w = nav; w; w = w->parentWidget())
                point += w->pos();
        }
        progress.move(point.x() - progress.width() / 2, point.y() - progress.height());
        if (view) {
            const QRect v = windowRectOf(view);
            const QRect i = v.intersected(windowRectOf(&progress));
            // The capture gives up a strip over the full width, as high as the part that the
            // progress dialog covers. For a view of 800 by 600 with 40 rows covered, y is 40 and
            // height 560. Without an overlap the four values stay -1.
            if (!i.isEmpty()) {
                options.x = 0;
                options.y = i.height();
                options.width = v.width();
                options.height = v.height() - i.height();
            }
        }
        progress.show();
    }

    // The zoom controls are hidden during the capture. Their former state is kept so that the end
    // of the method restores it and does not show controls that were hidden before.
    auto* navigate = dynamic_cast<ku::navigate::INavigateContext*>(ku::module::ModuleContext::sGetModule(L"NavigateModule"));
    bool zoomVisible = false;
    if (navigate) {
        zoomVisible = navigate->isElementVisible(ku::navigate::INavigateContext::kZoomControls);
        navigate->setElementVisible(ku::navigate::INavigateContext::kZoomControls, false);
    }

    ku::ZARN::Image* image = nullptr;
    int32_t result = 0;
    if (screenCapture) {
        result = rc->captureScreen(image);
    } else {
        // The fixed frame rate applies to this one capture and must be switched off again whatever
        // the result, so no return may come between the two calls.
        rc->setFixedFrameRate(true, {false, 30});
        result = rc->captureImage(options, image);
        rc->setFixedFrameRate(false, {false, 0});
    }
    // Comes before cancelled() is read, because it also picks up a press on Cancel that no
    // progress event noticed. It clears the progress dialog away before the next message or file
    // dialog too.
    observer.dismiss();

    const bool cancelled = observer.cancelled();
    if (!cancelled && (result != 0 || !image)) {
        // A screen capture reports nothing of its own.
        if (!observer.failed())
            notice::warning(QStringLiteral("Solvane"), saveImage ? QStringLiteral("Capture failed") : QStringLiteral("Print failed"));
    } else if (cancelled) {
        notice::ask(QStringLiteral("Solvane"),
                    saveImage ? QStringLiteral("The capture was cancelled: no image was saved.")
                              : QStringLiteral("The capture was cancelled: nothing was printed."),
                    {QStringLiteral("OK")}, 0, 0, false);
    } else if (saveImage) {
        saveLoop(image);
    } else {
        forms::printBitmap(forms::toQImage(image), mainWidget());
    }

    if (navigate)
        navigate->setElementVisible(ku::navigate::INavigateContext::kZoomControls, zoomVisible);
    // Released after a cancel or a failure as well, if there is an image, and only once saving or
    // printing no longer needs its pixels.
    if (image)
        rc->releaseImage(image);
    // Accepted also follows a cancelled or failed capture, so the caller cannot take it as proof
    // that something was printed or saved.
    done(QDialog::Accepted);
}

}  // namespace ku::client
