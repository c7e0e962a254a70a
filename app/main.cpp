#include <QApplication>
#include <QIcon>
#include <QImage>
#include <cstdio>
#include <string>
#include <vector>

#include "culling/command_line.h"
#include "culling/culling_state.h"
#include "culling/image_list.h"
#include "culling/stored_marks.h"
#include "moves/move_journal.h"
#include "platform/large_blocks.h"
#include "settings/settings_store.h"
#include "widgets/logo_wnd.h"
#include "widgets/main_dialog.h"

using namespace vistrel;

int main(int argc, char** argv) {
    returnLargeBlocksToTheSystem();
    // Answered before any window system is touched, so they work without a display.
    const CommandLine commandLine =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action) {
        case CommandLine::Action::Help:
            std::fputs(helpText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("vistrel %s\n", VISTREL_VERSION);
            return 0;
        case CommandLine::Action::UsageError:
            std::fprintf(stderr, "%s\n", commandLine.errorText.c_str());
            return 2;
        case CommandLine::Action::List: {
            std::string report, errorText;
            if (!imageListReport(commandLine.path, commandLine.order, report, errorText)) {
                std::fprintf(stderr, "vistrel: %s\n", errorText.c_str());
                return 2;
            }
            std::fwrite(report.data(), 1, report.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        case CommandLine::Action::Run:
            break;
    }

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Without a display Qt would abort with a long plugin message; say what is missing instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs(
            "vistrel: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it in "
            "a desktop session\n",
            stderr);
        return 1;
    }
#endif

    // The arguments are ours: Qt is not offered them, so a folder named like one of its options
    // still opens.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QApplication::setApplicationVersion(QStringLiteral(VISTREL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("app.vistrel.vistrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

    const std::unique_ptr<SettingsStore> store = openSettings();

    QImage logo(QStringLiteral(":/logo.png"));
    premultiplyLogo(logo);

    // Declared before the window so that it outlives it: the grid draws from it to the end. Its
    // loader is shut down last, when it goes out of scope after the event loop.
    CullingState state;
    state.moveJournalPath = defaultJournalPath();
    state.marksFolder = defaultMarksFolder();
    int exitCode = 0;
    {
        MainDialog dialog(state, *store, logo);
        dialog.show();
        if (!commandLine.path.empty())
            dialog.openFolderFromUser(commandLine.path, FileOpens::ItsFolder);
        exitCode = QApplication::exec();
    }
    // The marks made since the folder was opened, or since its last move.
    storeMarks(state);
    return exitCode;
}
