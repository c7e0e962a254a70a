// Shows the whole main window on a folder and saves a picture of it, for looking at the
// application without a person at the screen. Settings go to a temporary store, so the user's own
// are never touched.
// Usage: app_screenshot OUTPUT.png [FOLDER] [--mode MODE] [--columns N] [--zoom N]
//                       [--size WIDTHxHEIGHT] [--loupe INDEX]
// Without FOLDER a folder of generated photographs (with sidecars and one broken file) is used.
// MODE is center-crop, center-corners, full-thumbnail or fit-window; the options not given keep
// the defaults of a first start. --loupe opens that image (from 0) in the loupe.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "collection/thumb_loader.h"
#include "fixtures/image_files.h"
#include "settings/settings_store.h"
#include "widgets/logo_wnd.h"
#include "widgets/loupe_view.h"
#include "widgets/main_dialog.h"
#include "widgets/thumb_viewer.h"

using namespace vistrel;

namespace {

// Writes seven decodable pictures in three formats, sidecars for two of them and one damaged file.
// main creates the folder before calling this.
void makeSampleFolder(const std::string& folder) {
    const char* names[] = {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.png", "IMG_0004.jpg",
                           "IMG_0005.tif", "IMG_0006.jpg", "IMG_0007.jpg"};
    uint32_t seed = 11;
    for (const char* name : names) {
        const std::string path = folder + "/" + name;
        // Seeds run from 11 to 17, so each picture is drawn from its own seed.
        const fixtures::Rgba image = fixtures::photoLike(1200, 800, seed++);
        // Takes the last four characters, dot included: "IMG_0003.png" gives ".png". A longer
        // ending such as ".jpeg" would give "jpeg" and land in the JPEG branch below, as does
        // whatever is neither ".png" nor ".tif".
        const std::string extension = path.substr(path.size() - 4);
        if (extension == ".png")
            fixtures::writeFile(path, fixtures::encodePng(image));
        else if (extension == ".tif")
            fixtures::writeFile(path, fixtures::encodeTiff(image));
        else
            fixtures::writeFile(path, fixtures::encodeJpeg(image));
    }
    fixtures::writeFile(folder + "/IMG_0001.xmp", {'<', '/', '>'});
    fixtures::writeFile(folder + "/IMG_0004.xmp", {'<', '/', '>'});
    // The first two bytes are the JPEG start marker, but no image follows, so the name and the
    // opening bytes promise a JPEG that cannot be decoded.
    fixtures::writeFile(folder + "/broken.jpg", {0xFF, 0xD8, 0x00, 0x01});
}

// Runs the event loop until condition holds or timeoutMs pass.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // timeout. The 10 is an upper limit in milliseconds for handling events in one turn, not a
    // pause.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Without a loader there is nothing to wait for, so null counts as done and main does not sit out
// its timeout.
bool everyItemDone(const ThumbLoader* loader) {
    if (loader == nullptr) return true;
    for (int32_t i = 0; i < loader->itemCount(); ++i) {
        const ThumbItem& entry = loader->item(i);
        // An error text finishes an item just as a tile does; otherwise one undecodable file would
        // hold the wait until it times out.
        if (entry.tile == nullptr && entry.errorText.empty()) return false;
    }
    return true;
}

// The match is exact and case-sensitive. An unknown name gives nullopt, which main answers with
// the usage text.
std::optional<ViewMode> modeNamed(const std::string& name) {
    const std::pair<const char*, ViewMode> modes[] = {{"center-crop", ViewMode::CenterCrop},
                                                      {"center-corners", ViewMode::CenterCorners},
                                                      {"full-thumbnail", ViewMode::FullThumbnail},
                                                      {"fit-window", ViewMode::FitWindow}};
    for (const auto& [text, mode] : modes)
        if (name == text) return mode;
    return std::nullopt;
}

}  // namespace

