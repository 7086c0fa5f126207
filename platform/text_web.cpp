// Text in the browser: the CP932 table is the browser's own (WHATWG's Shift_JIS decoder is the
// Windows mapping, NEC and IBM rows included), the face is the one the page ships. The C
// library's iconv would bring 150 KB of tables for every CJK encoding into the page, and there is
// no fontconfig.
#include "platform/text_system.h"

#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// clang-format off
EM_JS(uint32_t, PageDecodeShiftJis, (int lead, int trail, int length), {
    const decoder = Module.tumblerun.shiftJis || (Module.tumblerun.shiftJis = new TextDecoder('shift_jis'));
    const text = decoder.decode(new Uint8Array(length == 2 ? [lead, trail] : [lead]));
    return text.length ? text.codePointAt(0) : 0;
});
// clang-format on

}  // namespace

uint32_t DecodeChar(const unsigned char* text, int length) {
    const uint32_t c = PageDecodeShiftJis(text[0], length == 2 ? text[1] : 0, length);
    return c != 0 ? c : ReplacementChar;
}

bool FindFace(FaceFile& face, std::string& complaint) {
    const char* forced = std::getenv("TUMBLERUN_FONT");
    face.file = forced && *forced ? forced : TUMBLERUN_WEB_FONT;
    face.index = 0;
    std::FILE* file = std::fopen(face.file.c_str(), "rb");
    if (!file) {
        complaint = "the page has no face at " + face.file + "; texts will be missing";
        return false;
    }
    std::fclose(file);
    return true;
}

bool LoadFace(FaceFile& face) {
    std::FILE* file = std::fopen(face.file.c_str(), "rb");
    if (!file) return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    if (bytes.empty()) return false;
    auto* copy = new unsigned char[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), copy);
    face.bytes = copy;
    face.size = bytes.size();
    return true;
}

void ReleaseFace(FaceFile& face) {
    delete[] static_cast<const unsigned char*>(face.bytes);
    face.bytes = nullptr;
    face.size = 0;
}

bool CanOpenFaceInBackground() { return false; }
