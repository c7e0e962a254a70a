/*
 * Reads and replaces whole files through file descriptors. A read checks the open descriptor, not
 * the path, so the file that was checked is the one that is read. A replacement is written in the
 * target's own folder, because rename works only within one file system. Both save errno around
 * the clean-up, so the caller sees the error of the step that failed.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vistrel {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the next round resumes after those already
        // taken.
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of nothing sets no errno, so one is supplied.
            if (put == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

WholeFileRead readWholeFile(const std::string& path, int64_t maxBytes, std::string& text,
                            struct stat& info) {
    text.clear();
    // O_NONBLOCK keeps the open from waiting for a pipe's writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return WholeFileRead::CannotOpen;
    auto finish = [&](WholeFileRead result) {
        const int error = errno;
        ::close(fd);
        errno = error;
        if (result != WholeFileRead::Read) text.clear();
        return result;
    };
    if (::fstat(fd, &info) != 0) return finish(WholeFileRead::ReadFailed);
    if (!S_ISREG(info.st_mode)) return finish(WholeFileRead::NotRegular);
    if (info.st_size > maxBytes) return finish(WholeFileRead::TooLarge);
    // The size is only a hint, since files under /proc may report 0; the loop reads until the end.
    text.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return finish(WholeFileRead::ReadFailed);
        if (got == 0) break;
        // The file may grow while it is read.
        if (text.size() + static_cast<size_t>(got) > static_cast<size_t>(maxBytes))
            return finish(WholeFileRead::TooLarge);
        text.append(buffer, static_cast<size_t>(got));
    }
    return finish(WholeFileRead::Read);
}

bool replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                           SyncBeforeRename sync, struct stat* written) {
    const size_t slash = path.find_last_of('/');
    std::string temp = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    temp += '.';
    temp += slash == std::string::npos ? path : path.substr(slash + 1);
    temp += ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // mkostemp creates the file for its owner only; fchmod then sets the exact mode, which the
    // umask does not alter.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) &&
              (sync == SyncBeforeRename::No || ::fsync(fd) == 0) && ::fstat(fd, &st) == 0;
    int error = errno;
    // close can report a late write error, which counts only when no earlier step has failed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());  // the caller reports the failing step, not the clean-up
        errno = error;
        return false;
    }
    if (written) *written = st;
    return true;
}

}  // namespace vistrel
