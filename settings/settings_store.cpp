#include "settings/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/error_text.h"
#include "platform/user_folders.h"
#include "platform/whole_file.h"
#include "settings/reg_file.h"

namespace vistrel {

namespace {

constexpr std::string_view keyPath = "HKEY_CURRENT_USER\\Software\\Korvane\\Vistrel";
constexpr size_t maxTextBytes = 2048;
constexpr size_t placementBytes = 44;
constexpr int lockWaitMilliseconds = 200;

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool makeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos < folder.size() && folder[pos] != '/') continue;
        const std::string prefix = folder.substr(0, pos);
        // Settings are private to the user, like the configuration folder itself.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

SettingsFileVersion versionOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// The file's text and its version; none when it cannot be read or is larger than a settings file
// can sanely be (checked before reading, and again while reading in case it grows).
struct FileText {
    std::string text;
    SettingsFileVersion version;
};

std::optional<FileText> readStoreFile(const std::string& path) {
    FileText file;
    struct stat st {};
    if (readWholeFile(path, maxSettingsFileBytes, file.text, st) != WholeFileRead::Read)
        return std::nullopt;
    file.version = versionOf(st);
    return file;
}

// The file that a write replaces: a symbolic link (a dotfile manager's, say) keeps pointing at
// the rewritten file instead of being replaced by it.
std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A store marked read-only keeps its content even for a user who could override the mark.
bool isWritable(const std::string& path, const struct stat& st) {
    return (st.st_mode & S_IWUSR) != 0 && access(path.c_str(), W_OK) == 0 &&
           access(parentOf(path).c_str(), W_OK) == 0;
}

std::string fileNameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// The store's exclusive advisory lock, held by every write from reading the file to renaming the
// new one over it. The lock file is never removed: removing it would let two writers lock two
// different files.
class StoreLock {
public:
    enum class Wait { Bounded, None };
    StoreLock(const std::string& storePath, Wait wait) {
        const std::string lockPath = parentOf(storePath) + "/." + fileNameOf(storePath) + ".lock";
        // Never follows a symbolic link: the lock file would be created wherever it points.
        fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            problem_ = openProblem(lockPath, errno);
            return;
        }
        // A writer holds the lock for milliseconds; an instance that hangs holding it must not
        // freeze this one, so the wait is short and the write is then held for later.
        // Measured against a deadline: each sleep may run long on a loaded machine.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMilliseconds);
        const struct timespec pause { 0, 5'000'000 };
        for (;;) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || wait == Wait::None ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            nanosleep(&pause, nullptr);
        }
        problem_ =
            errno == EWOULDBLOCK
                ? "Another running Vistrel (or another program) has held the settings lock " +
                      lockPath + " for too long"
                : lockPath + ": " + runtimeErrorText();
        close(fd_);
        fd_ = -1;
    }
    ~StoreLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return held_; }
    // Why the lock is not held, for the user.
    const std::string& problem() const { return problem_; }

private:
    static std::string openProblem(const std::string& lockPath, int error) {
        struct stat st {};
        if (lstat(lockPath.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                return "The settings lock " + lockPath +
                       " is a symbolic link, which is never followed: remove it";
            }
            if (S_ISDIR(st.st_mode)) {
                return "The settings lock " + lockPath + " is a folder: remove it";
            }
        }
        return lockPath + ": " + errorTextFor(error);
    }

    int fd_ = -1;
    bool held_ = false;
    std::string problem_;
};

// mkostemp's suffix: six letters or digits.
bool isTemporarySuffix(std::string_view suffix) {
    if (suffix.size() != 6) return false;
    for (char c : suffix) {
        const bool alphanumeric =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric) return false;
    }
    return true;
}

// A write killed between creating its temporary file and renaming it leaves the file behind.
// Only while holding the lock is no temporary file in use, so nothing is removed without it.
void removeStaleTemporaries(const std::string& storePath) {
    const StoreLock lock(storePath, StoreLock::Wait::None);
    if (!lock.held()) return;
    const std::string folder = parentOf(storePath);
    // Appended piece by piece: GCC 12 at -O2 warns falsely on "." + a temporary.
    std::string prefix = ".";
    prefix += fileNameOf(storePath);
    prefix += '.';
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !isTemporarySuffix(name.substr(prefix.size()))) continue;
        const std::string path = folder + "/" + std::string(name);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(dir);
}

