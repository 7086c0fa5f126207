/*
 * Maps an archive header's code page, a locale's character set name or a system's OEM code page to
 * the kind that decides which bytes are lead bytes. An unknown header value becomes Unspecified
 * and an unknown value of the other two ShiftJis, which IsDoubleByteLead treats alike.
 */
#include "archive/code_page.h"

#include <cstring>
#include <initializer_list>

#include "archive/archive_constants.h"

CodePageKind CodePageKindFromCodePage(uint32_t codePage) {
    switch (codePage) {
        case archive_format::CodePageShiftJis: return CodePageKind::ShiftJis;
        case archive_format::CodePageGbk: return CodePageKind::Gbk;
        case archive_format::CodePageKorean: return CodePageKind::Korean;
        case archive_format::CodePageBig5: return CodePageKind::Big5;
        default: return CodePageKind::Unspecified;
    }
}

namespace {

// Ignores ASCII letter case. The last comparison holds only if both strings end together, so
// "BIG5" does not match "BIG5-HKSCS".
bool SameCharsetName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (UpperAscii(static_cast<uint8_t>(*a)) != UpperAscii(static_cast<uint8_t>(*b))) return false;
    return *a == *b;
}

bool IsOneOf(const char* charset, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (SameCharsetName(charset, name)) return true;
    return false;
}

}  // namespace

CodePageKind CodePageKindFromCharset(const char* charset) {
    // A missing name is treated like an unknown one, and must be caught before the comparisons
    // read it.
    if (charset == nullptr) return CodePageKind::ShiftJis;
    if (IsOneOf(charset, {"GBK", "CP936"})) return CodePageKind::Gbk;
    if (IsOneOf(charset, {"EUC-KR", "CP949", "UHC"})) return CodePageKind::Korean;
    if (IsOneOf(charset, {"BIG5", "BIG5-HKSCS", "CP950"})) return CodePageKind::Big5;
    if (IsOneOf(charset, {"UTF-8", "UTF8"})) return CodePageKind::Utf8;
    return CodePageKind::ShiftJis;
}

CodePageKind CodePageKindFromOemCodePage(uint32_t codePage) {
    switch (codePage) {
        case 936: return CodePageKind::Gbk;
        case 949: return CodePageKind::Korean;
        case 950: return CodePageKind::Big5;
        default: return CodePageKind::ShiftJis;
    }
}
