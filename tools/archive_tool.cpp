// tumblerun-archive: makes the game's resource archives, shows what is inside them, takes them
// apart and checks them. The work is done in archive/archive_pack.h; this file reads the command
// line and prints.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/huge_page_heap.h"
#include "archive/archive_pack.h"

namespace {

// Goes to standard output for --help and to standard error after a usage error. Create checks the
// same ranges and repeats them in its messages, so a changed limit has to be changed there too.
constexpr const char* Usage =
    "usage: tumblerun-archive COMMAND ...\n"
    "  create [OPTIONS] ARCHIVE FOLDER   pack FOLDER's contents into ARCHIVE\n"
    "      --format N      format version 0 to 4 (default 4; compression needs 2 or more)\n"
    "      --code-page N   code page of the names in version 4: 932, 936, 949 or 950 (default 932)\n"
    "      --level N       compression level 1 (fastest) to 9 (smallest), default 6\n"
    "      --jobs N        compress N members at once (default: one per core); the archive's\n"
    "                      bytes are the same for any N\n"
    "      --quiet         no progress line (shown only on a terminal, for packs over a second)\n"
    "      --store         store every member uncompressed\n"
    "      --time SECONDS  every entry's time, in seconds since 1970 (default: SOURCE_DATE_EPOCH\n"
    "                      when set, else each file's modification time)\n"
    "  list ARCHIVE                      path, size, stored size, method and time of each entry\n"
    "  extract ARCHIVE FOLDER            write every entry under FOLDER; a file already there\n"
    "                                    is replaced, never written into\n"
    "  cat ARCHIVE MEMBER                write one member to standard output\n"
    "  verify ARCHIVE                    check that every member decodes, and its checksum\n";

// For a command line that cannot be understood. The returned 2 is passed up through RunCommand and
// becomes the exit status, which tells such errors from the 1 of Failure.
int UsageError(const std::string& message) {
    fprintf(stderr, "tumblerun-archive: %s\n%s", message.c_str(), Usage);
    return 2;
}

// For a command that was understood but could not be carried out; the usage text would not help
// there and is left out.
int Failure(const std::string& message) {
    fprintf(stderr, "tumblerun-archive: %s\n", message.c_str());
    return 1;
}

// Replaces whatever `bytes` held. An empty file succeeds with an empty vector; it is left to the
// archive code to refuse it.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    // Stream buffer iterators take the bytes as they are; formatted reading would skip white
    // space.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    return true;
}

// Written beside the target and renamed over it, so a failed run never leaves half an archive.
// The temporary is a new file (O_EXCL): whatever already has its name, a hard link to another
// file or a FIFO, is neither written through nor waited on, and another name is taken.
bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::string temporary;
    int fd = -1;
    // For the target a.arc and process 1234 the names tried are a.arc.tmp1234, a.arc.tmp1234-1 and
    // so on up to -99.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".tmp" + std::to_string(::getpid()) + (attempt ? "-" + std::to_string(attempt) : "");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already in use is worth another try; a missing folder or a lack of
        // permission would fail the same way for each name.
        if (fd < 0 && errno != EEXIST) break;
    }
    // On success the stream owns the descriptor, and fclose below closes both.
    FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!out) {
        // The message is made first, because close and remove may change errno.
        error = path + ": cannot write: " + strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            remove(temporary.c_str());
        }
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Buffered bytes may reach the disk only now, so a full disk can show up here. fclose stands
    // on the left of && so that the file is closed even after a short write.
    ok = fclose(out) == 0 && ok;
    // The temporary lies in the target's own folder, hence on the same file system, where rename
    // replaces the old archive in one step.
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + strerror(errno);
        remove(temporary.c_str());
        return false;
    }
    return true;
}

bool ParseNumber(const char* text, int64_t low, int64_t high, int64_t& value) {
    // The null test comes first because a string_view cannot be made from a null pointer. Thanks
    // to it, an option without a value can be passed straight in and is reported like a bad
    // number.
    return text && ParseDecimalInRange(std::string_view(text), low, high, value);
}

