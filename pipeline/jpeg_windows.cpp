#include "pipeline/jpeg_windows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

// After <cstdio>: it needs size_t and FILE declared.
#include <jpeglib.h>

#include "pipeline/decode_cancel.h"
#include "pipeline/read_whole_file.h"
#include "platform/memory_budget.h"

namespace vistrel {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void leaveOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings stay silent: a full decode goes on after them too.
void ignoreMessage(j_common_ptr) {}

// Everything the decoding touches lives here, outside the function that sets the jump point, so
// that a jump skips no destructor and reads no clobbered local.
struct Job {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    const std::vector<PixelRect>* rects = nullptr;
    JpegRest rest = JpegRest::ReadThrough;
    std::vector<RowSpan> spans;
    std::vector<JSAMPROW> rows;
    std::vector<JSAMPLE> lastRow;
    PartialImage result;
};

bool decodable(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8) return false;
    if (cinfo.num_components == 1) return cinfo.jpeg_color_space == JCS_GRAYSCALE;
    return cinfo.num_components == 3 &&
           (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
}

// The rows to decode: each rectangle's rows widened by one iMCU row on either side and rounded out
// to iMCU rows, so every skip starts and ends on a row group boundary; overlapping spans merge.
std::vector<RowSpan> rowSpans(const std::vector<PixelRect>& rects, int32_t iMcu, int32_t height) {
    std::vector<RowSpan> spans;
    for (const PixelRect& r : rects) {
        const int32_t top = std::max(0, r.y - iMcu) / iMcu * iMcu;
        const int64_t end = int64_t(r.y) + r.height + iMcu;
        spans.push_back(
            RowSpan{top, int32_t(std::min<int64_t>(height, (end + iMcu - 1) / iMcu * iMcu))});
    }
    return mergedRowSpans(std::move(spans));
}

// A full decode reports every warning as a failure, wherever the damage lies: the data behind the
// rows read so far is read through as well. Skipped rows are entropy-decoded without the inverse
// DCT (a skip to the very end would not decode them, hence the last row read), then the markers up
// to the end of image.
bool readRest(Job& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION rest = cinfo.output_height - cinfo.output_scanline - 1;
        if (rest > 0 && jpeg_skip_scanlines(&cinfo, rest) != rest) return false;
        job.lastRow.resize(size_t(cinfo.output_width) * size_t(cinfo.output_components));
        JSAMPROW last = job.lastRow.data();
        if (jpeg_read_scanlines(&cinfo, &last, 1) != 1) return false;
    }
    jpeg_finish_decompress(&cinfo);
    return job.error.pub.num_warnings == 0;
}

// The decode proper; false on anything that should fall back to a full decode.
bool run(Job& job, const uint8_t* data, size_t size) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.error.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    if (!decodable(cinfo) || jpeg_has_multiple_scans(&cinfo)) return false;
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const int32_t width = int32_t(cinfo.output_width), height = int32_t(cinfo.output_height);
    const int32_t rowsPerMcu = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
    const int32_t columnsPerMcu = cinfo.max_h_samp_factor * cinfo.min_DCT_scaled_size;
    if (width <= 0 || height <= 0 || rowsPerMcu <= 0 || columnsPerMcu <= 0) return false;

    job.spans = rowSpans(*job.rects, rowsPerMcu, height);
    int64_t left = width, right = 0;
    for (const PixelRect& r : *job.rects) {
        left = std::min<int64_t>(left, int64_t(r.x) - columnsPerMcu);
        right = std::max<int64_t>(right, int64_t(r.x) + r.width + columnsPerMcu);
    }
    // Horizontal cropping of single-component images is not trusted in this library version.
    if (cinfo.num_components == 1) left = 0, right = width;
    left = std::max<int64_t>(left, 0);
    right = std::min<int64_t>(right, width);
    int64_t spanRows = 0;
    for (RowSpan s : job.spans) spanRows += s.bottom - s.top;
    if (job.spans.empty() || right <= left ||
        spanRows * (right - left) >= int64_t(width) * height) {
        return false;
    }
    JDIMENSION xoffset = JDIMENSION(left), columns = JDIMENSION(right - left);
    if (columns < JDIMENSION(width)) jpeg_crop_scanline(&cinfo, &xoffset, &columns);
    if (cinfo.output_width != columns) return false;

    ImageBands& bands = job.result.bands;
    bands.width = width;
    bands.height = height;
    bands.left = int32_t(xoffset);
    bands.columns = int32_t(columns);
    const uint64_t rowBytes = uint64_t(columns) * 4;
    job.result.block = takeCachedPixelBlock(uint64_t(spanRows) * rowBytes);
    if (!job.result.block) return false;
    job.rows.resize(size_t(spanRows));
    for (int64_t i = 0; i < spanRows; ++i)
        job.rows[size_t(i)] = job.result.block.get() + i * rowBytes;

    JSAMPROW* next = job.rows.data();
    for (const RowSpan s : job.spans) {
        if (int32_t(cinfo.output_scanline) < s.top) {
            const JDIMENSION skip = JDIMENSION(s.top) - cinfo.output_scanline;
            if (jpeg_skip_scanlines(&cinfo, skip) != skip) return false;
        }
        if (int32_t(cinfo.output_scanline) != s.top) return false;
        bands.bands.push_back(ImageBands::Band{s.top, s.bottom - s.top, *next});
        while (int32_t(cinfo.output_scanline) < s.bottom) {
            const JDIMENSION want = JDIMENSION(s.bottom) - cinfo.output_scanline;
            const JDIMENSION got = jpeg_read_scanlines(&cinfo, next, want);
            if (got == 0) return false;
            next += got;
        }
    }
    if (job.rest == JpegRest::Left) return job.error.pub.num_warnings == 0;
    return readRest(job);
}

