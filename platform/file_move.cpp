#include "platform/file_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/error_text.h"
#include "platform/path_rules.h"

namespace vistrel {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

bool fail(std::string& errorText, int errorNumber) {
    errorText = errorTextFor(errorNumber);
    return false;
}

// The raw system call, so that a C library without the wrapper still gets the flag.
int renameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool flagUnsupported(int errorNumber) {
    return errorNumber == EINVAL || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP ||
           errorNumber == ENOTSUP;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same entry, unchanged since the first look: what a copy of it still stands for.
bool sameUnchanged(const struct stat& a, const struct stat& b) {
    return sameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

enum class SourceState { Copied, Vanished, Changed, Unknown };

// Where the source name stands now, compared with the entry that was copied.
SourceState sourceStateOf(const std::string& from, const struct stat& copied, int& errorNumber) {
    struct stat now;
    if (lstat(from.c_str(), &now) != 0) {
        errorNumber = errno;
        return errno == ENOENT ? SourceState::Vanished : SourceState::Unknown;
    }
    return sameUnchanged(now, copied) ? SourceState::Copied : SourceState::Changed;
}

// Removes a destination entry this move created, but only while it still is that entry: a name
// that meanwhile names something else is never touched.
void removeOwnEntry(const std::string& to, const struct stat& created) {
    struct stat now;
    if (lstat(to.c_str(), &now) == 0 && sameFile(now, created)) unlink(to.c_str());
}

int readSome(int fd, std::vector<char>& buffer) {
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The copy is durable before the source goes: its data and its directory entry are synced.
void syncParentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems cannot sync a folder; the file itself is already synced
    close(fd);
}

// "NAME (changed during move).ext" next to "to", or with a number when that is taken too.
std::string changedCopyName(const std::string& to, int number) {
    const std::string extension(findExtension(fileNameOf(to)));
    const std::string stem = to.substr(0, to.size() - extension.size());
    return stem + " (changed during move" + (number > 1 ? " " + std::to_string(number) : "") + ")" +
           extension;
}

// Writes all of in from its first byte to a new, free name next to "to"; empty on failure.
std::string saveChangedContent(int in, const std::string& to) {
    for (int number = 1; number < 1000; ++number) {
        const std::string name = changedCopyName(to, number);
        const int out = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        std::vector<char> buffer(1 << 20);
        bool ok = true;
        for (off_t offset = 0;;) {
            const ssize_t n = pread(in, buffer.data(), buffer.size(), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) {
                ok = false;
                break;
            }
            offset += n;
        }
        struct stat source;
        if (ok && fstat(in, &source) == 0) fchmod(out, source.st_mode & 07777);
        ok = fsync(out) == 0 && ok;
        close(out);
        return ok ? name : std::string();
    }
    return {};
}

bool copyThenRemove(const std::string& from, const std::string& to, std::string& errorText,
                    MoveDetails& details) {
    const CopyProgress& progress = details.progress;
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(errorText, errno);
    struct stat source;
    if (fstat(in, &source) != 0) {
        int e = errno;
        close(in);
        return fail(errorText, e);
    }
    // Owner-only until complete, so nobody reads a half-written copy; O_EXCL never replaces.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int e = errno;
        close(in);
        return fail(errorText, e);
    }
    struct stat created;
    if (fstat(out, &created) != 0) {
        int e = errno;
        close(out);
        close(in);
        unlink(to.c_str());
        return fail(errorText, e);
    }
    auto abandon = [&](int e, bool outOpen) {
        if (outOpen) close(out);
        close(in);
        removeOwnEntry(to, created);
        return fail(errorText, e);
    };
    // The caller records the new entry before it holds a byte, so that whoever finds it later
    // knows it is this move's.
    if (details.copyStarted && !details.copyStarted(identityOf(created))) {
        abandon(EIO, true);
        errorText.clear();
        return false;
    }

    std::vector<char> buffer(1 << 20);
    uint64_t copied = 0;
    for (;;) {
        int n = readSome(in, buffer);
        if (n < 0) return abandon(errno, true);
        if (n == 0) break;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return abandon(errno, true);
        copied += static_cast<uint64_t>(n);
        if (progress) progress(copied);
    }
    // The owner is kept where the process may set it; otherwise the copy belongs to the mover.
    if (fchown(out, source.st_uid, source.st_gid) != 0) {
    }
    if (fchmod(out, source.st_mode & 07777) != 0) return abandon(errno, true);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (futimens(out, times) != 0) return abandon(errno, true);
    if (fsync(out) != 0) return abandon(errno, true);
    struct stat made;
    if (fstat(out, &made) != 0) return abandon(errno, true);
    details.made = identityOf(made);
    if (close(out) != 0) return abandon(errno, false);
    syncParentFolder(to);

    // A program that saves by renaming a new file over the source, or edits it in place, must not
    // lose that newer file to the unlink; a source removed meanwhile leaves the copy as the only
    // one.
    int e = 0;
    switch (sourceStateOf(from, source, e)) {
        case SourceState::Copied:
            break;
        case SourceState::Vanished:
            close(in);
            return true;
        case SourceState::Changed:
            close(in);
            errorText = sourceChangedText(to);
            return false;
        case SourceState::Unknown:
            return abandon(e, false);
    }
    if (details.beforeRemoval) details.beforeRemoval();
    if (unlink(from.c_str()) != 0) return abandon(errno, false);
    // A writer that still had the file open may have written between the check and the unlink:
    // the open source is the only place holding that, so it is saved before the last handle goes.
    for (int round = 0; round < 8; ++round) {
        struct stat now;
        if (fstat(in, &now) != 0 ||
            (now.st_size == source.st_size && now.st_mtim.tv_sec == source.st_mtim.tv_sec &&
             now.st_mtim.tv_nsec == source.st_mtim.tv_nsec))
            break;
        const std::string saved = saveChangedContent(in, to);
        if (!saved.empty()) details.changedCopy = saved;
        source = now;
    }
    close(in);
    return true;
}

bool relinkSymlink(const std::string& from, const std::string& to, const struct stat& source,
                   std::string& errorText) {
    std::vector<char> target(static_cast<size_t>(source.st_size > 0 ? source.st_size : 255) + 1);
    ssize_t n = readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return fail(errorText, errno);
    if (static_cast<size_t>(n) >= target.size()) return fail(errorText, ENAMETOOLONG);
    target[static_cast<size_t>(n)] = '\0';
    if (symlink(target.data(), to.c_str()) != 0) return fail(errorText, errno);
    int e = 0;
    const SourceState state = sourceStateOf(from, source, e);
    if (state == SourceState::Vanished) return true;
    if (state == SourceState::Changed) {
        errorText = sourceChangedText(to);
        return false;
    }
    if (state == SourceState::Unknown || unlink(from.c_str()) != 0) {
        if (state == SourceState::Copied) e = errno;
        struct stat created;
        if (lstat(to.c_str(), &created) == 0) removeOwnEntry(to, created);
        return fail(errorText, e);
    }
    return true;
}

// A move onto another file system. reason is the error that ruled out a rename; it is the answer
// for kinds of entry that cannot be copied safely (folders, devices, sockets, pipes).
bool moveAcross(const std::string& from, const std::string& to, int reason, std::string& errorText,
                MoveDetails& details) {
    struct stat source;
    if (lstat(from.c_str(), &source) != 0) return fail(errorText, errno);
    if (S_ISLNK(source.st_mode)) {
        if (!relinkSymlink(from, to, source, errorText)) return false;
        identityAt(to, details.made);
        return true;
    }
    if (!S_ISREG(source.st_mode)) return fail(errorText, reason);
    return copyThenRemove(from, to, errorText, details);
}

bool moveByLinkWith(const std::string& from, const std::string& to, int renameError,
                    std::string& errorText, MoveDetails& details);

}  // namespace

FileIdentity identityOf(const struct stat& st) {
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<int64_t>(st.st_size);
    identity.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    identity.folder = S_ISDIR(st.st_mode);
    return identity;
}

bool identityAt(const std::string& path, FileIdentity& identity) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    identity = identityOf(st);
    return true;
}

