// --submit where cpp-httplib and OpenSSL are at hand: the desktop game on Linux.
#include "game/submit.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "game/replay.h"
#include "game/run_check.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// What a server says is shown on a terminal: its control characters would garble it.
std::string Shown(std::string text, size_t longest = 300) {
    // The limit counts bytes and the dots come on top, so a cut text is 303 bytes long by default.
    if (text.size() > longest) text = text.substr(0, longest) + "...";
    // Plain char may be signed. Without the cast, bytes from 0x80 up would be negative, count as
    // below 0x20, and turn every UTF-8 letter into question marks.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// The result must hold a response, so callers test it for failure first. Parsing is told not to
// throw: a broken body gives a discarded value, and that, like an array or a bare number, becomes
// an empty object in which every field is simply missing.
Json ParsedAnswer(const httplib::Result& answer) {
    Json json = Json::parse(answer->body, nullptr, false);
    return json.is_object() ? json : Json::object();
}

// A missing field, one of another type and an empty string all come back as empty, so callers need
// one test only. Text that is there goes through Shown before anyone can print it.
std::string TextField(const Json& json, const char* name) {
    const auto found = json.find(name);
    return found != json.end() && found->is_string() ? Shown(found->get<std::string>()) : std::string();
}

// A number the server sent; false when the field is missing or no whole number.
bool NumberField(const Json& json, const char* name, long long& value) {
    const auto found = json.find(name);
    // The test goes by JSON type, not by value: 3 is taken, 3.0 and "3" are not. On false, value
    // keeps what it held.
    if (found == json.end() || !found->is_number_integer()) return false;
    value = found->get<long long>();
    return true;
}

// Errors not listed here fall back to httplib's own wording, so the message has a cause in every
// case.
std::string Described(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection: return "no connection (no server at that address and port, or no network)";
        case httplib::Error::ConnectionTimeout: return "the connection timed out";
        case httplib::Error::Read: return "the answer broke off or never came";
        case httplib::Error::Write: return "the request could not be sent whole";
        case httplib::Error::SSLConnection: return "no TLS connection could be made";
        case httplib::Error::SSLLoadingCerts: return "the system's certificates could not be loaded";
        case httplib::Error::SSLServerVerification: return "its certificate could not be verified";
        default: return httplib::to_string(error);
    }
}

// Retry-After in seconds; -1 when the server gave none (or a date).
long long RetryAfter(const httplib::Result& answer) {
    const std::string value = answer->get_header_value("Retry-After");
    // Nine digits at most keep std::stoll from throwing, and also keep the wait in range:
    // 999999999 seconds are about 1e18 nanoseconds, still below the 9.2e18 a signed 64-bit count
    // holds.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(value);
}

// An answer that is no success, in a sentence: the server's own words when it gave them.
std::string Refusal(const httplib::Result& answer) {
    // With status 429, error "busy", code "limit" and Retry-After 1, the text becomes "the ranking
    // server answered HTTP 429: busy (limit); try again in 1 second".
    const Json json = ParsedAnswer(answer);
    const std::string sentence = TextField(json, "error"), code = TextField(json, "code");
    std::string text = "the ranking server answered HTTP " + std::to_string(answer->status);
    if (!sentence.empty()) text += ": " + sentence;
    if (!code.empty()) text += " (" + code + ")";
    if (answer->status == 429) {
        const long long seconds = RetryAfter(answer);
        text += seconds >= 0 ? "; try again in " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                             : "; try again later";
    }
    return text;
}

// The run's id as the server gave it, to be put into a path: a number, or letters, digits, '-'
// and '_'. Empty when it is anything else.
std::string RunId(const Json& json) {
    const auto found = json.find("id");
    if (found == json.end()) return "";
    if (found->is_number_integer()) return std::to_string(found->get<long long>());
    if (!found->is_string()) return "";
    const std::string id = found->get<std::string>();
    // With no slash, dot, percent sign or question mark allowed, the id stays a single path
    // segment: "a/b" is refused, "run_7" is taken.
    if (id.empty() || id.size() > 64 || id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
        return "";
    return id;
}

// The recording's text; false with `error` said when it cannot be read.
bool ReadRecording(const std::string& path, std::string& text, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        // errno must be read before another library call can change it.
        error = errno == ENOENT ? "there is no recording " + path + (path == "data/last.replay" ? " (the game keeps the last run played there: play one first)" : "")
                                : "cannot read " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    char buffer[64 * 1024];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        // One chunk past the limit is enough to know the file is too large. The loop stops there,
        // so memory use stays bounded whatever the file's size, and the check after it reports the
        // excess.
        if (text.size() > MaxReplayBytes) break;
    }
    // fread returns 0 both at the end of the file and on an error. Only the stream's error mark
    // tells them apart, and it must be read before fclose ends the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    if (text.size() > MaxReplayBytes) {
        error = path + " is larger than any recording (" + std::to_string(MaxReplayBytes >> 20) + " MiB)";
        return false;
    }
    return true;
}

// Sleeps for the given time but not past the deadline, so a long Retry-After cannot hold the
// program beyond it.
void Wait(double seconds, Clock::time_point deadline) {
    const auto until = std::min(deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    std::this_thread::sleep_until(until);
}

}  // namespace