// Exit codes: 2 for bad arguments, 1 if the window never shows or the picture cannot be written,
// otherwise 0. Tiles or a loupe picture that come too late are only reported on stderr, and the
// picture is still saved.
int main(int argc, char** argv) {
    // Comes before the argument parsing because QApplication removes the options Qt itself
    // understands, such as -platform, from argc and argv.
    QApplication app(argc, argv);
    const auto usage = [] {
        std::fprintf(stderr,
                     "usage: app_screenshot OUTPUT.png [FOLDER] [--mode MODE] [--columns N] "
                     "[--zoom N] [--size WIDTHxHEIGHT] [--loupe INDEX]\n");
        return 2;
    };
    if (argc < 2) return usage();
    const QString output = QString::fromLocal8Bit(argv[1]);
    std::string given;
    std::optional<ViewMode> mode;
    // These values stand for "not given". The loupe needs -1 because 0 is a valid index.
    int columns = 0, zoom = 0, width = 0, height = 0, loupeIndex = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last without its value fails its own test, is not taken as the
        // folder because of its dashes, and so ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--mode" && hasValue) {
            mode = modeNamed(argv[++i]);
            if (!mode) return usage();
        } else if (arg == "--columns" && hasValue) {
            // atoi gives 0 for text that is not a number, which then counts as not given.
            columns = std::atoi(argv[++i]);
        } else if (arg == "--zoom" && hasValue) {
            zoom = std::atoi(argv[++i]);
        } else if (arg == "--size" && hasValue) {
            // Both numbers are required: "1200x800" converts two and is accepted, "1200" converts
            // one and is refused.
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return usage();
        } else if (arg == "--loupe" && hasValue) {
            loupeIndex = std::atoi(argv[++i]);
        } else if (given.empty() && arg.rfind("--", 0) != 0) {
            // Only the first argument without leading dashes becomes the folder; a second one
            // falls through to the usage text.
            given = arg;
        } else {
            return usage();
        }
    }

    // Declared before the store and the dialog, so it is destroyed after them: the settings file
    // and the sample pictures lie inside it.
    fixtures::TempDir scratch("vistrel-screenshot");
    std::string folder;
    if (!given.empty()) {
        folder = given;
    } else {
        folder = scratch.file("photos");
        QDir().mkpath(QString::fromStdString(folder));
        makeSampleFolder(folder);
    }

    const std::unique_ptr<SettingsStore> store = openSettings(scratch.file("config/Vistrel.reg"));
    // The options go into the store before the dialog is built on it, the way choices saved by an
    // earlier run would be there.
    if (mode) writeDwordSetting(*store, "Mode", int32_t(*mode));
    if (columns > 0) writeDwordSetting(*store, "Columns", columns);
    if (zoom > 0) writeDwordSetting(*store, "Pixel Zoom", zoom);
    QImage logo(QStringLiteral(":/logo.png"));
    premultiplyLogo(logo);

    CullingState state;
    int result = 0;
    {
        MainDialog dialog(state, *store, logo);
        if (width > 0) dialog.resize(width, height);
        dialog.show();
        // windowHandle() is null until the native window exists, so it is checked before
        // isExposed().
        if (!waitFor([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); },
                     10000)) {
            std::fprintf(stderr, "app_screenshot: the window was never shown\n");
            return 1;
        }
        dialog.openFolder(folder);
        const bool done = waitFor([&] { return everyItemDone(state.loader.get()); }, 60000);
        if (!done) std::fprintf(stderr, "app_screenshot: not every image loaded in time\n");
        // Two selected tiles show the selection mark.
        if (state.itemCount() > 2) {
            // Indices count from 0, so toggling 1 and 2 needs at least three items.
            state.selection.toggle(1);
            state.selection.toggle(2);
            // The selection was changed directly in the state, not through the dialog, so the
            // status has to be refreshed by hand.
            dialog.refreshStatus();
        }
        if (loupeIndex >= 0) {
            dialog.grid()->setFocus();
            dialog.grid()->placeCursor(loupeIndex);
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack; postEvent would need one from the heap.
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(dialog.grid(), &enter);
            LoupeView* view = dialog.loupe();
            // Both halves matter: a loader that has not been given work yet could be idle too, so
            // idleness counts only once the loupe is visible.
            if (!waitFor([&] { return view->isVisible() && view->loader().idle(); }, 60000))
                std::fprintf(stderr, "app_screenshot: the loupe's picture did not arrive\n");
        }
        // Let the last tiles and the status texts reach the screen.
        waitFor([] { return false; }, 100);
        // The format is named, so the file is a PNG whatever suffix the output path has.
        if (!dialog.grab().toImage().save(output, "PNG")) {
            std::fprintf(stderr, "app_screenshot: cannot write %s\n", qPrintable(output));
            result = 1;
        } else {
            // Reports the size in device-independent pixels. At scale factor 2 a dialog reported
            // as 1200 x 800 is saved with 2400 x 1600 pixels.
            std::printf("wrote %s (%d x %d)\n", qPrintable(output), dialog.width(),
                        dialog.height());
        }
    }
    return result;
}
