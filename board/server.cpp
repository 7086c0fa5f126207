// Routes:
//   POST    /api/runs               a run to check: 202 with its id, or the reason it is refused
//   GET     /api/runs/ID            its status, verdict and rank
//   GET     /api/runs/ID/replay     the replay of a ranked run, as sent
//   GET     /api/ranking            a page of the ranking, as JSON
//   GET     /api/health             alive, and how many runs wait
//   OPTIONS /api/...                the browser's preflight for a page of another origin
//   GET     /                       the ranking as HTML; /play/... the browser build with --page
#include "board/server.h"

#include <httplib.h>

#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

#include "board/names.h"
#include "board/ranking_page.h"

using nlohmann::json;

namespace {

constexpr const char* JsonType = "application/json; charset=utf-8";
constexpr int64_t MaxPerPage = 100;
constexpr int64_t DefaultPerPage = 20;
// Far past any ranking: a larger page number is refused rather than turned into a huge offset.
constexpr int64_t MaxPage = 1'000'000'000;
constexpr size_t HttpThreads = 32;
constexpr time_t KeepAliveSeconds = 2;

void Answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), JsonType);
}

void Fail(httplib::Response& res, int status, const std::string& code, const std::string& sentence) {
    Answer(res, status, json{{"error", sentence}, {"code", code}});
}

json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }
json OrNull(const std::optional<int64_t>& number) { return number ? json(*number) : json(nullptr); }

// A whole number of 1 to 18 digits in [minimum, maximum]; nullopt for anything else.
std::optional<int64_t> ParseNumber(const std::string& text, int64_t minimum, int64_t maximum) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < minimum || value > maximum) return std::nullopt;
    return value;
}

// The query parameter `name` as a number, `fallback` when absent; nullopt when present but bad.
std::optional<int64_t> QueryNumber(const httplib::Request& req, const char* name, int64_t fallback, int64_t minimum,
                                   int64_t maximum) {
    if (!req.has_param(name)) return fallback;
    return ParseNumber(req.get_param_value(name), minimum, maximum);
}

bool IsJsonType(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "application/json";
}

bool IsLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

std::string ClientAddress(const httplib::Request& req, bool forwardedFor) {
    if (forwardedFor && IsLoopback(req.remote_addr)) {
        std::string forwarded = req.get_header_value("X-Forwarded-For");
        // The proxy appends the address it saw last; what comes before it the client wrote itself.
        size_t comma = forwarded.rfind(',');
        std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
        size_t begin = last.find_first_not_of(' ');
        if (begin != std::string::npos) return last.substr(begin, last.find_last_not_of(' ') - begin + 1);
    }
    return req.remote_addr;
}

// The store failed: the client may try again; the reason goes to the log, not to the client.
void Unavailable(httplib::Response& res, const std::exception& error) {
    std::fprintf(stderr, "tumblerun-board: %s\n", error.what());
    Fail(res, 503, "unavailable", "The ranking's database cannot be reached; try again later.");
    res.set_header("Retry-After", "5");
}

const char* CodeOfStatus(int status) {
    switch (status) {
    case 400: return "bad-request";
    case 404: return "not-found";
    case 405: return "bad-method";
    case 413: return "too-large";
    case 414: return "too-large";
    case 431: return "too-large";
    default: return status >= 500 ? "server-error" : "bad-request";
    }
}

