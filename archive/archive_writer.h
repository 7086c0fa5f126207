// Writes resource archives the game's reader opens: versions 0 to 4, members stored or
// compressed with a greedy LZ coder, the whole file scrambled with the primary key (from a key
// string or the format's filler) or with the fallback key.
//
// File layout written: header, data area (members in the order added), table block (names, then
// file records, then directory records). Entries of a directory are written in the order added,
// its sub-directories among them at the place of the first file added below them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/code_page.h"

// A CompressedBlock for `size` bytes at `data`, with the escape byte chosen as the rarest byte.
std::vector<uint8_t> LzCompress(const uint8_t* data, size_t size);

struct ArchiveWriterOptions {
    uint16_t version = 4;
    uint32_t codePage = 932;       // written in version 4 headers; decides the names' lead bytes
    bool fallbackKey = false;      // scramble with the fallback key instead of the primary one
    const char* keyString = nullptr;  // primary key from this string (null: the filler)
};

class ArchiveWriter {
public:
    // Adds a file at `path`, components separated by '/' (bytes as given: letter case is kept
    // in the name's copy, upper-cased in its key). `compress` only counts from version 2 on.
    // Returns false when the path is empty, has an empty component, or names a file twice.
    bool AddFile(const std::string& path, const std::vector<uint8_t>& data, bool compress);
    // Adds an empty directory (directories on a file's path are made by AddFile).
    bool AddDirectory(const std::string& path);

    // The finished archive, scrambled.
    std::vector<uint8_t> Write(const ArchiveWriterOptions& options) const;

private:
    struct Node {
        std::string name;
        bool directory = false;
        std::vector<uint8_t> data;
        bool compress = false;
        std::vector<size_t> children;  // indices into nodes_
    };
    size_t FindOrAddDirectory(size_t parent, const std::string& name);
    std::vector<Node> nodes_ = {Node{"", true, {}, false, {}}};
};
