/*
 * Builds the tab-separated text listing of a folder's images. The path is checked first, then the
 * folder is scanned and the metadata of each image read; the requested order is applied through a
 * list of indices, so items and metadata stay parallel.
 */
#include "culling/image_list.h"

#include <vector>

#include "collection/scan_folder.h"
#include "culling/command_line.h"
#include "metadata/image_metadata.h"

namespace vistrel {

namespace {

// The backslash is escaped as well, which keeps the result reversible: a tab becomes a backslash
// and a t, while a name that really holds a backslash and a t gets two backslashes before the t.
std::string escapedField(const std::string& text) {
    std::string result;
    for (const char c : text) {
        switch (c) {
            case '\\':
                result += "\\\\";
                break;
            case '\t':
                result += "\\t";
                break;
            case '\n':
                result += "\\n";
                break;
            case '\r':
                result += "\\r";
                break;
            default:
                result += c;
        }
    }
    return result;
}

}  // namespace

bool imageListReport(const std::string& path, ImageOrder order, std::string& report,
                     std::string& errorText) {
    std::string folder;
    // On failure the report is left untouched and the error text is already filled in.
    if (!folderToOpen(path, FileOpens::Nothing, folder, errorText)) return false;
    const std::vector<ThumbItem> items = scanFolder(folder);
    std::vector<ImageMetadata> metadata;
    metadata.reserve(items.size());
    for (const ThumbItem& item : items)
        metadata.push_back(readImageMetadata(item.path, item.rawPartners));

    std::vector<int32_t> shown(items.size());
    // Starts as 0, 1, 2 and so on, the scan's own order, which stays for ordering by name.
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = static_cast<int32_t>(i);
    if (order == ImageOrder::CaptureTime) {
        std::vector<CaptureTime> times;
        for (const ImageMetadata& m : metadata) times.push_back(m.captured);
        shown = captureOrder(times);
    }

    report = "name\tcaptured\trating\tlabel\n";
    for (const int32_t index : shown) {
        const ImageMetadata& m = metadata[size_t(index)];
        report += escapedField(items[size_t(index)].name);
        report += '\t';
        if (m.captured.source == CaptureTime::Source::Exif) report += isoText(m.captured);
        report += '\t';
        report += std::to_string(m.appraisal.rating);
        report += '\t';
        report += labelName(m.appraisal.label);
        report += '\n';
    }
    return true;
}

}  // namespace vistrel
