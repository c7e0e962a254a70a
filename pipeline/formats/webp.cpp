/*
 * Decodes a WebP file held whole in memory into one RGBA pixel block. The headers are read first
 * and gathered in a WebpHead, from which a memory claim is worked out, and only a claim that
 * passes lets the block be allocated. libwebp then writes straight into that block, so no second
 * copy of the picture is made. A still image fills the block, while the first frame of an
 * animation lands at its offset on a cleared canvas. A failed step after the read sets errorText
 * and returns nothing.
 */
#include "pipeline/formats/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pipeline/read_whole_file.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

constexpr std::string_view riffSignature{"RIFF", 4};

// libwebp reports a status code, no text: each gets its reason.
std::string webpStatusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return errorTextFor(ENOMEM);
        case VP8_STATUS_INVALID_PARAM:
            return "The WebP decoder was given an invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "The WebP data is corrupt";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "The WebP file uses a feature this decoder does not support";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return fileTooShortText;
        default:
            return "WebP decode error";
    }
}

struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

}  // namespace

// Counts the block by the canvas but the decoder's working memory by the frame, since only the
// frame is decoded. A lossless 4000 x 3000 frame adds 48,000,000 + 512,000 + 4,194,304 bytes of
// working memory; a lossy one adds 1,024,000, or 25,024,000 with alpha.
std::optional<HeaderClaim> webpHeaderClaim(const WebpHead& head) {
    if (head.width <= 0 || head.height <= 0 || head.frameWidth <= 0 || head.frameHeight <= 0) {
        return std::nullopt;
    }
    const uint64_t frame = uint64_t(head.frameWidth) * uint64_t(head.frameHeight);
    // A least file length of 0 means that the length test in claimAllowsDecode cannot fail for
    // WebP.
    HeaderClaim claim{head.width, head.height, 0, 0};
    uint64_t working = 0;
    if (head.lossless) {
        // The whole frame as 32-bit pixels, two caches of 16 rows, and the entropy codes'
        // tables with the decoder's state (a few megabytes at most for a typical file; the
        // total is within 1 % of the peak heif_bench measures for a 12 MP file).
        working = frame * 4 + uint64_t(head.frameWidth) * 16 * 4 * 2 + (uint64_t(4) << 20);
    } else {
        // Rows of macroblocks with their filter margins; an alpha plane and, for compressed
        // alpha, its lossless decoder's own plane.
        working = uint64_t(head.frameWidth) * 256 + (head.hasAlpha ? frame * 2 : 0);
    }
    claim.peakBytes = head.fileBytes + pixelBlockBytes(head.width, head.height) + working;
    return claim;
}

std::optional<DecodedImage> decodeWebp(const std::string& path, std::string& errorText) {
    std::optional<FileBytes> file = readWholeFile(path, errorText, riffSignature);
    if (!file) return std::nullopt;
    // This only points into the file's buffer, as do the demuxer and its frame fragment, so the
    // file must stay alive until WebPDecode returns.
    const WebPData data{file->data.get(), file->size};
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        errorText = webpStatusText(VP8_STATUS_INVALID_PARAM);
        return std::nullopt;
    }
    VP8StatusCode status = WebPGetFeatures(data.bytes, data.size, &config.input);
    if (status != VP8_STATUS_OK) {
        errorText = webpStatusText(status);
        return std::nullopt;
    }
    WebpHead head;
    head.width = head.frameWidth = config.input.width;
    head.height = head.frameHeight = config.input.height;
    head.fileBytes = file->size;

    // An animation: the first frame, placed on the canvas.
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux;
    WebPData bitstream = data;
    int32_t frameX = 0, frameY = 0;
    if (config.input.has_animation) {
        demux.reset(WebPDemux(&data));
        WebPIterator frame;
        // Frames are numbered from 1; 0 would ask libwebp for the last one.
        if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &frame)) {
            errorText = demux ? "The WebP animation holds no frame" : "The WebP data is corrupt";
            return std::nullopt;
        }
        bitstream = frame.fragment;
        frameX = frame.x_offset;
        frameY = frame.y_offset;
        head.frameWidth = frame.width;
        head.frameHeight = frame.height;
        WebPDemuxReleaseIterator(&frame);
        head.width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        head.height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        // Read again from the frame's own bitstream, so that the size check and the lossless and
        // alpha flags below describe what is decoded, not the container.
        status = WebPGetFeatures(bitstream.bytes, bitstream.size, &config.input);
        if (status != VP8_STATUS_OK) {
            errorText = webpStatusText(status);
            return std::nullopt;
        }
        // The demuxer checks that the frame lies on the canvas; its bitstream must be its size.
        if (config.input.width != head.frameWidth || config.input.height != head.frameHeight ||
            frameX + head.frameWidth > head.width || frameY + head.frameHeight > head.height) {
            errorText = "The WebP data is corrupt";
            return std::nullopt;
        }
    }
    head.lossless = config.input.format == 2;
    head.hasAlpha = config.input.has_alpha != 0;
    const std::optional<HeaderClaim> claim = webpHeaderClaim(head);
    if (!claim) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    if (!claimAllowsDecode(*claim, file->size, errorText)) return std::nullopt;
    DecodedImage image = DecodedImage::withCachedBlock(int32_t(head.width), int32_t(head.height));
    if (!image.pixels) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    const size_t stride = size_t(head.width) * 4;
    // A frame may cover just part of the canvas, and the pixels around it must be transparent. A
    // still image overwrites the whole block and needs no clearing.
    if (demux) std::memset(image.pixels, 0, stride * size_t(head.height));
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    // The stride is the canvas's, so each frame row steps over the pixels beside it. For a 40 x 20
    // frame at (10, 6) on a canvas 100 wide, the stride is 400, the start 6 * 400 + 40 = 2440 and
    // the size 400 * 19 + 160 = 7760: the last row ends with the frame.
    config.output.u.RGBA.rgba = image.pixels + size_t(frameY) * stride + size_t(frameX) * 4;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = stride * size_t(head.frameHeight - 1) + size_t(head.frameWidth) * 4;
    status = WebPDecode(bitstream.bytes, bitstream.size, &config);
    // With external memory this leaves the pixels alone; they still belong to the image.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        errorText = webpStatusText(status);
        return std::nullopt;
    }
    return image;
}

}  // namespace vistrel
