// Which bytes begin a double-byte character in archive names and in paths. A separator or a
// letter is never looked for in the byte after such a lead byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Utf8 is for paths only, never an archive's kind: UTF-8 never puts '/' or '\\' inside a
// multi-byte character, so a path read that way has no double-byte lead bytes at all.
enum class CodePageKind : uint8_t { Unspecified = 0, ShiftJis = 1, Korean = 2, Big5 = 3, Gbk = 4, Utf8 = 5 };

// The kind an archive's header code page stands for; anything unknown is Unspecified.
CodePageKind CodePageKindFromCodePage(uint32_t codePage);

// The kind paths are read with, from the name of the locale's character set ("SHIFT_JIS",
// "EUC-KR", ...). The four double-byte sets of the format are told apart and UTF-8 is Utf8;
// every other set reads as Shift-JIS, the game's own.
CodePageKind CodePageKindFromCharset(const char* charset);

// The kind paths are read with on Windows, from the system's OEM code page: the four double-byte
// code pages are told apart, and every other reads as Shift-JIS, the game's own.
CodePageKind CodePageKindFromOemCodePage(uint32_t codePage);

inline bool IsDoubleByteLead(CodePageKind kind, uint8_t byte) {
    if (kind == CodePageKind::Utf8) return false;
    if (kind == CodePageKind::Unspecified || kind == CodePageKind::ShiftJis)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return byte >= 0x80;
}

inline uint8_t UpperAscii(uint8_t byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 'a' + 'A') : byte;
}

inline bool IsSeparator(uint8_t byte) { return byte == '/' || byte == '\\'; }

// Turns `length` bytes of a name into its search key, in place: ASCII letters upper-cased, the
// two bytes of a double-byte character kept as they are (a lead byte that is the last byte stands
// alone). The key is as long as the name. Every reader and writer of names goes through here.
inline void MakeKeyName(CodePageKind kind, char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(name[i]);
        if (IsDoubleByteLead(kind, byte) && i + 1 < length)
            ++i;
        else
            name[i] = static_cast<char>(UpperAscii(byte));
    }
}

// The first place from `from` on where `character` stands as a character of its own, not as the
// second byte of a double-byte one (0x5C is a common second byte in Shift-JIS); npos when none.
inline size_t FindCharacter(CodePageKind kind, std::string_view text, char character, size_t from = 0) {
    for (size_t i = from; i < text.size(); ++i) {
        if (IsDoubleByteLead(kind, static_cast<uint8_t>(text[i])) && i + 1 < text.size())
            ++i;
        else if (text[i] == character)
            return i;
    }
    return std::string_view::npos;
}
