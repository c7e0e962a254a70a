/*
 * Keeps a line-by-line text log of a file move and rebuilds the state of each file from it. A
 * writer starts in create, under a temporary name that commit swaps into place, or in reopen,
 * which locks and continues an existing log. Steps go out through append as single lines, and
 * parseJournal replays them in order through applyLine, so the layouts written and the field
 * positions read must change together. Fields are split at spaces, which works because escape
 * leaves none in a path. After commit, the temporary name may hold the previous log until settle
 * or rollback deals with it.
 */
#include "moves/move_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/directory.h"
#include "platform/error_text.h"
#include "platform/user_folders.h"

#ifndef RENAME_EXCHANGE
// Headers of older C libraries lack this flag. The value belongs to the kernel's interface, which
// fits because renameat2 is called through syscall rather than through a library wrapper.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace vistrel {

namespace {

// Version 3 adds the folders the move created (K lines), the edge digest of each file and the
// birth of each copy; version 2 journals are still read and continued in their own format.
constexpr std::string_view header = "vistrel move journal 3";
constexpr std::string_view headerVersion2 = "vistrel move journal 2";

// Purely textual, with no look at the disk: "/a/b" gives "/a", "/a" gives "/", and a bare "a"
// gives "." so that the result can be opened as a folder in each case.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Paths may hold any byte but NUL; the few that would break a line or a field are escaped.
std::string escape(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, pass
        // the test against ' ' and index digits out of range. As unsigned it is 195 and is copied
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || c == '%' || byte == 0x7F) {
            out += '%';
            // High half first: a space is 0x20, so 0x20 >> 4 picks '2' and 0x20 & 15 picks '0',
            // giving "%20". A line break becomes "%0A".
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The inverse of escape, which also takes lower-case hex digits. On false, out holds only the part
// decoded so far. "%00" decodes to a NUL byte, which isPlainName and isPlainFolder then reject.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in "%20" at i = 0 the last index needed is 2, below the size of
        // 3, while "%2" stops here.
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

// The views point into line, so they are valid only as long as its text is. Two spaces in a row
// yield an empty field, while a single trailing space adds none.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const size_t space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return fields;
}

// For ids, image numbers and counts. The whole field must be consumed, so "12x" and an empty field
// fail, as does a value too large for 32 bits; negative numbers parse but are turned down by the
// last test.
bool toNumber(std::string_view text, int32_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

// Like toNumber but without the lower bound, so a signed type may be negative, as a modification
// time before 1970 is.
template <typename Number>
bool toInteger(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// "DEVICE INODE SIZE SECONDS NANOSECONDS KIND", KIND f (file) or d (folder).
std::string identityText(const FileIdentity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
           std::to_string(id.size) + " " + std::to_string(id.modifiedSeconds) + " " +
           std::to_string(id.modifiedNanoseconds) + (id.folder ? " d" : " f");
}

// The identity at fields at..at+5; extra more fields must follow it.
bool toIdentity(const std::vector<std::string_view>& f, size_t at, FileIdentity& id,
                size_t extra = 0) {
    // The exact count guards the indexing below and catches missing or surplus fields. A version 3
    // M line has its identity at 4 and one extra field, so it needs 4 + 6 + 1 = 11 fields; in
    // version 2 it needs 10.
    if (f.size() != at + 6 + extra || (f[at + 5] != "f" && f[at + 5] != "d")) return false;
    id.folder = f[at + 5] == "d";
    return toInteger(f[at], id.device) && toInteger(f[at + 1], id.inode) &&
           toInteger(f[at + 2], id.size) && toInteger(f[at + 3], id.modifiedSeconds) &&
           toInteger(f[at + 4], id.modifiedNanoseconds);
}

// "-" when not known.
std::string edgesText(std::optional<uint64_t> edges) {
    if (!edges) return "-";
    // Sixteen hex digits and the closing NUL. The zero padding gives the field a fixed width, so
    // 255 is written as 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(*edges));
    return text;
}

// "-" succeeds and leaves edges as it was, so callers pass an empty optional. Exactly 16 digits
// are required, which exposes a shortened value that would otherwise still parse as a number.
bool toEdges(std::string_view text, std::optional<uint64_t>& edges) {
    if (text == "-") return true;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.size() != 16 || error != std::errc() || end != text.data() + text.size()) return false;
    edges = value;
    return true;
}

// "SECONDS.NANOSECONDS", or "-" when not known.
std::string birthText(std::optional<FileBirth> born) {
    if (!born) return "-";
    // The dot separates two integers and is no decimal point: 12 seconds and 5 nanoseconds are
    // written "12.5". toBirth splits at the dot and reads each side as a whole number, so no
    // padding is needed.
    return std::to_string(born->seconds) + "." + std::to_string(born->nanoseconds);
}

bool toBirth(std::string_view text, std::optional<FileBirth>& born) {
    if (text == "-") return true;
    const size_t dot = text.find('.');
    FileBirth value;
    if (dot == std::string_view::npos || !toInteger(text.substr(0, dot), value.seconds) ||
        !toInteger(text.substr(dot + 1), value.nanoseconds))
        return false;
    // Assigned only after both halves have parsed, so a malformed field leaves born untouched.
    born = value;
    return true;
}

// A name the undo may join to either folder: one component, never leading anywhere else.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An absolute folder without "." or ".." components, so that the names stay inside it.
bool isPlainFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos) return false;
    // Walks the components between slashes. For "/a/../b" the parts are "a" and then "..", which
    // is refused. "/" alone never enters the loop and is accepted, and empty parts from doubled
    // slashes pass too.
    for (size_t start = 1; start < folder.size();) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string_view part = std::string_view(folder).substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The whole file behind fd, when it is a regular file no larger than a journal can be.
std::optional<std::string> readText(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxJournalBytes)
        return std::nullopt;
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (off_t offset = 0;;) {
        // Reading at an explicit offset leaves the descriptor's own position alone and starts at
        // byte 0 wherever that position is.
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        // The size from fstat is only a snapshot; a file that grows while it is read is still
        // stopped at the limit.
        if (static_cast<int64_t>(text.size()) + got > maxJournalBytes) return std::nullopt;
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}

// Opens without blocking (a pipe or device at the path must not hang the caller) and only as a
// regular file.
int openRegular(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the very file that will be read,
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself. reopen relies on EINVAL to choose its
        // "not a regular file" message.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// One step line onto the journal's entries; false when it does not fit.
bool applyLine(MoveJournal& journal, std::string_view line) {
    const std::vector<std::string_view> f = fieldsOf(line);
    // Makes f[1] and f[0][0] valid for everything below. A blank line has no fields and therefore
    // counts as damaged.
    if (f.size() < 2 || f[0].size() != 1) return false;
    const size_t extra = journal.version >= 3 ? 1 : 0;
    if (f[0] == "K") {
        // Only ahead of the steps, and only the target or a folder above it.
        CreatedFolder created;
        // The order of the tests carries the bounds: toIdentity proves that f[7] exists before it
        // is decoded. The slash test keeps a mere name prefix out: for target "/a/bc", "/a" passes
        // because the next character is '/', while "/a/b" fails on 'c'. Equality is tested first,
        // so that index stays inside target.
        if (journal.version < 3 || !journal.entries.empty() ||
            !toIdentity(f, 1, created.identity, 1) || !created.identity.folder ||
            !unescape(f[7], created.path) || !isPlainFolder(created.path) ||
            !(journal.target == created.path ||
              (journal.target.starts_with(created.path) &&
               (created.path == "/" || journal.target[created.path.size()] == '/'))))
            return false;
        journal.createdFolders.push_back(std::move(created));
        return true;
    }
    int32_t id = 0;
    if (!toNumber(f[1], id)) return false;
    const auto count = static_cast<int32_t>(journal.entries.size());
    if (f[0] == "M") {
        JournalEntry entry;
        // An id must equal the number of entries so far, so ids run 0, 1, 2 without gaps and
        // double as indexes into entries. One skipped id makes the whole journal invalid. The
        // minimum of 10 fields covers the reads up to f[3]; toIdentity then fixes the exact count
        // before f[10] is used.
        if (f.size() < 10 || id != count || !toNumber(f[2], entry.image) ||
            !unescape(f[3], entry.name) || !isPlainName(entry.name) ||
            !toIdentity(f, 4, entry.source, extra) || (extra && !toEdges(f[10], entry.edges))) {
            return false;
        }
        // Image numbers may repeat, for an image and its sidecars, but never fall, which keeps the
        // files of one image next to each other.
        if (count > 0 && entry.image < journal.entries.back().image) return false;
        // Both paths are rebuilt from the journal's two folders and the checked name, so a line
        // cannot point a file at some other folder.
        entry.from = journal.folder + "/" + entry.name;
        entry.to = journal.target + "/" + entry.name;
        journal.entries.push_back(std::move(entry));
        return true;
    }
    // The remaining kinds refer to an entry that an earlier M line has already added.
    if (id >= count) return false;
    JournalEntry& entry = journal.entries[static_cast<size_t>(id)];
    using Step = JournalEntry::Step;
    FileIdentity identity;
    // Replaying keeps the last outcome: M leaves Intended, D makes it Moved, B BackIntended and U
    // Undone. C and R only store which copy was begun and leave the step alone, since starting a
    // copy says nothing about how it ended.
    switch (f[0][0]) {
        case 'C':
        case 'R': {
            std::optional<FileBirth> born;
            if (!toIdentity(f, 2, identity, extra) || (extra && !toBirth(f[8], born))) return false;
            (f[0] == "C" ? entry.copy : entry.backCopy) = identity;
            (f[0] == "C" ? entry.copyBorn : entry.backCopyBorn) = born;
            return true;
        }
        case 'D':
            // A D line has no extra field in either version, so its length is always 2 + 6 = 8
            // fields.
            if (!toIdentity(f, 2, identity)) return false;
            entry.made = identity;
            entry.step = Step::Moved;
            return true;
        case 'F':
        case 'B':
        case 'U':
            if (f.size() != 2) return false;
            entry.step = f[0] == "F"   ? Step::Failed
                         : f[0] == "B" ? Step::BackIntended
                                       : Step::Undone;
            return true;
    }
    return false;
}

// Takes the text by position: the version line, the folder, the target, in version 2 a count of
// created folders, then steps. The version has to be known first because it decides how many
// fields later lines carry. One bad complete line rejects the whole journal instead of being
// skipped.
std::optional<MoveJournal> parseJournal(std::string_view rest, std::string* problem) {
    const auto invalid = [&](const std::string& why) -> std::optional<MoveJournal> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    MoveJournal journal;
    for (int lineNumber = 0;; ++lineNumber) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a torn last line is no step
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (lineNumber == 0) {
            if (line == headerVersion2)
                journal.version = 2;
            else if (line != header)
                return invalid("it is not a move journal of this version");
        } else if (lineNumber == 1) {
            if (!line.starts_with("folder ") || !unescape(line.substr(7), journal.folder) ||
                !isPlainFolder(journal.folder))
                return invalid("its folder is not an absolute path");
        } else if (lineNumber == 2) {
            if (!line.starts_with("target ") || !unescape(line.substr(7), journal.target) ||
                !isPlainFolder(journal.target))
                return invalid("its target is not an absolute path");
        } else if (lineNumber == 3 && journal.version == 2) {
            if (!line.starts_with("created ") ||
                !toNumber(line.substr(8), journal.uncertainFolders))
                return invalid("line 4 is damaged");
        } else if (!applyLine(journal, line)) {
            // lineNumber counts from 0, while the message counts from 1 as an editor does.
            return invalid("line " + std::to_string(lineNumber + 1) + " is damaged");
        }
    }
    // Reached with an empty folder when the text has fewer than two complete lines, as with an
    // empty file.
    if (journal.folder.empty()) return invalid("it has no header");
    return journal;
}

// write may accept only part of the text, so the rest is offered again until none is left. A
// signal before any byte was written just repeats the call.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno; EIO gives the caller's message a cause in place of
            // a leftover value.
            if (put == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// A kill between making a new journal and renaming it over the old one leaves the new file under
// its temporary name; one older than a few minutes belongs to no running move.
void removeStaleTemporaries(const std::string& path) {
    const std::string folder = parentOf(path);
    const std::string prefix = path.substr(folder.size() + 1) + ".";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const time_t staleBefore = time(nullptr) - 600;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // mkostemp replaces the six X of the template, so a candidate is the journal's name, a dot
        // and exactly six characters. Other files in the folder are left alone.
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
        const std::string candidate = folder + "/" + std::string(name);
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link fails the regular-file test and is
        // not removed.
        if (lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < staleBefore)
            unlink(candidate.c_str());
    }
    closedir(dir);
}

// A rename lives in the folder, not in the file, so the folder itself needs the fsync for the new
// name to survive a power loss. Failure is ignored: this step is best effort.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::string defaultJournalPath() {
    const std::string base = xdgBaseFolder("XDG_STATE_HOME", ".local/state");
    return base.empty() ? std::string() : base + "/Korvane/Vistrel-last-move.journal";
}

