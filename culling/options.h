#pragma once

#include <cstdint>
#include <string>

#include "culling/culling_state.h"
#include "settings/settings_store.h"

namespace vistrel {

// The options the user sets in the main window, each kept in the store under a key of its own
// (declared once, in options.cpp) with the default a fresh CullingState holds.
enum class Option {
    Columns,
    ViewMode,
    PixelZoom,
    CornerOffset,
    MoveSidecars,
    AutoRotate,
    ImageOrder,     // ImageOrder: name (the default) or capture time
    SidecarNaming,  // SidecarNaming: what a new XMP sidecar is called
};

// What the grid does after an option changed.
enum class OptionEffect {
    Repaint,   // only the painting changes (the tile labels)
    Reload,    // the loader has been sent the new request: every tile loads again
    Relayout,  // the tile size changes: the grid lays out again, which sends the new request
};

// Reads the options in their fixed order into state, then normalizes them; a missing key reads as
// its default.
void readOptions(CullingState& state, const SettingsStore& store);

// The option's value as stored: combos' indices follow from it, the flags are 0 or 1.
int32_t optionValue(const CullingState& state, Option option);

// The one road from a changed option to the loader: sets it in state, stores it, and sends the
// open folder's loader what it now asks for (every relayout sends it, so Relayout sends nothing).
OptionEffect setOption(CullingState& state, SettingsStore& store, Option option, int32_t value);

// The move's destination as last typed ("rejected" at first).
std::string readTarget(const SettingsStore& store);
void writeTarget(SettingsStore& store, const std::string& target);

// The address the logo opens; never written, so a user can point it elsewhere by hand.
std::string readWebSite(const SettingsStore& store);

}  // namespace vistrel
