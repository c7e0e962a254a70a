/*
 * Brings the last journaled move back, then makes the open listing match the disk. runUndoCommand
 * notes the marked images, pauses the loader and drives an UndoJob to its end, then patches the
 * listing in place or reopens the folder. updateUndoAction reads the same journal to decide
 * whether the menu item is enabled.
 */
#include "ui/widgets/undo_command.h"

#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "collection/scan_folder.h"
#include "ui/listing_changes.h"
#include "ui/undo_move.h"
#include "ui/widgets/folder_selection.h"
#include "ui/widgets/main_dialog.h"
#include "ui/widgets/thumb_viewer.h"

namespace {

QString fromPath(const std::string& text) {
    return QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

// Resolves links and relative parts, so two spellings of one folder match; if either path cannot
// be resolved, the plain texts are compared.
bool sameFolder(const std::string& a, const std::string& b) {
    char first[PATH_MAX], second[PATH_MAX];
    if (realpath(a.c_str(), first) && realpath(b.c_str(), second))
        return std::string(first) == second;
    return a == b;
}

}  // namespace

void updateUndoAction(QAction& action, const MainWindow& state) {
    const UndoSummary summary =
        state.moveJournalPath.empty() ? UndoSummary{} : undoSummary(state.moveJournalPath);
    action.setText(fromPath(undoMenuText(summary)));
    action.setEnabled(summary.images > 0);
}

void runUndoCommand(MainDialog& dialog, const std::function<uint32_t()>& ticks) {
    MainWindow& state = dialog.state();
    if (state.moveJournalPath.empty() || undoSummary(state.moveJournalPath).images == 0) return;
    // Marks are kept as paths, since indexes change when images return or the folder is reopened.
    std::set<std::string> marked;
    if (state.loader) {
        for (int32_t i = 0; i < itemCount(state.loader.get()); ++i)
            if (state.selection.contains(i)) marked.insert(item(*state.loader, i).path);
        // No load runs while files move, as during a move.
        setPaused(*state.loader, true);
    }
    UndoJob job(state.moveJournalPath, ticks);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (job.start() == UndoJob::Status::Moving) {
        // The slices run back to back without returning to the event loop, so the window takes no
        // input until the job ends.
        while (job.tick() == UndoJob::Status::Moving) {
        }
    }
    QApplication::restoreOverrideCursor();
    if (state.loader) setPaused(*state.loader, false);
    // The main window's error box hands the keys back to the grid.
    if (job.status() == UndoJob::Status::Failed) dialog.showError(job.errorText());
    // An error does not end the command: the listing still follows whatever images the job reports
    // as back.
    if (job.imagesBack().empty() || !state.loader) return;
    // The images come back at their places in the listing; an open destination folder loses
    // them. Tiles already made and the view stay where they are.
    if (sameFolder(state.folder, job.folder())) {
        marked.insert(job.imagesBack().begin(), job.imagesBack().end());
    } else if (!sameFolder(state.folder, job.target())) {
        return;
    }
    std::vector<std::string> openPaths;
    for (int32_t i = 0; i < itemCount(state.loader.get()); ++i)
        openPaths.push_back(item(*state.loader, i).path);
    ListingChanges changes = listingChanges(openPaths, scanFolder(state.folder));
    if (!changes.inPlace) {
        openFolder(dialog, state.folder);
        // Reopening leaves the selection empty, so each toggle here marks an image.
        for (int32_t i = 0; i < itemCount(state.loader.get()); ++i)
            if (marked.count(item(*state.loader, i).path)) state.selection.toggle(i);
    } else {
        for (const int32_t index : changes.removed) {
            removeItem(*state.loader, index);
            // Loader and selection change together, one index at a time, so each index applies to
            // the listing as the earlier steps left it.
            state.selection.removeIndex(index);
        }
        for (auto& [index, added] : changes.inserted) {
            // Looked up before the move below, which may empty added.path.
            const bool mark = marked.count(added.path) > 0;
            // When the loader refuses an item, the selection must not shift either.
            if (!insertItem(*state.loader, index, std::move(added))) continue;
            state.selection.insertIndex(index);
            if (mark) state.selection.toggle(index);
        }
    }
    dialog.itemsChanged();
}
