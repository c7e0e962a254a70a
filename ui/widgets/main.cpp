#include <QApplication>
#include <QIcon>
#include <QImage>

#include "settings/settings_store.h"
#include "ui/app_state.h"
#include "ui/move_journal.h"
#include "ui/widgets/logo_wnd.h"
#include "ui/widgets/main_dialog.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

    const std::unique_ptr<SettingsStore> store = openSettings();

    QImage logo(QStringLiteral(":/logo.png"));
    premultiplyLogo(logo);

    // Declared before the window so that it outlives it: the grid draws from it to the end. Its
    // loader is shut down last, when it goes out of scope after the event loop.
    MainWindow state;
    state.moveJournalPath = defaultJournalPath();
    int exitCode = 0;
    {
        MainDialog dialog(state, *store, logo);
        dialog.show();
        exitCode = QApplication::exec();
    }
    return exitCode;
}
