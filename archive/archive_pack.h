// What the archive tool does, as functions: packing a folder tree into an archive, reading a
// member's bytes back out of an open archive, verifying an archive and extracting it safely.
// The command-line program (tools/archive_tool.cpp) only parses arguments and prints.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_writer.h"
#include "archive/lz_compress.h"

struct PackOptions {
    uint16_t version = 4;
    uint32_t codePage = 932;  // version 4 only
    int level = LzDefaultLevel;
    bool compress = true;  // members are compressed where that makes them smaller
    // Every entry's time, in seconds since 1970; none takes each file's modification time.
    std::optional<int64_t> fixedTime;
    int jobs = 0;  // threads compressing members at once, 0: one per core; the bytes never depend on it
    // Called as members are compressed (ArchiveWriterOptions::progress).
    std::function<void(const ArchiveWriteProgress&)> progress = nullptr;
};

// Packs the tree under `folder` (its contents, not the folder itself) into `archive`. The same
// tree and options always give the same bytes: entries are sorted by name, and the checksums of
// archive_constants.h are written. False with `error` set when the folder cannot be read, a name
// breaks the format's limits (a backslash, a component over 1020 bytes, a path over 255 bytes,
// two names the game cannot tell apart), a file is too large, the archive would reach 4 GiB, or
// memory runs out.
bool PackFolder(const std::string& folder, const PackOptions& options, std::vector<uint8_t>& archive,
                std::string& error);

// A Unix time as a Windows file time, and back.
uint64_t WindowsFileTime(int64_t unixSeconds);
int64_t UnixTimeOf(uint64_t windowsFileTime);

// A file's bytes, decoded, from an archive opened in memory-image mode. False with `error` set
// when its stored bytes lie outside the image or its compressed block is malformed or does not
// give exactly the file's size.
bool ReadEntryData(const ArchiveState& state, const FileRecord& record, std::vector<uint8_t>& data,
                   std::string& error);

struct VerifyResult {
    bool ok = false;
    std::string fault;     // the first fault found, naming the member or the part of the archive
    size_t files = 0;      // files checked
    size_t checksummed = 0;  // of them, files whose stored bytes matched their checksum
};
// Checks an archive's bytes (as they lie in the file): it opens, its tables can be walked, every
// file decodes to exactly its size, and where the tool's checksums are present, they match.
VerifyResult VerifyArchive(std::vector<uint8_t> bytes);

// Writes every entry under `folder` (made when missing). Names that would leave the folder
// (empty, ".", "..", or holding a separator) are refused, and so is a symbolic link where an
// entry or a folder on its way would go. A file already at an entry's name is replaced, never
// written into, so a hard link's other names keep their bytes and a FIFO is not waited on; a
// replaced regular file's permissions carry over. False with `error` set on the first problem
// (then the old file stays whole); what was written before it stays.
bool ExtractArchive(std::vector<uint8_t> bytes, const std::string& folder, std::string& error);
