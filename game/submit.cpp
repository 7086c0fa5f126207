/*
 * Turns the text typed after --submit and --name into checked values, and a number into its
 * English ordinal. An address is cut from left to right into scheme, host, port and path, then put
 * back together as an origin and a prefix. A name is trimmed first and then judged by
 * FindNameFault. Both checks return false with a sentence in `error` that begins with the option
 * concerned, and leave `error` alone on success. The functions share no state.
 */
#include "game/submit.h"

#include <cstdint>

#include "base/decimal.h"
#include "game/player_name.h"

namespace {

// Only `text` is folded to lower case, and only A to Z, so `prefix` must be given in lower case.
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

}  // namespace

// `server` is written only at the very end, so a refused address leaves it as it was.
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
    // An IPv6 address has colons of its own, so the port is looked for only after the ']'; the
    // brackets stay part of the host.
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
    // The host check above must come first: it ensures `authority` is not empty, as back() needs.
    // A bare "host:" leaves `port` empty and is caught by its last character.
    if (authority.back() == ':' || (!port.empty() && !ParseDecimalInRange<uint32_t>(port, 1, 65535, number)))
        return fail("has a port that is not a number from 1 to 65535");
    server.origin = scheme + "://" + host + (port.empty() ? "" : ":" + std::to_string(number));
    server.prefix = path;
    return true;
}

bool CheckPlayerName(const std::string& name, std::string& trimmed, std::string& error) {
    // Tabs too: a name pasted into a shell may bring one along.
    size_t start = 0, end = name.size();
    while (start < end && (name[start] == ' ' || name[start] == '\t')) ++start;
    while (end > start && (name[end - 1] == ' ' || name[end - 1] == '\t')) --end;
    // Set even when the name is then refused.
    trimmed = name.substr(start, end - start);
    size_t codePoints = 0;
    switch (FindNameFault(trimmed, codePoints)) {
        case NameFault::None: return true;
        case NameFault::NotUtf8: error = "--name: the name is not valid UTF-8"; break;
        case NameFault::ControlCharacter: error = "--name: the name holds a control character"; break;
        case NameFault::Length:
            error = "--name: a name is 1 to " + std::to_string(MaxPlayerNameLength) + " characters (this one has " +
                    std::to_string(codePoints) + ")";
            break;
    }
    return false;
}

std::string Ordinal(long long number) {
    // 11 to 13 are tested before the last digit: 112 gives "112th", while 122 gives "122nd".
    const long long lastTwo = number % 100, last = number % 10;
    const char* suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return std::to_string(number) + suffix;
}
