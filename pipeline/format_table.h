#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/decoded_image.h"
#include "pipeline/header_claims.h"
#include "pipeline/image_bands.h"
#include "pipeline/tile_image.h"

namespace vistrel {

// One row per image format the grid shows: the names and content that make a file one of them,
// and the decoders that read it. Nothing else lists extensions; a new format is a row here and
// its decoder in pipeline/formats/.
struct ImageFormat {
    std::string_view name;
    // With the dot, lower case; a file name matches ignoring ASCII case.
    std::span<const std::string_view> extensions;
    // What the desktop entry offers to open.
    std::span<const std::string_view> mimeTypes;
    // True when the first bytes of a file are this format's (fileFormats).
    bool (*recognise)(const FileHead& head);
    // The recogniser checks a signature, so a file under another format's name whose content it
    // takes goes to this format's decoder. TGA has none: its recogniser only guesses.
    bool signature;
    // TileImage::source of a file decoded as this format although its name says another.
    const char* contentLabel;
    // Camera raw: beside an image of another format with its base name it is that image's
    // sidecar, not an image of its own.
    bool raw;
    // The whole picture at full resolution (decodeImage's contract).
    std::optional<DecodedImage> (*decode)(const std::string& path, std::string& errorText);
    // What a tile needs (decodeForTile's contract); null: the whole decode.
    std::optional<TileImage> (*decodeForTile)(const std::string& path, const TileRequest& request,
                                              std::string& errorText);
    // One rectangle of the upright picture decoded in part (decodeRegion's contract), or none
    // when the partial decode cannot serve it and the whole decode must run and report; null:
    // always the whole decode.
    std::optional<TileImage> (*decodeRegion)(const std::string& path, PixelRect upright,
                                             bool autoRotate);
    // True when the decoder's failure says the file is not of this format at all, not damaged;
    // the next format its content matches is tried then. Null: every failure is the file's.
    bool (*refusesContent)(const std::string& errorText);
};

std::span<const ImageFormat> imageFormats();

// The row holding the extension of a file name (platform/path_rules.h findExtension), or null.
const ImageFormat* formatOfName(std::string_view name);

// The decoders a file of a listed name goes to, in order: its name's format when the content is
// that format's or no other format's signature, then every other format whose signature the
// content holds, those that can refuse content (refusesContent) first. A JPEG named .nef goes to
// the JPEG decoder alone; a TIFF named .cr2 or .jpg to LibRaw, then, when LibRaw refuses it, to the
// TIFF decoder. Empty for a name no row holds.
std::vector<const ImageFormat*> fileFormats(std::string_view name, const FileHead& head);

// How many first bytes of a file the recognisers read.
inline constexpr size_t recognisedHeadBytes = 32;

}  // namespace vistrel
