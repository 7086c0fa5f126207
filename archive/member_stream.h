// Reading one archive member as a stream. A compressed member is decompressed whole when it is
// opened and read from memory; a stored member is read from the archive when asked for (from the
// file through its worker in stream mode, from the image in memory-image mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive_format.h"

struct MemberStream {
    ArchiveState* archive = nullptr;  // not owned; outlives the member
    FileRecord record;
    std::unique_ptr<uint8_t[]> copy;  // the decompressed member; none when stored
    bool atEnd = false;
    uint32_t position = 0;  // 0 to record.size
};

// 0, or -1 when the path names no file of the archive, or the member's data is malformed (outside
// the archive, a compressed block that disagrees with the record or does not decode to exactly
// the member's size), or memory for it cannot be had. On -1 the member holds nothing.
int OpenMember(MemberStream& member, ArchiveState& archive, const char* innerPath);
// Copies up to `count` bytes (cut to what is left) and returns how many. 0 when nothing is left,
// which sets the end flag; a read that stops exactly at the end leaves it clear. A stored member
// whose bytes cannot be read from the file gives 0 and sets the end flag: no unread bytes are ever
// handed out.
uint64_t ReadMember(MemberStream& member, void* destination, uint64_t count);
// Where a seek counts from. Origins are ints at the stream interface: a member takes any other
// value as SeekFromStart, a loose file refuses it.
enum SeekOrigin : int { SeekFromStart = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };

// SeekFromCurrent, SeekFromEnd, anything else from the start; clamped to 0..size.
// Clears the end flag. Always 0.
int SeekMember(MemberStream& member, int32_t offset, int origin);
inline int64_t TellMember(const MemberStream& member) { return member.position; }
inline int MemberEof(const MemberStream& member) { return member.atEnd ? -1 : 0; }
// Frees the decompressed copy and clears the member. Always 0.
int CloseMember(MemberStream& member);

// Reads a whole member into `out`, which is sized to it: the bytes OpenMember and ReadMember would
// give, with the same checks, but without a stream. In stream mode a stored member is one read
// request to the archive's worker, straight into `out`; a compressed one is one read of its block
// into `block` (the caller keeps it between reads, so its pages are not faulted in afresh) and
// is decoded straight into `out`. 0, or -1 (then `out` is empty) where OpenMember gives -1 or
// the bytes cannot be read.
int ReadWholeMember(ArchiveState& archive, const char* innerPath, std::vector<uint8_t>& out,
                    std::vector<uint8_t>& block);
