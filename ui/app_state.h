#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "collection/thumb_loader.h"
#include "ui/selection_set.h"

struct LoaderDeleter {
    void operator()(ThumbLoader* loader) const { destroyLoader(loader); }
};
using LoaderPtr = std::unique_ptr<ThumbLoader, LoaderDeleter>;

struct GridRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const GridRect&) const = default;
};

// The whole user-interface state, owned by the user-interface thread. Window handles live in the
// widget layer, which passes this record to the core operations.
struct MainWindow {
    std::string folder;  // open folder exactly as it was chosen
    std::string target;  // absolute destination of the current move
    LoaderPtr loader;
    int32_t columns = 2;
    int32_t cornerOffset = 2;
    int32_t pixelZoom = 2;
    bool moveSidecars = false;
    bool autoRotate = true;       // pictures shown upright as the camera's orientation tag asks
    std::string moveJournalPath;  // where a move records its steps for undo; empty: no journal
    int32_t viewMode = FullThumbnail;
    int32_t tileWidth = 0;  // one tile rectangle on screen, from relayout
    int32_t tileHeight = 0;
    SelectionSet selection;
    GridRect gridRect;
};

// Stored options outside their lists fall back to their defaults, so the layout never divides by
// zero and every combo shows a selection.
void normalizeOptions(MainWindow& state);
