#include "archive/code_page.h"

#include <cstring>
#include <initializer_list>

#include <langinfo.h>
#include <locale.h>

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
    if (charset == nullptr) return CodePageKind::ShiftJis;
    if (IsOneOf(charset, {"GBK", "CP936"})) return CodePageKind::Gbk;
    if (IsOneOf(charset, {"EUC-KR", "CP949", "UHC"})) return CodePageKind::Korean;
    if (IsOneOf(charset, {"BIG5", "BIG5-HKSCS", "CP950"})) return CodePageKind::Big5;
    if (IsOneOf(charset, {"UTF-8", "UTF8"})) return CodePageKind::Utf8;
    return CodePageKind::ShiftJis;
}

CodePageKind SystemCodePageKind() {
    // Paths are read in the user's locale character set; only the four double-byte sets are
    // told apart. It is read through a private locale object so that the process's global
    // locale stays as the rest of the program set it.
    locale_t userLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (userLocale == static_cast<locale_t>(0)) return CodePageKind::ShiftJis;
    CodePageKind kind = CodePageKindFromCharset(nl_langinfo_l(CODESET, userLocale));
    freelocale(userLocale);
    return kind;
}
