// Every main-window command on the running program: the real engine draws
// the view, the 3-D view module shows it, the layer and navigate modules
// answer. Boxes, the save-file dialog and the printer are answered by the
// test; e-mail goes to a recording stand-in of xdg-email.
#include "Application.h"
#include "IApplicationContext.h"
#include "Notice.h"
#include "components/EngineAccess.h"
#include "forms/AboutDlg.h"
#include "forms/PreferenceWidget.h"
#include "forms/PrintDialog.h"
#include "gui/GuiContext.h"
#include "gui/IQtModuleWindow.h"
#include "gui/MainWindow.h"
#include "modules/navigate/INavigateContext.h"
#include "styles/SolvaneStyle.h"

#include "bedrock/VersionInfo.h"
#include "core/API.h"
#include "core/IRender.h"
#include "gdiprint/Placement.h"
#include "gdiprint/PrintImage.h"
#include "htmlhelp/HelpWindow.h"
#include "kusystem/CommandLineOptions.h"
#include "plugrack/Module.h"
#include "sundry/SaveFileDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScreen>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QToolBar>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

using ku::client::PrintDialog;
using ku::client::gui::MainWindow;

struct Box {
    QString kind, caption, text;
};
// Every box since the start of the run, in order and never cleared. A check that needs a box of
// its own notes the size first and looks from there, as checkSaveImage does.
std::vector<Box> gBoxes;
// Answers for boxes that ask, by caption; otherwise the first button.
std::map<QString, int> gAnswers;
// Set by the test before the program is built and called by startScript's poll once the main
// window is ready.
std::function<void()> gScript;

void recordBoxes()
{
    // Stands in for every notice box, so none waits for a person. The returned number is the index
    // of the button pressed; a caption without an entry in gAnswers gets 0.
    ku::client::notice::setResponder([](const QString& kind, const QString& caption, const QString& text, const QStringList&) {
        gBoxes.push_back({kind, caption, text});
        auto it = gAnswers.find(caption);
        return it == gAnswers.end() ? 0 : it->second;
    });
}

bool sawBox(const QString& kind, const QString& text)
{
    // The kind must match exactly, but the text only has to occur somewhere in the box. An empty
    // text therefore matches every box of that kind, which runAll uses to look for any CRITICAL
    // one.
    for (const Box& b : gBoxes)
        if (b.kind == kind && b.text.contains(text))
            return true;
    return false;
}

ku::ZARN::API* api()
{
    return ku::client::components::engineApi();
}
ku::ZARN::RenderContext* renderContext()
{
    // Null as long as there is no engine. The checks use the result without asking, which holds
    // because startScript runs them only after the render context is ready.
    return api() ? api()->getRenderContext() : nullptr;
}

QWidget* moduleWidget(const wchar_t* id)
{
    ku::client::IQtModuleWindow* w = ku::client::gui::GuiContext::instance()->findModuleWindow(id);
    // The null parent is enough here because the window has been placed by the time the script
    // runs; the call only fetches its widget.
    return w ? w->getWidget(nullptr) : nullptr;
}

template <class F>
bool waitFor(F done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    // Events are handled while waiting, so the program goes on working. With a condition that is
    // never true, as in waitFor([] { return false; }, 300), this is a plain pause of 300 ms during
    // which the window still redraws and reacts.
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked again after the loop, so a condition met during the last round of events is not
    // reported as a timeout.
    return done();
}

// Runs fn on the next modal dialog of class T, from inside its own loop.
template <class T>
void onModal(std::function<void(T*)> fn)
{
    // Call this before triggering the command. A modal dialog holds up the code that opened it
    // until it closes, so only a timer that fires inside the dialog's own loop can operate it. The
    // timer keeps polling until a dialog of class T is the active modal widget.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before fn runs, because fn may start event handling of its own in which the
            // timer would fire again. It is deleted later since this code runs inside its own
            // signal.
            timer->stop();
            timer->deleteLater();
            fn(d);
        }
    });
    timer->start(20);
}

void trigger(const char* action)
{
    MainWindow::instance()->action(action)->trigger();
}

// The view as a capture sees it: its width rounded down to a multiple of 4.
QSize viewSize()
{
    int x = 0, y = 0, w = 0, h = 0;
    renderContext()->getViewport(x, y, w, h);
    // Clearing the two lowest bits rounds down to a multiple of 4: a view 621 pixels wide is
    // reported as 620. The height stays as it is.
    return {w & ~3, h};
}

// What the view shows without a database: black space with stars.
bool looksLikeTheSky(const QImage& image)
{
    int dark = 0, bright = 0, all = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x, ++all) {
            const int v = qGray(image.pixel(x, y));
            // Each comparison adds 0 or 1. An 800 by 600 picture has 480000 pixels, so more than
            // 432000 must be darker than 40 and at least 21 brighter than 100. A picture that is
            // black all over fails for want of stars, and an empty one fails too.
            dark += v < 40;
            bright += v > 100;
        }
    return dark > all * 9 / 10 && bright > 20;
}

// The engine's own capture of the view, read directly.
QImage directCapture()
{
    ku::ZARN::Image* image = nullptr;
    // A result other than 0 means failure. The caller then gets a null image, which compares
    // unequal to any real capture.
    if (renderContext()->captureScreen(image) != 0 || !image)
        return {};
    // Each row holds three bytes per pixel and is padded up to a multiple of 4 bytes. For a width
    // of 621 that is 1863 bytes, stored in 1864.
    const int w = image->getWidth(), h = image->getHeight(), stride = (w * 3 + 3) & ~3;
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // The rows are stored bottom first, so the top line of the result, y = 0, is read from row
        // h - 1. Within a pixel the bytes run blue, green, red, which is why the indexes below
        // count down.
        const uint8_t* row = image->getBits() + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x)
            out.setPixel(x, y, qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
    }
    // The capture goes back to the render context that made it, and only after its pixels were
    // copied, since row points into it.
    renderContext()->releaseImage(image);
    return out;
}

// A progress dialog on screen, given time for the timer that would show it.
bool progressDialogShows()
{
    // QProgressDialog shows itself through a timer, by default after four seconds. The pause of
    // 4.5 seconds lets that timer fire, so a dialog that was left behind has had its chance to
    // appear.
    waitFor([] { return false; }, 4500);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QProgressDialog*>(w) && w->isVisible())
            return true;
    return false;
}

void saveWithResolution(const char* option)
{
    // Takes the object name of a resolution button in the print dialog. The handler is armed
    // first; trigger then returns when the command is through, so callers can look at files and
    // boxes directly afterwards.
    onModal<PrintDialog>([option](PrintDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Save Image");
        EXPECT_EQ(d->premiumResRadioButton->text(), "Maximum (4500 pixels)");
        d->findChild<QRadioButton*>(option)->setChecked(true);
        d->printNowButton->click();
    });
    trigger("fileSave_ImageAction");
}

