// Submissions a client address may make: a bucket of `perMinute` tokens an address, refilled
// evenly over a minute, so a burst of a minute's worth passes and a steady flood is held to the rate.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    // 0: no limit.
    explicit RateLimit(unsigned perMinute) : perMinute_(perMinute) {}
    // Takes a token of `address` at `now`: 0 when it may go on, else the whole seconds until it
    // may try again (at least 1). Safe from any thread.
    unsigned Take(const std::string& address, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point filled;
    };
    unsigned perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};
