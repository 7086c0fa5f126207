/*
 * Packs a folder tree into an archive, checks an archive and unpacks one to disk. Packing goes
 * through each folder in sorted order, refuses names the reader could not tell apart or look up,
 * and hands the members to an ArchiveWriter that builds the archive in memory. Checking and
 * unpacking open the bytes as a memory image, list the entries and read each member through
 * ReadEntryData. They own those bytes, because opening and closing an image rewrites it in place.
 * The first failure ends the work and comes back as text.
 */
#include "archive/archive_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>

#include "archive/archive_writer.h"
#include "archive/checksum.h"

namespace {

namespace fs = std::filesystem;
using namespace archive_format;

// The reader works in 256-byte path buffers, so a member path it is asked for has at most 255.
constexpr size_t LongestMemberPath = 255;
// 1020 bytes: with the zeros MakeSearchKey adds, such a name takes 256 units, the full 1024 bytes
// of a key.
constexpr size_t LongestComponent = SearchKeyBytes - 4;
constexpr int64_t FileTimeUnitsPerSecond = 10000000;
constexpr int64_t SecondsFrom1601To1970 = 11644473600;

std::string KeyName(CodePageKind kind, const std::string& name) {
    std::string key = name;
    MakeKeyName(kind, key.data(), key.size());
    return key;
}

// A file's bytes, read in large pieces (its size is only a hint: it may change while read).
bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& data) {
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return false;
    std::error_code failure;
    const uintmax_t hint = fs::file_size(path, failure);
    data.clear();
    // The extra byte makes the first read ask for more than the file should hold, so it comes back
    // short and ends the loop. A 3 MiB file is asked for at least 3145729 bytes and gives 3145728.
    data.reserve(failure ? 0 : static_cast<size_t>(std::min<uintmax_t>(hint, UINT32_MAX)) + 1);
    constexpr size_t Piece = size_t{1} << 20;
    bool ok = true;
    // A short read is the end (or an error); past 4 GiB the caller refuses the file anyway.
    while (data.size() <= UINT32_MAX) {
        const size_t at = data.size();
        const size_t want = std::max(Piece, data.capacity() - at);
        data.resize(at + want);
        const size_t got = fread(data.data() + at, 1, want, in);
        data.resize(at + got);
        if (got < want) {
            ok = !ferror(in);
            break;
        }
    }
    fclose(in);
    return ok;
}

// PackFolder fills this by position, so the order of the fields matters. `options` is a reference
// and must outlive the packer; `total` runs on across all folders.
struct Packer {
    const PackOptions& options;
    CodePageKind kind;
    ArchiveWriter writer;
    uint64_t total = 0;
    std::string error;

    // A fixed time makes the result independent of the disk's times. Otherwise `stat` follows a
    // link to its target, and a failed call leaves 1970.
    ArchiveFileTimes TimesOf(const fs::path& path) const {
        int64_t seconds = 0;
        if (options.fixedTime) {
            seconds = *options.fixedTime;
        } else {
            struct stat info;
            if (::stat(path.c_str(), &info) == 0) seconds = info.st_mtime;
        }
        const uint64_t time = WindowsFileTime(seconds);
        return {time, time};
    }

    bool Fail(const std::string& message) {
        error = message;
        return false;
    }