// One temporary directory serves all checks of a run and is deleted with this object. Files of an
// earlier check are still there for later ones, so each check needs file names of its own.
struct Folders {
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(name); }
};

void checkSaveImage(const Folders& f)
{
    SCOPED_TRACE("Save Image");
    std::vector<QString> answers{f.path("view")};
    int asked = 0;
    // Holds answers and asked by reference, so the later steps give new answers by just assigning
    // to them. For the same reason it must be removed before this function returns, which the last
    // line does.
    ku::common::setSaveFileAnswer([&](const QString& filter, QWidget*, const QString&) {
        EXPECT_EQ(filter, "Jpeg Images (*.jpg)");
        // Once the answers run out the name is empty, as if the user had cancelled, so a command
        // that asks again comes to an end.
        return asked < int(answers.size()) ? answers[asked++] : QString();
    });
    saveWithResolution("mediumResRadioButton");
    // The answer was "view" without an ending; the command adds ".jpg" itself.
    const QImage saved(f.path("view.jpg"), "JPG");
    ASSERT_FALSE(saved.isNull()) << "no JPEG written";
    const QSize view = viewSize();
    // The medium choice makes the longer side 1300 pixels and keeps the view's shape. A view of
    // 800 by 600 gives 1300 by 975; the tolerance below allows for rounding to whole pixels.
    EXPECT_EQ(std::max(saved.width(), saved.height()), 1300);
    EXPECT_NEAR(double(saved.width()) / saved.height(), double(view.width()) / view.height(), 0.02);
    EXPECT_TRUE(looksLikeTheSky(saved)) << "not a picture of the view";

    // The same name again: No keeps the file and asks for a name once more;
    // a name with ".jpg" in any letter case keeps it as it is.
    const QDateTime written = QFileInfo(f.path("view.jpg")).lastModified();
    // The first name exists by now, so the command asks about it, is told No, and takes the second
    // answer when it asks for a name again.
    answers = {f.path("view"), f.path("Shot.JPG")};
    asked = 0;
    // Index 1 is the second button, No. The default of 0 would overwrite the file.
    gAnswers["Overwrite file?"] = 1;
    const size_t boxes = gBoxes.size();
    saveWithResolution("lowResRadioButton");
    EXPECT_EQ(asked, 2);
    ASSERT_GT(gBoxes.size(), boxes);
    // The number of boxes taken before the command is the index of the first box it showed.
    EXPECT_EQ(gBoxes[boxes].text, f.path("view.jpg") + " already exists. Do you want to overwrite it?");
    EXPECT_EQ(QFileInfo(f.path("view.jpg")).lastModified(), written);
    EXPECT_FALSE(QImage(f.path("Shot.JPG"), "JPG").isNull());
    EXPECT_FALSE(QFile::exists(f.path("Shot.JPG.jpg")));
    gAnswers.erase("Overwrite file?");

    // A folder that cannot be written: a clear notice, and another name may be given.
    QDir().mkpath(f.path("locked"));
    // Readable and searchable but not writable, so creating a file in it fails for an ordinary
    // user.
    QFile::setPermissions(f.path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    // Permission bits do not stop root, so a run as root uses a name in /proc instead, where no
    // ordinary file can be created.
    const QString locked = geteuid() == 0 ? QStringLiteral("/proc/solvane-view") : f.path("locked/view");
    answers = {locked, f.path("second")};
    asked = 0;
    saveWithResolution("lowResRadioButton");
    EXPECT_TRUE(sawBox("WARNING", "The image could not be saved as " + locked + ".jpg"));
    EXPECT_FALSE(QFile::exists(locked + ".jpg"));
    const QImage second(f.path("second.jpg"), "JPG");
    EXPECT_EQ(second.size(), view) << "the screen capture is the view's size";
    ku::common::setSaveFileAnswer({});
}

// Cancels the progress dialog at the first progress past the start.
struct Canceller : ku::ZARN::CaptureProgressObserver {
    void onCaptureProgress(const ku::ZARN::CaptureProgressEvent& e) override
    {
        // Every event is recorded, and the zoom controls are looked at each time, so
        // zoomShownDuringCapture becomes true if they were visible at even one of them.
        progress.push_back(e.progress);
        if (auto* nav = dynamic_cast<ku::navigate::INavigateContext*>(ku::module::ModuleContext::sGetModule(L"NavigateModule")))
            zoomShownDuringCapture |= nav->isElementVisible(ku::navigate::INavigateContext::kZoomControls);
        // Cancels once only, and not at progress 0: the capture has to be under way, so that the
        // cancel interrupts real work.
        if (cancelled || e.state != ku::ZARN::CaptureProgressEvent::kRunning || e.progress <= 0)
            return;
        // The dialog may hang below the application object, be a window without a parent, or
        // belong to the main window. findChild only goes down from the object it is called on, so
        // the three places are searched in turn.
        auto* dialog = qApp->findChild<QProgressDialog*>("Solvane - Print in progress");
        if (!dialog)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "Solvane - Print in progress")
                    dialog = qobject_cast<QProgressDialog*>(w);
        if (!dialog) {
            if (QWidget* main = MainWindow::instance())
                dialog = main->findChild<QProgressDialog*>("Solvane - Print in progress");
        }
        // Read before cancel, because cancelling a QProgressDialog also hides it.
        shown = dialog && dialog->isVisible();
        if (dialog)
            dialog->cancel();
        cancelled = true;
    }
    std::vector<int> progress;
    bool cancelled = false;
    bool shown = false;
    bool zoomShownDuringCapture = false;
};