// The progress line of a pack, on standard error when it is a terminal: nothing for the first
// second, then files and bytes done, rate and time left, redrawn at most five times a second.
class ProgressLine {
public:
    // Called by the packer with running totals; most of the work is deciding when to stay silent.
    void Update(const ArchiveWriteProgress& p) {
        const double elapsed = Seconds();
        // The last update, with filesDone equal to files, skips the 0.2 second wait so that the
        // final count is drawn, but a pack that ends within the first second still shows nothing.
        if (elapsed < 1.0 || (elapsed - shownAt_ < 0.2 && p.filesDone < p.files)) return;
        shownAt_ = elapsed;
        // The average since the start, not the current speed. `elapsed` is at least 1 here, so the
        // division is sound.
        const double rate = static_cast<double>(p.bytesDone) / elapsed;
        char left[32] = "";
        // With 300 of 900 MB done after 10 seconds the rate is 30 MB/s, and the 600 MB left give
        // "20 s left". At a rate of zero, or with all bytes done, the text stays empty.
        if (rate > 0 && p.bytesDone < p.bytes)
            snprintf(left, sizeof left, ", %.0f s left", static_cast<double>(p.bytes - p.bytesDone) / rate);
        // The carriage return goes back over the previous line, and the escape sequence at the end
        // erases what a longer one left behind. A MB is a million bytes here.
        fprintf(stderr, "\rpacking: %zu of %zu files, %.1f of %.1f MB, %.1f MB/s%s\033[K", p.filesDone, p.files,
                static_cast<double>(p.bytesDone) / 1e6, static_cast<double>(p.bytes) / 1e6, rate / 1e6, left);
        shown_ = true;
    }
    // Ends the line, if one was drawn.
    void Finish() {
        // Without the line break an error message would be printed on the progress line itself.
        if (shown_) fputc('\n', stderr);
    }

private:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    // Counting starts when the object is made. The clock is a steady one, so a change of the
    // system time does not disturb rate or waits.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    // Seconds after start_ at which the line was last drawn.
    double shownAt_ = 0;
    bool shown_ = false;
};

// `folder` is set to the folder being packed, for a message about it.
int Create(int argc, char** argv, const char*& folder) {
    // Options and operands may be mixed in any order, and a repeated option replaces the earlier
    // value.
    PackOptions options;
    bool quiet = false;
    std::vector<const char*> operands;  // argv's own, so that `folder` outlives this call
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        int64_t value = 0;
        // Advances `i` past the option's value, so the loop does not take it for an operand. At
        // the end of the line it gives null, which ParseNumber refuses.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--format") {
            if (!ParseNumber(next(), 0, 4, value)) return UsageError("--format needs a version from 0 to 4");
            options.version = static_cast<uint16_t>(value);
        } else if (arg == "--code-page") {
            // The range only makes the later cast lossless; the list decides which code pages are
            // taken.
            if (!ParseNumber(next(), 0, UINT32_MAX, value) ||
                (value != 932 && value != 936 && value != 949 && value != 950))
                return UsageError("--code-page needs 932, 936, 949 or 950");
            options.codePage = static_cast<uint32_t>(value);
        } else if (arg == "--level") {
            if (!ParseNumber(next(), LzFastestLevel, LzBestLevel, value)) return UsageError("--level needs 1 to 9");
            options.level = static_cast<int>(value);
        } else if (arg == "--jobs") {
            if (!ParseNumber(next(), 1, 1024, value)) return UsageError("--jobs needs a number of threads from 1 to 1024");
            options.jobs = static_cast<int>(value);
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--store") {
            options.compress = false;
        } else if (arg == "--time") {
            if (!ParseNumber(next(), 0, INT64_C(253402300799), value))
                return UsageError("--time needs seconds since 1970");
            options.fixedTime = value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.size() != 2) return UsageError("create needs ARCHIVE and FOLDER");
    folder = operands[1];
    // --time outranks the environment variable, and an empty variable counts as unset. A bad one
    // is a Failure, not a usage error, because the command line itself is correct.
    if (!options.fixedTime) {
        if (const char* epoch = getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
            int64_t value = 0;
            if (!ParseNumber(epoch, 0, INT64_C(253402300799), value))
                return Failure("SOURCE_DATE_EPOCH is not a number of seconds");
            options.fixedTime = value;
        }
    }
    // Declared outside the condition because the callback holds a reference to it for as long as
    // PackFolder runs.
    ProgressLine line;
    // Only for a terminal, so that a log file is not filled with carriage returns and escape
    // sequences.
    if (!quiet && isatty(STDERR_FILENO)) options.progress = [&line](const ArchiveWriteProgress& p) { line.Update(p); };
    std::vector<uint8_t> archive;
    std::string error;
    const bool packed = PackFolder(operands[1], options, archive, error);
    line.Finish();
    // Nothing is written unless packing succeeded, so an existing archive survives a failed pack.
    // `error` comes from whichever step failed.
    if (!packed || !WriteFileWhole(operands[0], archive, error)) return Failure(error);
    return 0;
}

// Opens an archive read whole into memory for list and cat.
struct LoadedArchive {
    // Has to stay unchanged while `state` is in use, which was opened on a pointer into it. Being
    // declared first, it is destroyed last.
    std::vector<uint8_t> bytes;
    ArchiveState state;
    bool Load(const std::string& path, std::string& error) {
        if (!ReadFile(path, bytes, error)) return false;
        if (OpenMemoryArchive(state, bytes.data(), bytes.size(), nullptr) != 0) {
            error = path + ": not an archive, or its header or tables are broken";
            return false;
        }
        return true;
    }
};

// The time in UTC, 19 characters wide like the column in List. Zero means that no time was
// recorded and gives "-"; a time that the calendar functions cannot express gives "?".
std::string FormatTime(uint64_t fileTime) {
    if (fileTime == 0) return "-";
    time_t seconds = static_cast<time_t>(UnixTimeOf(fileTime));
    struct tm parts;
    char text[32];
    if (!gmtime_r(&seconds, &parts) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) return "?";
    return text;
}

