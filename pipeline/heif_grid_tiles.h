#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/heif_meta.h"
#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// The primary image of a HEIF file when it is a grid of HEVC tiles that can be decoded one by one
// here into exactly the pixels libheif's whole decode gives: 8-bit 4:2:0 tiles of one size, no
// alpha, no crop, no colour description of its own and a full-range BT.601 stream. Phones store
// their photographs so, 512 x 512 a tile: a 1:1 window then needs a few tiles of dozens.
struct HeifGrid {
    int32_t width = 0;  // the canvas as stored, before its turns
    int32_t height = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    std::vector<uint32_t> tiles;  // row by row
    // What makes the stored canvas upright (orientation.h): the item's 'irot' and 'imir'.
    int32_t orientation = 1;
};

// The primary image's grid, or none when anything about it asks for libheif's whole decode.
// Every size is checked against the others and against the data that holds it.
std::optional<HeifGrid> readHeifGrid(const HeifMeta& meta);

// The orientation that equals the item's 'irot' and 'imir' applied in the order it lists them,
// as libheif applies them.
int32_t heifItemOrientation(const HeifMeta& meta, uint32_t item);

// Decodes only the tiles under the stored rectangles (inside the canvas) and converts them to
// 8-bit RGBA as libheif does, into bands that hold every pixel of every rectangle. None when a
// tile fails, warns or is not what its configuration promised, or when the bands with heldBytes
// (what the caller holds meanwhile) and the codec's memory would not fit the decode budget: the
// whole decode then runs and reports.
std::optional<PartialImage> decodeHeifGridWindows(const HeifMeta& meta, const HeifGrid& grid,
                                                  const std::vector<PixelRect>& stored,
                                                  uint64_t heldBytes);

}  // namespace vistrel
