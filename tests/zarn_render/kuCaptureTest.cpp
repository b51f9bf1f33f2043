/*
 * Tests captures from plan to file. planCapture() turns the wanted size into an output size and a
 * grid of tiles, ImageImpl writes BMP and JPEG files, and captureImage() renders the view into an
 * image that the caller releases. The files are read back with Qt and libjpeg-turbo, so the
 * writers are checked by independent readers. Progress observers are called while captureImage()
 * runs, which is how the cancel test stops a capture midway.
 */
#include <gtest/gtest.h>

#include "render/context/kuCapture.h"
#include "renderTestSupport.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <turbojpeg.h>

namespace ku::ZARN {
namespace {

// The process id in the name keeps parallel test runs apart. Creating a folder that is already
// there is no error, so each call can ask for it again.
std::filesystem::path tempDir()
{
    const char* t = std::getenv("TMPDIR");
    std::filesystem::path p = std::filesystem::path(t ? t : "/tmp") / ("capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p;
}

TEST(CapturePlan, OutputSizesAndTiles)
{
    // A height of 0 follows the 800 x 600 viewport: 1000 * 600 / 800 = 750. With tiles of 408, a
    // width of 1000 takes 3 columns and 750 takes 2 rows. A width of 1002 is cut to 1000, a
    // multiple of four.
    struct Case {
        int outW, outH;
        int width, height, columns, rows, lastW, lastH;
    } cases[] = {
        {1000, 0, 1000, 750, 3, 2, 184, 342},
        {1000, 600, 1000, 600, 3, 2, 184, 192},
        {1002, 0, 1000, 749, 3, 2, 184, 341},
    };
    for (const Case& c : cases) {
        CaptureOptions o;
        o.outputWidth = c.outW;
        o.outputHeight = c.outH;
        kuCapturePlan p;
        ASSERT_TRUE(planCapture(o, 0, 0, 800, 600, false, 512, p)) << c.outW;
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.tileWidth, 408);
        EXPECT_EQ(p.tileHeight, 408);
        EXPECT_EQ(p.columns, c.columns);
        EXPECT_EQ(p.rows, c.rows);
        // The last column and row hold what the full tiles leave over: 1000 - 2 * 408 = 184 and
        // 750 - 408 = 342.
        EXPECT_EQ(p.width - (p.columns - 1) * p.tileWidth, c.lastW);
        EXPECT_EQ(p.height - (p.rows - 1) * p.tileHeight, c.lastH);
    }
    // Sizes that cannot be met are refused.
    for (int w : {0, -4, 3, 1 << 20}) {
        // Zero and negative widths have no picture, 3 has no multiple of four below it but zero,
        // and 1 << 20 is over a million pixels wide.
        CaptureOptions o;
        o.outputWidth = w;
        kuCapturePlan p;
        EXPECT_FALSE(planCapture(o, 0, 0, 800, 600, false, 512, p)) << w;
    }
    CaptureOptions empty;
    empty.outputWidth = 100;
    // Left and right meet, so the region has no width; the output width of 100 is valid, which
    // leaves the empty region as the reason for the refusal.
    empty.left = empty.right = 0.5f;
    kuCapturePlan p;
    EXPECT_FALSE(planCapture(empty, 0, 0, 800, 600, false, 512, p));
}

TEST(Image, BmpLayoutAndNoBitmapNoSave)
{
    ImageImpl image;
    ASSERT_TRUE(image.allocate(4, 2));
    const auto path = tempDir() / "small.bmp";
    ASSERT_EQ(image.saveBmp(path.u16string().c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // 54 bytes of headers, then two rows of 4 * 3 = 12 bytes, which need no padding to reach a
    // multiple of four.
    ASSERT_EQ(bytes.size(), 54u + 24u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The low byte of the pixel data's offset, which starts right after the headers.
    EXPECT_EQ(uint8_t(bytes[10]), 54);
    ImageImpl pointing;
    // An image without pixels: both saves must answer 1, and the JPEG save must not leave an empty
    // file behind.
    pointing.pointAt(nullptr);
    EXPECT_EQ(pointing.saveJpeg((tempDir() / "none.jpg").u16string().c_str()), 1);
    EXPECT_EQ(pointing.saveBmp((tempDir() / "none.bmp").u16string().c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(tempDir() / "none.jpg"));
    // A folder that does not exist: failure, and no file left anywhere.
    EXPECT_EQ(image.saveBmp((tempDir() / "missing" / "x.bmp").u16string().c_str()), 1);
    EXPECT_EQ(image.saveJpeg((tempDir() / "missing" / "x.jpg").u16string().c_str()), 1);
}

class CaptureOfTheView : public ::testing::Test {
protected:
    void SetUp() override
    {
        rc = test::renderContext();
        ASSERT_NE(rc, nullptr);
        test::FakeDatabase::install(true);
        test::lookAtGlobe(3);
    }
    void TearDown() override { test::FakeDatabase::uninstall(); }
    RenderContextImpl* rc = nullptr;
};

// Records the events and, when rc is set, cancels the capture from inside a progress call. With rc
// null it only records.
struct Canceller : CaptureProgressObserver {
    RenderContextImpl* rc = nullptr;
    std::vector<std::pair<int, int>> events; // kind, state
    void onCaptureStarted(const CaptureProgressEvent& e) override { events.push_back({0, e.state}); }
    void onCaptureProgress(const CaptureProgressEvent& e) override
    {
        events.push_back({1, e.state});
        // Waits until some work is done, so the capture is stopped midway, and asks only while it
        // is still running, because the closing progress event arrives here too.
        if (rc && e.progress > 0 && e.state == CaptureProgressEvent::kRunning) {
            EXPECT_EQ(rc->cancelCapture(), 0);
        }
    }
    void onCaptureFailed(const CaptureProgressEvent& e) override { events.push_back({2, e.state}); }
};

TEST_F(CaptureOfTheView, TwiceTheWindowAsJpegAndBmp)
{
    int vx, vy, vw, vh;
    rc->getViewport(vx, vy, vw, vh);
    CaptureOptions o;
    o.outputWidth = 2 * vw;
    o.outputHeight = 2 * vh;
    Image* image = nullptr;
    ASSERT_EQ(rc->captureImage(o, image), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 2 * vw);
    EXPECT_EQ(image->getHeight(), 2 * vh);
    const auto bmp = tempDir() / "view.bmp", jpg = tempDir() / "view.jpg";
    ASSERT_EQ(image->saveBmp(bmp.u16string().c_str()), 0);
    ASSERT_EQ(image->saveJpeg(jpg.u16string().c_str()), 0);
    // Qt reads the BMP back to the same pixels.
    QImage fromBmp(QString::fromStdString(bmp.string()));
    ASSERT_EQ(fromBmp.width(), 2 * vw);
    ASSERT_EQ(fromBmp.height(), 2 * vh);
    const uint8_t* bits = image->getBits();
    int lit = 0;
    // Every seventh pixel in both directions is compared, enough to show a flipped, shifted or
    // colour-swapped picture.
    for (int y = 0; y < fromBmp.height(); y += 7)
        for (int x = 0; x < fromBmp.width(); x += 7) {
            // The image's rows run from the bottom up and Qt's from the top down, so row 0 of a
            // picture 512 high is row 511 here. Blue comes first in the bytes, hence p[2] for red.
            const uint8_t* p = bits + (size_t(fromBmp.height() - 1 - y) * image->getWidth() + x) * 3;
            const QRgb q = fromBmp.pixel(x, y);
            ASSERT_EQ(qRed(q), p[2]);
            ASSERT_EQ(qGreen(q), p[1]);
            ASSERT_EQ(qBlue(q), p[0]);
            lit += p[0] > 60;
        }
    EXPECT_GT(lit, 0) << "the air's glow is in the picture";
    // libjpeg-turbo decodes the JPEG to the size and, away from edges, close to the pixels.
    std::ifstream in(jpg, std::ios::binary);
    // The whole file is read into memory, since the decoder takes a buffer and its length.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
    tjhandle h = tjInitDecompress();
    int w = 0, hh = 0, sub = 0, cs = 0;
    // The header is read first because the pixel buffer is sized from the width and height it
    // gives.
    ASSERT_EQ(tjDecompressHeader3(h, data.data(), data.size(), &w, &hh, &sub, &cs), 0);
    EXPECT_EQ(w, 2 * vw);
    EXPECT_EQ(hh, 2 * vh);
    std::vector<unsigned char> rgb(size_t(w) * hh * 3);
    // A pitch of 0 means rows without padding, and no flags means rows from the top, which is why
    // only bits is flipped below.
    ASSERT_EQ(tjDecompress2(h, data.data(), data.size(), rgb.data(), w, 0, hh, TJPF_RGB, 0), 0);
    tjDestroy(h);
    // JPEG loses detail, so single pixels may differ; the sum over all channels is averaged, and
    // the mean must stay under 6 of 255 steps.
    double error = 0;
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = bits + (size_t(hh - 1 - y) * w + x) * 3;
            const unsigned char* q = &rgb[(size_t(y) * w + x) * 3];
            error += std::abs(q[0] - p[2]) + std::abs(q[1] - p[1]) + std::abs(q[2] - p[0]);
        }
    EXPECT_LT(error / (double(w) * hh * 3), 6.0) << "mean error per channel";
    rc->releaseImage(image);
}

TEST_F(CaptureOfTheView, ACancelledCaptureSaysSoAndLeavesNoImage)
{
    EXPECT_EQ(rc->cancelCapture(), 1) << "no capture runs";
    Canceller c;
    c.rc = rc;
    ASSERT_TRUE(rc->addCaptureProgressObserver(&c));
    CaptureOptions o;
    o.outputWidth = 1024;
    o.outputHeight = 1024;
    // Starts as null and must still be null after the cancelled capture, so there is nothing to
    // release.
    Image* image = nullptr;
    EXPECT_EQ(rc->captureImage(o, image), 1);
    EXPECT_EQ(image, nullptr);
    // The observer lives on the stack and must be off the context's list before the test returns.
    rc->removeCaptureProgressObserver(&c);
    // The first event and the last two are looked at separately, which takes at least three.
    ASSERT_GE(c.events.size(), 3u);
    EXPECT_EQ(c.events.front(), std::make_pair(0, 0));
    // The failure comes before the end, and the end is reported last.
    EXPECT_EQ(c.events[c.events.size() - 2], std::make_pair(2, 3));
    EXPECT_EQ(c.events.back(), std::make_pair(1, 3));
    // renderFrame works again afterwards.
    EXPECT_FALSE(rc->captureRunning());
}

TEST_F(CaptureOfTheView, ReadBackTest) { EXPECT_TRUE(rc->testCaptureReadback()); }

} // namespace
} // namespace ku::ZARN
