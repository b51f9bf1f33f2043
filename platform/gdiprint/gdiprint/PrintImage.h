#pragma once

#include <QString>

#include <functional>

class QImage;
class QPrinter;
class QWidget;

namespace ku::print {

enum class PrintResult { Printed, Cancelled, Failed };

// Asks the user for the printer and its settings; false when he cancels.
// The default runs the print dialog; tests choose a PDF file instead.
using PrinterChooser = std::function<bool(QPrinter& printer, QWidget* parent)>;
void setPrinterChooser(PrinterChooser chooser); // empty restores the dialog

// Prints the image on one page, placed by placeOnPage, as the job "name".
// error receives why a job failed.
PrintResult printImage(const QImage& image, const QString& name, QWidget* parent, QString* error = nullptr);

}  // namespace ku::print
