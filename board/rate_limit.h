// Submissions a client address may make: a bucket of `perMinute` tokens an address, refilled
// evenly over a minute, so a burst of a minute's worth passes and a steady flood is held to the rate.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

// What a client address is counted under: an IPv4 address as it is, an IPv6 address by its /64
// (one subscriber's network: its 2^64 addresses are one client), anything else as it is.
std::string RateLimitKey(const std::string& address);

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
    // Past this many addresses, buckets full again are dropped: a full bucket is what a new one
    // is, so forgetting it changes nothing, and a flood of addresses cannot grow the table for ever.
    static constexpr size_t PruneAt = 10000;
    unsigned perMinute_;
    size_t pruneAt_ = PruneAt;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};
