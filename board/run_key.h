// What tells a run sent twice: the SHA-256 of the run's canonical events (RecordingCheck::runEvents),
// in lower-case hex. The same run gives the same key whatever else its file holds.
#pragma once

#include <string>

// Never fails for any text (a failure of the digest itself throws std::runtime_error).
std::string RunKey(const std::string& runEvents);
