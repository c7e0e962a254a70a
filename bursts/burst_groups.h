#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vistrel {

// One image as the burst grouping sees it, in capture-time order.
struct BurstFrame {
    // Microseconds on any one clock shared by the folder's images; none when the file records no
    // capture time (a file's modification time does not count: copies share it).
    std::optional<int64_t> capturedMicros;
    // lookHash of its picture; none when it failed to decode.
    std::optional<uint64_t> look;
};

struct BurstRules {
    // Longest pause between two frames of one burst.
    int64_t maxGapMicros = 2'000'000;
    // Most bits a frame's look may differ from the previous frame's and still be the same scene.
    int maxLookDistance = 14;
};

// Allowed range of the pause option, in milliseconds.
inline constexpr int burstGapMinMs = 500;
inline constexpr int burstGapMaxMs = 10'000;

// The burst each frame belongs to: groups numbered 0, 1, ... in order, -1 for a frame in none.
// A group is two or more consecutive frames, each within the pause of the one before and looking
// like the last frame of the group that has a look. A frame without a capture time ends the group
// and joins none; a frame without a look (it failed to decode) joins none but neither ends nor
// starts a group, so one bad file cannot split a burst or glue two together.
std::vector<int> groupBursts(const std::vector<BurstFrame>& frames, const BurstRules& rules);

// The frames of one group to mark when keeping only the best: every member but the one with the
// highest score (the first of equals); members without a score are never marked, and nothing is
// marked when no member has a score.
std::vector<size_t> framesToDropKeepingBest(const std::vector<size_t>& members,
                                            const std::vector<std::optional<double>>& scores);

}  // namespace vistrel
