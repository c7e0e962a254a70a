#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The placement record of the main window, 44 bytes little-endian when stored.
struct WindowPlacement {
    int32_t length = 44;
    int32_t flags = 0;
    int32_t showCmd = 1;  // 1 normal, 2 minimized, 3 maximized
    int32_t minX = -1, minY = -1;
    int32_t maxX = -1, maxY = -1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // normal-state frame, screen coordinates
};

// The per-user store: a registry-export text file. Unreadable or read-only stores read as
// defaults and drop writes silently.
class SettingsStore;

// Default location: $XDG_CONFIG_HOME/Korvane/Vistrel.reg (~/.config when unset or empty).
std::string defaultSettingsPath();
// Opens the store, creating its folder and an empty key file when missing. Never fails: a store
// that cannot be used behaves as empty and read-only.
std::unique_ptr<SettingsStore> openSettings(const std::string& filePath = defaultSettingsPath());

int32_t readDwordSetting(const SettingsStore& store, const std::string& name, int32_t fallback);
void writeDwordSetting(SettingsStore& store, const std::string& name, int32_t value);
std::string readTextSetting(const SettingsStore& store, const std::string& name,
                            const std::string& fallback);
void writeTextSetting(SettingsStore& store, const std::string& name, const std::string& value);
// None when missing, not binary or not exactly 44 bytes; minimized reads as normal.
std::optional<WindowPlacement> readWindowPos(const SettingsStore& store);
void writeWindowPos(SettingsStore& store, const WindowPlacement& placement);