std::optional<MoveJournal> readMoveJournal(const std::string& path, std::string* problem) {
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0) {
        // A missing file gives an empty problem, which lets the caller tell "no journal yet" from
        // one that cannot be used.
        if (problem) *problem = errno == ENOENT ? "" : "it is not a regular file";
        return std::nullopt;
    }
    const std::optional<std::string> text = readText(fd);
    close(fd);
    if (!text) {
        if (problem) *problem = "it is larger than a journal can be";
        return std::nullopt;
    }
    return parseJournal(*text, problem);
}

std::optional<MoveJournal> readMoveJournalHead(const std::string& path, int64_t prefixBytes) {
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    // A negative prefix is treated as 0, which gives empty text and therefore no journal. The
    // buffer is sized by the prefix alone, so the limit on whole journals does not apply here.
    std::string text(static_cast<size_t>(std::max<int64_t>(prefixBytes, 0)), '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = pread(fd, text.data() + have, text.size() - have, off_t(have));
        if (got < 0 && errno == EINTR) continue;
        // End of file or a read error ends the loop, and whatever arrived before it is parsed.
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    text.resize(have);
    // The cut line is torn, and parsing ignores a torn last line.
    return parseJournal(text, nullptr);
}

std::unique_ptr<MoveJournalWriter> MoveJournalWriter::create(
    const std::string& path, const std::string& folder, const std::string& target,
    const std::vector<CreatedFolder>& created, std::string& errorText) {
    const auto cannot = [&](const std::string& reason) {
        errorText = "The undo journal cannot be written in '" + parentOf(path) + "':\n" + reason;
        return nullptr;
    };
    if (path.empty()) {
        errorText = "There is no folder for the undo journal.";
        return nullptr;
    }
    std::string reason;
    if (!createDirectoryPath(parentOf(path), reason)) return cannot(reason);
    removeStaleTemporaries(path);
    // A new file, put in place at the first file that moves: a move that moves nothing leaves
    // the previous journal, and its undo, alone. Another instance still writing the old journal
    // keeps writing into that file, never into this move's.
    std::string temp = path + ".XXXXXX";
    // mkostemp writes the chosen name back into temp. The file lies beside the journal, so the
    // later rename stays within one file system, and O_APPEND makes each write land at the end.
    const int fd = mkostemp(temp.data(), O_APPEND | O_CLOEXEC);
    if (fd < 0) return cannot(systemErrorText());
    // Held until the move ends: an undo must never act on a move still running.
    flock(fd, LOCK_EX | LOCK_NB);
    std::unique_ptr<MoveJournalWriter> writer(new MoveJournalWriter(fd, path));
    writer->temporary_ = temp;
    // From here the destructor removes the temporary file unless commit succeeds, so a caller can
    // abandon the writer at any point before that.
    writer->committed_ = false;
    std::string head =
        std::string(header) + "\nfolder " + escape(folder) + "\ntarget " + escape(target) + "\n";
    // The K lines belong to the head because applyLine refuses them once an M line has been read.
    for (const CreatedFolder& made : created)
        head += "K " + identityText(made.identity) + " " + escape(made.path) + "\n";
    if (!writer->append(head, true, errorText)) {
        unlink(temp.c_str());
        return cannot(systemErrorText());
    }
    return writer;
}

std::unique_ptr<MoveJournalWriter> MoveJournalWriter::reopen(const std::string& path,
                                                             std::optional<MoveJournal>& journal,
                                                             std::string& errorText, bool* busy) {
    if (busy) *busy = false;
    // Opened for writing as well as reading, since the same descriptor reads the steps, cuts a
    // torn line and appends new ones. The writer keeps its default committed_ = true, so its
    // destructor never deletes this file.
    const int fd = openRegular(path, O_RDWR | O_APPEND);
    if (fd < 0) {
        errorText = errno == EINVAL ? "The undo journal " + path + " is not a regular file."
                                    : systemErrorText();
        return nullptr;
    }
    std::unique_ptr<MoveJournalWriter> writer(new MoveJournalWriter(fd, path));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (busy) *busy = errno == EWOULDBLOCK;
        errorText = errno == EWOULDBLOCK ? "A move is still running." : systemErrorText();
        return nullptr;
    }
    // Read only once the lock is held, so the journal handed back includes the last steps of a
    // move that has just finished.
    const std::optional<std::string> text = readText(fd);
    std::string problem;
    journal = text ? parseJournal(*text, &problem) : std::nullopt;
    if (!journal) {
        errorText = "The undo journal " + path + " is not valid: " +
                    (text ? problem : std::string("it is larger than a journal can be")) + ".";
        return nullptr;
    }
    // New lines must have the field count of the file's own version: an extra field in a version 2
    // journal would fail toIdentity at the next reading.
    writer->version_ = journal->version;
    // A torn last line would swallow the next step: it goes.
    writer->bytes_ = static_cast<int64_t>(text->size());
    // One past the last line break is the length of the complete lines. With 120 bytes and the
    // last break at index 113, whole is 114 and the 6 bytes after it are cut.
    const size_t whole = text->find_last_of('\n') + 1;
    if (whole != text->size() && ftruncate(fd, static_cast<off_t>(whole)) != 0) {
        errorText = systemErrorText();
        return nullptr;
    }
    writer->bytes_ = static_cast<int64_t>(whole);
    return writer;
}

