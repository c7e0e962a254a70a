#include "pipeline/read_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.h"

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

}  // namespace

std::optional<FileBytes> readWholeFile(const std::string& path, std::string& errorText) {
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
    const uint64_t size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    if (size > SIZE_MAX - 1) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    FileBytes bytes;
    bytes.size = size_t(size);
    // One byte more than needed, so an empty file still gets a block.
    bytes.data.reset(static_cast<uint8_t*>(std::malloc(bytes.size + 1)));
    if (!bytes.data) {
        errorText = errorTextFor(ENOMEM);
        return std::nullopt;
    }
    size_t done = 0;
    while (done < bytes.size) {
        const ssize_t got = read(file.fd, bytes.data.get() + done, bytes.size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            errorText = systemErrorText();
            return std::nullopt;
        }
        if (got == 0) {
            errorText = fileEndedEarlyText;
            return std::nullopt;
        }
        done += size_t(got);
    }
    return bytes;
}
