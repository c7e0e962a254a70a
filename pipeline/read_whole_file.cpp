#include "pipeline/read_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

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

// Opens the file and checks its signature. Returns false with errorText set on failure; sets
// `head` alone, with the file's first bytes, when the file lacks the signature; otherwise leaves
// the descriptor at the file's start and its size in `size`.
bool openChecked(const std::string& path, std::string_view signature, FileDescriptor& file,
                 uint64_t& size, std::optional<FileBytes>& head, std::string& errorText) {
    // Non-blocking, so a pipe with an image's name reads as empty instead of stalling the thread
    // forever in open(); regular files are unaffected.
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) {
        errorText = systemErrorText();
        return false;
    }
    struct stat info;
    if (fstat(file.fd, &info) != 0) {
        errorText = systemErrorText();
        return false;
    }
    size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    if (signature.empty()) return true;
    uint8_t prefix[prefixBytes];
    const size_t want = size_t(std::min<uint64_t>(size, prefixBytes));
    if (!readFully(file.fd, prefix, want, errorText)) return false;
    if (want < signature.size() || std::memcmp(prefix, signature.data(), signature.size()) != 0) {
        FileBytes bytes;
        bytes.data.reset(static_cast<uint8_t*>(std::malloc(want + 1)));
        if (!bytes.data) {
            errorText = errorTextFor(ENOMEM);
            return false;
        }
        std::memcpy(bytes.data.get(), prefix, want);
        bytes.size = want;
        head = std::move(bytes);
        return true;
    }
    if (lseek(file.fd, 0, SEEK_SET) != 0) {
        errorText = systemErrorText();
        return false;
    }
    return true;
}

// The start of a file read on demand into one growing block, never beyond the budget.
class GrowingRead {
public:
    GrowingRead(int fd, uint64_t fileSize, std::string& errorText)
        : fd_(fd), fileSize_(fileSize), errorText_(errorText) {}

    // Whether the first `count` bytes are in, reading more as needed. False at the file's end and
    // on a failure (failed() then tells, with errorText set).
    bool ensure(uint64_t count) {
        if (count <= have_) return true;
        if (failed_ || (bytes_.data && have_ == fileSize_)) return false;
        const uint64_t want = std::min(count, fileSize_);
        if (want > pixelBudget() || want > SIZE_MAX - 1) {
            failed_ = true;
            errorText_ = errorTextFor(ENOMEM);
            return false;
        }
        const uint64_t target =
            std::min({fileSize_, std::max({want, have_ * 2, uint64_t(1) << 20}), pixelBudget()});
        // One byte more than needed, so an empty file still gets a block.
        void* grown = std::realloc(bytes_.data.get(), size_t(target) + 1);
        if (!grown) {
            failed_ = true;
            errorText_ = errorTextFor(ENOMEM);
            return false;
        }
        static_cast<void>(bytes_.data.release());
        bytes_.data.reset(static_cast<uint8_t*>(grown));
        if (!readFully(fd_, bytes_.data.get() + have_, size_t(target - have_), errorText_)) {
            failed_ = true;
            return false;
        }
        have_ = target;
        return count <= have_;
    }
    bool failed() const { return failed_; }
    uint64_t have() const { return have_; }
    const uint8_t* data() const { return bytes_.data.get(); }
    // The first `count` bytes read (at most those in).
    FileBytes take(uint64_t count) {
        bytes_.size = size_t(std::min(count, have_));
        return std::move(bytes_);
    }

private:
    int fd_;
    uint64_t fileSize_;
    std::string& errorText_;
    FileBytes bytes_;
    uint64_t have_ = 0;
    bool failed_ = false;
};

