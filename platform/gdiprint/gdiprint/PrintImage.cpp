/*
 * Prints one image on one page: a chooser sets up the printer, the page is measured, placeOnPage
 * finds the rectangle and a painter draws into it. The chooser is state shared by the whole
 * process, replaced through setPrinterChooser and read at each print. Measuring has to follow the
 * choice, because the user may change paper or resolution there.
 */
#include "gdiprint/PrintImage.h"

#include "gdiprint/Placement.h"

#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

namespace ku::print {

namespace {

// A local static is built on first use, so a chooser set during static initialisation finds it
// ready.
PrinterChooser& chooser()
{
    static PrinterChooser c;
    return c;
}

bool runDialog(QPrinter& printer, QWidget* parent)
{
    QPrintDialog dialog(&printer, parent);
    // One page, one image: nothing to select or range over.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

void setPrinterChooser(PrinterChooser c)
{
    chooser() = std::move(c);
}

PrintResult printImage(const QImage& image, const QString& name, QWidget* parent, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return PrintResult::Failed;
    };
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(name);
    printer.setCollateCopies(true);
    printer.setFullPage(false);
    const bool chosen = chooser() ? chooser()(printer, parent) : runDialog(printer, parent);
    if (!chosen)
        return PrintResult::Cancelled;
    // Checked after the choice, so cancelling is reported as Cancelled even without an image.
    if (image.isNull())
        return fail(QStringLiteral("There is no image to print."));

    const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
    const QRect printable = printer.pageRect(QPrinter::DevicePixel).toRect();
    PageMetrics page;
    page.printableWidth = printable.width();
    page.printableHeight = printable.height();
    page.offsetX = printable.x() - paper.x();
    page.offsetY = printable.y() - paper.y();
    page.paperWidth = paper.width();
    page.paperHeight = paper.height();
    const Placement where = placeOnPage(page, image.width(), image.height());
    if (!where.valid)
        return fail(QStringLiteral("The page has no room for the image."));

    QPainter painter;
    // Beginning the painter starts the job, so it waits until the placement is known to be valid.
    if (!printer.isValid() || !painter.begin(&printer))
        return fail(QStringLiteral("The printer could not start the job."));
    // The painter's origin is the printable area's corner, as the placement's.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(where.x, where.y, where.width, where.height), image);
    // Ending is what completes the job, so its result has to be checked before reporting Printed.
    if (!painter.end())
        return fail(QStringLiteral("The printer could not finish the job."));
    return PrintResult::Printed;
}

}  // namespace ku::print
