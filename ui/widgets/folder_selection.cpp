#include "ui/widgets/folder_selection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

#include "collection/thumb_loader.h"
#include "ui/widgets/main_dialog.h"
#include "ui/widgets/thumb_viewer.h"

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

void openFolder(MainDialog& dialog, const std::string& path) {
    MainWindow& state = dialog.state();
    const bool sameFolder = state.loader && path == state.folder;
    state.folder = path;
    dialog.folderField()->setText(QFile::decodeName(QByteArray::fromStdString(path)));
    // The old loader's threads end before the new folder is scanned: one loader at a time.
    state.loader.reset();
    state.loader.reset(createLoader(path));
    setAutoRotate(*state.loader, state.autoRotate);
    setTileParams(*state.loader, state.tileWidth, state.tileHeight,
                  static_cast<uint32_t>(state.viewMode), state.pixelZoom, state.cornerOffset);
    dialog.grid()->resetGrid(sameFolder);
    dialog.refreshStatus();
    dialog.grid()->setFocus();
    // A folder that cannot become the current directory (missing, or without search permission)
    // leaves the previous one in place; none of its files can be read or moved then either.
    if (::chdir(path.c_str()) != 0) return;
}

bool openFolderFromUser(MainDialog& dialog, const std::string& path, FileOpens file) {
    std::string folder;
    std::string errorText;
    if (!folderToOpen(path, file, folder, errorText)) {
        dialog.showError(errorText);
        return false;
    }
    openFolder(dialog, folder);
    return true;
}
