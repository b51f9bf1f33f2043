// The Print dialog's variants and its capture flow over a stand-in render
// context that plays the engine's progress sequence.
#include "Notice.h"
#include "components/EngineAccess.h"
#include "forms/AboutDlg.h"
#include "forms/EmailMessage.h"
#include "forms/Output.h"
#include "forms/PrintDialog.h"

#include "core/API.h"
#include "core/IRender.h"
#include "gdiprint/PrintImage.h"
#include "sundry/SaveFileDialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QProgressDialog>
#include <QImage>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using ku::client::PrintDialog;
namespace Z = ku::ZARN;

namespace {

// A uniform grey picture of three bytes a pixel, with rows packed without padding: 640 by 480
// gives 640 * 3 * 480 = 921600 bytes. Pixel content carries no meaning here; the tests look at the
// size of what is saved.
class FakeImage : public Z::Image {
public:
    // The names in the initialisers are the parameters, not the members of the same name, so bits
    // does not depend on the order in which the members are set. The cast comes first so that the
    // whole product is computed in size_t.
    FakeImage(int w, int h) : w(w), h(h), bits(size_t(w) * 3 * h, 0x40) {}
    int getWidth() const override { return w; }
    int getHeight() const override { return h; }
    const uint8_t* getBits() const override { return bits.data(); }
    size_t getDataSize() const override { return bits.size(); }
    int getBitsPerPixel() const override { return 24; }
    int saveBmp(const char16_t*) override { return 1; }
    // Builds a second picture in the same grey instead of wrapping bits, which spares any
    // channel-order or stride conversion. Zero means written and 1 means Qt could not write it.
    // The format is passed explicitly, so the path's extension plays no part.
    int saveJpeg(const char16_t* path) override
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor(0x40, 0x40, 0x40));
        return image.save(QString::fromStdU16String(path), "JPG") ? 0 : 1;
    }
    int w, h;
    std::vector<uint8_t> bits;
};