bool isFrameMarker(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The blocks of the frame whose header (behind its marker and length) starts at p, `length`
// bytes with the length field.
uint64_t frameBlocks(const uint8_t* p, uint64_t length) {
    if (length < 8) return 0;
    const uint64_t height = uint64_t(p[3]) << 8 | p[4], width = uint64_t(p[5]) << 8 | p[6];
    const unsigned components = p[7];
    if (length < 8 + 3 * uint64_t(components)) return 0;
    unsigned hMax = 1, vMax = 1;
    for (unsigned c = 0; c < components; ++c) {
        hMax = std::max(hMax, unsigned(p[9 + 3 * c] >> 4));
        vMax = std::max(vMax, unsigned(p[9 + 3 * c] & 15));
    }
    // A height of 0 is given later (DNL): the most a frame may have.
    const uint64_t mcuRows = ((height ? height : 65535) + 8 * vMax - 1) / (8 * vMax);
    const uint64_t mcuColumns = (width + 8 * hMax - 1) / (8 * hMax);
    uint64_t blocks = 0;
    for (unsigned c = 0; c < components; ++c) {
        blocks += mcuColumns * (p[9 + 3 * c] >> 4) * mcuRows * (p[9 + 3 * c] & 15);
    }
    return blocks;
}

// How many of the bytes a JPEG decoder can use; reads as far as that needs. `at` starts behind
// the start-of-image marker.
uint64_t usableJpegBytes(GrowingRead& in) {
    uint64_t at = 2, blocks = 0, bytesPerBlock = jpegMostHuffmanBytesPerBlock;
    for (;;) {
        // Between segments: a marker, perhaps behind junk.
        const uint64_t junkStart = at;
        while (in.ensure(at + 1) && in.data()[at] != 0xFF) {
            if (++at - junkStart > jpegMostJunkBytes) return junkStart;
        }
        // Fill bytes before a marker, which no encoder writes by the kilobyte.
        while (in.ensure(at + 1) && in.data()[at] == 0xFF) {
            if (++at - junkStart > jpegMostJunkBytes) return junkStart;
        }
        if (!in.ensure(at + 1)) return at;
        const uint8_t code = in.data()[at++];
        if (code == 0xD9) return at;
        if (code == 0x00) {  // a stuffed zero outside a scan: junk, as libjpeg counts it
            if (at - junkStart > jpegMostJunkBytes) return junkStart;
            continue;
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no length
        if (!in.ensure(at + 2)) return at;
        const uint64_t length = uint64_t(in.data()[at]) << 8 | in.data()[at + 1];
        if (length < 2) return at;  // libjpeg fails on it
        if (isFrameMarker(code) && in.ensure(at + length)) {
            blocks = frameBlocks(in.data() + at, length);
            const bool arithmetic = code >= 0xC9;
            bytesPerBlock =
                arithmetic ? jpegMostArithmeticBytesPerBlock : jpegMostHuffmanBytesPerBlock;
        }
        at += length;
        if (code != 0xDA) continue;
        // Entropy-coded data up to the next marker that is no restart, within the scan's bound.
        const uint64_t limit = at + blocks * bytesPerBlock;
        for (;;) {
            if (at >= limit) return limit;
            if (!in.ensure(at + 1)) return at;
            const uint64_t end = std::min(in.have(), limit);
            const void* ff = std::memchr(in.data() + at, 0xFF, size_t(end - at));
            if (!ff) {
                at = end;
                continue;
            }
            at = uint64_t(static_cast<const uint8_t*>(ff) - in.data());
            if (!in.ensure(at + 2)) return at + 1;
            const uint8_t next = in.data()[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
            } else if (next == 0xFF) {
                at += 1;
            } else {
                break;  // a marker: the scan is over
            }
        }
    }
}

}  // namespace

std::optional<FileBytes> readWholeFile(const std::string& path, std::string& errorText,
                                       std::string_view signature, bool inCachedBlock) {
    FileDescriptor file{-1};
    uint64_t size = 0;
    std::optional<FileBytes> head;
    if (!openChecked(path, signature, file, size, head, errorText)) return std::nullopt;
    if (head) return head;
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

std::optional<FileBytes> readJpegFile(const std::string& path, std::string& errorText) {
    FileDescriptor file{-1};
    uint64_t size = 0;
    std::optional<FileBytes> head;
    if (!openChecked(path, jpegSignature, file, size, head, errorText)) return std::nullopt;
    if (head) return head;
    GrowingRead in(file.fd, size, errorText);
    const uint64_t usable = usableJpegBytes(in);
    if (in.failed()) return std::nullopt;
    return in.take(usable);
}

}  // namespace vistrel
