/*
 * Runs the printing code end to end by installing a printer chooser that redirects the job to a
 * PDF in a temporary folder. The first test rasterises that PDF with pdftoppm and samples pixel
 * colours against the rectangle that placeOnPage gives for the same page set-up. The second covers
 * a chooser that declines, a printer that cannot start and a null image. The chooser is shared by
 * the whole process, so the fixture clears it after each test.
 */
#include "gdiprint/Placement.h"
#include "gdiprint/PrintImage.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ku::print::PrintResult;

QApplication& app()
{
    // QApplication keeps references to argc and argv for its whole life, so they are static like
    // the application, which is built on the first call and shared by later ones.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// Used both for the job and for the printer it is measured against, so the two geometries agree.
// The unequal margins, 10 mm at the sides and 15 mm above and below, would expose swapped axes.
void toPdf(QPrinter& printer, const QString& file)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 15, 10, 15),
                                      QPageLayout::Millimeter));
}

// Red, with a blue top-left quarter: shows where the image went and which way up.
QImage testImage()
{
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The temporary painter is destroyed at the end of this statement, so painting has finished
    // before the image is returned.
    QPainter(&image).fillRect(0, 0, 200, 100, Qt::blue);
    return image;
}

// The tolerance absorbs small colour shifts from scaling and rendering; red and blue still cannot
// be confused, as they differ by 255 in two channels.
bool near(QRgb p, QColor c)
{
    return std::abs(qRed(p) - c.red()) < 40 && std::abs(qGreen(p) - c.green()) < 40 && std::abs(qBlue(p) - c.blue()) < 40;
}

class PrintImage : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    // The choosers capture locals of the test body by reference, so none may stay installed once
    // the test is over.
    void TearDown() override { ku::print::setPrinterChooser({}); }
    QTemporaryDir dir;
};

TEST_F(PrintImage, PutsTheImageOnThePageWherePlacementSays)
{
#ifndef PDFTOPPM
    GTEST_SKIP() << "pdftoppm is not installed";
#else
    const QString pdf = dir.filePath("page.pdf");
    QString job;
    ku::print::setPrinterChooser([&](QPrinter& p, QWidget*) {
        toPdf(p, pdf);
        job = p.docName();
        return true;
    });
    QString error;
    ASSERT_EQ(ku::print::printImage(testImage(), "Solvane : Printing", nullptr, &error), PrintResult::Printed)
        << error.toStdString();
    EXPECT_EQ(job, "Solvane : Printing");
    ASSERT_TRUE(QFileInfo(pdf).size() > 0);

    // Where the image should be, from the same printer set-up.
    QPrinter same(QPrinter::HighResolution);
    same.setFullPage(false);
    toPdf(same, dir.filePath("unused.pdf"));
    const QRectF paper = same.paperRect(QPrinter::DevicePixel);
    const QRectF printable = same.pageRect(QPrinter::DevicePixel);
    ku::print::PageMetrics page{int(printable.width()), int(printable.height()), int(printable.x() - paper.x()),
                                int(printable.y() - paper.y()), int(paper.width()), int(paper.height())};
    // The size must match testImage(), or the expected rectangle has the wrong shape.
    const ku::print::Placement where = ku::print::placeOnPage(page, 400, 200);
    ASSERT_TRUE(where.valid);

    QProcess render;
    // At 60 dpi an A4 sheet is about 496 by 702 pixels. With -singlefile no page number is added,
    // so the output is exactly page.png.
    render.start(PDFTOPPM, {"-r", "60", "-png", "-singlefile", pdf, dir.filePath("page")});
    ASSERT_TRUE(render.waitForFinished(20000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    const QImage raster(dir.filePath("page.png"));
    ASSERT_FALSE(raster.isNull());
    // Raster pixels per printer pixel; one factor serves both axes because the resolution is the
    // same in each.
    const double k = raster.width() / paper.width();
    auto at = [&](double x, double y) {
        // Placement coordinates are the printable area's.
        return raster.pixel(int((printable.x() - paper.x() + x) * k), int((printable.y() - paper.y() + y) * k));
    };
    const double x0 = where.x, y0 = where.y, w = where.width, h = where.height;
    // At 60 dpi this is about 2.5 mm, enough to keep the samples clear of blurred edges, both
    // inside and outside the image.
    const double pad = 6 / k; // six raster pixels
    EXPECT_TRUE(near(at(x0 + w * 0.75, y0 + h * 0.75), Qt::red));
    EXPECT_TRUE(near(at(x0 + w * 0.25, y0 + h * 0.25), Qt::blue)) << "upside down or mirrored";
    EXPECT_TRUE(near(at(x0 + w * 0.75, y0 + h * 0.25), Qt::red));
    EXPECT_TRUE(near(at(x0 + pad, y0 + pad), Qt::blue));
    EXPECT_TRUE(near(at(x0 + w - pad, y0 + h - pad), Qt::red));
    for (auto [x, y] : {std::pair{x0 - pad, y0 + h / 2}, {x0 + w + pad, y0 + h / 2}, {x0 + w / 2, y0 - pad},
                        {x0 + w / 2, y0 + h + pad}})
        EXPECT_TRUE(near(at(x, y), Qt::white)) << "outside the placement at " << x << "," << y;
#endif
}

TEST_F(PrintImage, CancelledFailingAndEmpty)
{
    ku::print::setPrinterChooser([](QPrinter&, QWidget*) { return false; });
    EXPECT_EQ(ku::print::printImage(testImage(), "job", nullptr), PrintResult::Cancelled);

    // A printer that cannot start: a PDF in a folder that is not there.
    ku::print::setPrinterChooser([&](QPrinter& p, QWidget*) {
        toPdf(p, dir.filePath("missing/folder/page.pdf"));
        return true;
    });
    QString error;
    EXPECT_EQ(ku::print::printImage(testImage(), "job", nullptr, &error), PrintResult::Failed);
    EXPECT_EQ(error, "The printer could not start the job.");

    ku::print::setPrinterChooser([&](QPrinter& p, QWidget*) {
        toPdf(p, dir.filePath("empty.pdf"));
        return true;
    });
    // The chooser would succeed here, so the failure comes from the image alone. The error still
    // holds the previous message, so the next check also proves that it is overwritten.
    EXPECT_EQ(ku::print::printImage(QImage(), "job", nullptr, &error), PrintResult::Failed);
    EXPECT_EQ(error, "There is no image to print.");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("empty.pdf")));
}

}  // namespace