// Plays one capture as the engine does: started, then progress per tile,
// failed after a cancel or when no image can be made, ended at 100.
class FakeRender : public Z::RenderContext {
public:
    int32_t init(const Z::InitInfo&) override { return 0; }
    int32_t renderFrame() override { return 0; }
    int32_t requestRedraw(int) override { return 0; }
    QStringList getCopyrightStrings() override { return {"(c) 2026 Test Imagery", "(c) Test Terrain"}; }
    int32_t setViewport(int, int, int, int) override { return 0; }
    int32_t getViewport(int& x, int& y, int& w, int& h) override
    {
        x = y = 0, w = 640, h = 480;
        return 0;
    }
    int32_t setVisualContextFlag(bool) override { return 0; }
    bool getVisualContextFlag() override { return false; }
    int32_t setScreenBounds(float, float, float, float) override { return 0; }
    // Counted because the dialog is expected to run this test before an offscreen capture and to
    // leave it out for a plain screen capture.
    bool testCaptureReadback() override
    {
        ++readbackTests;
        return readbackWorks;
    }
    // On success the caller gets a new image and has to hand it to releaseImage, which deletes it.
    // On failure the caller's pointer is left as it was. The attempt is counted either way.
    int32_t captureScreen(Z::Image*& image) override
    {
        ++screenCaptures;
        if (failScreen)
            return 1;
        image = new FakeImage(640, 480);
        return 0;
    }
    // Keeps a copy of the options for the test, then runs the whole capture synchronously, so
    // observers are called from inside this function. With four tiles the progress values are 0
    // and 12, 25 and 37, 50 and 62, 75 and 87, then 100 twice, the second time with the ended
    // state. A cancelled run reports the failure first and still sends that last ended event.
    int32_t captureImage(const Z::CaptureOptions& o, Z::Image*& image) override
    {
        options.push_back(o);
        using E = Z::CaptureProgressEvent;
        notify(&Z::CaptureProgressObserver::onCaptureStarted, 0, E::kStarted);
        notify(&Z::CaptureProgressObserver::onCaptureProgress, 0, E::kRunning);
        if (failAllocation) {
            notify(&Z::CaptureProgressObserver::onCaptureFailed, 0, E::kEnded);
            return 1;
        }
        const int n = 4;
        for (int k = 0; k < n && !cancel; ++k) {
            notify(&Z::CaptureProgressObserver::onCaptureProgress, k * 100 / n, E::kRunning);
            // An observer may have called cancelCapture during the notify just above, so the flag
            // is looked at again in the middle of a tile and not just at the loop head.
            if (cancel)
                break;
            notify(&Z::CaptureProgressObserver::onCaptureProgress, (200 * k + 100) / (2 * n), E::kRunning);
        }
        // The flag is copied and then lowered before the closing events, because the outcome is
        // still needed below while the next capture has to start with no cancel pending.
        const bool cancelled = cancel;
        cancel = false;
        if (cancelled)
            notify(&Z::CaptureProgressObserver::onCaptureFailed, 0, E::kEnded);
        else
            notify(&Z::CaptureProgressObserver::onCaptureProgress, 100, E::kRunning);
        notify(&Z::CaptureProgressObserver::onCaptureProgress, 100, E::kEnded);
        if (cancelled)
            return 1;
        // The requested height is not used: the image takes the 4:3 shape of the 640 by 480
        // viewport, so a width of 1800 gives a height of 1350.
        image = new FakeImage(o.outputWidth, o.outputWidth * 3 / 4);
        return 0;
    }
    // Just raises a flag. The loop in captureImage sees it once the observer that led here has
    // returned, so the capture does not end inside this call.
    int32_t cancelCapture() override
    {
        cancel = true;
        ++cancels;
        return 0;
    }
    // Logs each call in order, so a test can check both that the rate was fixed for the capture
    // and that it was let go afterwards.
    int32_t setFixedFrameRate(bool on, const Z::FixedFrameRate& rate) override
    {
        frameRates.push_back({on, rate.framesPerSecond});
        return 0;
    }
    bool isFixedFrameRate() override { return false; }
    int32_t createImage(Z::Image**) override { return 1; }
    // The counterpart of the two capture methods that allocate an image. The count lets a test
    // compare images given back with images handed out.
    int32_t releaseImage(Z::Image* image) override
    {
        delete image;
        ++released;
        return 0;
    }
    int32_t getOffscreenFrameImage(Z::Image*) override { return 1; }
    bool addUpdateObserver(Z::UpdateObserver*) override { return false; }
    bool removeUpdateObserver(Z::UpdateObserver*) override { return false; }
    bool hasUpdateObserver(Z::UpdateObserver*) override { return false; }
    int32_t getUpdateObserverCount() override { return 0; }
    bool addCaptureProgressObserver(Z::CaptureProgressObserver* o) override
    {
        observers.push_back(o);
        return true;
    }
    bool removeCaptureProgressObserver(Z::CaptureProgressObserver* o) override
    {
        // Takes out every entry equal to this pointer, so an observer added twice is gone after
        // one removal. Removing one that was not registered changes nothing.
        std::erase(observers, o);
        return true;
    }
    bool hasCaptureProgressObserver(Z::CaptureProgressObserver*) override { return false; }
    int32_t getCaptureProgressObserverCount() override { return int32_t(observers.size()); }
    ku::ICamera* getCamera() override { return nullptr; }
    ku::landbook::AbstractFeature* pickFeature(const float*, float*, int*) override { return nullptr; }
    double getElevation(double, double, bool*) override { return 0; }
    int32_t projectToScreen(float*, const Z::kuVec3d&) override { return 1; }
    int32_t applyTextureSettings() override { return 0; }
    bool isSupportedImageFile(const char16_t*) override { return false; }
    int32_t getMaxTextureSize() override { return 2048; }
    int32_t setStatusItem(int, const Z::StatusItem&) override { return 0; }
    const Z::StatusItem* getStatusItem(int) override { return nullptr; }
    int32_t getStatusItemCount() override { return 0; }
    int32_t setStatusItemCount(int) override { return 0; }
    bool isStatusBarVisible() override { return true; }
    int32_t setStatusBarVisible(bool) override { return 0; }
    bool setFont(int, const char16_t*, int, int, int) override { return false; }
    bool getFont(int, std::u16string&, int&, int&, int&) override { return false; }
    bool checkRendererRecommendation() override { return true; }

    // Sends one event to each observer through the given member function, and logs the progress
    // value even when nobody listens.
    void notify(void (Z::CaptureProgressObserver::*fn)(const Z::CaptureProgressEvent&), int progress, int state)
    {
        Z::CaptureProgressEvent e;
        e.context = this;
        e.progress = progress;
        e.state = state;
        progressSeen.push_back(progress);
        // Walks a copy of the list, since a callback may add or remove observers, which would
        // invalidate iterators into the original. It follows that an observer removed by an
        // earlier one in the same round is still called once more and must still exist then.
        for (Z::CaptureProgressObserver* o : std::vector(observers))
            (o->*fn)(e);
    }