MoveJournalWriter::~MoveJournalWriter() {
    if (!committed_) unlink(temporary_.c_str());
    close(fd_);  // releases the lock
}

bool MoveJournalWriter::commit(std::string& errorText) {
    if (committed_) return true;
    // Exchanged, so that the previous journal can come back when this move moves nothing.
    if (syscall(SYS_renameat2, AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(),
                RENAME_EXCHANGE) == 0) {
        // The old journal now sits under temporary_, where settle deletes it or rollback fetches
        // it back. The exchange fails when no journal exists yet or the file system does not
        // support it; the plain rename then takes over and nothing is kept aside.
        previousAside_ = true;
    } else if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        errorText = "The undo journal cannot be written in '" + parentOf(path_) + "':\n" +
                    systemErrorText();
        // committed_ is still false here, so the destructor clears away the temporary file.
        return false;
    }
    committed_ = true;
    syncFolder(parentOf(path_));
    return true;
}

void MoveJournalWriter::settle() {
    if (!previousAside_) return;
    // Clearing the flag first makes a second call harmless and keeps a later rollback from looking
    // for a journal that is gone.
    previousAside_ = false;
    unlink(temporary_.c_str());
}

void MoveJournalWriter::rollback() {
    // A journal that was never committed has not touched the previous one; its temporary file is
    // left to the destructor.
    if (!committed_) return;
    if (previousAside_) {
        previousAside_ = false;
        // The second exchange reverses the one in commit. After it the temporary name holds this
        // move's journal, so the unlink removes this one and not the restored one.
        if (syscall(SYS_renameat2, AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(),
                    RENAME_EXCHANGE) == 0)
            unlink(temporary_.c_str());
    }
    syncFolder(parentOf(path_));
}