void checkCaptureCancel(const Folders& f)
{
    SCOPED_TRACE("capture cancelled");
    int asked = 0;
    ku::common::setSaveFileAnswer([&](const QString&, QWidget*, const QString&) {
        ++asked;
        return f.path("cancelled");
    });
    auto* nav = dynamic_cast<ku::navigate::INavigateContext*>(ku::module::ModuleContext::sGetModule(L"NavigateModule"));
    ASSERT_NE(nav, nullptr);
    // Switched on first, so that finding them visible afterwards means that the command hid them
    // and put them back.
    nav->setElementVisible(ku::navigate::INavigateContext::kZoomControls, true);
    Canceller canceller;
    // Counted without the canceller, and compared again after it is removed. A difference can then
    // only come from an observer the command left registered.
    const int observers = renderContext()->getCaptureProgressObserverCount();
    renderContext()->addCaptureProgressObserver(&canceller);
    // The largest resolution is used because a screen-size capture shows no progress dialog to
    // cancel.
    saveWithResolution("premiumResRadioButton");
    renderContext()->removeCaptureProgressObserver(&canceller);
    EXPECT_TRUE(canceller.cancelled);
    EXPECT_TRUE(canceller.shown) << "the progress dialog was not up";
    EXPECT_FALSE(canceller.zoomShownDuringCapture) << "the zoom controls are in the picture";
    EXPECT_TRUE(nav->isElementVisible(ku::navigate::INavigateContext::kZoomControls)) << "the zoom controls stay hidden";
    // The file name is asked for after the capture, so a cancelled capture must end without that
    // question.
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(QFile::exists(f.path("cancelled.jpg")));
    EXPECT_TRUE(sawBox("ASK", "The capture was cancelled: no image was saved."));
    EXPECT_FALSE(sawBox("WARNING", "Capture failed"));
    EXPECT_EQ(renderContext()->getCaptureProgressObserverCount(), observers) << "the progress observer stays";

    // The cancel is over: the next capture runs to its end.
    ku::common::setSaveFileAnswer([&](const QString&, QWidget*, const QString&) {
        // Relies on asked still being 0: the first question gets a name, and any further one an
        // empty string that ends the command.
        return asked++ ? QString() : f.path("after-cancel");
    });
    saveWithResolution("mediumResRadioButton");
    EXPECT_FALSE(QImage(f.path("after-cancel.jpg"), "JPG").isNull()) << "the next capture was cancelled too";
    ku::common::setSaveFileAnswer({});
}

void checkCopy()
{
    SCOPED_TRACE("Copy View");
    // Emptied first, so an image that was on the clipboard before cannot pass for the copied view.
    QGuiApplication::clipboard()->clear();
    trigger("editCopyAction");
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    // With SOLVANE_COMMANDS_KEEP set to a folder, the pictures that were judged are kept there for
    // a person to look at.
    if (qEnvironmentVariableIsSet("SOLVANE_COMMANDS_KEEP"))
        copied.save(qEnvironmentVariable("SOLVANE_COMMANDS_KEEP") + "/copied.png");
    EXPECT_EQ(copied.size(), viewSize());
    EXPECT_TRUE(looksLikeTheSky(copied));
    // Compared pixel by pixel, so nothing in the view may move between the two captures. The
    // format is converted first because directCapture builds its picture as RGB32.
    EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), directCapture()) << "not the view";
}

void printToPdf(const QString& pdf)
{
    // Takes the place of the printer dialog: it sets the printer up as a PDF file on landscape A4
    // with margins of 10 mm and returns true, as if the user had pressed Print.
    ku::print::setPrinterChooser([pdf](QPrinter& p, QWidget*) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(pdf);
        p.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                    QPageLayout::Millimeter));
        return true;
    });
    onModal<PrintDialog>([](PrintDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Print");
        // Screen size is the preselected resolution, so this print uses a capture as large as the
        // view.
        EXPECT_TRUE(d->lowResRadioButton->isChecked());
        d->printNowButton->click();
    });
    trigger("filePrintAction");
    ku::print::setPrinterChooser({});
}

// A screen-size capture shows no progress, neither now nor later over the
// printer or save dialog that follows it.
void checkNoProgressAfterScreenCapture()
{
    SCOPED_TRACE("no progress over the next dialog");
    const struct {
        const char* action;
        bool print;
    } commands[] = {{"filePrintAction", true}, {"fileSave_ImageAction", false}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.action);
        bool asked = false, shown = false;
        // Runs inside the question that follows the capture, the moment at which a late progress
        // dialog would cover it. Each pass takes the 4.5 seconds that progressDialogShows waits.
        auto next = [&] {
            asked = true;
            shown = progressDialogShows();
        };
        if (c.print)
            ku::print::setPrinterChooser([&](QPrinter&, QWidget*) { next(); return false; });
        else
            ku::common::setSaveFileAnswer([&](const QString&, QWidget*, const QString&) { next(); return QString(); });
        onModal<PrintDialog>([](PrintDialog* d) {
            EXPECT_TRUE(d->lowResRadioButton->isChecked());
            d->printNowButton->click();
        });
        trigger(c.action);
        // Without this, a command that never reached its second dialog would pass, since shown
        // would simply stay false.
        EXPECT_TRUE(asked);
        EXPECT_FALSE(shown) << "the progress dialog covers the next dialog";
        ku::print::setPrinterChooser({});
        ku::common::setSaveFileAnswer({});
    }
}

void checkPrint(const Folders& f)
{
    SCOPED_TRACE("Print");
    const QString pdf = f.path("print.pdf");
    printToPdf(pdf);
    ASSERT_TRUE(QFile::exists(pdf));
#ifdef PDFTOPPM
    // A second printer with the same page set-up as in printToPdf. It prints nothing; it only
    // supplies the paper and margin sizes from which the expected place is worked out.
    QPrinter same(QPrinter::HighResolution);
    same.setFullPage(false);
    same.setOutputFormat(QPrinter::PdfFormat);
    same.setOutputFileName(f.path("unused.pdf"));
    same.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                   QPageLayout::Millimeter));
    const QRectF paper = same.paperRect(QPrinter::DevicePixel), printable = same.pageRect(QPrinter::DevicePixel);
    const QSize view = viewSize();
    // Uses the program's own placement calculation with the view's size. What is tested is that
    // the printed page agrees with that calculation, not the calculation itself.
    const ku::print::Placement where = ku::print::placeOnPage(
        {int(printable.width()), int(printable.height()), int(printable.x() - paper.x()), int(printable.y() - paper.y()),
         int(paper.width()), int(paper.height())},
        view.width(), view.height());
    ASSERT_TRUE(where.valid);
    QProcess render;
    // Turns the page into a picture at 40 dots per inch; with -singlefile the tool adds just
    // ".png" to the name "page".
    render.start(PDFTOPPM, {"-r", "40", "-png", "-singlefile", pdf, f.path("page")});
    ASSERT_TRUE(render.waitForFinished(30000));
    const QImage page(f.path("page.png"));
    ASSERT_FALSE(page.isNull());
    // Pixels of the picture per device pixel of the printer. Landscape A4 is about 11.7 inches
    // wide, so the picture has about 468 pixels across, and k is 468 divided by the paper's width
    // in device pixels.
    const double k = page.width() / paper.width();
    // The placement counts from the corner of the printable area, while the picture shows the
    // whole sheet, so the margin is added before scaling.
    const QRect onPage(int((printable.x() - paper.x() + where.x) * k), int((printable.y() - paper.y() + where.y) * k),
                       int(where.width * k), int(where.height * k));
    auto white = [](QRgb p) { return qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245; };
    // Inside: the view (mostly the black of space); around it: blank paper.
    int inside = 0, dark = 0;
    // Stays 3 pixels inside the expected edge, since scaling to 40 dpi blurs and rounds the
    // border.
    for (int y = onPage.top() + 3; y < onPage.bottom() - 3; ++y)
        for (int x = onPage.left() + 3; x < onPage.right() - 3; ++x, ++inside)
            dark += !white(page.pixel(x, y));
    // More than nine tenths of the inside must be something other than white; the rest leaves room
    // for stars and other bright spots.
    EXPECT_GT(dark, inside * 9 / 10) << "the view is not where the placement puts it";
    for (int x = onPage.left(); x < onPage.right(); x += 5) {
        // Samples 4 pixels outside the edge, beyond the blur, at every fifth pixel. A picture that
        // is too large or shifted would leave colour here.
        EXPECT_TRUE(white(page.pixel(x, onPage.top() - 4)));
        EXPECT_TRUE(white(page.pixel(x, onPage.bottom() + 4)));
    }
    for (int y = onPage.top(); y < onPage.bottom(); y += 5) {
        EXPECT_TRUE(white(page.pixel(onPage.left() - 4, y)));
        EXPECT_TRUE(white(page.pixel(onPage.right() + 4, y)));
    }
