// What text drawing takes from the system it runs on: the CP932 table and the Japanese Gothic
// face. One implementation per system (text_linux.cpp, text_windows.cpp, text_web.cpp); text.cpp lays out and
// draws the same way on all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t ReplacementChar = 0xFFFD;

// Decodes one Shift-JIS character of `length` bytes (1 or 2; never called for ASCII) to a code
// point with the Windows code page 932 mapping (81 60 is U+FF5E). Bytes that do not decode, and a
// lead byte without its trail, give U+FFFD.
uint32_t DecodeChar(const unsigned char* text, int length);

// The face to draw with: where it is, and its bytes once loaded.
struct FaceFile {
    std::string file;  // UTF-8, shown in messages; the renderer opens it by name when not loaded
    int index = 0;     // face within a collection (.ttc)
    const void* bytes = nullptr;
    size_t size = 0;
};

// Finds the face ($TUMBLERUN_FONT first, then the system's). False with `complaint` (the reason,
// ending "texts will be missing") when there is none.
bool FindFace(FaceFile& face, std::string& complaint);
// Brings the face's bytes into memory, so FreeType reads glyphs without a system call each.
// False leaves `bytes` null.
bool LoadFace(FaceFile& face);
void ReleaseFace(FaceFile& face);
// Whether the face may be opened on a thread of its own while the window opens. The page has no
// threads (a failed std::thread aborts there) and its face is already in memory: it opens at once.
bool CanOpenFaceInBackground();
