// Players' names as the server takes them: whatever a request holds, a name stored is shown as
// it was meant, and never as anything else.
#pragma once

#include <string>

constexpr size_t MaxNameCodePoints = 24;

// The name with spaces trimmed at both ends into `name`; true when it is 1 to MaxNameCodePoints
// code points of valid UTF-8 (shortest forms, no surrogates) without control characters
// (U+0000-U+001F, U+007F-U+009F). False with `problem`, a sentence, otherwise.
bool CheckName(const std::string& raw, std::string& name, std::string& problem);
