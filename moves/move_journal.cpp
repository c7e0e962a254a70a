#include "moves/move_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/directory.h"
#include "platform/error_text.h"
#include "platform/user_folders.h"

namespace vistrel {

namespace {

constexpr std::string_view header = "vistrel move journal 1";
constexpr size_t maxJournalBytes = size_t(1) << 30;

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
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || c == '%' || byte == 0x7F) {
            out += '%';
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

bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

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

bool toNumber(std::string_view text, int32_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool toFlag(std::string_view text, bool& out) {
    if (text != "0" && text != "1") return false;
    out = text == "1";
    return true;
}

std::optional<std::string> readText(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > maxJournalBytes) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || text.size() + static_cast<size_t>(got) > maxJournalBytes) {
            close(fd);
            if (got == 0) return text;
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

// One step line onto the journal's entries; a line that does not fit is ignored.
void applyLine(MoveJournal& journal, std::string_view line) {
    const std::vector<std::string_view> f = fieldsOf(line);
    if (f.size() < 2 || f[0].size() != 1) return;
    int32_t id = 0;
    if (!toNumber(f[1], id)) return;
    const auto count = static_cast<int32_t>(journal.entries.size());
    if (f[0] == "M") {
        JournalEntry entry;
        if (f.size() != 6 || id != count || !toNumber(f[2], entry.image) ||
            !toFlag(f[3], entry.destinationWasFree) || !unescape(f[4], entry.from) ||
            !unescape(f[5], entry.to)) {
            return;
        }
        journal.entries.push_back(std::move(entry));
        return;
    }
    if (id >= count) return;
    JournalEntry& entry = journal.entries[static_cast<size_t>(id)];
    using Step = JournalEntry::Step;
    if (f[0] == "B" && f.size() == 3 && toFlag(f[2], entry.originWasFree)) {
        entry.step = Step::BackIntended;
    } else if (f.size() == 2) {
        if (f[0] == "D") entry.step = Step::Moved;
        if (f[0] == "F") entry.step = Step::Failed;
        if (f[0] == "U") entry.step = Step::Undone;
    }
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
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
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
        const std::string candidate = folder + "/" + std::string(name);
        struct stat st {};
        if (lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < staleBefore)
            unlink(candidate.c_str());
    }
    closedir(dir);
}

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

std::optional<MoveJournal> readMoveJournal(const std::string& path) {
    const std::optional<std::string> text = readText(path);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    MoveJournal journal;
    for (int lineNumber = 0;; ++lineNumber) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a torn last line is no step
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (lineNumber == 0) {
            if (line != header) return std::nullopt;
        } else if (lineNumber == 1) {
            if (!line.starts_with("folder ") || !unescape(line.substr(7), journal.folder))
                return std::nullopt;
        } else if (lineNumber == 2) {
            if (!line.starts_with("target ") || !unescape(line.substr(7), journal.target))
                return std::nullopt;
        } else {
            applyLine(journal, line);
        }
    }
    if (journal.folder.empty() && journal.target.empty()) return std::nullopt;
    return journal;
}

std::unique_ptr<MoveJournalWriter> MoveJournalWriter::create(const std::string& path,
                                                             const std::string& folder,
                                                             const std::string& target,
                                                             std::string& errorText) {
    if (path.empty()) {
        errorText = "There is no folder for the undo journal.";
        return nullptr;
    }
    if (!createDirectoryPath(parentOf(path), errorText)) return nullptr;
    removeStaleTemporaries(path);
    // A new file renamed over the old journal: another instance still writing the old one keeps
    // writing into that file, never into this move's.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        errorText = systemErrorText();
        return nullptr;
    }
    std::unique_ptr<MoveJournalWriter> writer(new MoveJournalWriter(fd));
    const std::string head =
        std::string(header) + "\nfolder " + escape(folder) + "\ntarget " + escape(target) + "\n";
    if (!writer->append(head, true, errorText) || rename(temp.c_str(), path.c_str()) != 0) {
        if (errorText.empty()) errorText = systemErrorText();
        unlink(temp.c_str());
        return nullptr;
    }
    syncFolder(parentOf(path));
    return writer;
}

std::unique_ptr<MoveJournalWriter> MoveJournalWriter::reopen(const std::string& path,
                                                             std::string& errorText) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        errorText = systemErrorText();
        return nullptr;
    }
    // A torn last line would swallow the next step: end it first.
    std::unique_ptr<MoveJournalWriter> writer(new MoveJournalWriter(fd));
    const std::optional<std::string> text = readText(path);
    if (text && !text->empty() && text->back() != '\n' && !writer->append("\n", false, errorText))
        return nullptr;
    return writer;
}

MoveJournalWriter::~MoveJournalWriter() {
    close(fd_);
}

bool MoveJournalWriter::append(const std::string& line, bool flush, std::string& errorText) {
    if (writeAll(fd_, line) && (!flush || fdatasync(fd_) == 0)) return true;
    errorText = "Cannot write the undo journal: " + systemErrorText();
    return false;
}

bool MoveJournalWriter::intendMove(int32_t id, int32_t image, const std::string& from,
                                   const std::string& to, bool destinationWasFree,
                                   std::string& errorText) {
    return append("M " + std::to_string(id) + " " + std::to_string(image) +
                      (destinationWasFree ? " 1 " : " 0 ") + escape(from) + " " + escape(to) + "\n",
                  true, errorText);
}

bool MoveJournalWriter::intendBack(int32_t id, bool originWasFree, std::string& errorText) {
    return append("B " + std::to_string(id) + (originWasFree ? " 1\n" : " 0\n"), true, errorText);
}

void MoveJournalWriter::moved(int32_t id) {
    std::string ignored;
    append("D " + std::to_string(id) + "\n", false, ignored);
}

void MoveJournalWriter::failed(int32_t id) {
    std::string ignored;
    append("F " + std::to_string(id) + "\n", false, ignored);
}

void MoveJournalWriter::undone(int32_t id) {
    std::string ignored;
    append("U " + std::to_string(id) + "\n", false, ignored);
}

}  // namespace vistrel
