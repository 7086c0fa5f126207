// The HTTP side: the routes of the API and of the page, the checks made at once on a submission,
// and the limits every request meets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/rate_limit.h"
#include "board/store.h"
#include "board/verify_queue.h"

namespace httplib {
class Server;
}

struct ServerSettings {
    size_t maxBody = size_t{2} << 20;  // bytes of a request body
    uint32_t maxPasses = RecordingLimits{}.maxPasses;
    unsigned ratePerMinute = 30;       // submissions an address, 0 for no limit
    std::string pageFolder;            // the browser build, served under /play/; "" for none
    // Behind a reverse proxy on this machine: the client's address is the last of its
    // X-Forwarded-For, when the request comes from a loopback address.
    bool forwardedFor = false;
};

// Headers a request may carry, and their bytes in all: past either, 400.
constexpr size_t MaxHeaderCount = 64;
constexpr size_t MaxHeaderBytes = 16 * 1024;

// Sets up every route on `server`. `store` and `queue` outlive it. False (with `error`) when the
// page folder cannot be served.
bool SetUpRoutes(httplib::Server& server, Store& store, VerifyQueue& queue, RateLimit& rateLimit,
                 const ServerSettings& settings, std::string& error);

// Now, as the API writes times: 2027-01-02T03:04:05Z.
std::string UtcNow();