#endif
    // A printer that fails: a notice, and the program goes on.
    printToPdf(f.path("no/such/folder/print.pdf"));
    // The folders in that path do not exist, so the PDF cannot be created and the job cannot
    // start.
    EXPECT_TRUE(sawBox("WARNING", "Printing failed: The printer could not start the job."));
}

QString makeMailStandIn(const Folders& f)
{
    QDir().mkpath(f.path("bin"));
    const QString path = f.path("bin/xdg-email");
    QFile s(path);
    EXPECT_TRUE(s.open(QIODevice::WriteOnly));
    // The script writes each argument followed by a zero byte, because the message body has line
    // breaks of its own. It also copies the attachment, since the command deletes its temporary
    // file when it is done. The two numbered marks become the paths of those records.
    s.write(QStringLiteral("#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1'\n"
                           "prev=\n"
                           "for a in \"$@\"; do [ \"$prev\" = --attach ] && cp \"$a\" '%2'; prev=$a; done\n"
                           "exit 0\n")
                .arg(f.path("mail-args"), f.path("mail-attachment"))
                .toUtf8());
    s.close();
    // Without the execute permission the search through PATH would pass this file over.
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return f.path("bin");
}

QStringList mailArgs(const Folders& f)
{
    QFile a(f.path("mail-args"));
    if (!a.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    // The script ends every argument with a zero byte, so splitting "a\0b\0" gives "a", "b" and an
    // empty piece. That last piece is no argument and is removed.
    for (const QByteArray& s : a.readAll().split('\0'))
        out << QString::fromUtf8(s);
    out.removeLast();
    return out;
}

QStringList leftovers()
{
    // Lists the files in the temporary folder whose names begin with "~ZA". The checks want none,
    // so one left by anything else on the machine would also fail them.
    return QDir(QDir::tempPath()).entryList({"~ZA*"}, QDir::Files);
}

void checkEmail(const Folders& f)
{
    SCOPED_TRACE("Email View");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (makeMailStandIn(f) + ":" + QString::fromLocal8Bit(path)).toLocal8Bit());

    // Placemark.
    gAnswers["Email"] = 0;
    trigger("fileEmail_ViewAction");
    QStringList args = mailArgs(f);
    // The seven are --utf8, --subject and its text, --body and its text, --attach and the file's
    // path. The size is asserted because the lines below index into the list.
    ASSERT_EQ(args.size(), 7) << args.join(" | ").toStdString();
    EXPECT_EQ(args.mid(0, 3), (QStringList{"--utf8", "--subject", "Solvane Placemark"}));
    EXPECT_EQ(args[3], "--body");
    EXPECT_TRUE(args[4].contains("\r\n")) << "line breaks";
    EXPECT_FALSE(args[4].contains("||"));
    EXPECT_EQ(args[5], "--attach");
    EXPECT_EQ(QFileInfo(args[6]).fileName(), "place.kml");
    QFile kml(f.path("mail-attachment"));
    ASSERT_TRUE(kml.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&kml);
    std::map<QString, QString> values;
    // Only elements holding plain text are read. The three containers are passed over because
    // readElementText reports an error when it meets a child element.
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != u"kml" && xml.name() != u"Placemark" &&
            xml.name() != u"LookAt")
            values[xml.name().toString()] = xml.readElementText();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(values["name"], "Here is a kml file for you");
    EXPECT_EQ(values["styleUrl"], "root://styles#default");
    double lat, lon, range, tilt, heading;
    // The camera has not moved since the command ran, so its position can be compared with the one
    // in the file.
    ASSERT_EQ(renderContext()->getCamera()->getLookAt(&lat, &lon, &range, &tilt, &heading), 0);
    EXPECT_NEAR(values["latitude"].toDouble(), lat, 1e-6);
    EXPECT_NEAR(values["longitude"].toDouble(), lon, 1e-6);
    // The engine gives the range in radii and the file has it in metres: 1.5 radii become
    // 9567205.5 metres.
    range *= 6378137.0; // planet radii
    EXPECT_NEAR(values["range"].toDouble(), range, 1e-3);
    EXPECT_NEAR(values["tilt"].toDouble(), tilt, 1e-6);
    EXPECT_NEAR(values["heading"].toDouble(), heading, 1e-6);
    EXPECT_GT(range, 1000) << "the range is in metres";
    EXPECT_EQ(leftovers(), QStringList()) << "the temporary attachment stays";

    // Image.
    gAnswers["Email"] = 1;
    trigger("fileEmail_ViewAction");
    args = mailArgs(f);
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args[2], "Solvane Image");
    EXPECT_EQ(QFileInfo(args[6]).fileName(), "place.jpg");
    EXPECT_EQ(QImage(f.path("mail-attachment"), "JPG").size(), viewSize());
    EXPECT_EQ(leftovers(), QStringList());

    // Cancel sends nothing.
    QFile::remove(f.path("mail-args"));
    gAnswers["Email"] = 2;
    trigger("fileEmail_ViewAction");
    EXPECT_FALSE(QFile::exists(f.path("mail-args")));

    // No xdg-email: a clear notice.
    qputenv("PATH", f.path("nothing-here").toLocal8Bit());
    gAnswers["Email"] = 0;
    trigger("fileEmail_ViewAction");
    EXPECT_TRUE(sawBox("WARNING", "The message was not sent. No e-mail program was found: \"xdg-email\" is not installed."));
    EXPECT_EQ(leftovers(), QStringList());
    qputenv("PATH", path);
    gAnswers.erase("Email");
}