bool MoveJournalWriter::append(const std::string& line, bool flush, std::string& errorText) {
    // Checked before writing, so a refused line leaves the file as it was. A file of exactly
    // maxJournalBytes is allowed, which matches the limit in readText.
    if (bytes_ + static_cast<int64_t>(line.size()) > maxJournalBytes) {
        errorText = "The undo journal " + path_ + " is full.";
        return false;
    }
    // fdatasync waits until the line is on the disk. Intentions need that wait because the caller
    // touches the file next; outcomes pass flush = false and save the delay.
    if (writeAll(fd_, line) && (!flush || fdatasync(fd_) == 0)) {
        bytes_ += static_cast<int64_t>(line.size());
        return true;
    }
    errorText = "Cannot write the undo journal " + path_ + ":\n" + systemErrorText();
    return false;
}

bool MoveJournalWriter::intendMove(int32_t id, int32_t image, const std::string& name,
                                   const FileIdentity& source, std::optional<uint64_t> edges,
                                   std::string& errorText) {
    // In version 3 a line looks like "M 0 0 a%20b.jpg 5 77 1200 1000 0 f 00000000000000ff": id,
    // image, name, six identity fields and the edges. applyLine reads the same positions, and
    // version 2 ends after the kind.
    return append("M " + std::to_string(id) + " " + std::to_string(image) + " " + escape(name) +
                      " " + identityText(source) +
                      (version_ >= 3 ? " " + edgesText(edges) : std::string()) + "\n",
                  true, errorText);
}