bool isSameEntry(const std::string& path, const FileIdentity& identity) {
    FileIdentity now;
    if (!identityAt(path, now) || now.device != identity.device || now.inode != identity.inode ||
        now.folder != identity.folder)
        return false;
    return now.folder || now == identity;
}

namespace {

int openRegularForReading(const std::string& path, struct stat& st) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to size bytes at offset; the count read, or -1.
ssize_t readAt(int fd, char* data, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

std::optional<uint64_t> edgeDigestAt(const std::string& path) {
    struct stat st;
    const int fd = openRegularForReading(path, st);
    if (fd < 0) return std::nullopt;
    constexpr off_t edge = 4096;
    uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a
    const auto mix = [&](const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            digest = (digest ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
    };
    const auto size = static_cast<uint64_t>(st.st_size);
    mix(reinterpret_cast<const char*>(&size), sizeof size);
    char block[edge];
    bool ok = true;
    for (const off_t offset : {off_t(0), std::max<off_t>(st.st_size - edge, edge)}) {
        if (offset >= st.st_size && offset > 0) break;
        const ssize_t n = readAt(fd, block, sizeof block, offset);
        if (n < 0) {
            ok = false;
            break;
        }
        mix(block, static_cast<size_t>(n));
    }
    close(fd);
    if (!ok) return std::nullopt;
    return digest;
}

std::optional<FileBirth> birthAt(const std::string& path) {
    struct statx st;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0 ||
        !(st.stx_mask & STATX_BTIME))
        return std::nullopt;
    return FileBirth{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
}

bool isBeginningOf(const std::string& part, const std::string& whole) {
    struct stat partStat, wholeStat;
    const int a = openRegularForReading(part, partStat);
    if (a < 0) return false;
    const int b = openRegularForReading(whole, wholeStat);
    bool same = b >= 0 && partStat.st_size <= wholeStat.st_size && !sameFile(partStat, wholeStat);
    std::vector<char> x(1 << 16), y(1 << 16);
    for (off_t offset = 0; same && offset < partStat.st_size;) {
        const ssize_t n = readAt(a, x.data(), x.size(), offset);
        same = n > 0 && readAt(b, y.data(), static_cast<size_t>(n), offset) == n &&
               std::equal(x.begin(), x.begin() + n, y.begin());
        offset += n;
    }
    // Grown while read: not what was compared.
    struct stat after;
    same = same && fstat(a, &after) == 0 && after.st_size == partStat.st_size;
    if (b >= 0) close(b);
    close(a);
    return same;
}

bool moveNoReplace(const std::string& from, const std::string& to, std::string& errorText,
                   const CopyProgress& progress) {
    MoveDetails details;
    details.progress = progress;
    return moveNoReplace(from, to, errorText, details);
}

bool moveNoReplace(const std::string& from, const std::string& to, std::string& errorText,
                   MoveDetails& details) {
    if (renameNoReplace(from.c_str(), to.c_str()) == 0) {
        identityAt(to, details.made);
        return true;
    }
    int e = errno;
    if (e == EXDEV) return moveAcross(from, to, e, errorText, details);
    if (flagUnsupported(e)) return moveByLinkWith(from, to, e, errorText, details);
    return fail(errorText, e);
}

bool moveByLink(const std::string& from, const std::string& to, int renameError,
                std::string& errorText, const CopyProgress& progress) {
    MoveDetails details;
    details.progress = progress;
    return moveByLinkWith(from, to, renameError, errorText, details);
}

namespace {

bool moveByLinkWith(const std::string& from, const std::string& to, int renameError,
                    std::string& errorText, MoveDetails& details) {
    struct stat source;
    if (lstat(from.c_str(), &source) != 0) return fail(errorText, errno);
    if (S_ISDIR(source.st_mode)) return fail(errorText, renameError);
    if (link(from.c_str(), to.c_str()) != 0) {
        int e = errno;
        // Another file system, or one without hard links: an exclusive copy is just as safe.
        if (e == EXDEV || e == EPERM || e == EMLINK || e == EOPNOTSUPP)
            return moveAcross(from, to, e, errorText, details);
        return fail(errorText, e);
    }
    // The second name holds whatever the first held at the link; the first is dropped only while
    // it still names that same file.
    struct stat linked, now;
    if (lstat(to.c_str(), &linked) == 0 && lstat(from.c_str(), &now) == 0 &&
        !sameFile(linked, now)) {
        errorText = sourceChangedText(to);
        return false;
    }
    if (unlink(from.c_str()) != 0) {
        int e = errno;
        if (e == ENOENT) {  // gone meanwhile: the second name is the only one left
            identityAt(to, details.made);
            return true;
        }
        removeOwnEntry(to, source);
        return fail(errorText, e);
    }
    identityAt(to, details.made);
    return true;
}

}  // namespace

std::string sourceChangedText(const std::string& to) {
    return "The file was changed or replaced by another program while it was being moved. Both "
           "were kept: the earlier version is " +
           to + ".";
}

}  // namespace vistrel
