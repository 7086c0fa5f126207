// What the two in-memory archive targets do with an image once it is in the reader's hands: open
// it, look up a few fixed paths and every file its tables name, read every member in chunks of
// 1, 7 and 4096 bytes, close it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/member_stream.h"

namespace fuzz {

inline void ReadEveryWay(ArchiveState& archive, const char* path) {
    MemberData data;
    if (FindMemberData(archive, path, data) == 0 && data.position + static_cast<uint64_t>(data.storedSize) > archive.imageSize)
        abort();
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        MemberStream member;
        if (OpenMember(member, archive, path) != 0) return;
        std::vector<uint8_t> buffer(chunk);
        uint64_t total = 0;
        while (true) {
            uint64_t n = ReadMember(member, buffer.data(), chunk);
            if (n == 0) break;
            total += n;
            if (chunk == 1 && total > 70000) break;  // long members: one byte at a time is enough for a while
        }
        if (chunk != 1 && total != member.record.size) abort();
        SeekMember(member, -3, 2);
        ReadMember(member, buffer.data(), chunk);
        CloseMember(member);
    }
}

// Opens `image` (scrambled as a file on disk is) with `keyString`. True when it opened.
inline bool ExerciseImage(uint8_t* image, size_t size, const char* keyString) {
    ArchiveState archive;
    if (OpenMemoryArchive(archive, image, size, keyString) != 0) return false;
    for (const char* path : {"IMAGE\\FIELD.PNG", "a", "A\\B", "SOUND/JUMP.WAV", "\x81", "X\\\x95\x5C"})
        ReadEveryWay(archive, path);
    std::vector<std::string> paths;
    ForEachFile(archive, [](void* user, const char* path) { static_cast<std::vector<std::string>*>(user)->push_back(path); },
                &paths);
    if (paths.size() > 64) paths.resize(64);
    for (const std::string& path : paths) ReadEveryWay(archive, path.c_str());
    CloseArchive(archive);
    return true;
}

}  // namespace fuzz
