#include "culling/stored_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "platform/directory.h"
#include "platform/full_path.h"
#include "platform/user_folders.h"

namespace vistrel {

namespace {

// A file of marks: this line, the folder's full path and every name, each ended by a zero byte
// (which neither a path nor a name can hold).
constexpr std::string_view marksHeader = "Vistrel marks 1\n";
// Far above the marks of any real folder (a million marks of long names), far below harm.
constexpr off_t largestMarksFile = 64 << 20;

uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string folderKey(const std::string& folder) {
    std::string full, errorText;
    if (!fullPath(folder, full, errorText)) return {};
    return full;
}

std::string pathFor(const std::string& marksFolder, const std::string& key) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.marks", static_cast<unsigned long long>(fnv1a(key)));
    return marksFolder + "/" + name;
}

bool readBounded(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= largestMarksFile;
    if (ok) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            ok = got > 0;  // a file that shrank while read is no store to trust
            if (ok) done += size_t(got);
        }
    }
    ::close(fd);
    return ok;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(size_t(put));
    }
    return true;
}

}  // namespace

std::string defaultMarksFolder() {
    const std::string base = xdgBaseFolder("XDG_STATE_HOME", ".local/state");
    return base.empty() ? std::string() : base + "/Korvane/Vistrel-marks";
}

std::string storedMarksPath(const std::string& marksFolder, const std::string& folder) {
    const std::string key = folderKey(folder);
    return key.empty() ? std::string() : pathFor(marksFolder, key);
}

std::vector<std::string> readStoredMarks(const std::string& marksFolder,
                                         const std::string& folder) {
    const std::string key = folderKey(folder);
    std::string bytes;
    if (key.empty() || !readBounded(pathFor(marksFolder, key), bytes)) return {};
    std::string_view rest(bytes);
    if (rest.substr(0, marksHeader.size()) != marksHeader) return {};
    rest.remove_prefix(marksHeader.size());
    std::vector<std::string> fields;
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos) return {};  // cut short
        fields.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // Two folders whose paths share a hash keep apart: the file names its own folder.
    if (fields.empty() || fields.front() != key) return {};
    fields.erase(fields.begin());
    for (const std::string& name : fields)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return {};
    return fields;
}

bool writeStoredMarks(const std::string& marksFolder, const std::string& folder,
                      const std::vector<std::string>& names) {
    const std::string key = folderKey(folder);
    if (key.empty() || marksFolder.empty()) return false;
    const std::string path = pathFor(marksFolder, key);
    if (names.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string errorText;
    if (!createDirectoryPath(marksFolder, errorText)) return false;

    std::string bytes(marksHeader);
    bytes.append(key).push_back('\0');
    for (const std::string& name : names) bytes.append(name).push_back('\0');

    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Renamed over the old file, so a reader sees the old marks or the new ones, whole. No fsync:
    // the marks are written from the user-interface thread after every move slice, and a crash
    // that empties the file loses marks, never a photograph.
    const bool written = writeAll(fd, bytes);
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void storeMarks(const CullingState& state) {
    if (state.marksFolder.empty() || !state.loader) return;
    std::vector<std::string> names;
    for (int32_t i = state.selection.nextFrom(0); i >= 0 && i < state.itemCount();
         i = state.selection.nextFrom(i + 1))
        names.push_back(state.loader->item(i).name);
    writeStoredMarks(state.marksFolder, state.folder, names);
}

void restoreMarks(CullingState& state) {
    if (state.marksFolder.empty() || !state.loader) return;
    const std::vector<std::string> names = readStoredMarks(state.marksFolder, state.folder);
    if (names.empty()) return;
    std::unordered_map<std::string_view, int32_t> indexByName;
    indexByName.reserve(size_t(state.itemCount()));
    for (int32_t i = 0; i < state.itemCount(); ++i)
        indexByName.emplace(state.loader->item(i).name, i);
    for (const std::string& name : names)
        if (const auto found = indexByName.find(name); found != indexByName.end())
            state.selection.setRange(found->second, found->second, true);
}

}  // namespace vistrel