int List(const std::string& path) {
    LoadedArchive archive;
    std::string error;
    std::vector<ArchiveEntry> entries;
    if (!archive.Load(path, error)) return Failure(error);
    // Checked before the heading is printed, so a broken archive yields an error and no half
    // table.
    if (!ListArchive(archive.state, entries)) return Failure(path + ": its tables are broken");
    printf("%10s %10s %-6s %-19s %s\n", "size", "stored", "method", "time (UTC)", "path");
    for (const ArchiveEntry& entry : entries) {
        const FileRecord& r = entry.record;
        // A directory has no data of its own: dashes fill the size columns, and a slash after the
        // path marks it.
        if (r.IsDirectory()) {
            printf("%10s %10s %-6s %-19s %s/\n", "-", "-", "dir", FormatTime(entry.lastWriteTime).c_str(),
                   entry.path.c_str());
            continue;
        }
        // A member of 1000 bytes packed into 400 shows 1000, 400 and "lz"; an uncompressed one
        // shows 1000 twice and "stored".
        printf("%10u %10u %-6s %-19s %s\n", r.size, r.IsCompressed() ? r.compressedSize : r.size,
               r.IsCompressed() ? "lz" : "stored", FormatTime(entry.lastWriteTime).c_str(), entry.path.c_str());
    }
    return 0;
}

int Cat(const std::string& path, const std::string& member) {
    LoadedArchive archive;
    std::string error;
    if (!archive.Load(path, error)) return Failure(error);
    FileRecord record;
    if (!FindFileRecord(archive.state, member.c_str(), record)) return Failure(member + ": no such file in " + path);
    std::vector<uint8_t> data;
    // The member is decoded as a whole before anything is written, so one that fails to decode
    // puts no bytes on standard output.
    if (!ReadEntryData(archive.state, record, data, error)) return Failure(member + ": " + error);
    // An empty member has no bytes to point at: fwrite must not see its null data pointer.
    if ((!data.empty() && fwrite(data.data(), 1, data.size(), stdout) != data.size()) || fflush(stdout) != 0)
        return Failure("cannot write to standard output");
    return 0;
}

int Verify(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFile(path, bytes, error)) return Failure(error);
    // Hands over the buffer instead of copying it, so a large archive is not held twice; `bytes`
    // is not to be used afterwards.
    VerifyResult result = VerifyArchive(std::move(bytes));
    if (!result.ok) return Failure(path + ": " + result.fault);
    printf("%s: ok, %zu files decode, %zu of them match their checksums\n", path.c_str(), result.files,
           result.checksummed);
    return 0;
}

// `subject` is set to what the command works on (the archive, or the folder being packed), for a
// message about it.
int RunCommand(const std::string& command, int rest, char** operands, const char*& subject) {
    std::string error;
    // Create sets the subject itself, because its operands are known only after the options have
    // been read.
    if (command == "create") return Create(rest, operands, subject);
    // Set before the command runs, so that it is in place if memory gives out in the middle.
    if (rest >= 1) subject = operands[0];
    if (command == "list" && rest == 1) return List(operands[0]);
    if (command == "cat" && rest == 2) return Cat(operands[0], operands[1]);
    if (command == "verify" && rest == 1) return Verify(operands[0]);
    if (command == "extract" && rest == 2) {
        std::vector<uint8_t> bytes;
        // Extraction is tried only after a complete read; either step leaves its reason in
        // `error`.
        if (!ReadFile(operands[0], bytes, error) || !ExtractArchive(std::move(bytes), operands[1], error))
            return Failure(error);
        return 0;
    }
    // Reached by a known command whose operand count matched none of the lines above: "list a b"
    // ends here, "lst a" below. A new command needs its name here and in main's out-of-memory
    // message.
    if (command == "list" || command == "cat" || command == "verify" || command == "extract")
        return UsageError("wrong number of operands for " + command);
    return UsageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        fputs(Usage, stdout);
        return 0;
    }
    // Packing holds each member, its matches and its compressed bytes, and the whole archive;
    // reading holds the archive and the member being decoded.
    UseHugePageHeap(256 << 20);
    // Points to a literal or into argv, never into a command's own buffers, so it can still be
    // printed after an exception has unwound them.
    const char* subject = "the archive";
    try {
        // Drops the program's name and the command: for "cat a.arc b.txt" argc is 4, so two
        // operands are passed, beginning with a.arc.
        return RunCommand(command, argc - 2, argv + 2, subject);
    } catch (const std::bad_alloc&) {
        // The command's buffers are gone by now; still, the message is made without allocating.
        const char* doing = command == "create"    ? "packing"
                            : command == "extract" ? "extracting"
                            : command == "verify"  ? "verifying"
                            : command == "cat"     ? "reading a member of"
                            : command == "list"    ? "listing"
                                                   : "reading";
        fprintf(stderr, "tumblerun-archive: out of memory while %s %s\n", doing, subject);
        return 1;
    }
}