std::string MoveJournalWriter::copyLine(char kind, int32_t id, const FileIdentity& created,
                                        std::optional<FileBirth> born) const {
    // Shared by C and R, whose layouts are the same, so applyLine can parse both in one case.
    return std::string(1, kind) + " " + std::to_string(id) + " " + identityText(created) +
           (version_ >= 3 ? " " + birthText(born) : std::string()) + "\n";
}

bool MoveJournalWriter::copyStarted(int32_t id, const FileIdentity& created,
                                    std::optional<FileBirth> born, std::string& errorText) {
    return append(copyLine('C', id, created, born), true, errorText);
}

// Needs no identity: on reading, the id finds the entry, whose paths and identities are already
// known.
bool MoveJournalWriter::intendBack(int32_t id, std::string& errorText) {
    return append("B " + std::to_string(id) + "\n", true, errorText);
}

bool MoveJournalWriter::backCopyStarted(int32_t id, const FileIdentity& created,
                                        std::optional<FileBirth> born, std::string& errorText) {
    return append(copyLine('R', id, created, born), true, errorText);
}

void MoveJournalWriter::moved(int32_t id, const FileIdentity& made) {
    // The file has already moved, so a failed write cannot stop anything and its message is
    // dropped. The entry then still reads as Intended.
    std::string ignored;
    append("D " + std::to_string(id) + " " + identityText(made) + "\n", false, ignored);
}

void MoveJournalWriter::failed(int32_t id) {
    std::string ignored;
    append("F " + std::to_string(id) + "\n", false, ignored);
}

void MoveJournalWriter::undone(int32_t id) {
    std::string ignored;
    // If this line is lost, the entry stays at the step last recorded for it, such as BackIntended
    // after a B line.
    append("U " + std::to_string(id) + "\n", false, ignored);
}

}  // namespace vistrel
