#include <fcntl.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pipeline/bmp_reader.h"
#include "pipeline/decoders.h"
#include "pipeline/header_claims.h"
#include "pipeline/psd_reader.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

extern "C" void clearStbFailureReason(void);

namespace {

struct OpenFile {
    FILE* file;
    ~OpenFile() {
        if (file) std::fclose(file);
    }
};

// fopen(path, "rb"), except that a pipe with an image's name cannot stall the thread in open().
FILE* openForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

// stb_image reads through these. At the end of the file it carries on with zero bytes as if they
// were data; a read that delivers nothing is how it shows that it wanted more than the file has.
struct StbSource {
    FILE* file;
    bool wantedMore = false;
};

int readForStb(void* user, char* data, int size) {
    auto* source = static_cast<StbSource*>(user);
    const size_t got = size > 0 ? std::fread(data, 1, size_t(size), source->file) : 0;
    if (got == 0 && size > 0) source->wantedMore = true;
    return int(got);
}

void skipForStb(void* user, int count) {
    fseeko(static_cast<StbSource*>(user)->file, count, SEEK_CUR);
}

int atEndForStb(void* user) {
    FILE* file = static_cast<StbSource*>(user)->file;
    return std::feof(file) || std::ferror(file);
}

constexpr size_t headBytes = 4096;

}  // namespace

std::optional<DecodedImage> decodeOther(const std::string& path, std::string& errorText) {
    OpenFile open{openForReading(path)};
    if (!open.file) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    struct stat info;
    const uint64_t fileSize =
        fstat(fileno(open.file), &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
    // Past the end of a short file the head holds zeros, which is what stb_image reads there too.
    uint8_t head[headBytes] = {};
    if (pread(fileno(open.file), head, sizeof head, 0) < 0) std::memset(head, 0, sizeof head);
    const FileHead fileHead{head, sizeof head, fileSize};

    if (std::memcmp(head, "8BPS", 4) == 0) {
        return readPsd(open.file, fileSize, errorText);
    }
    if (bmpNeedsOwnReader(fileHead)) {
        return readBmp(open.file, fileSize, errorText);
    }
    if (bmpOffsetInsideHeader(fileHead)) {
        errorText = "Corrupt BMP";
        return std::nullopt;
    }
    // stb_image allocates by the header: what it claims is checked first.
    const std::optional<HeaderClaim> claim = stbHeaderClaim(fileHead);
    if (claim && !fitsPixelBudget(claim->peakBytes)) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    if (claim && fileSize < claim->leastFileBytes) {
        errorText = fileTooShortText;
        return std::nullopt;
    }

    StbSource source{open.file};
    const stbi_io_callbacks callbacks{readForStb, skipForStb, atEndForStb};
    int width = 0, height = 0, channels = 0;
    clearStbFailureReason();
    stbi_uc* pixels = stbi_load_from_callbacks(&callbacks, &source, &width, &height, &channels, 4);
    DecodedImage image(width, height, pixels);
    // Pixels made from bytes past the end are not the image: the file was cut short.
    if (source.wantedMore && (pixels || claim)) {
        errorText = fileTooShortText;
        return std::nullopt;
    }
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        if (reason && *reason) {
            errorText = widenText(reason);
        } else if (std::memcmp(head, "GIF8", 4) == 0) {
            errorText = "The GIF file holds no image";
        } else {
            errorText = "Image not of any known type, or corrupt";
        }
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    return image;
}

}  // namespace vistrel