void Submit(const httplib::Request& req, httplib::Response& res, Store& store, VerifyQueue& queue, RateLimit& rateLimit,
            const ServerSettings& settings) {
    // The library refuses a body over the limit before this runs (413).
    if (!IsJsonType(req.get_header_value("Content-Type"))) {
        Fail(res, 400, "bad-request", "The body must be JSON (Content-Type: application/json).");
        return;
    }
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        Fail(res, 400, "bad-request", "The body is not a JSON object (it must be valid JSON in UTF-8).");
        return;
    }
    auto replayMember = body.find("replay");
    auto nameMember = body.find("name");
    if (replayMember == body.end() || !replayMember->is_string() || nameMember == body.end() || !nameMember->is_string()) {
        Fail(res, 400, "bad-request", "The body needs \"name\" and \"replay\", both strings.");
        return;
    }
    std::string name;
    std::string problem;
    if (!CheckName(nameMember->get<std::string>(), name, problem)) {
        Fail(res, 400, "bad-name", problem);
        return;
    }
    const std::string& replay = replayMember->get_ref<const std::string&>();
    RecordingLimits limits;
    limits.maxPasses = settings.maxPasses;
    RecordingCheck inspected = InspectRecording(replay, limits);
    if (inspected.verdict != RecordingVerdict::Verified) {
        std::string reason = inspected.reason.empty() ? RecordingVerdictName(inspected.verdict) : inspected.reason;
        Fail(res, 400, RecordingVerdictName(inspected.verdict), reason);
        return;
    }
    if (unsigned wait = rateLimit.Take(RateLimitKey(ClientAddress(req, settings.forwardedFor)), RateLimit::Clock::now())) {
        Fail(res, 429, "rate-limited", "Too many runs sent from this address; try again in " + std::to_string(wait) + " s.");
        res.set_header("Retry-After", std::to_string(wait));
        return;
    }
    try {
        int64_t id = store.AddRun(name, replay, UtcNow());
        queue.Wake();
        Answer(res, 202, json{{"id", id}, {"status", "queued"}, {"url", "/api/runs/" + std::to_string(id)}});
        res.set_header("Location", "/api/runs/" + std::to_string(id));
    } catch (const std::exception& error) {
        Unavailable(res, error);
    }
}

void ShowRun(const httplib::Request& req, httplib::Response& res, Store& store) {
    std::optional<int64_t> id = ParseNumber(req.matches[1], 1, INT64_MAX);
    if (!id) {
        Fail(res, 400, "bad-request", "A run's id is a whole number from 1.");
        return;
    }
    try {
        std::optional<RunStatus> run = store.FindRun(*id);
        if (!run) {
            Fail(res, 404, "not-found", "No run has the id " + std::to_string(*id) + ".");
            return;
        }
        Answer(res, 200,
               json{{"id", run->id}, {"name", run->name}, {"status", run->status}, {"code", OrNull(run->code)},
                    {"reason", OrNull(run->reason)}, {"score", OrNull(run->score)}, {"rank", OrNull(run->rank)},
                    {"total", OrNull(run->total)}, {"passes", OrNull(run->passes)}, {"submitted", run->submitted}});
    } catch (const std::exception& error) {
        Unavailable(res, error);
    }
}

void ShowReplay(const httplib::Request& req, httplib::Response& res, Store& store) {
    std::optional<int64_t> id = ParseNumber(req.matches[1], 1, INT64_MAX);
    if (!id) {
        Fail(res, 400, "bad-request", "A run's id is a whole number from 1.");
        return;
    }
    try {
        std::optional<std::string> replay = store.FindRankedReplay(*id);
        if (!replay) {
            Fail(res, 404, "not-found", "No ranked run has the id " + std::to_string(*id) + ".");
            return;
        }
        res.status = 200;
        res.set_content(*replay, "text/plain; charset=utf-8");
    } catch (const std::exception& error) {
        Unavailable(res, error);
    }
}

void ShowRanking(const httplib::Request& req, httplib::Response& res, Store& store) {
    std::optional<int64_t> page = QueryNumber(req, "page", 1, 1, MaxPage);
    std::optional<int64_t> perPage = QueryNumber(req, "per_page", DefaultPerPage, 1, MaxPerPage);
    if (!page || !perPage) {
        Fail(res, 400, "bad-request", "page is a whole number from 1, per_page from 1 to 100.");
        return;
    }
    try {
        RankingSlice slice = store.Ranking((*page - 1) * *perPage, *perPage);
        json runs = json::array();
        for (const RankedRun& run : slice.runs)
            runs.push_back(json{{"rank", run.rank}, {"id", run.id}, {"name", run.name}, {"score", run.score},
                                {"submitted", run.submitted}, {"replay", "/api/runs/" + std::to_string(run.id) + "/replay"}});
        Answer(res, 200, json{{"page", *page}, {"per_page", *perPage}, {"total", slice.total}, {"runs", runs}});
    } catch (const std::exception& error) {
        Unavailable(res, error);
    }
}