void checkReleaseNotes(const Folders& f)
{
    SCOPED_TRACE("Release Notes");
    // The desktop's opener, recording what it is given.
    QDir().mkpath(f.path("opener"));
    // Named like the desktop's opener and put first in PATH below, so no real program is started.
    // It writes its first argument to the file "opened".
    QFile s(f.path("opener/xdg-open"));
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(f.path("opened")).toUtf8());
    s.close();
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (f.path("opener") + ":" + QString::fromLocal8Bit(path)).toLocal8Bit());
    trigger("helpRelease_NotesAction");
    // The opener may still be running when the command returns. Waiting for a size above 0 also
    // covers the moment when the shell has created the file but not yet written to it.
    EXPECT_TRUE(waitFor([&] { return QFileInfo(f.path("opened")).size() > 0; }, 5000));
    qputenv("PATH", path);
    EXPECT_FALSE(sawBox("WARNING", "The release notes are missing"));
    QFile opened(f.path("opened"));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // The opener is handed a URL, so it is turned back into a path before the file is read.
    const QString notes = QUrl(QString::fromUtf8(opened.readAll())).toLocalFile();
    EXPECT_TRUE(notes.endsWith("/releasenotes.txt")) << notes.toStdString();
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << notes.toStdString();
    const QString body = QString::fromUtf8(text.readAll());
    EXPECT_TRUE(body.contains("What this version does") && body.contains("What it does not do yet"));
}

QList<QDockWidget*> leftDocks()
{
    QList<QDockWidget*> out;
    MainWindow* main = MainWindow::instance();
    // Only the main window's direct children that are docked on the left count; floating ones are
    // left out even if they were on the left before.
    for (QDockWidget* d : main->findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!d->isFloating() && main->dockWidgetArea(d) == Qt::LeftDockWidgetArea)
            out.append(d);
    return out;
}

void checkFullScreenAndSizes()
{
    SCOPED_TRACE("full screen and output sizes");
    MainWindow* main = MainWindow::instance();
    QWidget* view = moduleWidget(L"RenderWindow");
    ASSERT_NE(view, nullptr);
    // Listed before full screen, while they are still shown. The same pointers are used afterwards
    // to see that each one comes back.
    const QList<QDockWidget*> docks = leftDocks();
    ASSERT_FALSE(docks.isEmpty());
    trigger("viewFull_ScreenAction");
    EXPECT_TRUE(waitFor([&] { return main->isFullScreen(); }));
    EXPECT_TRUE(main->isFullScreenMode());
    for (QDockWidget* d : docks)
        EXPECT_FALSE(d->isVisible());
    QWidget* focus = main->focusWidget();
    // The focus may rest on the view itself, on a widget inside it, or on the widget the view
    // passes its focus to; each of these lets the keyboard steer the view.
    EXPECT_TRUE(focus && (focus == view || view->isAncestorOf(focus) || focus == view->focusProxy()))
        << "the view has the keyboard focus";

    // No sizes while full screen.
    waitFor([] { return false; }, 300);
    // Taken after a pause, when the change to full screen has settled; otherwise a late resize
    // would look like an effect of the refused command.
    const QSize full = view->size();
    trigger("viewVideo_OutputComputer_Playback640_x_480Action");
    EXPECT_TRUE(sawBox("WARNING", "Aspect Ratio cannot be adjusted while in fullscreen mode or when the window is maximized."));
    // A resize would arrive with a later event, so the size is compared only after some time has
    // passed.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(view->size(), full);

    // Another command than the one that entered full screen: both must switch the same state.
    trigger("fileView_FullscreenAction");
    EXPECT_TRUE(waitFor([&] { return !main->isFullScreen(); }));
    for (QDockWidget* d : docks)
        EXPECT_TRUE(waitFor([&] { return d->isVisible(); })) << "left dock windows come back";

    // Pairs each command with the view size it must lead to. For the landscape page, 11 by 8.5 at
    // a height of 480 gives 480 * 11 / 8.5 = 621.2, hence 621 by 480.
    const struct {
        const char* action;
        QSize view;
    } sizes[] = {
        {"viewVideo_OutputComputer_Playback640_x_480Action", {640, 480}},
        {"viewVideo_OutputComputer_Playback320_x_240Action", {800, 600}},
        {"viewVideo_OutputTV_Playback720_x_586_PALAction", {720, 586}},
        {"viewVideo_OutputPrint_Output85_x_11_LandscapeAction", {621, 480}},
    };
    for (const auto& s : sizes) {
        trigger(s.action);
        // The window system carries out a resize in its own time, so the size is waited for. It is
        // the view that must have this size, not the main window around it.
        EXPECT_TRUE(waitFor([&] { return view->size() == s.view; })) << s.action << ": " << view->width() << "x"
                                                                     << view->height();
    }
    // The engine follows the view's size.
    EXPECT_TRUE(waitFor([&] { return viewSize() == QSize(621 & ~3, 480); }));

    // Leaving full screen gives back the state before it: maximized stays maximized.
    main->showMaximized();
    ASSERT_TRUE(waitFor([&] { return main->isMaximized(); }));
    trigger("viewFull_ScreenAction");
    EXPECT_TRUE(waitFor([&] { return main->isFullScreen(); }));
    trigger("viewFull_ScreenAction");
    EXPECT_TRUE(waitFor([&] { return !main->isFullScreen(); }));
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(main->isMaximized()) << "leaving full screen un-maximized the window";
    // Back to a normal window, so the run does not end with it maximized.
    main->showNormal();
}