// Returns 2 for an address that cannot be parsed, 0 only for a ranked run, and 1 for everything
// else, including a rejected run and a missing verdict. Progress and verdicts go to out, failures
// to err. The steps run from cheap to costly: address, file, local check, upload, then polling.
int SubmitRecording(const std::string& url, const std::string& name, const std::string& replayPath,
                    const SubmitTimes& times, FILE* out, FILE* err) {
    RankingServer server;
    std::string error;
    if (!ParseRankingServer(url, server, error)) {
        std::fprintf(err, "tumblerun: %s\n", error.c_str());
        return 2;
    }
    auto fail = [&](const std::string& what) {
        std::fprintf(err, "tumblerun: %s\n", what.c_str());
        return 1;
    };
    std::string text;
    if (!ReadRecording(replayPath, text, error)) return fail(error);
    // Only what no server could check is held back here; the server judges the rest itself.
    RecordingLimits anyLength;
    // With the pass limit raised to the largest value, the length of a recording is left to the
    // server to judge. Verdicts other than the two tested below also let the upload go ahead.
    anyLength.maxPasses = UINT32_MAX;
    const RecordingCheck inspected = InspectRecording(text, anyLength);
    if (inspected.verdict == RecordingVerdict::NotARecording || inspected.verdict == RecordingVerdict::NothingToCheck)
        return fail(replayPath + " is no recording a ranking can check: " + inspected.reason + "; nothing was sent");

    // A comment of the file may hold any bytes; JSON takes UTF-8 only, and comments count for nothing.
    const std::string body =
        Json{{"name", name}, {"replay", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    httplib::Client client(server.origin);
    // httplib takes whole seconds and microseconds apart: 2.5 becomes 2 and 500000. The same limit
    // is set for connecting, for reading and for writing.
    const auto whole = static_cast<time_t>(times.connectSeconds);
    const auto micro = static_cast<time_t>((times.connectSeconds - static_cast<double>(whole)) * 1e6);
    client.set_connection_timeout(whole, micro);
    client.set_read_timeout(whole, micro);
    client.set_write_timeout(whole, micro);

    const std::string runs = server.prefix + "/api/runs";
    httplib::Result sent = client.Post(runs, body, "application/json");
    // A false result means no HTTP answer came at all, and only then does error() hold the cause.
    // An answer with any status gets past this line.
    if (!sent) return fail("cannot reach the ranking server at " + server.origin + ": " + Described(sent.error()));
    if (sent->status != 200 && sent->status != 201 && sent->status != 202) return fail(Refusal(sent) + "; the run was not taken");
    const std::string id = RunId(ParsedAnswer(sent));
    if (id.empty()) return fail("the ranking server took the run but gave no run number it can be asked about");
    // The client already knows the origin, so requests use the path alone. This full address is
    // only for messages, so that the player can look up the verdict later.
    const std::string status = server.origin + runs + "/" + id;
    std::fprintf(out, "Sent: run %s is queued at %s; waiting for its verdict...\n", id.c_str(), server.origin.c_str());
    // Without the flush, a buffered output would keep this line back during the whole wait.
    std::fflush(out);

    // The time starts after the upload, so a slow upload does not shorten the wait for the
    // verdict. The deadline is looked at between requests and does not break off one under way.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(times.deadlineSeconds));
    std::string state = "queued", lastProblem;
    for (bool first = true;; first = false) {
        // The first question goes out at once; each later round waits first, whichever way the
        // round before it ended.
        if (!first) Wait(times.pollSeconds, deadline);
        if (Clock::now() >= deadline) break;
        httplib::Result asked = client.Get(runs + "/" + id);
        if (!asked) {
            // The verdict may still come: a connection that broke once is asked again until the deadline.
            lastProblem = "the server could not be reached (" + Described(asked.error()) + ")";
            continue;
        }
        if (asked->status == 429) {
            lastProblem = Refusal(asked);
            const long long seconds = RetryAfter(asked);
            // This wait adds to the usual one at the top of the loop: with Retry-After 5 and a
            // poll time of 2, the next question comes about 7 seconds later.
            if (seconds > 0) Wait(static_cast<double>(seconds), deadline);
            continue;
        }
        // Any other status ends the polling at once; only broken connections and 429 are tried
        // again.
        if (asked->status != 200) return fail(Refusal(asked) + " when asked about run " + id + " (" + status + ")");
        const Json run = ParsedAnswer(asked);
        // A state other than "ranked" or "rejected", even an empty one, means asking again.
        // Clearing the last problem makes the final message name one only if the latest question
        // failed.
        state = TextField(run, "status");
        lastProblem.clear();
        if (state == "ranked") {
            long long rank = 0, score = 0, total = 0;
            std::string said = "Ranked";
            // Each part is left out by itself when the server did not send it, or when rank or
            // total is not positive. A score of 0 is still shown.
            if (NumberField(run, "rank", rank) && rank > 0) said += " " + Ordinal(rank);
            if (NumberField(run, "total", total) && total > 0) said += " of " + std::to_string(total);
            if (NumberField(run, "score", score)) said += " with " + std::to_string(score);
            std::fprintf(out, "%s\n", said.c_str());
            return 0;
        }
        if (state == "rejected") {
            const std::string reason = TextField(run, "reason"), code = TextField(run, "code");
            std::fprintf(out, "Rejected: %s (%s)\n", reason.empty() ? "no reason given" : reason.c_str(),
                         code.empty() ? "no code" : code.c_str());
            return 1;
        }
    }
    char seconds[32];
    // %g drops trailing zeros: 90 gives "90", where std::to_string would give "90.000000".
    std::snprintf(seconds, sizeof seconds, "%g", times.deadlineSeconds);
    return fail("no verdict within " + std::string(seconds) + " seconds: the run is still " + (state.empty() ? "waiting" : state) +
                (lastProblem.empty() ? "" : ", and " + lastProblem) + "; its verdict will be at " + status);
}