    std::vector<Z::CaptureProgressObserver*> observers;
    std::vector<Z::CaptureOptions> options;
    std::vector<std::pair<bool, int>> frameRates;
    std::vector<int> progressSeen;
    // The tests set the first three to choose how a capture goes. The last one belongs to the
    // capture itself: cancelCapture raises it and captureImage lowers it.
    bool readbackWorks = true, failAllocation = false, failScreen = false, cancel = false;
    int readbackTests = 0, screenCaptures = 0, cancels = 0, released = 0;
};

// Offers a render context and null for the other contexts, so code under test that asks for one of
// those has to cope with null. The render context is a member and lives exactly as long as this
// object.
class FakeApi : public Z::API {
public:
    Z::SystemContext* getSystemContext() override { return nullptr; }
    Z::RenderContext* getRenderContext() override { return &render; }
    Z::RegistryContext* getRegistryContext() override { return nullptr; }
    Z::ConnectionContext* getConnectionContext() override { return nullptr; }
    Z::CacheContext* getCacheContext() override { return nullptr; }
    Z::NavigationContext* getNavigationContext() override { return nullptr; }
    Z::StatsContext* getStatsContext() override { return nullptr; }
    Z::LandbookContext* getLandbookContext() override { return nullptr; }
    Z::MeasureContext* getMeasureContext() override { return nullptr; }
    Z::SelectionContext* getSelectionContext() override { return nullptr; }
    int32_t reservedOperation(int32_t, int32_t, int32_t, int32_t) override { return 0; }
    bool addObserver(Z::APIObserver*) override { return false; }
    bool removeObserver(Z::APIObserver*) override { return false; }
    bool hasObserver(Z::APIObserver*) override { return false; }
    int32_t getObserverCount() override { return 0; }
    bool isRenderContextReady() override { return true; }
    FakeRender render;
};

// The source handed to setApiSource is a plain function that cannot capture the fixture, so it
// reads this pointer. A test that sets it to null plays a program with no engine while the source
// itself stays installed.
FakeApi* gApi = nullptr;
Z::API* fakeApi()
{
    return gApi;
}

// Runs the dialog with its three outside questions, the message box, the file name and the
// printer, answered by lambdas, so no test waits for a user. What was asked is collected in the
// members. googletest builds a new fixture for each test, so counters and queued answers start
// afresh.
class PrintDialogFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        gApi = &api;
        ku::client::components::setApiSource(&fakeApi);
        // The caption is dropped and each box is kept as one string of kind and text, so a test
        // can compare the whole list, including its order.
        ku::client::notice::setResponder([this](const QString& kind, const QString&, const QString& text, const QStringList&) {
            boxes << kind + ": " + text;
            return 0;
        });
        // Answers are used up from the front, one for each question. The question is counted even
        // when no answer is left, which is how a test proves that it was not put at all.
        ku::common::setSaveFileAnswer([this](const QString&, QWidget*, const QString&) {
            ++saveAsked;
            return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        });
        ku::print::setPrinterChooser([this](QPrinter&, QWidget*) {
            ++printerAsked;
            return false;
        });
    }
    void TearDown() override
    {
        // The lambdas hold a pointer to this fixture and the source function reads gApi, so all of
        // them are withdrawn before the fixture and its api member are destroyed.
        ku::client::components::setApiSource(nullptr);
        ku::client::notice::setResponder({});
        ku::common::setSaveFileAnswer({});
        ku::print::setPrinterChooser({});
        gApi = nullptr;
    }
    // One press of the dialog's button with the option of that name.
    int run(bool save, const char* option = nullptr)
    {
        // Compared with the count from before the press and not with zero, because a test may have
        // an observer of its own registered: the cancel test starts here with one.
        const size_t before = api.render.observers.size();
        PrintDialog d;
        if (save)
            d.setSaveImageMode();
        d.setMaxResolution(PrintDialog::premiumMaxResolution());
        // The option is the object name of a radio button. An unknown name makes findChild return
        // null and the next call crash. Without an option the dialog keeps its initial choice, the
        // screen capture.
        if (option)
            d.findChild<QRadioButton*>(option)->setChecked(true);
        // The slot is called directly and no modal loop is entered, so the result can be read
        // right after. The observer count is checked while the dialog still exists, which means
        // that the press has to unregister its observer itself and cannot leave that to the
        // destructor.
        d.printNowButton_clicked();
        EXPECT_EQ(api.render.observers.size(), before) << "the progress observer stays registered";
        return d.result();
    }
    FakeApi api;
    QStringList boxes;
    QStringList saveAnswers;
    int saveAsked = 0, printerAsked = 0;
    QTemporaryDir dir;
};

