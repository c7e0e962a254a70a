#include <fcntl.h>
#include <stb_image.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pipeline/decoders.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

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

}  // namespace

std::optional<DecodedImage> decodeOther(const std::string& path, std::string& errorText) {
    OpenFile open{openForReading(path)};
    if (!open.file) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    // stb_image allocates its pixels itself: a header that claims more than the budget allows is
    // refused before it can. stbi_info_from_file leaves the file where it was.
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_file(open.file, &width, &height, &channels) &&
        !fitsPixelBudget(pixelBlockBytes(width, height))) {
        errorText = runtimeErrorText();
        return std::nullopt;
    }
    width = height = channels = 0;
    stbi_uc* pixels = stbi_load_from_file(open.file, &width, &height, &channels, 4);
    DecodedImage image(width, height, pixels);
    if (!pixels) {
        errorText = widenText(stbi_failure_reason());
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        errorText = emptyImageText;
        return std::nullopt;
    }
    return image;
}
