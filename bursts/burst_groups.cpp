/*
 * Builds bursts in one pass over frames in time order, closing the current run whenever the pause
 * or the look breaks it. Each frame is compared with its predecessors, not with the first of its
 * run, so a burst may drift. Marking is a separate step that works on frame indices, which also
 * index the scores.
 */
#include "bursts/burst_groups.h"

#include "bursts/look_hash.h"

namespace vistrel {

std::vector<int> groupBursts(const std::vector<BurstFrame>& frames, const BurstRules& rules) {
    std::vector<int> group(frames.size(), -1);
    int next = 0;
    // The run being built: its members so far, the time of its newest frame with a time and the
    // look of its newest frame with a look.
    std::vector<size_t> run;
    std::optional<int64_t> lastTime;
    bool hasLook = false;
    uint64_t lastLook = 0;
    const auto closeRun = [&] {
        // A lone frame keeps its -1 and uses up no number, so group numbers stay consecutive.
        if (run.size() >= 2) {
            for (const size_t i : run) {
                group[i] = next;
            }
            ++next;
        }
        run.clear();
        hasLook = false;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        const BurstFrame& frame = frames[i];
        if (!frame.capturedMicros) {
            closeRun();
            lastTime.reset();
            continue;
        }
        const bool withinGap = lastTime &&
                               *frame.capturedMicros - *lastTime <= rules.maxGapMicros &&
                               *frame.capturedMicros >= *lastTime;
        // Updated even without a look: with a 2 s limit, matching frames at 0 and 3 s stay
        // together across an undecoded one at 1.5 s.
        lastTime = frame.capturedMicros;
        if (!frame.look) {
            // Transparent: keeps the clock going, joins nothing.
            if (!withinGap) {
                closeRun();
            }
            continue;
        }
        const bool looksAlike =
            !hasLook || lookDistance(lastLook, *frame.look) <= rules.maxLookDistance;
        if (!withinGap || !looksAlike) {
            closeRun();
        }
        run.push_back(i);
        lastLook = *frame.look;
        hasLook = true;
    }
    closeRun();
    return group;
}

std::vector<size_t> framesToDropKeepingBest(const std::vector<size_t>& members,
                                            const std::vector<std::optional<double>>& scores) {
    std::optional<size_t> best;
    for (const size_t m : members) {
        // Strictly greater keeps the first of equals: scores 3, 5, 5 mark the first and third
        // members.
        if (m < scores.size() && scores[m] && (!best || *scores[m] > *scores[*best])) {
            best = m;
        }
    }
    std::vector<size_t> drop;
    if (!best) {
        return drop;
    }
    for (const size_t m : members) {
        if (m != *best && m < scores.size() && scores[m]) {
            drop.push_back(m);
        }
    }
    return drop;
}

}  // namespace vistrel
