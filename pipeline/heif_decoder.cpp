#include "pipeline/heif_decoder.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "pipeline/decoders.h"
#include "pipeline/orientation.h"
#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

constexpr int64_t largestSide = int64_t(1) << 24;

// Registers the built-in codecs once for the process, whichever thread decodes first.
void initLibheif() {
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

struct ContextRelease {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsRelease {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// libheif's message names the category, the detail and the cause ("Invalid input: No 'ftyp'
// box"); it lives in the context, so it is copied before the context goes.
std::string heifErrorText(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) return errorTextFor(ENOMEM);
    if (error.message && *error.message) return widenText(error.message);
    return "HEIF decode error";
}

// A bounded walk over ISO boxes in memory.
struct Boxes {
    const uint8_t* at;
    const uint8_t* end;

    struct Box {
        uint32_t type = 0;
        const uint8_t* body = nullptr;
        const uint8_t* end = nullptr;
    };

    static uint32_t be(const uint8_t* p, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
        return v;
    }

    bool next(Box& box) {
        if (end - at < 8) return false;
        uint64_t size = be(at, 4);
        box.type = be(at + 4, 4);
        const uint8_t* body = at + 8;
        if (size == 1) {
            if (end - at < 16) return false;
            size = uint64_t(be(at + 8, 4)) << 32 | be(at + 12, 4);
            body += 8;
        } else if (size == 0) {
            size = uint64_t(end - at);
        }
        if (size < uint64_t(body - at) || size > uint64_t(end - at)) return false;
        box.body = body;
        box.end = at + size;
        at = box.end;
        return true;
    }
};

constexpr uint32_t fourCc(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
}

// The turns and mirrors that libheif applies to the primary image, each as the orientation
// (orientation.h) that undoes it, in the order they are to be undone. The file's own boxes are
// read because libheif does not tell them; anything unreadable means none.
std::vector<int32_t> heifUndoTurns(const uint8_t* file, size_t size) {
    Boxes top{file, file + size};
    Boxes::Box meta;
    while (top.next(meta) && meta.type != fourCc("meta")) {
    }
    if (meta.type != fourCc("meta") || meta.end - meta.body < 4) return {};
    Boxes children{meta.body + 4, meta.end};  // past the version and flags
    uint32_t primary = 0;
    bool hasPrimary = false;
    std::vector<Boxes::Box> properties;
    Boxes::Box ipma;
    Boxes::Box child;
    while (children.next(child)) {
        if (child.type == fourCc("pitm") && child.end - child.body >= 6) {
            primary = child.body[0] == 0
                          ? Boxes::be(child.body + 4, 2)
                          : (child.end - child.body >= 8 ? Boxes::be(child.body + 4, 4) : 0);
            hasPrimary = true;
        } else if (child.type == fourCc("iprp")) {
            Boxes inner{child.body, child.end};
            Boxes::Box box;
            while (inner.next(box)) {
                if (box.type == fourCc("ipco")) {
                    Boxes list{box.body, box.end};
                    Boxes::Box property;
                    while (list.next(property)) properties.push_back(property);
                } else if (box.type == fourCc("ipma") && !ipma.body) {
                    ipma = box;
                }
            }
        }
    }
    if (!hasPrimary || !ipma.body || ipma.end - ipma.body < 8) return {};
    const int version = ipma.body[0];
    const bool wideIndex = ipma.body[3] & 1;
    const int idBytes = version < 1 ? 2 : 4;
    const uint8_t* p = ipma.body + 8;
    for (uint32_t entries = Boxes::be(ipma.body + 4, 4); entries > 0; --entries) {
        if (ipma.end - p < idBytes + 1) return {};
        const uint32_t item = Boxes::be(p, idBytes);
        const int count = p[idBytes];
        p += idBytes + 1;
        const int indexBytes = wideIndex ? 2 : 1;
        if (ipma.end - p < int64_t(count) * indexBytes) return {};
        if (item != primary) {
            p += count * indexBytes;
            continue;
        }
        std::vector<int32_t> undo;
        for (int i = 0; i < count; ++i, p += indexBytes) {
            const uint32_t index = Boxes::be(p, indexBytes) & (wideIndex ? 0x7FFF : 0x7F);
            if (index == 0 || index > properties.size()) continue;
            const Boxes::Box& property = properties[index - 1];
            if (property.end - property.body < 1) continue;
            if (property.type == fourCc("irot")) {
                // Turned counter-clockwise by quarters: turned back clockwise.
                static constexpr int32_t back[] = {1, 6, 3, 8};
                if (const int32_t turn = back[property.body[0] & 3]; turn != 1)
                    undo.push_back(turn);
            } else if (property.type == fourCc("imir")) {
                // libheif reads axis 0 as a mirror top to bottom, 1 as left to right.
                undo.push_back(property.body[0] & 1 ? 2 : 4);
            }
        }
        std::reverse(undo.begin(), undo.end());
        return undo;
    }
    return {};
}

}  // namespace

std::optional<HeaderClaim> heifHeaderClaim(const HeifHead& head) {
    if (head.width <= 0 || head.height <= 0) return std::nullopt;
    // Beyond any budget; the sums below would wrap.
    if (head.width > largestSide || head.height > largestSide) {
        return HeaderClaim{head.width, head.height, 0, UINT64_MAX};
    }
    const int64_t pixels = int64_t(head.width) * head.height;
    // Sample planes as the codec delivers them, with an alpha plane beside them. The headers do
    // not tell the chroma subsampling before the codec runs: 4:4:4 is the most it can be.
    const uint64_t bytesPerSample = head.bitsPerSample > 8 ? 2 : 1;
    const uint64_t planes = uint64_t(pixels) * (head.hasAlpha ? 4 : 3) * bytesPerSample;
    // The codec's picture with its per-block data (aom's is the larger, a few bytes a pixel),
    // libheif's copy of it and a transformed copy, the converted RGBA (through 16 bits a sample
    // for deep images), the block it is copied into and a turned block: the memory the process
    // holds at its peak, blocks the allocator keeps after they are freed included, as measured
    // by heif_bench (at most 21 bytes a pixel for 8-bit 4:4:4 with alpha, 10 for 4:2:0).
    const uint64_t wide = bytesPerSample > 1 ? uint64_t(pixels) * 8 : 0;
    HeaderClaim claim{head.width, head.height, 0, 0};
    claim.peakBytes = head.fileBytes + uint64_t(pixels) * 12 + planes * 3 + wide;
    return claim;
}

std::optional<DecodedImage> decodeHeif(const std::string& path, bool applyTransforms,
                                       std::string& errorText) {
    initLibheif();
    std::optional<FileBytes> file = readWholeFile(path, errorText);
    if (!file) return std::nullopt;
    std::unique_ptr<heif_context, ContextRelease> context(heif_context_alloc());
    if (!context) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    // The loader already decodes one file per processor; tiles of a grid are decoded in turn.
    heif_context_set_max_decoding_threads(context.get(), 0);
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), file->data.get(),
                                                                  file->size, nullptr);
    if (error.code != heif_error_Ok) {
        errorText = heifErrorText(error);
        return std::nullopt;
    }
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    if (error.code != heif_error_Ok) {
        errorText = heifErrorText(error);
        return std::nullopt;
    }
    // The sizes as stored: a rotation swaps them and a crop only makes them smaller.
    HeifHead head;
    head.width = heif_image_handle_get_ispe_width(handle.get());
    head.height = heif_image_handle_get_ispe_height(handle.get());
    head.bitsPerSample = std::max(heif_image_handle_get_luma_bits_per_pixel(handle.get()),
                                  heif_image_handle_get_chroma_bits_per_pixel(handle.get()));
    head.hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    head.fileBytes = file->size;
    const std::optional<HeaderClaim> claim = heifHeaderClaim(head);
    if (!claim) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    if (!fitsPixelBudget(claim->peakBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }

    std::unique_ptr<heif_decoding_options, OptionsRelease> options(heif_decoding_options_alloc());
    if (!options) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    // Decoded with every transform, and the turns and mirrors undone here when they are not
    // wanted: the crop stays (what lies outside it is the encoder's padding), and libheif 1.15
    // ignoring transforms turns the alpha plane but not the colour of a turned image, and then
    // fails to put them together.
    options->ignore_transformations = 0;
    const std::vector<int32_t> undo =
        applyTransforms ? std::vector<int32_t>() : heifUndoTurns(file->data.get(), file->size);
    options->convert_hdr_to_8bit = 1;
    // A codec that reports a broken stream fails the file rather than showing invented pixels.
    options->strict_decoding = 1;
    // AV1 through aom: libheif 1.15's dav1d plugin leaks the decoded picture when libheif then
    // refuses its colour description. libheif takes the named decoder only for its own format.
    options->decoder_id = "aom";
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, options.get());
    std::unique_ptr<heif_image, ImageRelease> decoded(rawImage);
    if (error.code != heif_error_Ok) {
        errorText = heifErrorText(error);
        return std::nullopt;
    }
    file.reset();
    options.reset();
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* rows =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (width <= 0 || height <= 0 || !rows) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    DecodedImage image = DecodedImage::withCachedBlock(width, height);
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.pixels + rowBytes * size_t(y), rows + size_t(stride) * size_t(y),
                    rowBytes);
    }
    // Shown as PNG is: straight alpha, colour as the file means it.
    if (heif_image_is_premultiplied_alpha(decoded.get())) {
        for (size_t i = 0; i < rowBytes * size_t(height); i += 4) {
            uint8_t* p = image.pixels + i;
            if (p[3] == 0 || p[3] == 255) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
        }
    }
    decoded.reset();
    for (const int32_t turn : undo) {
        std::optional<DecodedImage> turned = uprightImage(std::move(image), turn);
        if (!turned) {
            errorText = runtimeErrorText();
            return std::nullopt;
        }
        image = std::move(*turned);
    }
    return image;
}

}  // namespace vistrel