// The whole data read through at the smallest scale, where the inverse DCT keeps only the DC term.
bool runSound(Job& job, const uint8_t* data, size_t size) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.error.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    if (!decodable(cinfo) || jpeg_has_multiple_scans(&cinfo)) return false;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    return readRest(job);
}

// The decode of a damaged file and where its first warning came.
struct HeldRowsJob {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    jpeg_progress_mgr progress;
    std::vector<JSAMPROW> rows;
    bool warned = false;
    bool dataWarned = false;
    bool inData = false;  // past the headers
    int32_t held = -1;    // rows before the first warning in the data; -1: none came
    int scan = 0;         // the scan whose blocks are counted in scanBlocks
    uint64_t scanBlocks = 0;
    std::string warning;  // the first warning's text
    std::string failure;  // the error's text
};

// Ends the decode with this text; no row counts as held, however far it came.
[[noreturn]] void failHeldRows(HeldRowsJob& job, const char* text) {
    job.failure = text;
    job.held = -1;
    std::longjmp(job.error.jump, 1);
}

[[noreturn]] void leaveHeldRowsOnError(j_common_ptr common) {
    auto* job = reinterpret_cast<HeldRowsJob*>(common->client_data);
    char text[JMSG_LENGTH_MAX] = "";
    (*common->err->format_message)(common, text);
    job->failure = text;
    std::longjmp(job->error.jump, 1);
}

// Called before each iMCU row libjpeg reads or writes: a scan's blocks are counted as it starts.
void watchScans(j_common_ptr common) {
    auto* job = reinterpret_cast<HeldRowsJob*>(common->client_data);
    if (decodeCancelled()) failHeldRows(*job, decodeCancelledText);
    const jpeg_decompress_struct& cinfo = job->cinfo;
    if (cinfo.input_scan_number == job->scan) return;
    job->scan = cinfo.input_scan_number;
    if (job->scan > jpegMostScans) failHeldRows(*job, jpegTooManyScansText);
    auto blocks = [](const jpeg_component_info& comp) {
        return uint64_t(comp.width_in_blocks) * comp.height_in_blocks;
    };
    uint64_t frameBlocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) frameBlocks += blocks(cinfo.comp_info[c]);
    for (int i = 0; i < cinfo.comps_in_scan; ++i)
        job->scanBlocks += blocks(*cinfo.cur_comp_info[i]);
    const uint64_t bound =
        std::min(std::max(jpegMostPassesPerBlock * frameBlocks, jpegScanBlocksAlwaysAllowed),
                 jpegMostScanBlocks);
    if (job->scanBlocks > bound) {
        failHeldRows(*job, jpegTooMuchScanWorkText);
    }
}

