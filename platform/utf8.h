#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// Decodes the code point that starts at text[i] and moves i past it. A byte that does not start a
// valid, shortest-form UTF-8 sequence of a scalar value stands for the code point of its value,
// so names that are not UTF-8 still decode byte for byte.
char32_t nextCodePoint(std::string_view text, size_t& i);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace vistrel
