// Shift-JIS text decodes to the same characters on every system, whichever table does the work
// (iconv's CP932 on Linux, MultiByteToWideChar on Windows): the places where code page 932 tables
// are known to disagree, and how undecodable bytes are replaced.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

const std::string Bad = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(ShiftJisOnEverySystem, DecodesLikeCodePage932) {
    struct Case {
        const char* name;
        std::string sjis;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII unchanged", "Score: 0123456789 AZaz !~", "Score: 0123456789 AZaz !~"},
        {"wave dash", "\x81\x60", "\xEF\xBD\x9E"},                       // U+FF5E, not U+301C
        {"first level-1 kanji", "\x88\x9F", "\xE4\xBA\x9C"},             // U+4E9C
        {"last level-2 kanji", "\xEA\xA4", "\xE7\x86\x99"},              // U+7199
        {"horizontal bar", "\x81\x5C", "\xE2\x80\x95"},                  // U+2015, not U+2014
        {"double vertical line", "\x81\x61", "\xE2\x88\xA5"},            // U+2225, not U+2016
        {"not sign", "\x81\xCA", "\xEF\xBF\xA2"},                        // U+FFE2, not U+00AC
        {"NEC-selected IBM extension", "\xED\x40", "\xE7\xBA\x8A"},      // U+7E8A
        {"IBM extension", "\xFA\x40", "\xE2\x85\xB0"},                   // U+2170
        {"user-defined area", "\xF0\x40", "\xEE\x80\x80"},               // U+E000
        {"half-width katakana", "\xA1\xDF", "\xEF\xBD\xA1\xEF\xBE\x9F"}, // U+FF61 U+FF9F
        {"the ranking heading", "\x83X\x83R\x83" "A", "\xE3\x82\xB9\xE3\x82\xB3\xE3\x82\xA2"},
        {"invalid trail byte: one replacement for the pair", "\x81\x20" "a", Bad + "a"},
        {"trail byte 7F", "\x81\x7F", Bad},
        {"unassigned pair", "\x85\x40", Bad},
        {"lead byte at the end", "a\x88", "a" + Bad},
        {"lead byte before NUL", std::string("\x88\0a", 3), Bad + std::string("\0a", 2)},
        {"undefined single bytes", "\x80\xA0\xFD\xFE\xFF", Bad + Bad + Bad + Bad + Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShiftJisToUtf8(c.sjis.data(), c.sjis.size()), c.utf8);
    }
}

}  // namespace
