/*
 * Maps each option between its field in the state, its integer form and its key in the settings
 * store. Reading fills all fields and then normalizes them together; setting changes one field,
 * stores it, passes it to the loader where that is enough, and returns what the caller still has
 * to refresh. The target folder and the web site are plain text settings beside these.
 */
#include "culling/options.h"

namespace vistrel {

namespace {

struct OptionKey {
    Option option;
    // The key in the settings store: renaming it orphans values already saved.
    const char* name;
};

// In the order they are read.
constexpr OptionKey optionKeys[] = {
    {Option::Columns, "Columns"},           {Option::ViewMode, "Mode"},
    {Option::PixelZoom, "Pixel Zoom"},      {Option::CornerOffset, "Corner Offset"},
    {Option::MoveSidecars, "Move Sidecar"}, {Option::AutoRotate, "Auto Rotate"},
    {Option::ImageOrder, "Order"},          {Option::SidecarNaming, "Sidecar Naming"},
};

constexpr const char* targetKey = "Target";
// A relative path, so it resolves inside the open folder, which openFolder makes the current
// directory.
constexpr const char* defaultTarget = "rejected";
constexpr const char* webSiteKey = "Web Site";
constexpr const char* defaultWebSite = "https://vistrel.app/";

// An option missing from the table would be stored under an empty key and never read back, so a
// new option needs an entry there.
const char* keyOf(Option option) {
    for (const OptionKey& key : optionKeys)
        if (key.option == option) return key.name;
    return "";
}

// Sets the field only; a flag is on for any non-zero value.
void putOption(CullingState& state, Option option, int32_t value) {
    // Enum values are cast without a range check; reading relies on normalizeOptions afterwards.
    switch (option) {
        case Option::Columns:
            state.columns = value;
            break;
        case Option::ViewMode:
            state.viewMode = static_cast<ViewMode>(value);
            break;
        case Option::PixelZoom:
            state.pixelZoom = value;
            break;
        case Option::CornerOffset:
            state.cornerOffset = value;
            break;
        case Option::MoveSidecars:
            state.moveSidecars = value != 0;
            break;
        case Option::AutoRotate:
            state.autoRotate = value != 0;
            break;
        case Option::ImageOrder:
            state.imageOrder = static_cast<ImageOrder>(value);
            break;
        case Option::SidecarNaming:
            state.sidecarNaming = static_cast<SidecarNaming>(value);
            break;
    }
}

}  // namespace

// The inverse of putOption, with flags always given as 0 or 1.
int32_t optionValue(const CullingState& state, Option option) {
    switch (option) {
        case Option::Columns:
            return state.columns;
        case Option::ViewMode:
            return static_cast<int32_t>(state.viewMode);
        case Option::PixelZoom:
            return state.pixelZoom;
        case Option::CornerOffset:
            return state.cornerOffset;
        case Option::MoveSidecars:
            return state.moveSidecars ? 1 : 0;
        case Option::AutoRotate:
            return state.autoRotate ? 1 : 0;
        case Option::ImageOrder:
            return static_cast<int32_t>(state.imageOrder);
        case Option::SidecarNaming:
            return static_cast<int32_t>(state.sidecarNaming);
    }
    return 0;
}

void readOptions(CullingState& state, const SettingsStore& store) {
    // A fresh state supplies the defaults, so they are defined only by its member initializers.
    const CullingState defaults;
    for (const OptionKey& key : optionKeys)
        putOption(state, key.option,
                  readDwordSetting(store, key.name, optionValue(defaults, key.option)));
    // Corrects the state only: a stored column count of 9 is shown as 2, but the store keeps 9
    // until the option is set.
    normalizeOptions(state);
}

OptionEffect setOption(CullingState& state, SettingsStore& store, Option option, int32_t value) {
    // No normalizing follows here, so the value has to be in range already; a column count of 0,
    // for instance, would reach the layout as it is.
    putOption(state, option, value);
    // Writes the value read back from the state, so a flag set with 5 is stored as 1.
    writeDwordSetting(store, keyOf(option), optionValue(state, option));
    switch (option) {
        case Option::Columns:
        case Option::PixelZoom:
            // The loader is not told here, because the tile size changes too; relayout computes it
            // and sends the complete request.
            return OptionEffect::Relayout;
        case Option::ViewMode:
        case Option::CornerOffset:
            // The tile size stays the same, so the new request can go out at once without a
            // relayout.
            if (state.loader) state.loader->setTileRequest(cellRequest(state));
            return OptionEffect::Reload;
        case Option::AutoRotate:
            if (state.loader) state.loader->setAutoRotate(state.autoRotate);
            return OptionEffect::Reload;
        case Option::MoveSidecars:
        case Option::SidecarNaming:
            // The loader's tiles do not depend on these, so it is left alone.
            return OptionEffect::Repaint;
        case Option::ImageOrder:
            // Takes effect when a folder opens.
            return OptionEffect::Repaint;
    }
    // Reached only by a value outside the enumeration.
    return OptionEffect::Repaint;
}

std::string readTarget(const SettingsStore& store) {
    return readTextSetting(store, targetKey, defaultTarget);
}

void writeTarget(SettingsStore& store, const std::string& target) {
    writeTextSetting(store, targetKey, target);
}

std::string readWebSite(const SettingsStore& store) {
    return readTextSetting(store, webSiteKey, defaultWebSite);
}

}  // namespace vistrel
