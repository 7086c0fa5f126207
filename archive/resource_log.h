// Where the resource layer's messages go: Shift-JIS texts ending in a newline, handed to the
// kit's log. A null function writes nothing.
#pragma once

using ResourceLogFn = void (*)(void* user, const char* text);

struct ResourceLog {
    ResourceLogFn write = nullptr;
    void* user = nullptr;
    void Write(const char* text) const {
        if (write) write(user, text);
    }
};
