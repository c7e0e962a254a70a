#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "collection/thumb_loader.h"
#include "culling/selection_set.h"
#include "grid/grid_geometry.h"
#include "metadata/capture_order.h"
#include "metadata/xmp_sidecar.h"
#include "pipeline/view_mode.h"

namespace vistrel {

// The open folder being culled and the options it is shown with, owned by the user-interface
// thread. Widgets keep their handles to themselves and pass this record to the core operations.
struct CullingState {
    std::string folder;  // open folder exactly as it was chosen
    std::string target;  // absolute destination of the current move
    std::unique_ptr<ThumbLoader> loader;
    LoaderOptions loaderOptions;  // what every loader of this state is made with
    int32_t columns = 2;
    int32_t cornerOffset = 2;
    int32_t pixelZoom = 2;
    bool moveSidecars = false;
    bool autoRotate = true;  // pictures shown upright as the camera's orientation tag asks
    ImageOrder imageOrder = ImageOrder::Name;
    SidecarNaming sidecarNaming = SidecarNaming::BaseName;  // for an image without an XMP sidecar
    std::string moveJournalPath;  // where a move records its steps for undo; empty: no journal
    std::string marksFolder;      // where each folder's marks are kept; empty: marks are not kept
    ViewMode viewMode = ViewMode::FullThumbnail;
    int32_t tileWidth = 0;  // one tile rectangle on screen, from relayout
    int32_t tileHeight = 0;
    SelectionSet selection;
    GridRect gridRect;

    int32_t itemCount() const { return loader ? loader->itemCount() : 0; }
};

// Stored options outside their lists fall back to their defaults, so the layout never divides by
// zero and every combo shows a selection.
void normalizeOptions(CullingState& state);

// The grid's arithmetic sees the folder through this.
GridGeometry gridGeometry(const CullingState& state);

// What the loader makes tiles of one grid cell with.
TileRequest cellRequest(const CullingState& state);

// New tile size for the client rectangle, the cell's request to the loader (every call reloads),
// and the new scroll position with the top row and its pixel offset carried over, already limited.
int32_t relayout(CullingState& state, GridRect client, int32_t scrollPos);

}  // namespace vistrel
