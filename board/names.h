// Players' names as the server takes them: whatever a request holds, a name stored is shown as
// it was meant, and never as anything else.
#pragma once

#include <string>

#include "game/player_name.h"

// The name with spaces trimmed at both ends into `name`; true when it has no fault by the
// ranking's rule (FindNameFault). False with `problem`, a sentence, otherwise.
bool CheckName(const std::string& raw, std::string& name, std::string& problem);