void checkHelpAndAbout()
{
    SCOPED_TRACE("help and About");
    trigger("helpContentsAction");
    QTextBrowser* help = ku::htmlhelp::helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->documentTitle(), "Solvane Help");
    EXPECT_TRUE(help->source().toLocalFile().endsWith("/docs/solvane.html"));
    EXPECT_EQ(help->size(), QSize(800, 600));
    EXPECT_EQ(MainWindow::instance()->helpWindow(), help);
    // Its frame at the corner of the free area; not kept over the main window.
    EXPECT_EQ(help->frameGeometry().topLeft(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    EXPECT_FALSE(help->windowFlags() & Qt::WindowStaysOnTopHint) << "the help window covers the main window";
    // Escape and Ctrl+W close it.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // Opened anew in each round, since the key of the round before has closed the window.
        trigger("helpContentsAction");
        // Closing may delete the window, and the QPointer then reads null instead of dangling. The
        // wait below accepts both, deleted or just hidden.
        QPointer<QTextBrowser> shown = ku::htmlhelp::helpWindow();
        ASSERT_TRUE(shown && shown->isVisible());
        QKeyEvent press(QEvent::KeyPress, keys[0].key(), keys[0].keyboardModifiers());
        // Sent straight to the window, so the result does not depend on which window has the
        // keyboard focus.
        QApplication::sendEvent(shown, &press);
        EXPECT_TRUE(waitFor([&] { return !shown || !shown->isVisible(); }, 2000)) << "the key does not close it";
        if (shown)
            shown->close();
    }

    bool shown = false;
    // Expectations inside the handler are skipped without a word if the dialog never opens; the
    // flag, tested after the command, makes that a failure.
    onModal<AboutDlg>([&](AboutDlg* d) {
        shown = true;
        EXPECT_EQ(d->windowTitle(), "About Solvane");
        EXPECT_EQ(d->appNameTextLabel->text(), QString::fromStdU16String(VersionInfo::getAppNameW()));
        // This text and the user name below were written to the system-wide settings by the test
        // before the program started.
        EXPECT_EQ(d->versionLabel->text(), "4.1.0 test");
        EXPECT_EQ(d->userLabel->text(), "tester");
        EXPECT_EQ(d->dateLabel->text().size(), 11); // "Sep 27 2004"
        const int n = renderContext()->getMaxTextureSize();
        EXPECT_GT(n, 0);
        // Both marks take the same number, so 4096 reads "4096x4096".
        EXPECT_EQ(d->maxTexSizeLabel->text(), QString("%1x%1").arg(n));
        EXPECT_EQ(d->copyrightLabel->text(), renderContext()->getCopyrightStrings().join('\n'));
        EXPECT_EQ(d->mAboutServerLabel->text(), "Not logged In");
        d->pushButton7->click();
    });
    trigger("helpAboutAction");
    EXPECT_TRUE(shown);
}

// The compass as each place that shows it tells it.
struct CompassSeen {
    // Five separate readings of one switch: the saved setting, the main window's state, the icon
    // in the View menu, the element in the navigate module, and the box in Preferences.
    // checkCompass wants all of them equal after every change.
    bool stored, window, menuMark, module, panel;
};

CompassSeen compassSeen()
{
    auto* navigate = dynamic_cast<ku::navigate::INavigateContext*>(ku::module::ModuleContext::sGetModule(L"NavigateModule"));
    // Opened anew for each reading, so it gives what is stored. An absent entry counts as on.
    QSettings settings(QSettings::UserScope, "Solvane", QString::fromStdU16String(VersionInfo::getAppNameW()));
    CompassSeen seen{settings.value("Render/CompassVisible", true).toBool(), MainWindow::isCompassVisible(),
                     !MainWindow::instance()->action("viewCompassAction")->icon().isNull(),
                     navigate && navigate->isElementVisible(ku::navigate::INavigateContext::kCompass), false};
    onModal<PreferenceWidget>([&seen](PreferenceWidget* d) {
        auto* box = d->findChild<QCheckBox*>("compassCheck");
        EXPECT_NE(box, nullptr);
        seen.panel = box && box->isChecked();
        // Left through Cancel, so looking at the box changes nothing.
        d->cancelButton->click();
    });
    // The handler writes into seen by reference, so the dialog must be closed before seen is
    // returned; trigger comes back only then.
    MainWindow::instance()->action("editPreferencesAction")->trigger();
    return seen;
}

void setCompassInPreferences(bool on)
{
    onModal<PreferenceWidget>([on](PreferenceWidget* d) {
        auto* box = d->findChild<QCheckBox*>("compassCheck");
        ASSERT_NE(box, nullptr);
        box->setChecked(on);
        d->okButton->click();
    });
    trigger("editPreferencesAction");
}

void checkCompass()
{
    SCOPED_TRACE("Compass");
    // The first steps are laid out from the stored value, so the check works from either start.
    const bool before = compassSeen().stored;
    // Each road in turn; after each every place tells the same.
    const struct {
        const char* road;
        bool menu;
        bool on;
    } steps[] = {
        {"View > Compass", true, !before},   {"View > Compass", true, before},
        {"Preferences", false, !before},     {"Preferences", false, before},
        {"Preferences then menu", false, false}, {"menu after Preferences", true, true},
    };
    // For Preferences, step.on is the value to set; for the menu, which only toggles, it is the
    // expected outcome. Starting from on, the steps give off, on, off, on, off, on. The last two
    // change by one road and then the other, which shows that the menu toggles from the state
    // Preferences left. The compass ends up on in every case.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.road);
        if (step.menu)
            trigger("viewCompassAction");
        else
            setCompassInPreferences(step.on);
        const CompassSeen seen = compassSeen();
        EXPECT_EQ(seen.stored, step.on);
        EXPECT_EQ(seen.window, step.on);
        EXPECT_EQ(seen.menuMark, step.on) << "the View menu's check mark";
        EXPECT_EQ(seen.module, step.on) << "the compass in the view";
        EXPECT_EQ(seen.panel, step.on) << "the Preferences box";
    }
}

// Counts the frames the engine draws, so a check can tell whether a command caused a redraw.
struct FrameCounter : ku::ZARN::UpdateObserver {
    void onFrameDrawn(const ku::ZARN::UpdateEvent&) override { ++frames; }
    int frames = 0;
};

void checkStatusBarAndHandOver()
{
    SCOPED_TRACE("Status Bar and hand-over");
    const bool before = renderContext()->isStatusBarVisible();
    FrameCounter counter;
    renderContext()->addUpdateObserver(&counter);
    // The view at rest first: nothing else draws a frame.
    waitFor([&] {
        // At rest means that a pause of 400 ms went by without a frame. The outer wait repeats
        // this for up to 8 seconds.
        const int seen = counter.frames;
        waitFor([] { return false; }, 400);
        return counter.frames == seen;
    }, 8000);
    // Set to 0 just before the command, so any frame counted from here on is put down to it.
    counter.frames = 0;
    trigger("viewStatus_BarAction");
    EXPECT_EQ(renderContext()->isStatusBarVisible(), !before);
    EXPECT_EQ(MainWindow::isStatusBarVisible(), !before);
    EXPECT_TRUE(waitFor([&] { return counter.frames > 0; }, 2000)) << "the view is not drawn again";
    counter.frames = 0;
    trigger("viewStatus_BarAction");
    EXPECT_EQ(renderContext()->isStatusBarVisible(), before);
    EXPECT_TRUE(waitFor([&] { return counter.frames > 0; }, 2000)) << "the view is not drawn again";
    // The counter lives on this function's stack, so it has to be unregistered before the function
    // ends.
    renderContext()->removeUpdateObserver(&counter);

    // A later start left both kinds of file. This run has no data service, so
    // no login: both wait for one and their entries stay.
    QSettings s(QSettings::UserScope, "Solvane", QString());
    s.setValue("/loadKML", true);
    s.setValue("/commandLineKML", "/tmp/none.kml");
    s.setValue("/loadKUA", true);
    s.setValue("/commandLineKUA", "/tmp/none.kua");
    // Written out now, so that the program's own settings object finds the entries; the sync after
    // handleMessage brings back what the program changed.
    s.sync();
    MainWindow::instance()->handleMessage(QString());
    s.sync();
    for (const char* key : {"/loadKML", "/commandLineKML", "/loadKUA", "/commandLineKUA"})
        EXPECT_TRUE(s.contains(key)) << key;
    // Removed again, or a later start under the same user would find files to load that do not
    // exist.
    for (const char* key : {"/loadKML", "/commandLineKML", "/loadKUA", "/commandLineKUA"})
        s.remove(key);
    s.sync();
    EXPECT_TRUE(MainWindow::instance()->isVisible());
    // The layer module's own commands: nothing breaks.
    trigger("fileGIS_importAction");
    trigger("viewPlay_TourAction");
}

