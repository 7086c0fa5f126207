// Whole numbers as people write them in options, replay files and settings: decimal digits only,
// no sign, no spaces, no leading '+', and nothing after them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

// False (and `value` untouched) unless all of `text` is a number that fits `Number`.
template <typename Number>
bool ParseDecimal(std::string_view text, Number& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    Number parsed{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

// As ParseDecimal, and the number lies in [low, high].
template <typename Number>
bool ParseDecimalInRange(std::string_view text, Number low, Number high, Number& value) {
    Number parsed{};
    if (!ParseDecimal(text, parsed) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}
