/*
 * Builds an archive in memory from a tree of nodes kept in one vector, where node 0 is the root
 * directory and children are indices into the same vector. AddFile and AddDirectory grow the tree;
 * Write leaves it unchanged and turns it into bytes. Members are compressed and laid after the
 * header first, then records are numbered, then the names, file records and directory records are
 * built. A Layout carries places from one phase to the next, so their order is fixed. The header
 * is filled in once its offsets are known, and scrambling comes last, over everything.
 */
#include "archive/archive_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/archive_constants.h"
#include "archive/archive_decode.h"
#include "archive/checksum.h"

namespace {

using namespace archive_format;

// Overwrites two bytes that must already exist, low byte first. Higher bits are dropped: 0x12345
// is written as 45 23.
void PutLe16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutLe64(std::vector<uint8_t>& out, size_t at, uint64_t value) {
    PutLe32(out, at, static_cast<uint32_t>(value));
    PutLe32(out, at + 4, static_cast<uint32_t>(value >> 32));
}
void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
    out.resize(out.size() + 4);
    PutLe32(out, out.size() - 4, value);
}

}  // namespace

// Names are compared byte for byte, so "Data" and "data" become two directories, and a file of the
// same name does not match. The result is an index because a later push_back may move the nodes.
size_t ArchiveWriter::FindOrAddDirectory(size_t parent, const std::string& name) {
    for (size_t child : nodes_[parent].children)
        if (nodes_[child].directory && nodes_[child].name == name) return child;
    nodes_.push_back(Node{name, true, {}, false, {}, {}});
    nodes_[parent].children.push_back(nodes_.size() - 1);
    return nodes_.size() - 1;
}

namespace {

// Fails on any empty component: "", "/a", "a//b" and "a/" all return false, with `parts` possibly
// half filled.
bool SplitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty()) return false;
        parts.push_back(part);
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

bool ArchiveWriter::AddFile(const std::string& path, std::vector<uint8_t> data, bool compress,
                            const ArchiveFileTimes& times) {
    std::vector<std::string> parts;
    if (!SplitPath(path, parts)) return false;
    size_t dir = 0;
    // Stops before the last component, which is the file's own name. Directories made here stay in
    // the tree even if the file is then refused as a duplicate.
    for (size_t k = 0; k + 1 < parts.size(); ++k) dir = FindOrAddDirectory(dir, parts[k]);
    for (size_t child : nodes_[dir].children)
        if (!nodes_[child].directory && nodes_[child].name == parts.back()) return false;
    nodes_.push_back(Node{parts.back(), false, std::move(data), compress, {}, times});
    nodes_[dir].children.push_back(nodes_.size() - 1);
    return true;
}

bool ArchiveWriter::AddDirectory(const std::string& path, const ArchiveFileTimes& times) {
    std::vector<std::string> parts;
    if (!SplitPath(path, parts)) return false;
    size_t dir = 0;
    for (const std::string& part : parts) dir = FindOrAddDirectory(dir, part);
    // Only the last component gets the times; a directory that already had some has them replaced.
    nodes_[dir].times = times;
    return true;
}

