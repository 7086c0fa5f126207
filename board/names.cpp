/*
 * Trims spaces, but no tabs or other white space, from both ends of a name and turns the fault
 * FindNameFault reports into a sentence. `name` is written even when it is refused, `problem` only
 * then.
 */
#include "board/names.h"

bool CheckName(const std::string& raw, std::string& name, std::string& problem) {
    size_t begin = raw.find_first_not_of(' ');
    size_t end = raw.find_last_not_of(' ');
    name = begin == std::string::npos ? std::string() : raw.substr(begin, end - begin + 1);
    size_t codePoints = 0;
    switch (FindNameFault(name, codePoints)) {
        case NameFault::None: return true;
        case NameFault::NotUtf8: problem = "The name is not valid UTF-8."; break;
        case NameFault::ControlCharacter: problem = "The name holds a control character."; break;
        case NameFault::Length:
            // One fault covers both ends of the range; the count of code points tells them apart.
            problem = codePoints == 0 ? "The name is empty."
                                      : "The name is longer than " + std::to_string(MaxPlayerNameLength) + " characters.";
            break;
    }
    return false;
}
