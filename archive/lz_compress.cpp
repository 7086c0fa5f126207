#include "archive/lz_compress.h"

#include <algorithm>
#include <cstring>

#include "archive/archive_constants.h"

namespace {

using namespace archive_format;

constexpr uint32_t MaxDistance = 1u << 24;  // a 3-byte distance field holds 0 to 2^24 - 1, plus 1
constexpr uint32_t NoPosition = UINT32_MAX;

struct LevelParameters {
    int chainDepth;       // candidates looked at per position
    int lazySteps;        // positions ahead checked for a better match before taking one
    uint32_t niceLength;  // a match this long is taken without looking further
    int hashBits;
    bool optimal;
};
constexpr LevelParameters Levels[LzBestLevel] = {
    {1, 0, 32, 16, false},    {4, 0, 64, 17, false},     {8, 0, 96, 17, false},
    {8, 1, 128, 18, false},   {16, 1, 192, 18, false},   {48, 1, 256, 18, false},
    {128, 2, 512, 19, false}, {512, 2, 1024, 20, false}, {1024, 0, 512, 20, true},
};

uint32_t DistanceWidth(uint32_t distance) { return distance <= 0x100 ? 1 : distance <= 0x10000 ? 2 : 3; }

// Coded bytes of a match: escape, code, the extra length byte from 36 on, the distance field.
uint32_t MatchCost(uint32_t length, uint32_t distance) {
    return 2 + (length - ShortestMatch >= 32 ? 1 : 0) + DistanceWidth(distance);
}

// Bytes saved against coding the same bytes as plain literals.
int64_t Savings(uint32_t length, uint32_t distance) {
    return static_cast<int64_t>(length) - MatchCost(length, distance);
}

uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

struct Match {
    uint32_t position = 0;
    uint32_t length = 0;
    uint32_t distance = 0;
};

// Hash chains over 4-byte prefixes: head holds the newest position of each hash, previous links
// each position to the one before it with the same hash. Positions go in strictly in order.
class MatchFinder {
public:
    MatchFinder(const uint8_t* data, size_t size, int hashBits) : data_(data), size_(size) {
        int bits = 10;
        while (bits < hashBits && (size_t{1} << bits) < size) ++bits;
        shift_ = 32 - bits;
        head_.assign(size_t{1} << bits, NoPosition);
        previous_.resize(size);
    }

    // Visits the earlier positions whose 4-byte hash equals that at `at`, nearest first, with the
    // length each has in common with `at`; `visit` returns false to stop.
    template <typename Visit>
    void ForEachCandidate(size_t at, int depth, Visit visit) {
        InsertUpTo(at + 1);
        if (at + ShortestMatch > size_) return;
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(LongestMatch, size_ - at));
        uint32_t candidate = previous_[at];
        for (int tries = 0; candidate != NoPosition && tries < depth; ++tries) {
            const uint32_t distance = static_cast<uint32_t>(at - candidate);
            if (distance > MaxDistance) break;
            if (!visit(candidate, distance, limit)) break;
            candidate = previous_[candidate];
        }
    }

    const uint8_t* data() const { return data_; }

private:
    uint32_t Hash(size_t at) const {
        uint32_t v;
        memcpy(&v, data_ + at, 4);
        return (v * 2654435761u) >> shift_;
    }
    void InsertUpTo(size_t end) {
        for (; inserted_ < end; ++inserted_) {
            if (inserted_ + 4 > size_) {
                previous_[inserted_] = NoPosition;
                continue;
            }
            uint32_t& slot = head_[Hash(inserted_)];
            previous_[inserted_] = slot;
            slot = static_cast<uint32_t>(inserted_);
        }
    }

    const uint8_t* data_;
    size_t size_;
    int shift_ = 0;
    size_t inserted_ = 0;
    std::vector<uint32_t> head_, previous_;
};

// The match at `at` that saves the most, or one of length 0.
Match BestMatch(MatchFinder& finder, size_t at, const LevelParameters& level) {
    Match best;
    best.position = static_cast<uint32_t>(at);
    int64_t bestSavings = 0;
    const uint8_t* data = finder.data();
    finder.ForEachCandidate(at, level.chainDepth, [&](uint32_t candidate, uint32_t distance, uint32_t limit) {
        // Nearer candidates come first and never cost more, so a later one must be longer to win.
        if (best.length >= limit) return false;
        if (best.length > 0 && data[candidate + best.length] != data[at + best.length]) return true;
        const uint32_t length = CommonLength(data + candidate, data + at, limit);
        const int64_t savings = length >= ShortestMatch ? Savings(length, distance) : 0;
        if (savings > bestSavings) {
            bestSavings = savings;
            best.length = length;
            best.distance = distance;
        }
        return length < level.niceLength;
    });
    return best;
}

int64_t SavingsOf(const Match& m) { return m.length == 0 ? 0 : Savings(m.length, m.distance); }

// Greedy, or lazy when the level looks ahead: a match is deferred while one starting a little
// later saves more.
std::vector<Match> ParseGreedy(const uint8_t* data, size_t size, const LevelParameters& level) {
    std::vector<Match> matches;
    MatchFinder finder(data, size, level.hashBits);
    size_t at = 0;
    while (at + ShortestMatch <= size) {
        Match match = BestMatch(finder, at, level);
        if (match.length == 0) {
            ++at;
            continue;
        }
        for (int step = 1; step <= level.lazySteps && match.length < level.niceLength;) {
            if (at + step + ShortestMatch > size) break;
            Match later = BestMatch(finder, at + step, level);
            if (SavingsOf(later) > SavingsOf(match) + (step - 1)) {
                at += step;
                match = later;
                step = 1;
            } else {
                ++step;
            }
        }
        matches.push_back(match);
        at += match.length;
    }
    return matches;
}