QDockWidget* placesDock()
{
    return MainWindow::instance()->findChild<QDockWidget*>("Places");
}

QAction* windowMenuItem(const QString& text)
{
    // The menu's title is compared with its ampersand, the item's text exactly as given. The
    // result is null when either is missing, so callers test it before use.
    for (QAction* menu : MainWindow::instance()->menuBar()->actions())
        if (menu->text() == "&Window" && menu->menu())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == text)
                    return item;
    return nullptr;
}

// Pixels of the tab's inside that stand out from its own background.
int labelPixels(const QImage& bar, QRect r)
{
    // Four pixels are cut off on each side to leave out the tab's frame, and the rest is clipped
    // to the picture so that no pixel outside it is read.
    r = r.adjusted(4, 4, -4, -4) & bar.rect();
    std::vector<int> grey;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            grey.push_back(qGray(bar.pixel(x, y)));
    // A rectangle too small for the cut leaves no pixels, and there would be no middle value to
    // take.
    if (grey.empty())
        return 0;
    // Puts the middle value in its place without sorting everything. Most pixels belong to the
    // background, so the median grey stands for it, whatever colour the skin uses.
    std::nth_element(grey.begin(), grey.begin() + grey.size() / 2, grey.end());
    const int ground = grey[grey.size() / 2];
    // The difference counts in both directions, so light text on dark and dark text on light are
    // both found. On a ground of 30, a pixel must be brighter than 120 to count.
    return int(std::count_if(grey.begin(), grey.end(), [ground](int g) { return std::abs(g - ground) > 90; }));
}

void checkDockTabsAndWindowMenu()
{
    SCOPED_TRACE("dock tabs and the Window menu");
    QDockWidget* dock = placesDock();
    ASSERT_NE(dock, nullptr);
    auto* tabs = dock->findChild<QTabWidget*>("TabStack");
    ASSERT_NE(tabs, nullptr);
    // Named as a person names them, the last added first.
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels << tabs->tabText(i);
    EXPECT_EQ(labels.join(", ").toStdString(), "Navigate, Layers");
    // Every label reads, the current one and the others.
    const QImage bar = tabs->tabBar()->grab().toImage();
    if (qEnvironmentVariableIsSet("SOLVANE_COMMANDS_KEEP"))
        bar.save(qEnvironmentVariable("SOLVANE_COMMANDS_KEEP") + "/tabs.png");
    // More than 15 pixels must stand out; a label drawn in nearly the colour of its tab stays
    // below that.
    for (int i = 0; i < tabs->count(); ++i)
        EXPECT_GT(labelPixels(bar, tabs->tabBar()->tabRect(i)), 15) << "no readable label on tab " << i;

    // The Window menu shows and hides the docked stack.
    ASSERT_FALSE(dock->isFloating());
    QAction* item = windowMenuItem("Places");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled()) << "Window > Places is greyed while docked";
    // The same item hides and shows the stack, so it is triggered twice and the dock ends up
    // visible again.
    item->trigger();
    EXPECT_TRUE(waitFor([&] { return !dock->isVisible(); }, 2000));
    item->trigger();
    EXPECT_TRUE(waitFor([&] { return dock->isVisible(); }, 2000));

    // Floating, closed and opened again: where it was.
    dock->setFloating(true);
    // Moved to a place of its own, so that coming back to a default position would be noticed.
    dock->move(MainWindow::instance()->pos() + QPoint(300, 200));
    waitFor([] { return false; }, 300);
    // Read after the pause rather than taken from the request, since a window manager may shift
    // the window a little.
    const QPoint at = dock->pos();
    item->trigger();
    EXPECT_TRUE(waitFor([&] { return !dock->isVisible(); }, 2000));
    item->trigger();
    EXPECT_TRUE(waitFor([&] { return dock->isVisible(); }, 2000));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(dock->pos(), at) << "the floating dock window came back elsewhere";
    // Docked again, because the full-screen check later needs at least one dock window on the
    // left.
    dock->setFloating(false);
    EXPECT_TRUE(waitFor([&] { return dock->isVisible() && !dock->isFloating(); }, 2000));
}

void checkToolsRead()
{
    SCOPED_TRACE("toolbar tools");
    // The window the user works in is the active one.
    MainWindow::instance()->activateWindow();
    // The result is not checked: without a window manager the window may never count as active,
    // and the tools are looked at all the same.
    waitFor([] { return MainWindow::instance()->isActiveWindow(); }, 2000);
    waitFor([] { return false; }, 300);
    for (const char* name : {"ZoomInTool", "ZoomOutTool"}) {
        auto* bar = MainWindow::instance()->findChild<QToolBar*>("Navigation");
        ASSERT_NE(bar, nullptr);
        auto* tool = bar->findChild<QWidget*>(name);
        ASSERT_NE(tool, nullptr) << name;
        EXPECT_TRUE(tool->isVisible()) << name;
        // As the screen shows it, away from the pointer.
        const QPoint at = tool->mapToGlobal(QPoint(0, 0));
        // Taken from the screen in global coordinates, not drawn by the widget, so the picture
        // includes the real background and anything that covers the tool.
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), tool->width(), tool->height()).toImage();
        if (qEnvironmentVariableIsSet("SOLVANE_COMMANDS_KEEP"))
            shot.save(qEnvironmentVariable("SOLVANE_COMMANDS_KEEP") + "/" + name + QString::number(at.y()) + ".png");
        EXPECT_GT(labelPixels(shot, shot.rect()), 15) << name << " does not read on its background";
    }
}

