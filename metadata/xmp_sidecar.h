#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/appraisal.h"

namespace vistrel {

// Sidecars are read whole, so a larger file is refused unread: editors' sidecars with a long
// develop history stay far below this.
inline constexpr int64_t maxSidecarBytes = int64_t(16) << 20;
// Real XMP nests a dozen elements deep; deeper text is refused before the XMP toolkit, whose
// parser recurses along the elements, sees it.
inline constexpr int32_t maxSidecarNesting = 64;

// What one sidecar holds of an appraisal; the parts it does not hold are none.
struct SidecarAppraisal {
    std::optional<int32_t> rating;
    std::optional<ColorLabel> label;
    bool operator==(const SidecarAppraisal&) const = default;
};

// Reads xmp:Rating and xmp:Label from the text of an XMP packet. Fails with a reason (one
// sentence, without the file's name) for text that is not well-formed XMP: not XML, without the
// RDF namespace every XMP packet declares, with a document type declaration, nested deeper than
// maxSidecarNesting, or refused by the XMP toolkit.
bool parseXmpPacket(std::string_view text, SidecarAppraisal& found, std::string& reason);

// Reads the sidecar at path (a symbolic link is followed for reading). Fails with "Cannot read
// "PATH": REASON" for a file that is missing, not a regular file (a pipe or a device is never
// waited on), larger than maxSidecarBytes, or not well-formed XMP.
bool readSidecar(const std::string& path, SidecarAppraisal& found, std::string& errorText);

// The text of the packet after the change: every other property kept. text is the existing
// packet, empty for a new sidecar. Fails, with a reason as parseXmpPacket's, when text is not
// well-formed XMP or when the packet written would not read back as the old one with the change.
bool updateXmpPacket(std::string_view text, const AppraisalChange& change, std::string& packet,
                     std::string& reason);

// What a new sidecar is called: "IMG_1.xmp" (the default) or "IMG_1.jpg.xmp".
enum class SidecarNaming : uint8_t { BaseName, FullName };
std::string newSidecarPath(const std::string& imagePath, SidecarNaming naming);

// The image's XMP sidecars that exist now, under either naming, for the image and for each raw
// partner ("IMG_1.xmp", "IMG_1.jpg.xmp", "IMG_1.CR2.xmp"; ".XMP" too), each once, base name
// first. Read from the folder at the call, so a sidecar made since the folder was listed counts.
std::vector<std::string> existingXmpSidecars(const std::string& imagePath,
                                             const std::vector<std::string>& rawPartners);

// Writes the change into every existing XMP sidecar of the image, or into a new one named as
// naming says when there is none. Never opens the image for writing. Each file is replaced
// atomically (a new file beside it, synced, renamed over it) and keeps its permissions. Nothing is
// written unless every sidecar can be read and updated: a sidecar that is not well-formed XMP, too
// large, not a regular file or a symbolic link (refused: a link's target may lie anywhere) fails
// the whole call with "Cannot update "PATH": REASON". written gets the paths written, also when a
// later file of several failed.
//
// Two writers of the same sidecar never leave it half written; the file is checked to be the one
// read just before the rename, and read again when it changed, so a change of another program is
// kept unless it lands between that check and the rename, when the later rename wins whole.
bool writeAppraisal(const std::string& imagePath, const std::vector<std::string>& rawPartners,
                    SidecarNaming naming, const AppraisalChange& change,
                    std::vector<std::string>& written, std::string& errorText);

}  // namespace vistrel