    // `inner` is the archive path of `folder` ("" for the root, else ending in '/').
    bool AddFolder(const fs::path& folder, const std::string& inner) {
        std::error_code failure;
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure))
            names.push_back(it->path().filename().string());
        if (failure) return Fail(folder.string() + ": cannot read the folder: " + failure.message());
        // A folder is listed in no fixed order; sorting by bytes makes the order of the members
        // depend only on their names.
        std::sort(names.begin(), names.end());
        std::map<std::string, std::string> keys;  // key name -> name, within this folder
        for (const std::string& name : names) {
            const fs::path path = folder / name;
            const std::string member = inner + name;
            if (FindCharacter(kind, name, '\\') != std::string::npos)
                return Fail(member + ": a backslash in a name is a separator to the game's reader");
            if (name.size() > LongestComponent)
                return Fail(member + ": a name may have at most " + std::to_string(LongestComponent) + " bytes");
            if (member.size() > LongestMemberPath)
                return Fail(member + ": a path in the archive may have at most " + std::to_string(LongestMemberPath) +
                            " bytes");
            // `emplace` keeps an earlier entry, so `at->second` is the name met first. README.TXT
            // and Readme.txt both give the key README.TXT, and the later one is refused.
            auto [at, fresh] = keys.emplace(KeyName(kind, name), name);
            if (!fresh)
                return Fail(inner + at->second + " and " + member +
                            ": the names differ only in letter case, which the game does not tell apart");
            std::error_code statFailure;
            // `own` describes the entry itself, `target` what a link leads to. A link to a file is
            // packed as that file's contents; a link to a folder is refused, which also keeps the
            // recursion out of loops.
            const fs::file_status own = fs::symlink_status(path, statFailure);
            const fs::file_status target = fs::status(path, statFailure);
            if (statFailure) return Fail(member + ": " + statFailure.message());
            if (fs::is_directory(target)) {
                if (fs::is_symlink(own)) return Fail(member + ": a symbolic link to a folder is not followed");
                if (!writer.AddDirectory(member, TimesOf(path))) return Fail(member + ": cannot be added");
                if (!AddFolder(path, member + "/")) return false;
            } else if (fs::is_regular_file(target)) {
                std::vector<uint8_t> data;
                if (!ReadWholeFile(path, data)) return Fail(member + ": cannot be read");
                if (data.size() > UINT32_MAX) return Fail(member + ": a file must be smaller than 4 GiB");
                // An estimate from uncompressed sizes that stops the packing early: 1000 bytes
                // under a 5-byte name add 1000 + 64 + 10 = 1074. It has to be taken before `data`
                // is moved into the writer.
                total += data.size() + 64 + 2 * name.size();
                if (total > UINT32_MAX) return Fail(member + ": the archive would reach 4 GiB, more than the format describes");
                if (!writer.AddFile(member, std::move(data), options.compress, TimesOf(path)))
                    return Fail(member + ": cannot be added");
            } else {
                return Fail(member + ": neither a file nor a folder");
            }
        }
        return true;
    }
};

}  // namespace

// Times before 1601 become 0, as the result is unsigned. Unix time 0 gives 11644473600 * 10000000
// = 116444736000000000.
uint64_t WindowsFileTime(int64_t unixSeconds) {
    const int64_t seconds = std::max<int64_t>(unixSeconds + SecondsFrom1601To1970, 0);
    return static_cast<uint64_t>(seconds) * FileTimeUnitsPerSecond;
}

// Dividing before the cast keeps the largest file time within the signed range. Fractions of a
// second are dropped, and 0 gives -11644473600.
int64_t UnixTimeOf(uint64_t windowsFileTime) {
    return static_cast<int64_t>(windowsFileTime / FileTimeUnitsPerSecond) - SecondsFrom1601To1970;
}