void checkMarksAtStart()
{
    SCOPED_TRACE("check marks right after the start");
    // Both are on at a first start.
    for (const char* name : {"viewCompassAction", "viewStatus_BarAction"})
        EXPECT_FALSE(MainWindow::instance()->action(name)->icon().isNull()) << name;
}

void runAll()
{
    // Comes first, since it looks at the marks as the start left them; checkCompass and the status
    // bar check toggle both later.
    checkMarksAtStart();
    checkToolsRead();
    checkDockTabsAndWindowMenu();
    // And once the window has settled, as the user sees it from then on.
    checkToolsRead();
    Folders f;
    // The program runs in its skinned look.
    EXPECT_NE(qobject_cast<ku::client::SolvaneStyle*>(QApplication::style()), nullptr);
    EXPECT_EQ(MainWindow::instance()->palette().color(QPalette::Window), QColor(Qt::black));
    QWidget* view = moduleWidget(L"RenderWindow");
    ASSERT_NE(view, nullptr);
    // Over Europe, so captures show the globe.
    ku::IAutopilot* autopilot = api()->getNavigationContext()->getAutopilotModel();
    ASSERT_NE(autopilot, nullptr);
    autopilot->activate();
    autopilot->jumpTo(10, 50, 9e6, 0, 0);
    renderContext()->requestRedraw(3);
    // Lets the engine draw the new position, so the captures that follow find a view that has come
    // to rest.
    waitFor([] { return false; }, 800);
    checkCopy();
    checkSaveImage(f);
    checkCaptureCancel(f);
    checkPrint(f);
    checkNoProgressAfterScreenCapture();
    checkEmail(f);
    checkHelpAndAbout();
    checkReleaseNotes(f);
    checkCompass();
    checkStatusBarAndHandOver();
    // Comes last of the checks because it resizes the main window several times.
    checkFullScreenAndSizes();
    // The empty text matches any message, so a single CRITICAL box at any point since the start
    // fails the run.
    EXPECT_FALSE(sawBox("CRITICAL", ""));
}

// Waits for the program to be up (the view bound, the main window shown,
// nothing modal), then runs the script and leaves through the Exit command.
void startScript()
{
    // The login's own run has a script of its own.
    if (qEnvironmentVariableIsSet("SOLVANE_COMMANDS_LOGIN") || qEnvironmentVariableIsSet("SOLVANE_COMMANDS_SCREEN"))
        return;
    // Runs while QCoreApplication is being constructed, before there is a main window or an
    // engine, so all it can do is set timers that look for them later.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, started = false]() mutable {
        MainWindow* main = MainWindow::instance();
        ku::ZARN::API* a = api();
        // Every condition has to hold at the same tick. An open modal dialog also holds the script
        // back, as it would block the commands.
        if (started || !main || !a || !a->isRenderContextReady() || !main->isVisible() ||
            QApplication::activeModalWidget())
            return;
        // Marked and stopped before the script starts: the script handles events itself, and this
        // timer would otherwise fire again in the middle of it.
        started = true;
        poll->stop();
        // Without a window manager the start's minimizing is never undone by one.
        main->setWindowState(Qt::WindowNoState);
        main->showNormal();
        if (gScript)
            gScript();
        // Leaves the way a user does, so the program's normal shutdown is part of the test.
        main->action("fileExitAction")->trigger();
    });
    poll->start(100);
    // Never longer than this.
    QTimer::singleShot(qEnvironmentVariableIntValue("SOLVANE_COMMANDS_WAIT") > 0 ? qEnvironmentVariableIntValue("SOLVANE_COMMANDS_WAIT") : 120000, qApp, [] {
        // Nothing cancels this timer when the script starts, so the limit covers the whole run,
        // script included. It is 120 seconds unless SOLVANE_COMMANDS_WAIT gives a positive number
        // of milliseconds.
        MainWindow* main = MainWindow::instance();
        ku::ZARN::API* a = api();
        ADD_FAILURE() << "the program never came up: window " << (main != nullptr) << " visible "
                      << (main && main->isVisible()) << " minimized " << (main && main->isMinimized()) << " engine "
                      << (a != nullptr) << " ready " << (a && a->isRenderContextReady()) << " modal "
                      << (QApplication::activeModalWidget() ? qPrintable(QApplication::activeModalWidget()->objectName()) : "none");
        // The failure is already recorded, so the exit code can stay 0; leaving the loop lets the
        // test end and print the boxes it saw.
        QCoreApplication::exit(0);
    });
}
// Qt calls the function from the constructor of the application object, for every such object in
// this test program. That is why startScript looks at the environment before it does anything.
Q_COREAPP_STARTUP_FUNCTION(startScript)

TEST(MainWindowCommands, OnTheRunningProgram)
{
    // Full screen and resizes: only on a virtual X server of its own.
    if (!qEnvironmentVariableIsSet("DISPLAY") || !qEnvironmentVariableIsSet("SOLVANE_COMMANDS_XVFB"))
        GTEST_SKIP() << "runs under xvfb-run (the test client_commands_window)";
    // Must be set before the application object exists, because Qt picks its platform plugin while
    // creating it.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Installed before the program starts, since the start itself may show boxes, such as the one
    // about the missing login.
    recordBoxes();
    // No data service here: go on without a login.
    gAnswers["Not logged in"] = 1;
    {
        // What the installer records.
        QSettings global(QSettings::SystemScope, "Solvane", QString::fromStdU16String(VersionInfo::getAppNameW()));
        // Written before the start, so the program finds both entries; the About check compares
        // its labels with these very texts.
        global.setValue("Version2", "4.1.0 test");
        global.setValue("Username", "tester");
    }
    // Has to be set before the application is built: with an empty script the poll would go
    // straight to the Exit command.
    gScript = runAll;
    ku::system::CommandLineOptions options(
        std::vector<std::wstring>{L"Solvane", QStringLiteral(TEST_DATA "/commands.qsf").toStdWString()});
    int code = 0;
    {
        // The constructor runs the program through to its end, event loop and script included,
        // which is why the exit code can be read on the next line. The inner block then destroys
        // the application before the results are judged.
        ku::client::Application app(options);
        code = app.exitCode;
    }
    EXPECT_EQ(code, 0);
    // The boxes often tell why a check failed, so they are printed, but only then.
    if (::testing::Test::HasFailure())
        for (const Box& b : gBoxes)
            std::fprintf(stderr, "box %s: %s: %s\n", qPrintable(b.kind), qPrintable(b.caption), qPrintable(b.text));
    ku::client::notice::setResponder({});
}

}  // namespace
