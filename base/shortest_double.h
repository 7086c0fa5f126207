// The shortest text that reads back as the same double, as std::to_chars(first, last, double)
// writes it: fixed or scientific notation, whichever is shorter (fixed on a tie), the digits those
// of the nearest decimal with the fewest significant digits that still read back exactly (whole
// numbers in fixed notation: all their digits, exactly).
// For C++ libraries without floating-point to_chars (Emscripten 3.1's libc++): traces written in
// the browser must match the desktop's byte for byte.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline std::string ShortestDouble(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    // The fewest significant digits that read back exactly; printf rounds to the nearest.
    char scientific[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, value);
        if (std::strtod(scientific, nullptr) == value) break;
    }
    // Split "-d.ddde+XX" into sign, digits and exponent.
    std::string sign, mantissa;
    const char* p = scientific;
    if (*p == '-') {
        sign = "-";
        ++p;
    }
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') mantissa += *p;
    const int exponent = std::atoi(p + 1);
    const std::string shortScientific = std::string(scientific);

    std::string fixed = sign;
    const int count = static_cast<int>(mantissa.size());
    if (exponent >= 0) {
        if (count <= exponent + 1) {
            // A whole number is written with all its digits, exact, not padded with zeros
            // (the same length either way).
            char whole[400];
            std::snprintf(whole, sizeof whole, "%.0f", std::fabs(value));
            fixed += whole;
        } else {
            fixed += mantissa.substr(0, static_cast<size_t>(exponent + 1)) + "." +
                     mantissa.substr(static_cast<size_t>(exponent + 1));
        }
    } else {
        fixed += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
    }
    return fixed.size() <= shortScientific.size() ? fixed : shortScientific;
}
