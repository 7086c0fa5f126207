// Text on Windows: the system's own code page 932 table, and the system's fixed-pitch Japanese
// Gothic (MS Gothic) or, where it has none (older or non-Japanese installs, Wine), the Gothic face
// shipped in the game's fonts folder.
#include "platform/text_system.h"

#include "base/windows_strings.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <cwchar>
#include <new>
#include <string>

namespace {

bool IsPlainFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring SystemFontsFolder() {
    PWSTR known = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &known)) && known) folder = known;
    CoTaskMemFree(known);
    if (!folder.empty()) return folder;
    if (const wchar_t* windows = _wgetenv(L"WINDIR"); windows && *windows) return std::wstring(windows) + L"\\Fonts";
    return {};
}

}  // namespace

uint32_t DecodeChar(const unsigned char* text, int length) {
    // Single bytes CP932 leaves undefined (80, A0, FD to FF) pass through or map to private-use
    // characters in Windows' table; they are U+FFFD here, as on every other system.
    if (length == 1 && !(text[0] < 0x80 || (text[0] >= 0xA1 && text[0] <= 0xDF))) return ReplacementChar;
    wchar_t out[2];
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(text), length, out, 2);
    bool high = n >= 1 && out[0] >= 0xD800 && out[0] <= 0xDBFF;
    bool low = n == 2 && out[1] >= 0xDC00 && out[1] <= 0xDFFF;
    if (n == 1 && !(out[0] >= 0xD800 && out[0] <= 0xDFFF)) return out[0];
    if (n == 2 && high && low) return 0x10000 + ((static_cast<uint32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
    return ReplacementChar;  // no translation, or two characters from one (a bad trail byte)
}

bool FindFace(FaceFile& face, std::string& complaint) {
    if (const wchar_t* forced = _wgetenv(L"TUMBLERUN_FONT"); forced && *forced) {
        face.file = Utf8FromWide(forced);
        face.index = 0;
        return true;
    }
    std::wstring candidates[3];
    if (std::wstring fonts = SystemFontsFolder(); !fonts.empty()) candidates[0] = fonts + L"\\msgothic.ttc";
    // A player may put the full IPA Gothic face in the fonts folder in place of the shipped one.
    if (std::wstring program = ProgramFolder(); !program.empty()) {
        candidates[1] = program + L"\\fonts\\ipag.ttf";
        candidates[2] = program + L"\\fonts\\tumblerun-gothic.ttf";
    }
    for (const std::wstring& candidate : candidates) {
        if (candidate.empty() || !IsPlainFile(candidate)) continue;
        face.file = Utf8FromWide(candidate);
        face.index = 0;  // in msgothic.ttc: MS Gothic, the fixed-pitch one
        return true;
    }
    complaint = "no Japanese Gothic font found (fonts\\tumblerun-gothic.ttf beside the game is missing); texts will be missing";
    return false;
}

bool LoadFace(FaceFile& face) {
    int wideSize = MultiByteToWideChar(CP_UTF8, 0, face.file.c_str(), -1, nullptr, 0);
    if (wideSize <= 0) return false;
    std::wstring path(static_cast<size_t>(wideSize), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, face.file.c_str(), -1, path.data(), wideSize);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    char* bytes = nullptr;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= INT32_MAX) {
        bytes = new (std::nothrow) char[static_cast<size_t>(size.QuadPart)];
        DWORD done = 0;
        if (bytes && !(ReadFile(file, bytes, static_cast<DWORD>(size.QuadPart), &done, nullptr) &&
                       done == static_cast<DWORD>(size.QuadPart))) {
            delete[] bytes;
            bytes = nullptr;
        }
    }
    CloseHandle(file);
    if (!bytes) return false;
    face.bytes = bytes;
    face.size = static_cast<size_t>(size.QuadPart);
    return true;
}

void ReleaseFace(FaceFile& face) {
    delete[] static_cast<const char*>(face.bytes);
    face.bytes = nullptr;
    face.size = 0;
}

bool CanOpenFaceInBackground() { return true; }
