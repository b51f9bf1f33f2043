#include "sundry/SaveFileDialog.h"

#include <QFileDialog>

namespace ku::common {

namespace {
SaveFileAnswer& answer()
{
    static SaveFileAnswer a;
    return a;
}
}  // namespace

QString saveFileDialog(const QString& filter, QWidget* parent, const QString& start)
{
    if (answer())
        return answer()(filter, parent, start);
    // The caller asks about an existing file itself.
    return QFileDialog::getSaveFileName(parent, QString(), start, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

void setSaveFileAnswer(SaveFileAnswer a)
{
    answer() = std::move(a);
}

}  // namespace ku::common