void noteFirstWarning(j_common_ptr common, int level) {
    auto* job = reinterpret_cast<HeldRowsJob*>(common->client_data);
    if (level >= 0) return;
    if (!job->warned) {
        char text[JMSG_LENGTH_MAX] = "";
        (*common->err->format_message)(common, text);
        job->warning = text;
    }
    job->warned = true;
    if (job->inData) job->dataWarned = true;
    // Warnings in the headers lose no pixel; the first one in the data decides.
    if (!job->inData || job->held >= 0) return;
    jpeg_decompress_struct& cinfo = job->cinfo;
    const int64_t height = cinfo.output_height, out = cinfo.output_scanline;
    if (out >= height) {
        job->held = int32_t(height);  // behind the last row: every row is out
        std::longjmp(job->error.jump, 1);
    }
    const bool multiScan = jpeg_has_multiple_scans(&cinfo);
    int64_t held = height;  // a later scan of a multi-scan file: every row there, only coarser
    if (!multiScan || cinfo.input_scan_number == 1) {
        bool smoothed = false;
        for (int c = 0; c < cinfo.num_components; ++c) {
            smoothed |= cinfo.comp_info[c].v_samp_factor < cinfo.max_v_samp_factor;
        }
        const int64_t rowsPerMcu = int64_t(cinfo.max_v_samp_factor) * cinfo.min_DCT_scaled_size;
        held = (int64_t(cinfo.input_iMCU_row) - (smoothed ? 1 : 0)) * rowsPerMcu;
    }
    held = std::clamp<int64_t>(held, 0, height);
    // A multi-scan file reads all its scans before the first row comes out: the rows it holds are
    // still to be made. Otherwise only the rows out so far are made, and the decode ends here.
    if (multiScan && out == 0 && held > 0) {
        job->held = int32_t(held);
        return;
    }
    job->held = int32_t(std::min(held, out));
    std::longjmp(job->error.jump, 1);
}

bool runHeldRows(HeldRowsJob& job, const uint8_t* data, size_t size, int reduction, bool cmyk,
                 uint8_t* pixels, int32_t width, int32_t height) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    // Left on an error, or at the first warning in the data once it has set held.
    if (setjmp(job.error.jump)) return job.held >= 0;
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &job.progress;  // cleared by jpeg_create_decompress
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // TurboJPEG's settings for RGBA at a scale without its fast flags: the accurate integer DCT
    // and smooth upsampling, libjpeg's defaults.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(reduction);
    job.inData = true;
    jpeg_start_decompress(&cinfo);
    if (int32_t(cinfo.output_width) != width || int32_t(cinfo.output_height) != height) {
        return false;
    }
    job.rows.resize(size_t(height));
    for (int32_t y = 0; y < height; ++y) job.rows[size_t(y)] = pixels + int64_t(y) * width * 4;
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION want = cinfo.output_height - cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, job.rows.data() + cinfo.output_scanline, want) == 0) {
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    if (job.held < 0) job.held = height;
    return true;
}

}  // namespace

std::optional<HeldRows> decodeJpegHeldRows(const uint8_t* data, size_t size, int reduction,
                                           bool cmyk, uint8_t* pixels, int32_t width,
                                           int32_t height, std::string& errorText) {
    auto job = std::make_unique<HeldRowsJob>();
    job->cinfo.err = jpeg_std_error(&job->error.pub);
    job->cinfo.client_data = job.get();  // kept by jpeg_create_decompress
    job->error.pub.error_exit = leaveHeldRowsOnError;
    job->error.pub.output_message = ignoreMessage;
    job->error.pub.emit_message = noteFirstWarning;
    job->progress = jpeg_progress_mgr{};
    job->progress.progress_monitor = watchScans;
    const bool ok = runHeldRows(*job, data, size, reduction, cmyk, pixels, width, height);
    jpeg_destroy_decompress(&job->cinfo);
    if (!ok) {
        errorText = job->failure.empty() ? job->warning : job->failure;
        return std::nullopt;
    }
    return HeldRows{job->held, job->warned, std::move(job->warning), job->dataWarned};
}

std::optional<PartialImage> decodeJpegWindows(const uint8_t* data, size_t size,
                                              const std::vector<PixelRect>& rects, JpegRest rest) {
    if (rects.empty()) return std::nullopt;
    auto job = std::make_unique<Job>();
    job->rects = &rects;
    job->rest = rest;
    job->cinfo.err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = leaveOnError;
    job->error.pub.output_message = ignoreMessage;
    const bool ok = run(*job, data, size);
    // Also ends a decode stopped before its last row.
    jpeg_destroy_decompress(&job->cinfo);
    if (!ok) return std::nullopt;
    return std::move(job->result);
}

bool jpegDataSound(const uint8_t* data, size_t size) {
    auto job = std::make_unique<Job>();
    job->cinfo.err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = leaveOnError;
    job->error.pub.output_message = ignoreMessage;
    const bool sound = runSound(*job, data, size);
    jpeg_destroy_decompress(&job->cinfo);
    return sound;
}

bool jpegFileSound(const std::string& path) {
    std::string ignored;
    const std::optional<FileBytes> bytes = readJpegFile(path, ignored);
    return bytes && jpegDataSound(bytes->data.get(), bytes->size);
}

}  // namespace vistrel
