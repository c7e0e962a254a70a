#include "widgets/folder_selection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

namespace vistrel {

std::string browseForFolder(QWidget* owner, const std::string& startFolder) {
    // QFileDialog uses the platform's own picker where the platform theme offers one and its
    // built-in dialog otherwise.
    const QString chosen = QFileDialog::getExistingDirectory(
        owner, QStringLiteral("Select a folder to browse for images:"),
        QFile::decodeName(QByteArray::fromStdString(startFolder)), QFileDialog::ShowDirsOnly);
    return QFile::encodeName(chosen).toStdString();
}

std::string folderOfDroppedPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return path;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace vistrel
