#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace ku::common {

// Asks for the name of a file to write; empty when the user gives none.
QString saveFileDialog(const QString& filter, QWidget* parent, const QString& start);

// Tests answer the dialog here (empty restores the dialog).
using SaveFileAnswer = std::function<QString(const QString& filter, QWidget* parent, const QString& start)>;
void setSaveFileAnswer(SaveFileAnswer answer);

}  // namespace ku::common
