#include "game/submit.h"

#include <cstdint>

#include "base/decimal.h"

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The next code point of valid UTF-8 at `at` (no overlong forms, no surrogates, at most
// U+10FFFF); false on anything else.
bool NextCodePoint(const std::string& text, size_t& at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    size_t length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : (first & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    codePoint = length == 1 ? first : first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        codePoint = codePoint << 6 | (byte(at + i) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < least[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    at += length;
    return true;
}

}  // namespace

bool ParseRankingServer(const std::string& url, RankingServer& server, std::string& error) {
    auto fail = [&](const std::string& what) {
        error = "--submit: '" + url + "' " + what;
        return false;
    };
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return fail("holds a space or a control character");
    std::string scheme;
    if (StartsWithNoCase(url, "https://")) {
        scheme = "https";
    } else if (StartsWithNoCase(url, "http://")) {
        scheme = "http";
    } else {
        return fail("is not the address of a ranking server (http://HOST[:PORT][/PATH] or https://...)");
    }
    const std::string rest = url.substr(scheme.size() + 3);
    if (rest.find_first_of("?#") != std::string::npos) return fail("has a query or a fragment: give the server's address only");
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (authority.find('@') != std::string::npos) return fail("holds a user name: give the server's address only");
    std::string host = authority;
    std::string port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return fail("has an IPv6 address without its ']'");
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && port[0] != ':') return fail("has something after the IPv6 address that is no port");
        if (!port.empty()) port.erase(0, 1);
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    if (host.empty() || host == "[]") return fail("names no host");
    uint32_t number = 0;
    if (authority.back() == ':' || (!port.empty() && !ParseDecimalInRange<uint32_t>(port, 1, 65535, number)))
        return fail("has a port that is not a number from 1 to 65535");
    server.origin = scheme + "://" + host + (port.empty() ? "" : ":" + std::to_string(number));
    server.prefix = path;
    return true;
}

bool CheckPlayerName(const std::string& name, std::string& trimmed, std::string& error) {
    size_t start = 0, end = name.size();
    while (start < end && (name[start] == ' ' || name[start] == '\t')) ++start;
    while (end > start && (name[end - 1] == ' ' || name[end - 1] == '\t')) --end;
    trimmed = name.substr(start, end - start);
    size_t codePoints = 0;
    for (size_t at = 0; at < trimmed.size(); ++codePoints) {
        uint32_t codePoint = 0;
        if (!NextCodePoint(trimmed, at, codePoint)) {
            error = "--name: the name is not valid UTF-8";
            return false;
        }
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) {
            error = "--name: the name holds a control character";
            return false;
        }
    }
    if (codePoints == 0 || codePoints > MaxPlayerNameLength) {
        error = "--name: a name is 1 to " + std::to_string(MaxPlayerNameLength) + " characters (this one has " +
                std::to_string(codePoints) + ")";
        return false;
    }
    return true;
}

std::string Ordinal(long long number) {
    const long long lastTwo = number % 100, last = number % 10;
    const char* suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return std::to_string(number) + suffix;
}
