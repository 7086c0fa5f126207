/*
 * Holds clients to a rate with one token bucket per key, all behind one mutex. RateLimitKey
 * reduces an address to the key it is counted under; Take does not call it, so the caller passes
 * the key. No timer runs: a bucket is refilled from the time elapsed when it is next used.
 */
#include "board/rate_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

std::string RateLimitKey(const std::string& address) {
    in6_addr ip6{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &ip6) != 1) return address;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char text[INET6_ADDRSTRLEN] = {};
    if (std::memcmp(ip6.s6_addr, mapped, sizeof mapped) == 0) {
        // An IPv4 client of a dual-stack socket: counted as that IPv4 address.
        inet_ntop(AF_INET, ip6.s6_addr + 12, text, sizeof text);
        return text;
    }
    // Clearing the last 8 bytes gives all addresses of one /64 the same text.
    std::memset(ip6.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &ip6, text, sizeof text);
    return std::string(text) + "/64";
}

unsigned RateLimit::Take(const std::string& address, Clock::time_point now) {
    // Returns before the rate is used as a divisor below.
    if (perMinute_ == 0) return 0;
    const double capacity = perMinute_;
    const double perSecond = capacity / 60.0;
    std::lock_guard lock(mutex_);
    if (buckets_.size() >= pruneAt_) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            double seconds = std::chrono::duration<double>(now - it->second.filled).count();
            if (it->second.tokens + seconds * perSecond >= capacity) {
                it = buckets_.erase(it);
            } else {
                ++it;
            }
        }
        // Scanned again only once the table has doubled: a flood of addresses costs each request
        // a constant share of the scans, not a scan each.
        pruneAt_ = std::max(PruneAt, 2 * buckets_.size());
    }
    auto [it, added] = buckets_.try_emplace(address, Bucket{capacity, now});
    Bucket& bucket = it->second;
    if (!added) {
        double seconds = std::chrono::duration<double>(now - bucket.filled).count();
        // Callers read the clock before taking the lock, so `now` may lie before `filled`; a
        // negative refill would take tokens away.
        if (seconds > 0) bucket.tokens = std::min(capacity, bucket.tokens + seconds * perSecond);
        bucket.filled = now;
    }
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return 0;
    }
    // At 30 a minute, 0.5 a second, a bucket holding 0.25 waits 0.75 / 0.5 = 1.5 seconds, returned
    // as 2.
    double wait = (1 - bucket.tokens) / perSecond;
    return static_cast<unsigned>(std::max(1.0, std::ceil(wait)));
}
