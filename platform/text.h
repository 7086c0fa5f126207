// Shift-JIS text: conversion to UTF-8 and drawing in a 16-pixel fixed-pitch Japanese Gothic face.
//
// The layout is a fixed grid whatever the face: 8 pixels per Shift-JIS byte, so a double-byte
// character takes 16 and every ASCII or half-width katakana character 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/image.h"

// Converts Shift-JIS (the Windows code page 932 mapping) to UTF-8. Bytes that do not decode
// become U+FFFD, so the result is always valid UTF-8.
std::string ShiftJisToUtf8(const char* text, size_t length);
// The same into a buffer, without allocating: returns the bytes written, stopping before a
// character that would not fit.
size_t ShiftJisToUtf8(const char* text, size_t length, char* out, size_t capacity);

// Splits Shift-JIS text into characters: returns the byte length (1 or 2) of the character at
// `text`, never running past `end`.
int ShiftJisCharLength(const unsigned char* text, const unsigned char* end);

class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Finds and opens the face on a worker thread: finding it (fontconfig reads its whole
    // configuration) costs more than the rest of start-up, so it runs while the pictures load.
    // The first Draw waits for it and only then reports a missing face (one line on standard
    // error; Draw then does nothing); Close drops it unreported.
    void OpenInBackground();
    void Close();
    // Draws with the top-left corner of the first character cell at (x, y), clipped.
    void Draw(Surface target, int x, int y, uint32_t color, const char* text, size_t length);

private:
    struct State;
    std::unique_ptr<State> state_;
};
