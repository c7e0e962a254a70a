#include "culling/folder_opening.h"

#include <unistd.h>

#include "collection/scan_folder.h"
#include "culling/stored_marks.h"
#include "platform/path_rules.h"

namespace vistrel {

bool openFolder(CullingState& state, const std::string& path) {
    const bool sameFolder = state.loader && path == state.folder;
    storeMarks(state);
    state.folder = path;
    state.loader.reset();
    state.selection.clear();
    state.loader = std::make_unique<ThumbLoader>(scanFolder(path), state.loaderOptions);
    state.loader->setAutoRotate(state.autoRotate);
    state.loader->setTileRequest(cellRequest(state));
    restoreMarks(state);
    // A folder that cannot become the current directory (missing, or without search permission)
    // leaves the previous one in place; none of its files can be read or moved then either.
    (void)::chdir(path.c_str());
    return sameFolder;
}

int32_t indexOfImage(const CullingState& state, const std::string& path) {
    const std::string_view name = fileNameOf(path);
    for (int32_t i = 0; i < state.itemCount(); ++i)
        if (state.loader->item(i).name == name) return i;
    return -1;
}

}  // namespace vistrel
