// Players' names on a world ranking: the rule the server stores them by and the game checks them
// by before sending, one rule for both, so that a name the game lets through is refused for
// nothing else there.
#pragma once

#include <cstddef>
#include <string>

// The longest name a ranking shows, in code points.
constexpr size_t MaxPlayerNameLength = 24;

enum class NameFault { None, NotUtf8, ControlCharacter, Length };

// The first fault of `name` (trimmed already) in reading order: not valid UTF-8 (shortest forms
// only, no surrogates, at most U+10FFFF), or a control character (U+0000-U+001F, U+007F-U+009F);
// else Length when it is empty or longer than MaxPlayerNameLength. `codePoints` receives how many
// it holds (as far as it was read).
NameFault FindNameFault(const std::string& name, size_t& codePoints);
