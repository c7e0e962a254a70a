#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// The colour labels photo editors read from xmp:Label, by their stored names.
enum class ColorLabel : uint8_t { None, Red, Yellow, Green, Blue };

// What the user said of an image: 0 to 5 stars (0: not rated) and a colour label.
struct Appraisal {
    int32_t rating = 0;
    ColorLabel label = ColorLabel::None;
    bool operator==(const Appraisal&) const = default;
};

// One key press's change: only the parts given are written, so a rating never overwrites a label
// another program set in the meantime, nor the other way round.
struct AppraisalChange {
    std::optional<int32_t> rating;    // 0 to 5; 0 is stored as 0, so it hides an embedded rating
    std::optional<ColorLabel> label;  // None removes xmp:Label
};

// "Red", "Yellow", "Green", "Blue"; empty for None.
std::string_view labelName(ColorLabel label);
// The label a stored name stands for, ASCII case ignored; none for any other text (a label of
// another program's own, say).
std::optional<ColorLabel> labelFromName(std::string_view name);
// An xmp:Rating as stored (an XMP Real: "3", "3.0", "-1" for rejected) as 0 to 5; none when it is
// not a number from -1 to 5. Rejected (negative) reads as 0.
std::optional<int32_t> ratingFromText(std::string_view text);

}  // namespace vistrel
