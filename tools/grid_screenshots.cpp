// Screenshots of the thumbnail grid in each view mode, for looking at what the grid draws.
// Usage: grid_screenshots <output-folder>
// Makes a folder of images in code (one of them corrupt, some with sidecars), shows the grid
// offscreen at 1000 x 700 with 4 columns at zoom 2, selects two tiles and writes
// grid-loading.png and grid-<mode>.png once every tile has arrived.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "collection/thumb_loader.h"
#include "culling/culling_state.h"
#include "fixtures/image_files.h"
#include "fixtures/loader_views.h"
#include "widgets/thumb_viewer.h"

using namespace vistrel;
using enum vistrel::ViewMode;

namespace {

// Covers several formats and shapes: an upright picture, a wide panorama, one of 90 x 60 that is
// smaller than a tile, a picture with two sidecars, and plain text under a .jpg name.
void makeFolder(const fixtures::TempDir& dir) {
    using namespace fixtures;
    writeFile(dir.file("beach.jpg"), encodeJpeg(photoLike(1600, 1200, 1)));
    writeFile(dir.file("beach.xmp"), {'x'});
    writeFile(dir.file("portrait.jpg"), encodeJpeg(photoLike(900, 1400, 2)));
    writeFile(dir.file("pattern.png"), encodePng(coordinatePattern(800, 600)));
    writeFile(dir.file("pattern.xmp"), {'x'});
    writeFile(dir.file("pattern.pp3"), {'x'});
    writeFile(dir.file("broken.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    writeFile(dir.file("panorama.tif"), encodeTiff(photoLike(2400, 700, 3)));
    writeFile(dir.file("small.bmp"), encodeBmp(photoLike(90, 60, 4)));
    writeFile(dir.file("texture.tga"), encodeTga(coordinatePattern(512, 512)));
    writeFile(dir.file("meadow.jpg"), encodeJpeg(photoLike(1200, 900, 5)));
    writeFile(dir.file("sunset.png"), encodePng(photoLike(1000, 750, 6)));
}

// The state must already hold a loader, as it is dereferenced unchecked. An item has arrived when
// it has a tile or an error text, so broken.jpg does not keep the wait going.
bool everyTileArrived(const CullingState& state) {
    const ThumbLoader& loader = *state.loader;
    for (int32_t i = 0; i < loader.itemCount(); ++i) {
        const ThumbItem& entry = loader.item(i);
        if (!entry.tile && entry.errorText.empty()) return false;
    }
    return true;
}

bool waitUntilArrived(const CullingState& state) {
    QElapsedTimer clock;
    clock.start();
    while (!everyTileArrived(state)) {
        if (clock.elapsed() > 60000) return false;
        // A local event loop that the timer ends after 20 ms: arrivals are handled meanwhile, and
        // the thread sleeps when there are none instead of spinning. The tiles are checked again
        // after each such turn.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // One more turn so the last arrival is painted and the status settles.
    QCoreApplication::processEvents();
    return true;
}

// Renders the viewer into grid-<name>.png, so "loading" becomes grid-loading.png. Paths written go
// to stdout and failures to stderr; main stops at the first failure.
bool save(ThumbViewer& viewer, const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(QStringLiteral("grid-%1.png").arg(name));
    if (!viewer.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 2;
    }
    // Must precede the QApplication, which picks its platform when constructed. It also replaces a
    // value set by the caller, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);

    // Declared before the state, so the folder object outlives the loader that works on it.
    fixtures::TempDir folder("vistrel-screenshots");
    makeFolder(folder);

    CullingState state;
    state.columns = 4;
    state.pixelZoom = 2;
    state.cornerOffset = 2;
    state.moveSidecars = true;
    state.viewMode = CenterCrop;
    state.folder = folder.path();
    state.loader = fixtures::openLoader(folder.path());

    ThumbViewer viewer(state);
    // The scroll bar takes its width from the viewer. Adding it to the 1000 keeps the full client
    // width for the tiles, whatever the style's bar measures.
    const int barWidth =
        viewer.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, viewer.scrollBar());
    viewer.resize(1000 + barWidth, 700);  // client 1000 wide: tiles 236 x 176
    viewer.show();
    viewer.resetGrid();
    // With 4 columns, index 1 is the second tile of the first row and index 6 the third tile of
    // the second row. The selection is not touched again, so it is there for each picture.
    state.selection.toggle(1);
    state.selection.toggle(6);
    // Saved before waiting for the tiles, to catch the grid while they are still being loaded.
    if (!save(viewer, output, QStringLiteral("loading"))) return 1;

    const std::pair<ViewMode, const char*> modes[] = {{CenterCrop, "center-crop"},
                                                      {CenterCorners, "center-corners"},
                                                      {FullThumbnail, "full-thumbnail"},
                                                      {FitWindow, "fit-window"}};
    for (const auto& [mode, name] : modes) {
        // Setting the mode alone does not reach the loader; relayout has to follow, and only then
        // does waiting for tiles make sense.
        state.viewMode = mode;
        viewer.relayout();  // hands the loader the new parameters
        if (!waitUntilArrived(state)) {
            std::fprintf(stderr, "tiles did not arrive in %s\n", name);
            // One mode that times out ends the run; pictures already saved stay in the output
            // folder.
            return 1;
        }
        if (!save(viewer, output, QString::fromLatin1(name))) return 1;
    }
    return 0;
}
