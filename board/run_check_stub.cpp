// TEMPORARY: stands in for game/run_check.cpp until it is merged.
#include "game/run_check.h"

#include <sstream>

RecordingCheck InspectRecording(const std::string& text, const RecordingLimits&) {
    RecordingCheck check;
    // Position 0 lets rfind match at the very start only. The space after the 2 is part of the
    // match, so "tumblerun-replay 20 " is refused. A refused text keeps the verdict that
    // RecordingCheck starts with.
    if (text.rfind("tumblerun-replay 2 ", 0) != 0) return check;
    check.verdict = RecordingVerdict::Verified;
    return check;
}

RecordingCheck CheckRecording(const std::string& text, const std::string&, const RecordingLimits& limits) {
    RecordingCheck check = InspectRecording(text, limits);
    if (check.verdict != RecordingVerdict::Verified) return check;
    std::istringstream in(text);
    std::string line;
    bool scored = false;
    while (std::getline(in, line)) {
        // Tested before the signs below, so a score line never enters runEvents, even with a " -"
        // in it.
        auto at = line.find(" score ");
        if (at != std::string::npos) {
            // 7 is the length of " score ": in "90 score 1200" it is found at 2, and the number
            // starts at 9. A later score line overwrites an earlier one.
            check.score = static_cast<uint32_t>(std::stoul(line.substr(at + 7)));
            scored = true;
        } else if (line.find(" +") != std::string::npos || line.find(" -") != std::string::npos) {
            // getline drops the line end; putting it back keeps neighbouring events apart in the
            // text.
            check.runEvents += line + "\n";
        }
    }
    // Event lines alone do not make a run.
    if (!scored) check.verdict = RecordingVerdict::NoRun;
    return check;
}

const char* RecordingVerdictName(RecordingVerdict verdict) {
    switch (verdict) {
    case RecordingVerdict::Verified: return "verified";
    case RecordingVerdict::NotARecording: return "not-a-recording";
    case RecordingVerdict::NothingToCheck: return "nothing-to-check";
    case RecordingVerdict::NewerFormat: return "newer-format";
    case RecordingVerdict::OtherVersion: return "other-version";
    case RecordingVerdict::TooLong: return "too-long";
    case RecordingVerdict::Unfinished: return "unfinished";
    case RecordingVerdict::NoRun: return "no-run";
    case RecordingVerdict::Differs: return "differs";
    case RecordingVerdict::TimedOut: return "timed-out";
    }
    return "not-a-recording";
}