// Shortest path over the block: price[i] is the fewest coded bytes for the first i bytes. Every
// match found at a position is tried at every length it allows, since a shorter one can lead to
// a cheaper continuation. Literal prices use a guessed escape (the rarest byte of the input).
std::vector<Match> ParseOptimal(const uint8_t* data, size_t size, const LevelParameters& level, uint8_t escape) {
    constexpr uint32_t Unreached = UINT32_MAX;
    std::vector<uint32_t> price(size + 1, Unreached), fromDistance(size + 1, 0);
    std::vector<uint16_t> fromLength(size + 1, 0);  // 0: reached by a literal
    price[0] = 0;
    MatchFinder finder(data, size, level.hashBits);
    // Positions inside a long match are not searched. The skip starts only when two positions in
    // a row find long matches, so the position after the start of a repeat, where a nearer and
    // cheaper copy often begins (a run after its first byte), is always tried.
    size_t searchFrom = 0;
    bool previousWasLong = false;
    uint32_t previousLongest = 0;
    auto relax = [&](size_t to, uint32_t cost, uint32_t length, uint32_t distance) {
        if (cost < price[to]) {
            price[to] = cost;
            fromLength[to] = static_cast<uint16_t>(length);
            fromDistance[to] = distance;
        }
    };
    for (size_t at = 0; at < size; ++at) {
        relax(at + 1, price[at] + 1 + (data[at] == escape ? 1 : 0), 0, 0);
        if (at < searchFrom || at + ShortestMatch > size) {
            previousWasLong = false;
            continue;
        }
        uint32_t longest = ShortestMatch - 1;
        finder.ForEachCandidate(at, level.chainDepth, [&](uint32_t candidate, uint32_t distance, uint32_t limit) {
            if (longest >= limit) return false;
            if (data[candidate + longest] != data[at + longest]) return true;
            const uint32_t length = CommonLength(data + candidate, data + at, limit);
            // Lengths up to `longest` are served as well by a nearer candidate.
            for (uint32_t n = longest + 1; n <= length; ++n) relax(at + n, price[at] + MatchCost(n, distance), n, distance);
            longest = std::max(longest, length);
            return length < level.niceLength;
        });
        const bool isLong = longest >= level.niceLength;
        // The skip ends where the earlier of the two long matches ends, so that a path through
        // either of them goes on searching.
        if (isLong && previousWasLong) searchFrom = std::min<size_t>(at - 1 + previousLongest, at + longest);
        previousWasLong = isLong;
        previousLongest = longest;
    }
    std::vector<Match> matches;
    for (size_t at = size; at > 0;) {
        if (fromLength[at] == 0) {
            --at;
            continue;
        }
        Match m;
        m.length = fromLength[at];
        m.distance = fromDistance[at];
        at -= m.length;
        m.position = static_cast<uint32_t>(at);
        matches.push_back(m);
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

uint8_t RarestByte(const size_t counts[256]) {
    uint8_t rarest = 0;
    for (int b = 1; b < 256; ++b)
        if (counts[b] < counts[rarest]) rarest = static_cast<uint8_t>(b);
    return rarest;
}

void AppendMatch(std::vector<uint8_t>& out, uint8_t escape, uint32_t length, uint32_t distance) {
    const uint32_t lengthCode = length - ShortestMatch;
    const uint32_t distanceCode = distance - 1;
    const uint32_t width = DistanceWidth(distance) - 1;
    const uint32_t code = (lengthCode & 31) << 3 | (lengthCode >= 32 ? 4 : 0) | width;
    out.push_back(escape);
    out.push_back(static_cast<uint8_t>(code >= escape ? code + 1 : code));
    if (lengthCode >= 32) out.push_back(static_cast<uint8_t>(lengthCode >> 5));
    for (uint32_t k = 0; k <= width; ++k) out.push_back(static_cast<uint8_t>(distanceCode >> (8 * k)));
}

void AppendLiterals(std::vector<uint8_t>& out, uint8_t escape, const uint8_t* from, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        out.push_back(from[k]);
        if (from[k] == escape) out.push_back(escape);
    }
}

void PutLe32(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> LzCompressBlock(const uint8_t* data, size_t size, const LzCompressOptions& options) {
    if (size > UINT32_MAX || (data == nullptr && size != 0)) return {};
    const LevelParameters& level = Levels[std::clamp(options.level, LzFastestLevel, LzBestLevel) - 1];

    size_t counts[256] = {};
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
    const bool forced = options.escape >= 0 && options.escape <= 255;
    const uint8_t guess = forced ? static_cast<uint8_t>(options.escape) : RarestByte(counts);
    std::vector<Match> matches =
        level.optimal ? ParseOptimal(data, size, level, guess) : ParseGreedy(data, size, level);

    // The escape is settled once the literals are known: the value they use least.
    uint8_t escape = guess;
    if (!forced) {
        size_t literalCounts[256] = {};
        size_t at = 0;
        for (const Match& m : matches) {
            for (; at < m.position; ++at) ++literalCounts[data[at]];
            at += m.length;
        }
        for (; at < size; ++at) ++literalCounts[data[at]];
        escape = RarestByte(literalCounts);
    }

    std::vector<uint8_t> out(BlockHeaderSize);
    out.reserve(BlockHeaderSize + size / 2 + 64);
    out[8] = escape;
    size_t at = 0;
    for (const Match& m : matches) {
        AppendLiterals(out, escape, data + at, m.position - at);
        AppendMatch(out, escape, m.length, m.distance);
        at = m.position + m.length;
    }
    AppendLiterals(out, escape, data + at, size - at);
    if (out.size() > UINT32_MAX) return {};
    PutLe32(out.data(), size);
    PutLe32(out.data() + 4, out.size());
    return out;
}