// Threads draw members from one shared list. Each writes only the block of the member it drew, so
// `blocks` needs no lock and the result does not depend on which thread did what. The mutex guards
// the progress counts and the kept exception.
std::vector<std::vector<uint8_t>> ArchiveWriter::CompressMembers(const ArchiveWriterOptions& options) const {
    std::vector<std::vector<uint8_t>> blocks(nodes_.size());
    const bool compressing = options.version >= FirstCompressingVersion;
    std::vector<size_t> work;
    ArchiveWriteProgress progress;
    for (size_t k = 0; k < nodes_.size(); ++k) {
        if (nodes_[k].directory) continue;
        ++progress.files;
        progress.bytes += nodes_[k].data.size();
        if (nodes_[k].compress && compressing) work.push_back(k);
    }
    // Stored files count as done from the start.
    uint64_t workBytes = 0;
    for (size_t k : work) workBytes += nodes_[k].data.size();
    progress.filesDone = progress.files - work.size();
    progress.bytesDone = progress.bytes - workBytes;
    // Largest first, so that one big member does not start last and keep the others waiting.
    std::stable_sort(work.begin(), work.end(),
                     [&](size_t a, size_t b) { return nodes_[a].data.size() > nodes_[b].data.size(); });

    std::atomic<size_t> next{0};
    std::mutex reporting;
    std::exception_ptr failure;
    auto compressAll = [&] {
        // fetch_add hands each index to one thread only; a value at or past the end of the list
        // finishes the loop.
        for (size_t w; (w = next.fetch_add(1)) < work.size();) {
            const Node& node = nodes_[work[w]];
            size_t reported = 0;  // bytes of this member already counted as done
            try {
                LzCompressOptions lz;
                lz.level = options.level;
                // A large member reports as it goes, so that a pack of one big file shows progress.
                if (options.progress)
                    lz.progress = [&](size_t done) {
                        // `done` counts from the member's start, so only the growth since its last
                        // report is added. Holding the lock during the callback keeps two threads
                        // from calling it at once.
                        std::lock_guard<std::mutex> lock(reporting);
                        progress.bytesDone += done - reported;
                        reported = done;
                        options.progress(progress);
                    };
                blocks[work[w]] = LzCompressBlock(node.data.data(), node.data.size(), lz);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so the first one
                // caught is kept for the calling thread. Moving `next` to the end lets the other
                // threads finish their current member and take no more.
                std::lock_guard<std::mutex> lock(reporting);
                if (!failure) failure = std::current_exception();
                next = work.size();
                return;
            }
            std::lock_guard<std::mutex> lock(reporting);
            ++progress.filesDone;
            // Adds what the member's own reports left out, so its size is counted exactly once.
            progress.bytesDone += node.data.size() - reported;
            if (options.progress) options.progress(progress);
        }
    };
    size_t threads = options.jobs > 0 ? static_cast<size_t>(options.jobs) : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, which the clamp raises to 1. More threads than members
    // would idle: 8 jobs for 3 members start 3 threads.
    threads = std::clamp<size_t>(threads, 1, std::max<size_t>(work.size(), 1));
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread does a share of the work itself.
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(compressAll);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked for still give the same bytes
        }
    }
    compressAll();
    for (std::thread& helper : helpers) helper.join();
    // Waits until the helpers are joined: they use this function's locals by reference, and
    // destroying a joinable thread ends the program.
    if (failure) std::rethrow_exception(failure);
    // With nothing to compress no thread reports, so this single call delivers the finished
    // totals.
    if (work.empty() && options.progress && progress.files > 0) options.progress(progress);
    return blocks;
}

// Where everything goes, worked out phase by phase by Write.
struct ArchiveWriter::Layout {
    uint32_t headerSize = 0, recordSize = 0;
    // Per node: its data's place and stored size, and the CRC-32 of the stored bytes.
    std::vector<uint32_t> dataPosition, storedSize, checksum;
    // Directories in breadth-first order, and per node: its directory record's offset, its
    // entries' first file record, its own file record, its parent.
    std::vector<size_t> order;
    // The first three are byte offsets within their own table; parentOf is a node index that still
    // has to be turned into an offset.
    std::vector<uint32_t> directoryOffset, firstEntry, ownRecord, parentOf;
    uint32_t records = 0;
    std::vector<uint32_t> nameOffset;  // per node, in the name table
};

std::vector<uint8_t> ArchiveWriter::Write(const ArchiveWriterOptions& options) const {
    Layout layout;
    layout.headerSize = options.version >= FirstCodePageVersion ? HeaderSizeWithCodePage : HeaderSize;
    layout.recordSize = options.version >= FirstCompressingVersion ? FileRecordSize : FileRecordSizeOld;
    // Older headers have no code page field, so their names are keyed as Unspecified whatever
    // options.codePage says.
    const CodePageKind kind = options.version >= FirstCodePageVersion
                                  ? CodePageKindFromCodePage(options.codePage)
                                  : CodePageKind::Unspecified;

    std::vector<uint8_t> file = WriteDataArea(options, layout);
    PlaceEntries(layout);
    std::vector<uint8_t> table = NameTable(kind, layout);
    // This and directoryTable count from the start of the table block, tableOffset from the start
    // of the file.
    const uint32_t fileTable = static_cast<uint32_t>(table.size());
    const uint32_t directoryTable = AppendEntryTables(options, layout, table);

    const uint32_t tableOffset = static_cast<uint32_t>(file.size());
    file.insert(file.end(), table.begin(), table.end());
    PutLe16(file, 0, Magic);
    PutLe16(file, 2, options.version);
    PutLe32(file, 4, static_cast<uint32_t>(table.size()));
    PutLe32(file, 8, layout.headerSize);
    PutLe32(file, 12, tableOffset);
    PutLe32(file, 16, fileTable);
    PutLe32(file, 20, directoryTable);
    if (layout.headerSize == HeaderSizeWithCodePage) PutLe32(file, 24, options.codePage);
    if (options.checksums) {
        // Taken over the finished header, data and tables before scrambling, and before its own
        // bytes are added. The table size in the header does not include those bytes.
        const uint32_t whole = Crc32(file.data(), file.size());
        file.resize(file.size() + ClosingChecksumSize);
        PutLe32(file, file.size() - 8, ChecksumMark);
        PutLe32(file, file.size() - 4, whole);
    }
    // fallbackKey wins over keyString. The scrambling works in place and covers the closing
    // checksum too, so nothing may be written to the file after it.
    ScrambleKey key = options.fallbackKey ? FallbackScrambleKey() : DeriveScrambleKey(options.keyString);
    ScrambleBytes(file.data(), file.size(), 0, key);
    return file;
}

