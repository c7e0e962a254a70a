/*
 * Shows a modal error box and waits for it; the text is decoded like a file name, as messages can
 * contain paths.
 */
#include "widgets/error_box.h"

#include <QFile>
#include <QMessageBox>

namespace vistrel {

void showErrorBox(QWidget* owner, const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QFile::decodeName(QByteArray::fromStdString(text)), QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace vistrel
