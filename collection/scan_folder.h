#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collection/thumb_item.h"

namespace vistrel {

// True when a folder entry is an image that the grid shows: not a directory, and its extension is
// one of a format's in pipeline/format_table.h other than camera raw (ASCII case ignored).
bool isImageFile(std::string_view name, bool isDirectory);

// Camera raw files (the format table's raw row: ".CR2", ".NEF", ".DNG", ...): a raw file whose base
// name equals the base name or the whole name of an image of the other kinds ("IMG_1.CR2" beside
// "IMG_1.jpg") is that image's sidecar and its raw partner (ThumbItem::rawPartners); without such a
// partner it is an image of its own, with sidecars by the same rules ("IMG_2.xmp",
// "IMG_2.CR2.xmp").
//
// One item per image of the folder, in listing order, each with the full paths of its sidecars in
// listing order: the folder's other entries (files and folders alike) whose base name equals the
// image's exactly ("IMG_1.xmp"), or equals the image's whole name ("IMG_1.jpg.xmp"), or equals the
// whole name of such a sidecar file ("IMG_1.CR2.xmp" next to the sidecar "IMG_1.CR2").
// Names beginning with "." are never items nor sidecars. The folder is listed twice, once for the
// sidecar candidates and once for the images. A folder that cannot be listed yields no items.
// Items come with no tile, no error text, cropStep 0 and tile size 0.
std::vector<ThumbItem> scanFolder(const std::string& folder);

}  // namespace vistrel