// A temporary file in the same folder, renamed over the store, so that a crash leaves either the
// old or the new content. No fsync: the file is rewritten on every move of the main window, and
// waiting for the disk there would stall the user interface for a preference. Gives the version of
// the file written.
std::optional<SettingsFileVersion> replaceFile(const std::string& path, const std::string& text,
                                               mode_t mode) {
    struct stat st {};
    if (!replaceFileAtomically(path, text, mode, SyncBeforeRename::No, &st)) return std::nullopt;
    return versionOf(st);
}

// The values as the file holds them now, parsed again only when the file changed since the last
// read or write of this store.
const RegKeyFile* currentKey(const SettingsStore& store) {
    if (!store.usable()) return nullptr;
    struct stat st {};
    if (stat(store.filePath().c_str(), &st) != 0) return nullptr;
    if (versionOf(st) != store.version()) {
        std::optional<FileText> file = readStoreFile(store.filePath());
        if (!file) return nullptr;
        store.remember(parseRegFile(file->text, keyPath), file->version);
    }
    return &store.key();
}

std::optional<SettingValue> readValue(const SettingsStore& store, const std::string& name) {
    // A value not yet written is newer than anything in the file.
    if (const RegValue* held = findRegValue(store.held(), name)) {
        return SettingValue{held->type, held->data};
    }
    const RegKeyFile* key = currentKey(store);
    if (!key) return std::nullopt;
    const RegValue* value = findRegValue(*key, name);
    if (!value) return std::nullopt;
    return SettingValue{value->type, value->data};
}

constexpr std::string_view heldSentence =
    ". Your settings are kept while Vistrel runs and saved as soon as this is resolved.";

// Writes every held value into the file; on a passing failure they stay held and the user's
// notice says why.
SettingsWrite writeHeld(SettingsStore& store) {
    if (!store.usable()) return SettingsWrite::Dropped;
    if (store.held().values.empty()) return SettingsWrite::Written;
    const std::string path = resolvedPath(store.filePath());
    // Another instance may have written since this one last looked: re-read under the lock and
    // change only the held values, so neither loses the other's update.
    const StoreLock lock(path, StoreLock::Wait::Bounded);
    if (!lock.held()) {
        store.noteProblem(lock.problem() + std::string(heldSentence));
        return SettingsWrite::HeldInMemory;
    }
    // What cannot be written for good (a store made read-only, unreadable or too large) is lost,
    // as on a registry key that refuses the write; the file is never replaced then.
    const auto drop = [&] {
        store.releaseHeld();
        return SettingsWrite::Dropped;
    };
    RegKeyFile key;
    mode_t mode = 0600;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (!isWritable(path, st)) return drop();
        const std::optional<FileText> file = readStoreFile(path);
        if (!file) return drop();
        key = parseRegFile(file->text, keyPath);
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return drop();
    }
    for (const RegValue& value : store.held().values) setRegValue(key, value);
    // A failed write keeps the old content, and the values stay held.
    const auto written = replaceFile(path, formatRegFile(key, keyPath), mode);
    if (!written) {
        store.noteProblem(path + " could not be written: " + runtimeErrorText() +
                          std::string(heldSentence));
        return SettingsWrite::HeldInMemory;
    }
    store.remember(std::move(key), *written);
    store.releaseHeld();
    return SettingsWrite::Written;
}

SettingsWrite writeValue(SettingsStore& store, const std::string& name, uint32_t type,
                         std::vector<uint8_t> data) {
    if (!store.usable()) return SettingsWrite::Dropped;
    store.hold(RegValue{name, type, std::move(data)});
    return writeHeld(store);
}

void putLe32(std::vector<uint8_t>& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

int32_t getLe32(const std::vector<uint8_t>& data, size_t offset) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

}  // namespace

std::string defaultSettingsPath() {
    const std::string base = xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    return base.empty() ? std::string() : base + "/Korvane/Vistrel.reg";
}