std::vector<uint8_t> ArchiveWriter::WriteDataArea(const ArchiveWriterOptions& options, Layout& layout) const {
    std::vector<std::vector<uint8_t>> blocks = CompressMembers(options);
    // Room for everything up front: members, tables (a name record holds the name twice, padded)
    // and the closing checksum, so the file is never copied to grow.
    size_t room = layout.headerSize + ClosingChecksumSize;
    // Reserves for the larger of data and block, as the choice is made further down. A 4-byte name
    // uses its share exactly: 8 bytes of padded key and 8 of terminated copy, against 2 * 4 + 8.
    for (size_t k = 0; k < nodes_.size(); ++k)
        room += std::max(nodes_[k].data.size(), blocks[k].size()) + layout.recordSize + DirectoryRecordSize +
                NameRecordHeaderSize + 2 * nodes_[k].name.size() + 8;
    std::vector<uint8_t> file;
    file.reserve(room);
    file.resize(layout.headerSize);
    // Members in the order added.
    layout.dataPosition.assign(nodes_.size(), 0);
    layout.storedSize.assign(nodes_.size(), NotCompressed);
    layout.checksum.assign(nodes_.size(), 0);
    for (size_t k = 0; k < nodes_.size(); ++k) {
        const Node& node = nodes_[k];
        if (node.directory) continue;
        // Positions count from the end of the header, so the first member is at 0.
        layout.dataPosition[k] = static_cast<uint32_t>(file.size() - layout.headerSize);
        const size_t at = file.size();
        bool stored = true;
        if (node.compress && options.version >= FirstCompressingVersion) {
            // Moved out so that each block is freed once it is copied, instead of all of them
            // living until the end.
            std::vector<uint8_t> block = std::move(blocks[k]);
            // An empty block means the compressor gave none, and the plain data goes in instead. A
            // block of equal size does not pay either: 100 bytes packed into 100 are stored when
            // compressOnlyWherePays is set.
            if (!block.empty() && (!options.compressOnlyWherePays || block.size() < node.data.size())) {
                layout.storedSize[k] = static_cast<uint32_t>(block.size());
                file.insert(file.end(), block.begin(), block.end());
                stored = false;
            }
        }
        if (stored) file.insert(file.end(), node.data.begin(), node.data.end());
        layout.checksum[k] = Crc32(file.data() + at, file.size() - at);
    }
    return file;
}

void ArchiveWriter::PlaceEntries(Layout& layout) const {
    // Directories in breadth-first order: the root's record comes first, as the reader expects,
    // and each directory's entries are consecutive file records.
    layout.order = {0};
    // The list grows while it is walked, so it is indexed and its size read again each round. A
    // root holding a and b, with c inside a, gives root, a, b, c.
    for (size_t k = 0; k < layout.order.size(); ++k)
        for (size_t child : nodes_[layout.order[k]].children)
            if (nodes_[child].directory) layout.order.push_back(child);
    layout.directoryOffset.assign(nodes_.size(), 0);
    layout.firstEntry.assign(nodes_.size(), 0);
    // The root is nobody's child, so it alone keeps NoParent here.
    layout.ownRecord.assign(nodes_.size(), NoParent);
    layout.parentOf.assign(nodes_.size(), 0);
    layout.records = 0;
    // Numbers the records directory by directory. If the root holds a and x.txt, and a holds
    // y.txt, the records are a = 0, x.txt = 1, y.txt = 2; firstEntry is 0 for the root and 2 *
    // recordSize for a. An empty directory gets the place where the next run would start.
    for (size_t k = 0; k < layout.order.size(); ++k) {
        const size_t directory = layout.order[k];
        layout.directoryOffset[directory] = static_cast<uint32_t>(k * DirectoryRecordSize);
        layout.firstEntry[directory] = layout.records * layout.recordSize;
        for (size_t child : nodes_[directory].children) {
            layout.ownRecord[child] = layout.records * layout.recordSize;
            layout.parentOf[child] = static_cast<uint32_t>(directory);
            ++layout.records;
        }
    }
}