bool PackFolder(const std::string& folder, const PackOptions& options, std::vector<uint8_t>& archive,
                std::string& error) {
    if (options.version > NewestVersion) {
        error = "the format version must be 0 to " + std::to_string(NewestVersion);
        return false;
    }
    std::error_code failure;
    if (!fs::is_directory(folder, failure)) {
        error = folder + ": not a folder";
        return false;
    }
    // Before version 4 the header has no code page, so the reader takes the names as unspecified,
    // and the checks in AddFolder must split characters the same way.
    const CodePageKind kind =
        options.version >= FirstCodePageVersion ? CodePageKindFromCodePage(options.codePage) : CodePageKind::Unspecified;
    Packer packer{options, kind, {}, 0, {}};
    if (!packer.AddFolder(folder, "")) {
        error = packer.error;
        return false;
    }
    ArchiveWriterOptions writing;
    writing.version = options.version;
    writing.codePage = options.codePage;
    writing.level = options.level;
    writing.compressOnlyWherePays = true;
    writing.checksums = true;
    writing.jobs = options.jobs;
    writing.progress = options.progress;
    try {
        archive = packer.writer.Write(writing);
    } catch (const std::bad_alloc&) {
        error = "out of memory while compressing the members";
        return false;
    }
    // Needed besides the running estimate, which counts no folders and cannot know the finished
    // size.
    if (archive.size() > UINT32_MAX) {
        error = "the archive would reach 4 GiB, more than the format describes";
        return false;
    }
    return true;
}

// On failure `data` is empty and `error` gives the reason without the member's name, which the
// callers put in front.
bool ReadEntryData(const ArchiveState& state, const FileRecord& record, std::vector<uint8_t>& data,
                   std::string& error) {
    switch (ReadImageMember(state, record, data)) {
        case ImageMemberRead::Ok: return true;
        case ImageMemberRead::Outside: error = "its data lies outside the archive"; break;
        case ImageMemberRead::HeaderDisagrees: error = "its compressed block's header disagrees with its record"; break;
        case ImageMemberRead::Malformed: error = "its compressed block is malformed"; break;
    }
    return false;
}

namespace {

// `bytes` is declared before `state` so that it is destroyed after it: closing the state scrambles
// the image again in place and needs the buffer. `bytes` must not be resized while the state is
// open, as the state points into it.
struct OpenedImage {
    std::vector<uint8_t> bytes;
    ArchiveState state;
    explicit OpenedImage(std::vector<uint8_t> image) : bytes(std::move(image)) {}
    bool Open() { return OpenMemoryArchive(state, bytes.data(), bytes.size(), nullptr) == 0; }
};

}  // namespace

// Members are checked before the closing checksum, so damage in a checksummed member is reported
// under its name. An archive with no checksums passes when its members can be read; `files` then
// counts them and `checksummed` does not.
VerifyResult VerifyArchive(std::vector<uint8_t> bytes) {
    VerifyResult result;
    OpenedImage image(std::move(bytes));
    if (!image.Open()) {
        result.fault = "not an archive, or its header or tables are broken";
        return result;
    }
    const ArchiveState& state = image.state;
    std::vector<ArchiveEntry> entries;
    if (!ListArchive(state, entries)) {
        result.fault = "its tables are broken";
        return result;
    }
    // A mark in the upper half of `thirdTime` says that the lower half is the member's checksum.
    const bool marked = std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) {
        return !e.record.IsDirectory() && static_cast<uint32_t>(e.thirdTime >> 32) == ChecksumMark;
    });
    // The closing checksum, when the archive ends with one.
    bool closed = false;
    uint32_t closing = 0;
    // The tail is looked at only when it lies past the table block; otherwise table bytes could be
    // taken for a closing checksum.
    if (state.imageSize >= static_cast<uint64_t>(state.header.tableOffset) + state.header.tableSize + ClosingChecksumSize) {
        const uint8_t* tail = state.image + state.imageSize - ClosingChecksumSize;
        closed = LoadLe32(tail) == ChecksumMark;
        closing = LoadLe32(tail + 4);
    }
    std::vector<uint8_t> data;
    for (const ArchiveEntry& entry : entries) {
        if (entry.record.IsDirectory()) continue;
        std::string error;
        if (!ReadEntryData(state, entry.record, data, error)) {
            result.fault = entry.path + ": " + error;
            return result;
        }
        ++result.files;
        if (static_cast<uint32_t>(entry.thirdTime >> 32) != ChecksumMark) continue;
        // The checksum covers the bytes as stored, so for a compressed member it is taken over the
        // block, not the decoded data.
        const uint64_t stored = entry.record.IsCompressed() ? entry.record.compressedSize : entry.record.size;
        if (Crc32(state.image + MemberDataOffset(state, entry.record), static_cast<size_t>(stored)) !=
            static_cast<uint32_t>(entry.thirdTime)) {
            result.fault = entry.path + ": checksum mismatch";
            return result;
        }
        ++result.checksummed;
    }
    if (closed && Crc32(state.image, state.imageSize - ClosingChecksumSize) != closing) {
        result.fault = "checksum mismatch in the header or tables";
        return result;
    }
    // A mark on a member shows that checksums were written, so the closing one is expected too.
    // Without marks its absence is accepted.
    if (marked && !closed) {
        result.fault = "its closing checksum is missing or damaged";
        return result;
    }
    result.ok = true;
    return result;
}

