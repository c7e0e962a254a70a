#include "pipeline/read_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace {

// Closes the descriptor on every way out while keeping the errno of the failure.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        const int saved = errno;
        if (fd >= 0) close(fd);
        errno = saved;
    }
};

// Bytes returned of a file without the signature: more than any decoder's first complaint needs.
constexpr size_t prefixBytes = 64;

// Reads until count bytes are in; false with errorText set when a read fails or the file ends.
bool readFully(int fd, uint8_t* into, size_t count, std::string& errorText) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, into + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            errorText = systemErrorText();
            return false;
        }
        if (got == 0) {
            errorText = fileEndedEarlyText;
            return false;
        }
        done += size_t(got);
    }
    return true;
}

}  // namespace

std::optional<FileBytes> readWholeFile(const std::string& path, std::string& errorText,
                                       std::string_view signature, bool inCachedBlock) {
    // Non-blocking, so a pipe with an image's name reads as empty instead of stalling the thread
    // forever in open(); regular files are unaffected.
    FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        errorText = systemErrorText();
        return std::nullopt;
    }
    struct stat info;
    if (fstat(file.fd, &info) != 0) {
        errorText = systemErrorText();
        return std::nullopt;
    }
    uint64_t size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    if (!signature.empty()) {
        uint8_t head[prefixBytes];
        const size_t want = size_t(std::min<uint64_t>(size, prefixBytes));
        if (!readFully(file.fd, head, want, errorText)) return std::nullopt;
        if (want < signature.size() || std::memcmp(head, signature.data(), signature.size()) != 0) {
            FileBytes bytes;
            bytes.data.reset(static_cast<uint8_t*>(std::malloc(want + 1)));
            if (!bytes.data) {
                errorText = errorTextFor(ENOMEM);
                return std::nullopt;
            }
            std::memcpy(bytes.data.get(), head, want);
            bytes.size = want;
            return bytes;
        }
        if (lseek(file.fd, 0, SEEK_SET) != 0) {
            errorText = systemErrorText();
            return std::nullopt;
        }
    }
    if (size > SIZE_MAX - 1 || !fitsPixelBudget(size)) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    FileBytes bytes;
    bytes.size = size_t(size);
    // One byte more than needed, so an empty file still gets a block.
    if (inCachedBlock) {
        uint64_t capacity = 0;
        uint8_t* block = takePixelBlock(uint64_t(bytes.size) + 1, capacity);
        bytes.data = std::unique_ptr<uint8_t[], FileBlockDeleter>(block, {capacity});
    } else {
        bytes.data.reset(static_cast<uint8_t*>(std::malloc(bytes.size + 1)));
    }
    if (!bytes.data) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    if (!readFully(file.fd, bytes.data.get(), bytes.size, errorText)) return std::nullopt;
    return bytes;
}
