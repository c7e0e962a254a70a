/*
 * Turns the text of a stored rating or colour label into a value, and a label back into its name.
 * Both readers trim spaces and tabs first and give nothing for text they don't recognise, so a
 * caller can tell that from a real value.
 */
#include "metadata/appraisal.h"

#include <charconv>
#include <cmath>

namespace vistrel {

namespace {

// Indexed by ColorLabel's numeric value, so the order must follow the enum; entry 0 belongs to
// None.
constexpr std::string_view labelNames[] = {"", "Red", "Yellow", "Green", "Blue"};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view labelName(ColorLabel label) {
    const auto index = static_cast<size_t>(label);
    return index < std::size(labelNames) ? labelNames[index] : std::string_view();
}

std::optional<ColorLabel> labelFromName(std::string_view name) {
    name = trimmed(name);
    // Starts at 1, so an empty name gives no label rather than None.
    for (size_t i = 1; i < std::size(labelNames); ++i)
        if (equalsIgnoringAsciiCase(name, labelNames[i])) return static_cast<ColorLabel>(i);
    return std::nullopt;
}

std::optional<int32_t> ratingFromText(std::string_view text) {
    text = trimmed(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < -1 || value > 5)
        return std::nullopt;
    // Halves round away from zero: "2.5" gives 3 and "0.4" gives 0.
    return value <= 0 ? 0 : static_cast<int32_t>(std::lround(value));
}

}  // namespace vistrel
