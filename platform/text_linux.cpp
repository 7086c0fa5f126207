// Text on Linux: the CP932 table through iconv, the face through fontconfig, mapped into memory.
#include "platform/text_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <iconv.h>

namespace {

// An iconv converter keeps a state from one call to the next and takes no lock: two threads using
// one at once may get each other's characters. Kits draw in several threads at once (a server
// checking runs), and the ranking's texts go into every digest, so each thread has its own,
// closed when the thread ends.
struct Cp932Converter {
    // "CP932", not "SHIFT_JIS": the game's texts use the Windows mapping.
    iconv_t handle = iconv_open("UTF-32LE", "CP932");
    Cp932Converter() = default;
    Cp932Converter(const Cp932Converter&) = delete;
    Cp932Converter& operator=(const Cp932Converter&) = delete;
    ~Cp932Converter() {
        if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
    }
};

}  // namespace

uint32_t DecodeChar(const unsigned char* text, int length) {
    thread_local Cp932Converter cp932;
    iconv_t converter = cp932.handle;
    if (converter == reinterpret_cast<iconv_t>(-1)) return length == 1 && text[0] < 0x80 ? text[0] : ReplacementChar;
    char input[2] = {static_cast<char>(text[0]), static_cast<char>(length == 2 ? text[1] : 0)};
    unsigned char output[8];
    char* in = input;
    char* out = reinterpret_cast<char*>(output);
    size_t inLeft = static_cast<size_t>(length), outLeft = sizeof output;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || outLeft != 4)
        return ReplacementChar;
    return output[0] | output[1] << 8 | output[2] << 16 | static_cast<uint32_t>(output[3]) << 24;
}

namespace {

// fontconfig is asked only when the packaged face is missing, so it is loaded only then: linked
// in, its library and expat would be mapped and relocated by every start, headless ones included.
#define TUMBLERUN_FONTCONFIG_FUNCTIONS(X) \
    X(FcInit)                             \
    X(FcNameParse)                        \
    X(FcConfigSubstitute)                 \
    X(FcDefaultSubstitute)                \
    X(FcFontMatch)                        \
    X(FcPatternGetString)                 \
    X(FcPatternGetCharSet)                \
    X(FcPatternGetInteger)                \
    X(FcCharSetHasChar)                   \
    X(FcPatternDestroy)

struct Fontconfig {
#define TUMBLERUN_FONTCONFIG_POINTER(name) decltype(&::name) name = nullptr;
    TUMBLERUN_FONTCONFIG_FUNCTIONS(TUMBLERUN_FONTCONFIG_POINTER)
#undef TUMBLERUN_FONTCONFIG_POINTER

    // Never unloaded: it is loaded at most once a run, and only when the packaged face is missing.
    bool Load() {
        void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        bool complete = true;
#define TUMBLERUN_FONTCONFIG_LOOKUP(name)                                   \
    name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && name != nullptr;
        TUMBLERUN_FONTCONFIG_FUNCTIONS(TUMBLERUN_FONTCONFIG_LOOKUP)
#undef TUMBLERUN_FONTCONFIG_LOOKUP
        return complete;
    }
};

// fontconfig answers every query with some face, often one without a single Japanese glyph;
// accept a match only when it is the family asked for or really covers the game's texts.
bool FindSystemFace(std::string& file, int& index) {
    Fontconfig fc;
    if (!fc.Load() || !fc.FcInit()) return false;
    bool found = false;
    for (const char* query : {"IPAGothic", "TakaoGothic", ":lang=ja:spacing=dual", ":lang=ja"}) {
        FcPattern* pattern = fc.FcNameParse(reinterpret_cast<const FcChar8*>(query));
        if (!pattern) continue;
        fc.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        fc.FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = fc.FcFontMatch(nullptr, pattern, &result);
        FcPattern* asked = pattern;
        if (match) {
            FcChar8* family = nullptr;
            FcCharSet* chars = nullptr;
            FcChar8* path = nullptr;
            int faceIndex = 0;
            bool sameFamily = query[0] != ':' &&
                              fc.FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                              std::strcmp(reinterpret_cast<char*>(family), query) == 0;
            bool coversTexts = fc.FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                               fc.FcCharSetHasChar(chars, 0x6C7A) && fc.FcCharSetHasChar(chars, 0xFF5E);
            if ((sameFamily || coversTexts) && fc.FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
                fc.FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex);
                file = reinterpret_cast<char*>(path);
                index = faceIndex;
                found = true;
            }
            fc.FcPatternDestroy(match);
        }
        fc.FcPatternDestroy(asked);
        if (found) break;
    }
    return found;
}

}  // namespace

bool FindFace(FaceFile& face, std::string& complaint) {
    if (const char* forced = std::getenv("TUMBLERUN_FONT"); forced && *forced) {
        face.file = forced;
        face.index = 0;
        return true;
    }
    // The face the game is packaged with, where Debian puts it, needs no search: fontconfig's start
    // parses every configuration file it has, a third of the instructions of a headless run.
    constexpr const char* PackagedFace = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
    if (access(PackagedFace, R_OK) == 0) {
        face.file = PackagedFace;
        face.index = 0;
        return true;
    }
    if (FindSystemFace(face.file, face.index)) return true;
    complaint = "no Japanese Gothic font found (install fonts-ipafont-gothic); texts will be missing";
    return false;
}

bool LoadFace(FaceFile& face) {
    int fd = open(face.file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size <= INT32_MAX) {
        void* bytes = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes != MAP_FAILED) {
            face.bytes = bytes;
            face.size = static_cast<size_t>(info.st_size);
        }
    }
    if (fd >= 0) close(fd);
    return face.bytes != nullptr;
}

void ReleaseFace(FaceFile& face) {
    if (face.bytes) munmap(const_cast<void*>(face.bytes), face.size);
    face.bytes = nullptr;
    face.size = 0;
}

bool CanOpenFaceInBackground() { return true; }
