#include "pipeline/format_table.h"

#include <libraw/libraw.h>

#include <array>
#include <cstring>

#include "pipeline/formats/heif.h"
#include "pipeline/formats/jpeg.h"
#include "pipeline/formats/png.h"
#include "pipeline/formats/raw.h"
#include "pipeline/formats/stb.h"
#include "pipeline/formats/tiff.h"
#include "pipeline/formats/webp.h"
#include "platform/error_text.h"
#include "platform/path_rules.h"

namespace vistrel {

namespace {

bool startsWith(const FileHead& head, std::string_view magic, size_t at = 0) {
    return head.size >= at + magic.size() &&
           std::memcmp(head.bytes + at, magic.data(), magic.size()) == 0;
}

bool isJpegContent(const FileHead& head) {
    return startsWith(head, "\xFF\xD8\xFF");
}

bool isPngContent(const FileHead& head) {
    return startsWith(head, {"\x89PNG\r\n\x1A\n", 8});
}

// Classic TIFF and BigTIFF, in either byte order.
bool isTiffContent(const FileHead& head) {
    return startsWith(head, {"II*\0", 4}) || startsWith(head, {"MM\0*", 4}) ||
           startsWith(head, {"II+\0", 4}) || startsWith(head, {"MM\0+", 4});
}

bool isPsdContent(const FileHead& head) {
    return startsWith(head, "8BPS");
}

bool isBmpContent(const FileHead& head) {
    return startsWith(head, "BM");
}

bool isGifContent(const FileHead& head) {
    return startsWith(head, "GIF87a") || startsWith(head, "GIF89a");
}

// TGA has no signature: a header whose colour map and image type fields hold values it defines.
bool isTgaContent(const FileHead& head) {
    if (head.size < 18) return false;
    const uint8_t mapType = head.bytes[1], type = head.bytes[2], bits = head.bytes[16];
    const bool knownType =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    return mapType <= 1 && knownType &&
           (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32);
}

// An ISO media file whose first box names a brand of a still image.
bool isHeifContent(const FileHead& head) {
    if (!startsWith(head, "ftyp", 4)) return false;
    for (std::string_view brand :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
        if (startsWith(head, brand, 8)) return true;
    }
    return false;
}

bool isWebpContent(const FileHead& head) {
    return startsWith(head, "RIFF") && startsWith(head, "WEBP", 8);
}

// Most raw formats are TIFF inside; the others by their own signatures (CR3 is ISO media).
bool isRawContent(const FileHead& head) {
    return isTiffContent(head) || startsWith(head, "IIRO") || startsWith(head, "IIRS") ||
           startsWith(head, {"IIU\0", 4}) || startsWith(head, "FUJIFILM") ||
           startsWith(head, "FOVb") || startsWith(head, {"\0MRM", 4}) ||
           startsWith(head, {"II\x1A\0\0\0HEAPCCDR", 14}) || startsWith(head, "ftypcrx ", 4);
}

// LibRaw's text for a file it does not know as a raw file (a TIFF of another kind).
bool rawRefusesContent(const std::string& errorText) {
    return errorText == widenText(libraw_strerror(LIBRAW_FILE_UNSUPPORTED));
}

std::optional<DecodedImage> decodeHeifStored(const std::string& path, std::string& errorText) {
    return decodeHeif(path, false, errorText);
}

constexpr std::string_view jpegExtensions[] = {".jpg", ".jpeg"};
constexpr std::string_view pngExtensions[] = {".png"};
constexpr std::string_view tiffExtensions[] = {".tif", ".tiff"};
constexpr std::string_view psdExtensions[] = {".psd"};
constexpr std::string_view bmpExtensions[] = {".bmp"};
constexpr std::string_view gifExtensions[] = {".gif"};
constexpr std::string_view tgaExtensions[] = {".tga"};
// HEIF's own names and AVIF, which is HEIF holding AV1: libheif reads all of them.
constexpr std::string_view heifExtensions[] = {".heic", ".heif", ".avif"};
constexpr std::string_view webpExtensions[] = {".webp"};
constexpr std::string_view rawExtensions[] = {
    ".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".srf", ".sr2",
    ".raf", ".orf", ".rw2", ".rwl", ".pef", ".srw", ".3fr", ".iiq", ".erf",
    ".kdc", ".dcr", ".mrw", ".x3f", ".mef", ".mos", ".raw", ".rwz"};

constexpr std::string_view jpegMime[] = {"image/jpeg"};
constexpr std::string_view pngMime[] = {"image/png"};
constexpr std::string_view tiffMime[] = {"image/tiff"};
constexpr std::string_view psdMime[] = {"image/vnd.adobe.photoshop"};
constexpr std::string_view bmpMime[] = {"image/bmp"};
constexpr std::string_view gifMime[] = {"image/gif"};
constexpr std::string_view tgaMime[] = {"image/x-tga"};
constexpr std::string_view heifMime[] = {"image/heic", "image/heif", "image/avif"};
constexpr std::string_view webpMime[] = {"image/webp"};
// The raw types shared-mime-info names; the others open by extension only.
constexpr std::string_view rawMime[] = {
    "image/x-adobe-dng", "image/x-canon-cr2", "image/x-canon-cr3",   "image/x-nikon-nef",
    "image/x-sony-arw",  "image/x-fuji-raf",  "image/x-olympus-orf", "image/x-panasonic-rw2"};

// PSD, BMP, GIF and TGA share stb_image's entry, which picks the PSD and BMP readers by content.
const std::array<ImageFormat, 10> formats = {{
    {"JPEG", jpegExtensions, jpegMime, isJpegContent, true, "JPEG content", false, decodeJpeg,
     decodeJpegForTile, decodeJpegRegion, nullptr},
    {"PNG", pngExtensions, pngMime, isPngContent, true, "PNG content", false, decodePng, nullptr,
     nullptr, nullptr},
    {"TIFF", tiffExtensions, tiffMime, isTiffContent, true, "TIFF content", false, decodeTiff,
     decodeTiffForTile, nullptr, nullptr},
    {"PSD", psdExtensions, psdMime, isPsdContent, true, "PSD content", false, decodeOther, nullptr,
     nullptr, nullptr},
    {"BMP", bmpExtensions, bmpMime, isBmpContent, true, "BMP content", false, decodeOther, nullptr,
     nullptr, nullptr},
    {"GIF", gifExtensions, gifMime, isGifContent, true, "GIF content", false, decodeOther, nullptr,
     nullptr, nullptr},
    {"TGA", tgaExtensions, tgaMime, isTgaContent, false, "TGA content", false, decodeOther, nullptr,
     nullptr, nullptr},
    {"HEIF", heifExtensions, heifMime, isHeifContent, true, "HEIF content", false, decodeHeifStored,
     decodeHeifForTile, decodeHeifRegion, nullptr},
    {"WebP", webpExtensions, webpMime, isWebpContent, true, "WebP content", false, decodeWebp,
     nullptr, nullptr, nullptr},
    {"camera raw", rawExtensions, rawMime, isRawContent, true, "camera raw content", true,
     decodeRaw, decodeRawForTile, decodeRawRegion, rawRefusesContent},
}};

}  // namespace

std::span<const ImageFormat> imageFormats() {
    return formats;
}

const ImageFormat* formatOfName(std::string_view name) {
    const std::string_view extension = findExtension(name);
    for (const ImageFormat& format : formats) {
        for (std::string_view known : format.extensions) {
            if (equalsIgnoreAsciiCase(extension, known)) return &format;
        }
    }
    return nullptr;
}

std::vector<const ImageFormat*> fileFormats(std::string_view name, const FileHead& head) {
    const ImageFormat* named = formatOfName(name);
    if (!named) return {};
    std::vector<const ImageFormat*> found;
    if (named->recognise(head)) found.push_back(named);
    // A decoder that can refuse the content as not its own goes before one that cannot, whose
    // failure ends the road: a TIFF holding a raw file is LibRaw's to try first.
    for (const bool refuses : {true, false}) {
        for (const ImageFormat& format : formats) {
            if (&format != named && format.signature && bool(format.refusesContent) == refuses &&
                format.recognise(head)) {
                found.push_back(&format);
            }
        }
    }
    // Content no other row knows stays with its name, whose decoder says what is wrong with it.
    if (found.empty()) found.push_back(named);
    return found;
}

}  // namespace vistrel