namespace {

// A '/' byte can never be part of a file name here, even as the second byte of a double-byte
// character; a '\\' can, and is refused only where it stands as a character of its own.
bool SafeComponent(CodePageKind kind, const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           FindCharacter(kind, part, '\\') == std::string::npos;
}

// `lstat` looks at the link itself. A path that does not exist gives false, so a target still to
// be created passes.
bool IsSymlink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool ExtractArchive(std::vector<uint8_t> bytes, const std::string& folder, std::string& error) {
    OpenedImage image(std::move(bytes));
    std::vector<ArchiveEntry> entries;
    if (!image.Open() || !ListArchive(image.state, entries)) {
        error = "not an archive, or its header or tables are broken";
        return false;
    }
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) {
        error = folder + ": " + failure.message();
        return false;
    }
    std::vector<uint8_t> data;
    for (const ArchiveEntry& entry : entries) {
        // Every component is checked, and every folder on the way is looked at without following
        // links, so no name and nothing already in the folder can send a write elsewhere.
        std::string target = folder;
        size_t start = 0;
        bool last = false;
        while (!last) {
            // For a/b.txt the first pass checks and creates the folder a, and the second only
            // checks a/b.txt, which is created after the loop. Searching by character leaves a '/'
            // byte inside a double-byte character in the part, where SafeComponent refuses it.
            size_t slash = FindCharacter(image.state.codePage, entry.path, '/', start);
            last = slash == std::string::npos;
            const std::string part = entry.path.substr(start, last ? std::string::npos : slash - start);
            if (!SafeComponent(image.state.codePage, part)) {
                error = entry.path + ": the name would leave the folder; nothing of it is written";
                return false;
            }
            target += "/" + part;
            if (IsSymlink(target)) {
                error = target + ": a symbolic link is in the way; nothing is written through it";
                return false;
            }
            // EEXIST is the usual case, as the list gives a folder before its contents. If a plain
            // file stands there, the next step through it fails.
            if (!last && ::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) {
                error = target + ": " + strerror(errno);
                return false;
            }
            start = slash + 1;
        }
        if (entry.record.IsDirectory()) {
            if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) {
                error = target + ": " + strerror(errno);
                return false;
            }
            continue;
        }
        // Decoded before the target is opened, so a bad member does not truncate a file that is
        // already there.
        if (!ReadEntryData(image.state, entry.record, data, error)) {
            error = entry.path + ": " + error;
            return false;
        }
        // O_NOFOLLOW refuses a link that takes the file's place after the check above.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = target + ": " + strerror(errno);
            return false;
        }
        size_t written = 0;
        // `write` may take fewer bytes than asked, so it goes on from where it stopped. An empty
        // member skips the loop and leaves an empty file.
        while (written < data.size()) {
            ssize_t n = ::write(fd, data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        // `close` stands first so that the descriptor is released after a short write too; it can
        // also report a write error that shows up late.
        if (::close(fd) != 0 || written != data.size()) {
            error = target + ": cannot be written";
            return false;
        }
    }
    return true;
}