// Compares the labels of the print and save variants row by row, then raises the maximum
// resolution and checks that just the number in the top label changes with it.
TEST(PrintDialog, TextsOfBothVariants)
{
    PrintDialog print;
    EXPECT_EQ(print.objectName(), "PrintDialog");
    EXPECT_TRUE(print.lowResRadioButton->isChecked());
    EXPECT_TRUE(print.printNowButton->isDefault());
    const struct {
        QWidget* w;
        QString printText, saveText;
    } rows[] = {
        {print.printNowButton, "&Print", "Save Image"},
        {print.cancelButton, "&Cancel", "&Cancel"},
        {print.premiumResRadioButton, "Premium Printing (3000 pixels)", "Maximum (3000 pixels)"},
        {print.highResRadioButton, "High (1800 pixels)", "High (1800 pixels)"},
        {print.mediumResRadioButton, "Medium (1300 pixels)", "Medium (1300 pixels)"},
        {print.lowResRadioButton, "Quick print (screen capture only)", "Screen capture only"},
    };
    // The cast is unchecked. It holds because every widget listed in the table is a push button or
    // a radio button, and both derive from QAbstractButton.
    auto text = [](QWidget* w) { return static_cast<QAbstractButton*>(w)->text(); };
    for (const auto& r : rows)
        EXPECT_EQ(text(r.w), r.printText);
    EXPECT_EQ(print.windowTitle(), "Print");
    EXPECT_EQ(print.PrintResolutionGroup->title(), "Print Resolution");
    // Qt derives this shortcut from the ampersand in the button's text, so a changed label can
    // change the key as well.
    EXPECT_EQ(print.printNowButton->shortcut(), QKeySequence("Alt+P"));

    PrintDialog save;
    save.setSaveImageMode();
    EXPECT_TRUE(save.isSaveImage());
    PrintDialog saveRows; // the same rows, read from the save variant
    saveRows.setSaveImageMode();
    // The widgets in the table belong to the print dialog, so the save dialog's own are listed
    // again. The loop pairs the two by index, so both lists must keep the same order and length.
    QWidget* saveWidgets[] = {saveRows.printNowButton, saveRows.cancelButton, saveRows.premiumResRadioButton,
                              saveRows.highResRadioButton, saveRows.mediumResRadioButton, saveRows.lowResRadioButton};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(text(saveWidgets[i]), rows[i].saveText);
    EXPECT_EQ(save.windowTitle(), "Save Image");
    EXPECT_EQ(save.PrintResolutionGroup->title(), "Image Resolution");

    // The top resolution's label follows, in either variant.
    print.setMaxResolution(4500);
    save.setMaxResolution(4500);
    EXPECT_EQ(print.premiumResRadioButton->text(), "Premium Printing (4500 pixels)");
    EXPECT_EQ(save.premiumResRadioButton->text(), "Maximum (4500 pixels)");
    EXPECT_EQ(print.maximumResolution(), 4500);
}

