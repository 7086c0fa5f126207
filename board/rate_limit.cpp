#include "board/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace {
// Past this many addresses, buckets full again are dropped: a full bucket is what a new one is,
// so forgetting it changes nothing, and a flood of addresses cannot grow the table for ever.
constexpr size_t PruneAt = 10000;
}  // namespace

unsigned RateLimit::Take(const std::string& address, Clock::time_point now) {
    if (perMinute_ == 0) return 0;
    const double capacity = perMinute_;
    const double perSecond = capacity / 60.0;
    std::lock_guard lock(mutex_);
    if (buckets_.size() >= PruneAt) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            double seconds = std::chrono::duration<double>(now - it->second.filled).count();
            if (it->second.tokens + seconds * perSecond >= capacity) {
                it = buckets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    auto [it, added] = buckets_.try_emplace(address, Bucket{capacity, now});
    Bucket& bucket = it->second;
    if (!added) {
        double seconds = std::chrono::duration<double>(now - bucket.filled).count();
        if (seconds > 0) bucket.tokens = std::min(capacity, bucket.tokens + seconds * perSecond);
        bucket.filled = now;
    }
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return 0;
    }
    double wait = (1 - bucket.tokens) / perSecond;
    return static_cast<unsigned>(std::max(1.0, std::ceil(wait)));
}