std::vector<uint8_t> ArchiveWriter::NameTable(CodePageKind kind, Layout& layout) const {
    // One record per entry: its key, then its name as given.
    std::vector<uint8_t> names;
    layout.nameOffset.assign(nodes_.size(), 0);
    // Starts at 1 because the root has no file record to refer to a name.
    for (size_t k = 1; k < nodes_.size(); ++k) {
        const std::string& name = nodes_[k].name;
        std::vector<uint8_t> keyName(name.begin(), name.end());
        MakeKeyName(kind, reinterpret_cast<char*>(keyName.data()), keyName.size());
        uint32_t sum = 0;
        // Summed over the key, not the given name, so letter case makes no difference: "ab" and
        // "AB" both give 65 + 66 = 131.
        for (uint8_t byte : keyName) sum += byte;
        // The extra unit leaves at least one zero after the key: 3 bytes take one unit of four, 4
        // bytes take two.
        uint32_t units = static_cast<uint32_t>(keyName.size() / 4 + 1);
        keyName.resize(units * 4, 0);
        layout.nameOffset[k] = static_cast<uint32_t>(names.size());
        size_t at = names.size();
        names.resize(at + NameRecordHeaderSize);
        PutLe16(names, at, units);
        PutLe16(names, at + 2, sum & 0xFFFF);
        names.insert(names.end(), keyName.begin(), keyName.end());
        names.insert(names.end(), name.begin(), name.end());
        // Ends the copy, which the padding then extends so that the next record, or the file
        // table, starts at a multiple of four.
        names.push_back(0);
        while (names.size() % 4 != 0) names.push_back(0);
    }
    return names;
}

uint32_t ArchiveWriter::AppendEntryTables(const ArchiveWriterOptions& options, const Layout& layout,
                                          std::vector<uint8_t>& table) const {
    const uint32_t fileTable = static_cast<uint32_t>(table.size());
    const uint32_t recordSize = layout.recordSize;
    table.resize(table.size() + static_cast<size_t>(layout.records) * recordSize, 0);
    for (size_t directory : layout.order) {
        // Walks directories and children in PlaceEntries' order, so `at` meets each child's
        // ownRecord; changing one loop means changing both.
        uint32_t at = fileTable + layout.firstEntry[directory];
        for (size_t child : nodes_[directory].children) {
            const Node& node = nodes_[child];
            PutLe32(table, at, layout.nameOffset[child]);
            PutLe32(table, at + 4, node.directory ? DirectoryAttribute : 0x20);
            // The same field leads to a directory's own record or to a file's data.
            PutLe32(table, at + 32, node.directory ? layout.directoryOffset[child] : layout.dataPosition[child]);
            // The size before compression, even when a block is stored.
            PutLe32(table, at + 36, node.directory ? 0 : static_cast<uint32_t>(node.data.size()));
            PutLe64(table, at + 8, node.times.creation);
            PutLe64(table, at + 24, node.times.lastWrite);
            if (options.checksums && !node.directory) {
                // These 8 bytes lie between the two times; for directories, or without checksums,
                // they keep the zeros from the resize.
                PutLe32(table, at + 16, layout.checksum[child]);
                PutLe32(table, at + 20, ChecksumMark);
            }
            if (recordSize == FileRecordSize)
                PutLe32(table, at + 40, node.directory ? NotCompressed : layout.storedSize[child]);
            at += recordSize;
        }
    }
    const uint32_t directoryTable = static_cast<uint32_t>(table.size());
    // directoryOffset assumed the k-th directory at k * DirectoryRecordSize, so the fields
    // appended here must add up to that size.
    for (size_t node : layout.order) {
        AppendLe32(table, layout.ownRecord[node]);
        // Turns the parent's node index into its record's offset. The root needs its own case,
        // since its parentOf is 0, which is itself.
        AppendLe32(table, node == 0 ? NoParent : layout.directoryOffset[layout.parentOf[node]]);
        AppendLe32(table, static_cast<uint32_t>(nodes_[node].children.size()));
        AppendLe32(table, layout.firstEntry[node]);
    }
    return directoryTable;
}
