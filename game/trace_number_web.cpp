#include "base/shortest_double.h"
#include "game/trace.h"

// Emscripten's C++ library has no floating-point to_chars: the same text another way
// (tests/shortest_double_test.cpp holds the two to each other).
void AppendNumber(std::string& out, double value) { out += ShortestDouble(value); }
