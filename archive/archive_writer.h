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
#include <functional>
#include <string>
#include <vector>

#include "archive/code_page.h"
#include "archive/lz_compress.h"

// How far compressing the members has got: files and bytes of input done, of all files.
struct ArchiveWriteProgress {
    size_t filesDone = 0;
    size_t files = 0;
    uint64_t bytesDone = 0;
    uint64_t bytes = 0;
};

// Windows file times (100-nanosecond units since 1601) of an entry.
struct ArchiveFileTimes {
    uint64_t creation = 0;
    uint64_t lastWrite = 0;
};

struct ArchiveWriterOptions {
    uint16_t version = 4;
    uint32_t codePage = 932;       // written in version 4 headers; decides the names' lead bytes
    bool fallbackKey = false;      // scramble with the fallback key instead of the primary one
    const char* keyString = nullptr;  // primary key from this string (null: the filler)
    int level = LzDefaultLevel;       // compression level of the members added with `compress`
    // A compressed member whose block would not be smaller than its data is stored instead.
    bool compressOnlyWherePays = false;
    // Checksums where the reader never looks (archive_constants.h): in each file's third time,
    // and after the table block for the whole archive.
    bool checksums = false;
    // Threads compressing members at once; 0 takes one per core. The archive's bytes are the
    // same whatever the number.
    int jobs = 1;
    // Called after each file is done and about every MiB within a large one, one call at a time,
    // from any of the threads.
    std::function<void(const ArchiveWriteProgress&)> progress = nullptr;
};

class ArchiveWriter {
public:
    // Adds a file at `path`, components separated by '/' (bytes as given: letter case is kept
    // in the name's copy, upper-cased in its key). `compress` only counts from version 2 on.
    // Returns false when the path is empty, has an empty component, or names a file twice.
    bool AddFile(const std::string& path, std::vector<uint8_t> data, bool compress, const ArchiveFileTimes& times = {});
    // Adds a directory (directories on a file's path are made by AddFile, with no times; a later
    // AddDirectory of the same path gives them).
    bool AddDirectory(const std::string& path, const ArchiveFileTimes& times = {});

    // The finished archive, scrambled. Throws std::bad_alloc when memory runs out.
    std::vector<uint8_t> Write(const ArchiveWriterOptions& options) const;

private:
    struct Node {
        std::string name;
        bool directory = false;
        std::vector<uint8_t> data;
        bool compress = false;
        std::vector<size_t> children;  // indices into nodes_
        ArchiveFileTimes times;
    };
    size_t FindOrAddDirectory(size_t parent, const std::string& name);
    // Each node's compressed block, empty where it is stored.
    std::vector<std::vector<uint8_t>> CompressMembers(const ArchiveWriterOptions& options) const;
    // Write's phases, in order: the data area after the header; the places of the file and
    // directory records; the name table; the file and directory records after it (returning
    // where the directory records start).
    struct Layout;
    std::vector<uint8_t> WriteDataArea(const ArchiveWriterOptions& options, Layout& layout) const;
    void PlaceEntries(Layout& layout) const;
    std::vector<uint8_t> NameTable(CodePageKind kind, Layout& layout) const;
    uint32_t AppendEntryTables(const ArchiveWriterOptions& options, const Layout& layout,
                               std::vector<uint8_t>& table) const;
    std::vector<Node> nodes_ = {Node{"", true, {}, false, {}, {}}};
};
