/*
 * Formats doubles through std::to_chars, whose longest result, 24 characters, fits the buffer.
 */
#include <charconv>

#include "game/trace.h"

void AppendNumber(std::string& out, double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