// Saves once with each resolution option and checks which engine call was made and with what
// arguments. The null option is the dialog's default and leads to captureScreen; the other three
// lead to captureImage.
TEST_F(PrintDialogFlow, OptionsPickTheCapture)
{
    const struct {
        const char* option;
        int size; // 0: a screen capture
    } cases[] = {{nullptr, 0}, {"mediumResRadioButton", 1300}, {"highResRadioButton", 1800},
                 {"premiumResRadioButton", 4500}};
    for (const auto& c : cases) {
        FakeRender& r = api.render;
        // The logs are cleared for each case, but the released counter is not: it adds up over the
        // loop and is checked once at the end.
        r.options.clear();
        r.frameRates.clear();
        r.screenCaptures = r.readbackTests = 0;
        // The answer carries no extension while the file read back below ends in .jpg, so this
        // also checks that the extension is added on the way.
        saveAnswers = {dir.filePath(QStringLiteral("shot-%1").arg(c.size))};
        EXPECT_EQ(run(true, c.option), QDialog::Accepted);
        const QImage saved(dir.filePath(QStringLiteral("shot-%1.jpg").arg(c.size)), "JPG");
        EXPECT_FALSE(saved.isNull()) << c.size;
        if (c.size == 0) {
            EXPECT_EQ(r.screenCaptures, 1);
            EXPECT_TRUE(r.options.empty());
            EXPECT_EQ(r.readbackTests, 0);
            EXPECT_TRUE(r.frameRates.empty());
            EXPECT_EQ(saved.size(), QSize(640, 480));
            continue;
        }
        // A fatal check, since the next line reads the first element.
        ASSERT_EQ(r.options.size(), 1u) << c.size;
        const Z::CaptureOptions& o = r.options[0];
        EXPECT_EQ(o.outputWidth, c.size);
        EXPECT_EQ(o.outputHeight, 0);
        EXPECT_EQ(o.extraLevels, 1);
        EXPECT_EQ(std::tuple(o.bottom, o.left, o.top, o.right), std::tuple(-1.f, -1.f, 1.f, 1.f));
        EXPECT_EQ(std::tuple(o.x, o.y, o.width, o.height), std::tuple(-1, -1, -1, -1));
        EXPECT_EQ(r.readbackTests, 1);
        // Exactly two calls in this order: fixed at 30 for the capture, then switched off. A
        // missing second pair would mean that the rate stays fixed after the capture.
        EXPECT_EQ(r.frameRates, (std::vector<std::pair<bool, int>>{{true, 30}, {false, 0}}));
        EXPECT_EQ(saved.width(), c.size);
    }
    // One image in each of the four cases: one from the screen and three from captureImage.
    EXPECT_EQ(api.render.released, 4) << "every image is given back";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// Goes through an offscreen capture that fails, a screen capture that fails, and a readback test
// that fails without stopping anything. A failed capture still closes the dialog as accepted; the
// box is what tells the user.
TEST_F(PrintDialogFlow, FailuresAreReportedAndNothingFollows)
{
    api.render.failAllocation = true;
    EXPECT_EQ(run(true, "highResRadioButton"), QDialog::Accepted);
    EXPECT_EQ(run(false, "highResRadioButton"), QDialog::Accepted);
    // One box for each run, in the order of the runs. The wording follows the dialog's mode, not
    // the kind of failure.
    EXPECT_EQ(boxes, (QStringList{"WARNING: Capture failed", "WARNING: Print failed"}));
    EXPECT_EQ(saveAsked, 0);
    EXPECT_EQ(printerAsked, 0);

    // A screen capture that fails says so too.
    boxes.clear();
    // The allocation failure is still switched on, but the default option does not go through
    // captureImage, so this flag alone decides the outcome.
    api.render.failScreen = true;
    run(false);
    EXPECT_EQ(boxes, QStringList{"WARNING: Print failed"});
    EXPECT_EQ(printerAsked, 0);

    // The readback test fails: a warning, and the capture goes on.
    boxes.clear();
    // The screen failure stays on here. It has no effect, because the medium option takes the
    // offscreen path.
    api.render.failAllocation = false;
    api.render.readbackWorks = false;
    saveAnswers = {dir.filePath("after-warning")};
    run(true, "mediumResRadioButton");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("WARNING: Your graphics card requires the 3D view to be\nthe top-level window"));
    EXPECT_TRUE(QFile::exists(dir.filePath("after-warning.jpg")));
}