void ShowPage(const httplib::Request& req, httplib::Response& res, Store& store, bool watchLinks) {
    std::optional<int64_t> page = QueryNumber(req, "page", 1, 1, MaxPage);
    if (!page) {
        res.status = 400;
        res.set_content("<!DOCTYPE html><title>Bad page</title><p>The page is a whole number from 1.</p>\n",
                        "text/html; charset=utf-8");
        return;
    }
    try {
        RankingSlice slice = store.Ranking((*page - 1) * RankingPageSize, RankingPageSize);
        res.status = 200;
        res.set_content(RankingPageHtml(slice, *page, watchLinks), "text/html; charset=utf-8");
        // Nothing on the page runs: a name that got past the escaping still could not.
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tumblerun-board: %s\n", error.what());
        res.status = 503;
        res.set_content("<!DOCTYPE html><title>Unavailable</title><p>The ranking cannot be read just now.</p>\n",
                        "text/html; charset=utf-8");
    }
}

}  // namespace

std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool SetUpRoutes(httplib::Server& server, Store& store, VerifyQueue& queue, RateLimit& rateLimit,
                 const ServerSettings& settings, std::string& error) {
    server.set_payload_max_length(settings.maxBody);
    // A connection holds its thread while it is kept alive (up to 2 s idle): enough of them that a
    // few slow or idle clients do not keep the others waiting.
    server.new_task_queue = [] { return new httplib::ThreadPool(HttpThreads); };
    // An idle kept-alive connection also holds up a stop (SIGTERM) until it times out.
    server.set_keep_alive_timeout(KeepAliveSeconds);
    // The library writes an answer's headers and body apart: with Nagle's algorithm the body then
    // waits for the client's delayed ACK of the headers, 20 to 40 ms on every request.
    server.set_tcp_nodelay(true);
    // No credentials are ever used: any page may read the ranking and send runs.
    server.set_default_headers({{"Access-Control-Allow-Origin", "*"}, {"X-Content-Type-Options", "nosniff"}});
    // Runs before any body is read.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        size_t bytes = 0;
        for (const auto& [key, value] : req.headers) bytes += key.size() + value.size() + 4;
        if (req.headers.size() > MaxHeaderCount || bytes > MaxHeaderBytes) {
            Fail(res, 400, "bad-request", "The request's headers are too many or too long.");
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library would inflate a gzip or Brotli body past --max-body, which counts the bytes
        // sent: 2 MiB of zeros inflate to 2 GiB.
        std::string encoding = req.get_header_value("Content-Encoding");
        if (!encoding.empty() && encoding != "identity") {
            Fail(res, 400, "bad-request", "The body must not be compressed (no Content-Encoding).");
            res.set_header("Connection", "close");  // its body is never read
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // What the library answers itself (a body over the limit, a malformed request, no route)
    // comes as JSON too.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const char* code = CodeOfStatus(res.status);
        std::string sentence = res.status == 413   ? "The request is larger than this server takes."
                               : res.status == 404 ? "Nothing is here."
                                                   : "The request cannot be read.";
        Fail(res, res.status, code, sentence);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& caught) {
            std::fprintf(stderr, "tumblerun-board: %s\n", caught.what());
        } catch (...) {
        }
        Fail(res, 500, "server-error", "The server failed on this request.");
    });

    server.Post("/api/runs", [&](const httplib::Request& req, httplib::Response& res) {
        Submit(req, res, store, queue, rateLimit, settings);
    });
    server.Get(R"(/api/runs/([^/]*))", [&](const httplib::Request& req, httplib::Response& res) { ShowRun(req, res, store); });
    server.Get(R"(/api/runs/([^/]*)/replay)",
               [&](const httplib::Request& req, httplib::Response& res) { ShowReplay(req, res, store); });
    server.Get("/api/ranking", [&](const httplib::Request& req, httplib::Response& res) { ShowRanking(req, res, store); });
    server.Get("/api/health", [&](const httplib::Request&, httplib::Response& res) {
        try {
            Answer(res, 200, json{{"ok", true}, {"queued", store.WaitingCount()}});
        } catch (const std::exception& failure) {
            Unavailable(res, failure);
        }
    });
    server.Options(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type");
        res.set_header("Access-Control-Max-Age", "86400");
    });
    const bool watchLinks = !settings.pageFolder.empty();
    server.Get("/", [&store, watchLinks](const httplib::Request& req, httplib::Response& res) {
        ShowPage(req, res, store, watchLinks);
    });
    if (watchLinks) {
        server.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
        server.set_file_extension_and_mimetype_mapping("data", "application/octet-stream");
        server.Get("/play", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/play/"); });
        if (!server.set_mount_point("/play", settings.pageFolder)) {
            error = "cannot serve the page's folder " + settings.pageFolder;
            return false;
        }
    }
    return true;
}