std::unique_ptr<SettingsStore> openSettings(const std::string& filePath) {
    const auto unusable = [&] { return std::make_unique<SettingsStore>(filePath, false); };
    if (filePath.empty() || !makeFolders(parentOf(filePath))) return unusable();
    removeStaleTemporaries(resolvedPath(filePath));
    struct stat st {};
    if (stat(filePath.c_str(), &st) != 0) {
        if (errno != ENOENT) return unusable();
        // Two first starts at once: the second must not replace what the first wrote meanwhile.
        const StoreLock lock(filePath, StoreLock::Wait::Bounded);
        // Busy, or blocked by an entry in its place: the store starts empty, and the first write
        // creates the file or holds its value until it can.
        if (!lock.held()) {
            return std::make_unique<SettingsStore>(filePath,
                                                   access(parentOf(filePath).c_str(), W_OK) == 0);
        }
        if (stat(filePath.c_str(), &st) != 0) {
            if (errno != ENOENT) return unusable();
            RegKeyFile empty;
            const auto written = replaceFile(filePath, formatRegFile(empty, keyPath), 0600);
            auto store = std::make_unique<SettingsStore>(filePath, written.has_value());
            if (written) store->remember(std::move(empty), *written);
            return store;
        }
    }
    // Like a registry key that cannot be opened with full access: no values, no writes. A file
    // too large to be a settings file is treated the same, and so is never overwritten.
    std::optional<FileText> file = readStoreFile(filePath);
    if (!file || !isWritable(resolvedPath(filePath), st)) return unusable();
    auto store = std::make_unique<SettingsStore>(filePath, true);
    store->remember(parseRegFile(file->text, keyPath), file->version);
    return store;
}

int32_t readDwordSetting(const SettingsStore& store, const std::string& name, int32_t fallback) {
    const std::optional<SettingValue> value = readValue(store, name);
    if (!value || value->type != regDword || value->data.size() != 4) return fallback;
    return getLe32(value->data, 0);
}

SettingsWrite writeDwordSetting(SettingsStore& store, const std::string& name, int32_t value) {
    std::vector<uint8_t> data;
    putLe32(data, value);
    return writeValue(store, name, regDword, std::move(data));
}

std::string readTextSetting(const SettingsStore& store, const std::string& name,
                            const std::string& fallback) {
    const std::optional<SettingValue> value = readValue(store, name);
    if (!value || value->type != regSz || value->data.size() > maxTextBytes) return fallback;
    return decodeRegText(value->data);
}

SettingsWrite writeTextSetting(SettingsStore& store, const std::string& name,
                               const std::string& value) {
    return writeValue(store, name, regSz, encodeRegText(value));
}

std::optional<WindowPlacement> readWindowPos(const SettingsStore& store) {
    const std::optional<SettingValue> value = readValue(store, "WindowPos");
    if (!value || value->type != regBinary || value->data.size() != placementBytes) {
        return std::nullopt;
    }
    const auto field = [&](int index) { return getLe32(value->data, 4 * size_t(index)); };
    WindowPlacement placement{field(0), field(1), field(2), field(3), field(4), field(5),
                              field(6), field(7), field(8), field(9), field(10)};
    if (placement.showCmd == 2) placement.showCmd = 1;  // never start minimized
    return placement;
}

SettingsWrite writeWindowPos(SettingsStore& store, const WindowPlacement& placement) {
    std::vector<uint8_t> data;
    data.reserve(placementBytes);
    for (int32_t field : {placement.length, placement.flags, placement.showCmd, placement.minX,
                          placement.minY, placement.maxX, placement.maxY, placement.left,
                          placement.top, placement.right, placement.bottom}) {
        putLe32(data, field);
    }
    return writeValue(store, "WindowPos", regBinary, std::move(data));
}

std::optional<SettingValue> readRawSetting(const SettingsStore& store, const std::string& name) {
    return readValue(store, name);
}

SettingsWrite writeRawSetting(SettingsStore& store, const std::string& name,
                              const SettingValue& value) {
    return writeValue(store, name, value.type, value.data);
}

SettingsWrite flushSettings(SettingsStore& store) {
    return writeHeld(store);
}

// The last chance for values held in memory.
SettingsStore::~SettingsStore() {
    flushSettings(*this);
}

}  // namespace vistrel
