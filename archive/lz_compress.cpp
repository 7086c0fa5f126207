#include "archive/lz_compress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "archive/archive_constants.h"
#include "archive/archive_decode.h"

namespace {

using namespace archive_format;

constexpr uint32_t MaxDistance = 1u << 24;  // a 3-byte distance field holds 0 to 2^24 - 1, plus 1
constexpr uint32_t NoPosition = UINT32_MAX;
constexpr size_t ProgressStep = size_t{1} << 20;  // input bytes between progress reports

struct LevelParameters {
    int chainDepth;       // candidates looked at per position
    int lazySteps;        // positions ahead checked for a better match before taking one
    uint32_t niceLength;  // a match this long is taken without looking further
    int hashBits;
    int windowLog;  // matches reach back at most 2^windowLog - 1 bytes (24: the format's limit)
    int farBits;    // hash chains: entries of the far table (MatchFinder) are 2^farBits
    bool optimal;   // a shortest-path parse over binary-tree matches, else greedy or lazy
};
constexpr LevelParameters Levels[LzBestLevel] = {
    {1, 0, 32, 14, 16, 16, false},   {2, 0, 64, 14, 16, 16, false},   {4, 0, 96, 15, 16, 16, false},
    {4, 0, 128, 15, 16, 18, false},  {2, 1, 128, 15, 16, 18, false},  {4, 1, 128, 15, 16, 18, false},
    {16, 1, 256, 16, 18, 18, false}, {32, 0, 128, 20, 24, 0, true},   {256, 0, 256, 20, 24, 0, true},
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

[[gnu::always_inline]] inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        // Little-endian loads on every machine: the lowest set bit of x ^ y is then the first
        // differing byte.
        const uint64_t x = LoadLe64(a + n), y = LoadLe64(b + n);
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

// An uninitialised array of `count` words for the match finders' tables. Reads of the large ones
// jump all over tens of megabytes, so on Linux those ask for huge pages: one TLB entry then covers
// 2 MiB instead of 4 KiB, which on a virtual machine saves a two-level page walk on most lookups.
// Small ones stay in plain pages, where the kernel clears only what is touched.
// Windows has no aligned_alloc: its aligned blocks come from _aligned_malloc and must go back
// through _aligned_free, so every table is made and freed that way there.
struct TableFree {
#ifdef _WIN32
    void operator()(uint32_t* p) const { _aligned_free(p); }
#else
    void operator()(uint32_t* p) const { free(p); }
#endif
};
using Table = std::unique_ptr<uint32_t[], TableFree>;
Table MakeTable(size_t count) {
    constexpr size_t HugePage = size_t{2} << 20;
    size_t bytes = count * sizeof(uint32_t);
    void* p = nullptr;
    if (bytes >= 2 * HugePage) {
        bytes = (bytes + HugePage - 1) / HugePage * HugePage;
#ifdef _WIN32
        p = _aligned_malloc(bytes, HugePage);
#else
        p = aligned_alloc(HugePage, bytes);
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (p) madvise(p, bytes, MADV_HUGEPAGE);
#endif
    } else {
#ifdef _WIN32
        p = _aligned_malloc(bytes, alignof(uint32_t));
#else
        p = malloc(bytes);
#endif
    }
    if (!p) throw std::bad_alloc();
    return Table(static_cast<uint32_t*>(p));
}

// The newest position of each hash of a 4-byte prefix, all empty: at most 2^hashBits slots, and
// no more than a power of two past the block's size (from 1024), so small members stay cheap.
// Sets `shift` to what the hash shifts its 32-bit product by.
Table MakeHeadTable(size_t size, int hashBits, int& shift) {
    int bits = 10;
    while (bits < hashBits && (size_t{1} << bits) < size) ++bits;
    shift = 32 - bits;
    Table head = MakeTable(size_t{1} << bits);
    std::fill(head.get(), head.get() + (size_t{1} << bits), NoPosition);
    return head;
}

// The ring a finder links positions in: the block's size rounded up to a power of two from
// 1 KiB, at most 2^windowLog positions.
size_t WindowFor(size_t size, int windowLog) {
    size_t window = 1024;
    while (window < size && window < (size_t{1} << windowLog)) window *= 2;
    return window;
}

// Hash chains over 4-byte prefixes: head holds the newest position of each hash, previous links
// each position to the one before it with the same hash. Positions go in strictly in order.
class MatchFinder {
public:
    MatchFinder(const uint8_t* data, size_t size, int hashBits, int windowLog, int farBits)
        : data_(data), size_(size), farShift_(64 - farBits) {
        head_ = MakeHeadTable(size, hashBits, shift_);
        const size_t window = WindowFor(size, windowLog);
        mask_ = static_cast<uint32_t>(window - 1);
        previous_ = MakeTable(window);
        if (window < size && window < MaxDistance) {
            far_ = MakeTable(size_t{1} << farBits);
            std::fill(far_.get(), far_.get() + (size_t{1} << farBits), NoPosition);
        }
    }

    // Visits the earlier positions whose 4-byte hash equals that at `at`, nearest first, with the
    // length each has in common with `at`; `visit` returns false to stop.
    template <typename Visit>
    void ForEachCandidate(size_t at, int depth, Visit visit) {
        // The tables are larger than the cache: start loading the slots of a position ahead.
        if (at + 16 <= size_) {
            __builtin_prefetch(&head_[Hash(at + 8)], 1);
            if (far_) __builtin_prefetch(&far_[FarHash(at + 8)], 1);
        }
        InsertUpTo(at);
        const uint32_t farther = far_ && at + FarPrefix <= size_ ? far_[FarHash(at)] : NoPosition;
        InsertUpTo(at + 1);
        if (at + ShortestMatch > size_) return;
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(LongestMatch, size_ - at));
        uint32_t candidate = previous_[at & mask_];
        for (int tries = 0; candidate != NoPosition && tries < depth; ++tries) {
            // Older positions share their ring slot with newer ones: their links are gone.
            const uint32_t distance = static_cast<uint32_t>(at - candidate);
            if (distance > mask_) break;
            if (!visit(candidate, distance, limit)) return;
            candidate = previous_[candidate & mask_];
        }
        if (farther != NoPosition && at - farther > mask_ && at - farther <= MaxDistance)
            visit(farther, static_cast<uint32_t>(at - farther), limit);
    }

    const uint8_t* data() const { return data_; }

private:
    uint32_t Hash(size_t at) const {
        // In a fixed byte order, so that every machine finds the same matches and writes the same
        // archive.
        return (LoadLe32(data_ + at) * 2654435761u) >> shift_;
    }
    void InsertUpTo(size_t end) {
        for (; inserted_ < end; ++inserted_) {
            if (inserted_ + 4 > size_) {
                previous_[inserted_ & mask_] = NoPosition;
                continue;
            }
            uint32_t& slot = head_[Hash(inserted_)];
            previous_[inserted_ & mask_] = slot;
            slot = static_cast<uint32_t>(inserted_);
            if (far_ && inserted_ + FarPrefix <= size_)
                far_[FarHash(inserted_)] = static_cast<uint32_t>(inserted_);
        }
    }

    // Beyond a small window, one candidate per 8-byte prefix (the newest) reaches to the format's
    // limit: long repeats far back, as in text that quotes whole licences again, at the cost of
    // one more lookup per search.
    static constexpr size_t FarPrefix = 8;
    uint32_t FarHash(size_t at) const {
        return static_cast<uint32_t>((LoadLe64(data_ + at) * 0x9E3779B97F4A7C15ull) >> farShift_);
    }

    const uint8_t* data_;
    size_t size_;
    int farShift_;
    int shift_ = 0;
    uint32_t mask_ = 0;
    size_t inserted_ = 0;
    Table head_, previous_, far_;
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
std::vector<Match> ParseGreedy(const uint8_t* data, size_t size, const LevelParameters& level,
                               const LzCompressOptions& options) {
    std::vector<Match> matches;
    MatchFinder finder(data, size, level.hashBits, level.windowLog, level.farBits);
    size_t at = 0;
    size_t reportAt = ProgressStep;
    while (at + ShortestMatch <= size) {
        if (at >= reportAt && options.progress) {
            options.progress(at);
            reportAt = at + ProgressStep;
        }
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

// Binary trees of suffixes, one per 4-byte hash (as in the strongest levels of LZMA and zstd):
// each position is inserted as the root of its hash's tree and the older suffixes are split into
// those that sort before and after it, so every node is newer than all below it. A search walks
// from the root towards where the position sorts, nearest candidates first; the longest match
// within any distance lies on that walk (it is the position's neighbour in sorted order among the
// positions at most that far back), so the walk sees the longest match of every distance width.
// Links live in a ring of `window` slots: a position's slot is reused once it is too far back to
// be matched.
class TreeFinder {
public:
    struct Candidate {
        uint32_t length;
        uint32_t distance;
    };

    TreeFinder(const uint8_t* data, size_t size, int hashBits, int windowLog, int depth)
        : data_(data), size_(size), depth_(depth) {
        head_ = MakeHeadTable(size, hashBits, shift_);
        const size_t window = WindowFor(size, windowLog);
        mask_ = static_cast<uint32_t>(window - 1);
        // Every inserted position writes both its links, and only inserted ones are read.
        links_ = MakeTable(2 * window);
    }

    // Inserts `at` and writes to `found` the matches seen on the way, each longer than the one
    // before and, for its length, the nearest seen; returns how many. Lengths are compared up to
    // `limit` (at most the bytes left), and a match of `limit` bytes ends the search.
    // Positions must be inserted in increasing order; skipping some only hides them as sources.
    int Insert(size_t at, uint32_t limit, Candidate* found) {
        if (at + ShortestMatch > size_) return 0;
        // The head slot of a position a little ahead, and the first node and bytes of one nearer,
        // are most likely cache misses: start loading them now.
        if (at + 2 * PrefetchAhead + ShortestMatch <= size_) {
            __builtin_prefetch(&head_[Hash(at + 2 * PrefetchAhead)], 1);
            const uint32_t next = head_[Hash(at + PrefetchAhead)];
            if (next != NoPosition) {
                __builtin_prefetch(&links_[2 * (next & mask_)], 1);
                __builtin_prefetch(data_ + next);
            }
        }
        const uint32_t position = static_cast<uint32_t>(at);
        const uint32_t lowest = position > mask_ ? position - mask_ : 0;
        uint32_t& slot = head_[Hash(at)];
        uint32_t candidate = slot;
        slot = position;
        uint32_t* smaller = &links_[2 * (position & mask_)];  // where the next smaller suffix hangs
        uint32_t* larger = smaller + 1;
        uint32_t smallerLength = 0, largerLength = 0;  // common length with every suffix on each side
        uint32_t longest = ShortestMatch - 1;
        int count = 0;
        const uint8_t* const here = data_ + at;
        for (int steps = depth_; candidate != NoPosition && candidate >= lowest && steps > 0; --steps) {
            uint32_t* node = &links_[2 * (candidate & mask_)];
            const uint8_t* const there = data_ + candidate;
            uint32_t length = std::min(smallerLength, largerLength);
            length += CommonLength(there + length, here + length, limit - length);
            if (length > longest) {
                longest = length;
                found[count++] = {length, position - candidate};
                if (length >= limit) {
                    // The same bytes as far as is compared: the newer position takes its place.
                    *smaller = node[0];
                    *larger = node[1];
                    return count;
                }
            }
            if (there[length] < here[length]) {
                *smaller = candidate;
                smaller = node + 1;
                smallerLength = length;
                candidate = node[1];
            } else {
                *larger = candidate;
                larger = node;
                largerLength = length;
                candidate = node[0];
            }
        }
        *smaller = NoPosition;
        *larger = NoPosition;
        return count;
    }

private:
    static constexpr size_t PrefetchAhead = 4;

    uint32_t Hash(size_t at) const {
        // In a fixed byte order, so that every machine finds the same matches and writes the same
        // archive.
        return (LoadLe32(data_ + at) * 2654435761u) >> shift_;
    }

    const uint8_t* data_;
    size_t size_;
    int depth_;
    int shift_ = 0;
    uint32_t mask_ = 0;
    Table head_, links_;
};

// Shortest path over segments of the block: price[i] is the fewest coded bytes for the segment's
// first i bytes. Each match the tree finds is tried at every length it allows up to the next
// longer one, since a shorter match can lead to a cheaper continuation; the costs are exact, so
// no pass refines them. Literal prices use a guessed escape (the rarest byte of the input).
// Segments bound the parse's memory; a match is cut at its segment's end.
std::vector<Match> ParseOptimal(const uint8_t* data, size_t size, const LevelParameters& level, uint8_t escape,
                                const LzCompressOptions& options) {
    constexpr uint32_t Unreached = UINT32_MAX;
    constexpr size_t Segment = size_t{1} << 20;
    const size_t span = std::min(size, Segment);
    std::vector<uint32_t> price(span + 1), fromDistance(span + 1);
    std::vector<uint16_t> fromLength(span + 1);  // 0: reached by a literal
    std::vector<Match> matches, reversed;
    TreeFinder finder(data, size, level.hashBits, level.windowLog, level.chainDepth);
    TreeFinder::Candidate found[LongestMatch];
    const uint32_t nice = level.niceLength;
    for (size_t start = 0; start < size; start += span) {
        if (start > 0 && options.progress) options.progress(start);
        const size_t count = std::min(span, size - start);
        std::fill(price.begin(), price.begin() + static_cast<ptrdiff_t>(count) + 1, Unreached);
        price[0] = 0;
        // Positions inside a long match are inserted into the tree but not tried as starts. The
        // skip starts only when two positions in a row find long matches, so the position after
        // the start of a repeat, where a nearer and cheaper copy often begins (a run after its
        // first byte), is always tried.
        size_t searchFrom = 0;
        bool previousWasLong = false;
        uint32_t previousLongest = 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t at = start + i;
            const uint32_t here = price[i];
            const uint32_t literal = here + 1 + (data[at] == escape ? 1 : 0);
            if (literal < price[i + 1]) {
                price[i + 1] = literal;
                fromLength[i + 1] = 0;
            }
            if (at + ShortestMatch > size) continue;
            const uint32_t room = static_cast<uint32_t>(std::min<size_t>(LongestMatch, size - at));
            const int n = finder.Insert(at, std::min(room, nice), found);
            if (i < searchFrom) {
                previousWasLong = false;
                continue;
            }
            const uint32_t fit = static_cast<uint32_t>(std::min<size_t>(room, count - i));
            uint32_t longest = ShortestMatch - 1;
            for (int k = 0; k < n && longest < fit; ++k) {
                uint32_t length = found[k].length;
                const uint32_t distance = found[k].distance;
                // The search stopped comparing at `nice`: the longest match goes on as far as it can.
                if (k == n - 1 && length >= nice)
                    length += CommonLength(data + at - distance + length, data + at + length, room - length);
                length = std::min(length, fit);
                const uint32_t base = here + 2 + DistanceWidth(distance);
                for (uint32_t m = longest + 1; m <= length; ++m) {
                    const uint32_t cost = base + (m - ShortestMatch >= 32 ? 1 : 0);
                    if (cost < price[i + m]) {
                        price[i + m] = cost;
                        fromLength[i + m] = static_cast<uint16_t>(m);
                        fromDistance[i + m] = distance;
                    }
                }
                longest = std::max(longest, length);
            }
            const bool isLong = longest >= nice;
            // The skip ends where the earlier of the two long matches ends, so that a path through
            // either of them goes on searching.
            if (isLong && previousWasLong) searchFrom = std::min<size_t>(i - 1 + previousLongest, i + longest);
            previousWasLong = isLong;
            previousLongest = longest;
        }
        reversed.clear();
        for (size_t i = count; i > 0;) {
            if (fromLength[i] == 0) {
                --i;
                continue;
            }
            Match m;
            m.length = fromLength[i];
            m.distance = fromDistance[i];
            i -= m.length;
            m.position = static_cast<uint32_t>(start + i);
            reversed.push_back(m);
        }
        matches.insert(matches.end(), reversed.rbegin(), reversed.rend());
    }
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

// Literals go out in runs up to the next escape byte, which is doubled.
void AppendLiterals(std::vector<uint8_t>& out, uint8_t escape, const uint8_t* from, size_t count) {
    const uint8_t* const end = from + count;
    while (from < end) {
        const void* found = memchr(from, escape, static_cast<size_t>(end - from));
        const uint8_t* const stop = found ? static_cast<const uint8_t*>(found) + 1 : end;
        out.insert(out.end(), from, stop);
        if (found) out.push_back(escape);
        from = stop;
    }
}

// How often each byte value occurs in `count` bytes, added to `counts`. In long stretches four
// tables take turns, so that runs of one value do not wait on the same counter.
void CountBytes(const uint8_t* from, size_t count, size_t counts[256]) {
    if (count < 4096) {
        for (size_t i = 0; i < count; ++i) ++counts[from[i]];
        return;
    }
    size_t partial[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++partial[0][from[i]];
        ++partial[1][from[i + 1]];
        ++partial[2][from[i + 2]];
        ++partial[3][from[i + 3]];
    }
    for (; i < count; ++i) ++partial[0][from[i]];
    for (int b = 0; b < 256; ++b) counts[b] += partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
}

void PutLe32(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> LzCompressBlock(const uint8_t* data, size_t size, const LzCompressOptions& options) {
    if (size > UINT32_MAX || (data == nullptr && size != 0)) return {};
    const LevelParameters& level = Levels[std::clamp(options.level, LzFastestLevel, LzBestLevel) - 1];

    size_t counts[256] = {};
    CountBytes(data, size, counts);
    const bool forced = options.escape >= 0 && options.escape <= 255;
    const uint8_t guess = forced ? static_cast<uint8_t>(options.escape) : RarestByte(counts);
    std::vector<Match> matches =
        level.optimal ? ParseOptimal(data, size, level, guess, options) : ParseGreedy(data, size, level, options);

    // The escape is settled once the literals are known: the value they use least.
    uint8_t escape = guess;
    if (!forced) {
        size_t literalCounts[256] = {};
        size_t at = 0;
        for (const Match& m : matches) {
            CountBytes(data + at, m.position - at, literalCounts);
            at = m.position + m.length;
        }
        CountBytes(data + at, size - at, literalCounts);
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