TEST_F(PrintDialogFlow, CancelStopsTheCaptureAndWritesNothing)
{
    // The user presses Cancel while the first tile is drawn.
    struct Presser : Z::CaptureProgressObserver {
        // Events with progress 0 are passed over, so the first one that counts is 12, halfway
        // through the first tile. If no progress dialog is visible by then, the next event tries
        // again.
        void onCaptureProgress(const Z::CaptureProgressEvent& e) override
        {
            if (e.progress > 0 && !pressed)
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) {
                        // Set before the cancel, so that an event arriving while cancel() runs
                        // does not press a second time.
                        pressed = true;
                        p->cancel();
                    }
        }
        bool pressed = false;
    } presser;
    api.render.addCaptureProgressObserver(&presser);
    saveAnswers = {dir.filePath("never")};
    EXPECT_EQ(run(true, "premiumResRadioButton"), QDialog::Accepted);
    // The list keeps a raw pointer to a local object, so it is taken out as soon as its run is
    // over.
    api.render.removeCaptureProgressObserver(&presser);
    EXPECT_TRUE(presser.pressed) << "no progress dialog was shown";
    EXPECT_EQ(api.render.cancels, 1);
    EXPECT_EQ(saveAsked, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("never.jpg")));
    EXPECT_EQ(boxes, QStringList{"ASK: The capture was cancelled: no image was saved."});

    // The next capture runs to its end.
    boxes.clear();
    // The unused answer from the cancelled run is still queued. Replacing the list keeps this run
    // from saving under that name.
    saveAnswers = {dir.filePath("next")};
    run(true, "premiumResRadioButton");
    // The counter spans both runs. Still 1 means that a progress dialog which closes at the normal
    // end does not count as a cancel.
    EXPECT_EQ(api.render.cancels, 1);
    EXPECT_TRUE(QFile::exists(dir.filePath("next.jpg")));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(PrintDialogFlow, CancelButtonAndNoEngine)
{
    {
        PrintDialog d;
        d.cancelButton->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    // From here on the source returns null. The press must still close the dialog as accepted,
    // with no capture and no message.
    gApi = nullptr;
    PrintDialog d;
    d.printNowButton_clicked();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(api.render.screenCaptures, 0);
    EXPECT_TRUE(api.render.options.empty());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(PrintDialogFlow, AboutShowsTheEnginesValues)
{
    AboutDlg about;
    EXPECT_EQ(about.maxTexSizeLabel->text(), "2048x2048");
    EXPECT_EQ(about.copyrightLabel->text(), "(c) 2026 Test Imagery\n(c) Test Terrain");
    EXPECT_EQ(about.mAboutServerLabel->text(), "Not logged In");
    EXPECT_EQ(about.windowTitle(), "About Solvane");
    EXPECT_EQ(about.pushButton7->text(), "Ok");
    gApi = nullptr;
    // A second dialog is built after the engine is gone, and its labels are read without any
    // further call on it.
    AboutDlg early;
    EXPECT_EQ(early.maxTexSizeLabel->text(), "Unknown");
    EXPECT_EQ(early.copyrightLabel->text(), "");
    EXPECT_EQ(early.renderer->text(), "OpenGL");
}

TEST(Help, MissingInstallationSaysWhereItLooked)
{
    // The test program's folder is no installation: no "qsf" folder, no "/InstallRoot".
    QStringList boxes;
    // This test has no fixture, so it installs and clears the responder itself. The lambda refers
    // to the local list, so it has to be withdrawn before the function returns.
    ku::client::notice::setResponder([&](const QString& kind, const QString& caption, const QString& text, const QStringList&) {
        boxes << kind + "|" + caption + "|" + text;
        return 0;
    });
    QPointer<QWidget> help;
    ku::client::forms::showHelpFile(help);
    ku::client::notice::setResponder({});
    EXPECT_EQ(help, nullptr);
    EXPECT_EQ(boxes, QStringList{"WARNING|Cannot find Help files|docs/solvane.html"});
}

TEST(EmailMessage, LineBreaks)
{
    using ku::client::forms::EmailMessage;
    // Pairs are taken from left to right, and one becomes a line break when at least one character
    // follows it. In "a|||b" the first two bars are the pair and the third is left over; "||||x"
    // holds two pairs with the x after them.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a||b", "a\r\nb"},
        {"||||x", "\r\n\r\nx"},
        {"a|b", "a|b"},
        {"a|||b", "a\r\n|b"},
        {"ab||", "ab||"}, // a pair among the last two characters stays
        {"a||", "a||"},
        {"||", "||"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EmailMessage::expandLineBreaks(c.in), QString(c.out)) << c.in;
}

TEST_F(PrintDialogFlow, EmailWithoutAViewSendsNothing)
{
    using ku::client::forms::EmailMessage;
    EmailMessage placemark; // the stand-in engine has no camera
    EXPECT_FALSE(placemark.preparePlacemark());
    EXPECT_FALSE(placemark.ready);
    EXPECT_FALSE(placemark.send());
    // Copied before deleteTempFile, so the last check looks at the name used here whatever that
    // call does to the member.
    const QString path = placemark.path;
    EXPECT_TRUE(placemark.path.contains("~ZA"));
    EmailMessage image;
    EXPECT_FALSE(image.prepareImage(nullptr));
    EXPECT_FALSE(image.send());
    placemark.deleteTempFile();
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
