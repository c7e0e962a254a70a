#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/reg_file.h"

namespace vistrel {

// The placement record of the main window, 44 bytes little-endian when stored.
struct WindowPlacement {
    int32_t length = 44;
    int32_t flags = 0;
    int32_t showCmd = 1;  // 1 normal, 2 minimized, 3 maximized
    int32_t minX = -1, minY = -1;
    int32_t maxX = -1, maxY = -1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // normal-state frame, screen coordinates
    bool operator==(const WindowPlacement&) const = default;
};

// Which version of the file a snapshot was read from: a rewrite is a new inode, an edit in place
// changes the size or the modification time.
struct SettingsFileVersion {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const SettingsFileVersion&) const = default;
};

// What became of a write.
enum class SettingsWrite {
    Written,
    // Not written yet (the store's lock could not be taken, or the file could not be replaced):
    // reads give the value, and the next write or flush tries again.
    HeldInMemory,
    // Lost, as on a read-only store: reads give what the file holds.
    Dropped,
};

// The per-user store: a registry-export text file. Unreadable, read-only or oversized stores read
// as defaults and drop writes silently. The file is parsed once and parsed again only when it
// changed on disk; every write takes the store's lock, re-reads the file and changes only its own
// value, so instances running side by side keep each other's updates. A value that cannot be
// written for a passing reason is held in memory and written with the next write, by
// flushSettings, or at the latest when the store is destroyed.
class SettingsStore {
public:
    SettingsStore(std::string filePath, bool usable)
        : filePath_(std::move(filePath)), usable_(usable) {}
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    const std::string& filePath() const { return filePath_; }
    // False when the file could not be created, read or written at opening, or was too large.
    bool usable() const { return usable_; }

    // The values as last read or written, with the version of the file they came from. Reads
    // are const to callers; refreshing this cache does not change what the store holds.
    const RegKeyFile& key() const { return key_; }
    const SettingsFileVersion& version() const { return version_; }
    void remember(RegKeyFile key, const SettingsFileVersion& version) const {
        key_ = std::move(key);
        version_ = version;
    }

    // The values written but not yet in the file, and why they are not.
    const RegKeyFile& held() const { return held_; }
    void hold(RegValue value) { setRegValue(held_, std::move(value)); }
    void releaseHeld() { held_.values.clear(); }
    // Keeps the first reason only: the user hears of it once.
    void noteProblem(std::string text) {
        if (problem_.empty()) problem_ = std::move(text);
    }
    // Why values were held in memory, as a sentence for the user: given the first time it is
    // asked for after a write was held, empty before and after.
    std::string takeNotice() {
        if (problemTold_) return {};
        problemTold_ = !problem_.empty();
        return problem_;
    }

private:
    std::string filePath_;
    bool usable_;
    mutable RegKeyFile key_;
    mutable SettingsFileVersion version_;
    RegKeyFile held_;
    std::string problem_;
    bool problemTold_ = false;
};

// Larger settings files are refused as a whole (defaults, never rewritten): the store's own
// values need a few kilobytes, and every write reads the whole file.
inline constexpr int64_t maxSettingsFileBytes = 1 << 20;

// A stored value with its type code (1 text, 3 binary, 4 number) and its bytes as stored.
struct SettingValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool operator==(const SettingValue&) const = default;
};

// Default location: $XDG_CONFIG_HOME/Korvane/Vistrel.reg (~/.config when unset or empty).
std::string defaultSettingsPath();
// Opens the store, creating its folder and an empty key file when missing, and reads it. Removes
// temporary files that an interrupted write of this store left behind (".Vistrel.reg.XXXXXX"),
// unless another instance is writing just then. Never fails: a store that cannot be used behaves
// as empty and read-only.
std::unique_ptr<SettingsStore> openSettings(const std::string& filePath = defaultSettingsPath());

int32_t readDwordSetting(const SettingsStore& store, const std::string& name, int32_t fallback);
SettingsWrite writeDwordSetting(SettingsStore& store, const std::string& name, int32_t value);
std::string readTextSetting(const SettingsStore& store, const std::string& name,
                            const std::string& fallback);
SettingsWrite writeTextSetting(SettingsStore& store, const std::string& name,
                               const std::string& value);
// None when missing, not binary or not exactly 44 bytes; minimized reads as normal.
std::optional<WindowPlacement> readWindowPos(const SettingsStore& store);
SettingsWrite writeWindowPos(SettingsStore& store, const WindowPlacement& placement);

// Any value as stored, whatever its type and size; none when missing or the store is unusable.
std::optional<SettingValue> readRawSetting(const SettingsStore& store, const std::string& name);
SettingsWrite writeRawSetting(SettingsStore& store, const std::string& name,
                              const SettingValue& value);

// Writes the values held in memory, if any; Written when none is left.
SettingsWrite flushSettings(SettingsStore& store);

}  // namespace vistrel
