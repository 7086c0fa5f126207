// Sending a recording to a ranking server (tumblerun --submit URL --name NAME [REPLAY]): the
// server plays it itself and ranks the score it computed. The exchange, over HTTP or HTTPS:
//
//   POST URL/api/runs {"name": NAME, "replay": TEXT}  ->  202 {"id": ID, "status": "queued", ...}
//   GET  URL/api/runs/ID  ->  {"status": "queued" | "verifying" | "ranked" | "rejected",
//                              "code", "reason", "score", "rank", ...}, asked again until the
//                              status is ranked or rejected
//   an error: 4xx or 5xx with {"error": sentence, "code": code}; 429 with Retry-After
//
// One implementation per build: submit_linux.cpp sends (cpp-httplib, OpenSSL); the builds without
// them (Windows, the page, the cross builds) have submit_none.cpp, which says so. The checks of
// the command line's address and name are the same everywhere (submit.cpp).
#pragma once

#include <cstdio>
#include <string>

// The address of a ranking server, as --submit takes it: http:// or https://, a host, an optional
// port and an optional path the server's /api lives under.
struct RankingServer {
    std::string origin;  // "https://host:port", what the HTTP client connects to
    std::string prefix;  // "" or "/path", without the last slash: the API is at prefix + "/api/..."
};

// False with `error` saying what is wrong with `url`.
bool ParseRankingServer(const std::string& url, RankingServer& server, std::string& error);

// A name as the server takes it (game/player_name.h) once spaces and tabs at either end are
// trimmed. `trimmed` receives it; false with `error`.
bool CheckPlayerName(const std::string& name, std::string& trimmed, std::string& error);

struct SubmitTimes {
    double deadlineSeconds = 120;  // for the verdict, from the moment the run was accepted
    double pollSeconds = 1;        // between two questions about the run
    double connectSeconds = 10;    // for each connection and each answer
};

// Sends the recording at `replayPath` and waits for its verdict. What it finds goes to `out` (the
// verdict: "Ranked 3rd of 57 with 3321", "Rejected: REASON (CODE)") and `err` (why nothing could be
// done). The program's exit status: 0 ranked, 1 rejected or failed, 2 when this build cannot
// send. `url` and `name` were checked by the command line.
int SubmitRecording(const std::string& url, const std::string& name, const std::string& replayPath,
                    const SubmitTimes& times, FILE* out, FILE* err);

// 1st, 2nd, 3rd, 4th, 11th, 21st, ...
std::string Ordinal(long long number);
