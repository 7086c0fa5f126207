// The stream layer over an archive file: the input becomes <scratch>/pack.dat, and streams are
// opened under <scratch>/pack/ for a few fixed paths and every file the archive names, then
// read, sought and told as the kit's loaders do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/scratch_folder.h"
#include "archive/archive_format.h"
#include "archive/resource_stream.h"

namespace {

// A plain array, not a std::string: it must still be there when the exit handler removes it.
char scratchFolder[4096];

std::string Scratch() {
    if (scratchFolder[0] == 0) {
        MakeScratchFolder(scratchFolder, sizeof scratchFolder, "tumble-fuzz-stream");
        atexit([] {
            unlink((std::string(scratchFolder) + "/pack.dat").c_str());
            rmdir(scratchFolder);
        });
    }
    return scratchFolder;
}

void Exercise(ResourceFiles& files, const std::string& path) {
    StreamHandle handle = StreamOpen(files, path.c_str());
    if (handle == 0) return;
    uint8_t buffer[600];
    if (StreamSeek(files, handle, 0, 2) != 0) abort();
    const int64_t size = StreamTell(files, handle);
    StreamSeek(files, handle, 0, 0);
    int64_t total = 0;
    for (int round = 0; round < 1000; ++round) {
        int64_t n = StreamRead(files, buffer, 1 + round % 3, 200, handle);
        if (n < 0) abort();
        total += n * (1 + round % 3);
        if (n == 0 && StreamEof(files, handle) == 0) break;  // a failed stored read ends it too
        if (n == 0) break;
    }
    if (total > size) abort();
    StreamSeek(files, handle, -7, 1);
    StreamRead(files, buffer, 0, 5, handle);
    StreamRead(files, buffer, 1, sizeof buffer, handle);
    if (StreamClose(files, handle) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archivePath = Scratch() + "/pack.dat";
    FILE* out = fopen(archivePath.c_str(), "wb");
    if (out == nullptr) abort();
    if (size) fwrite(data, 1, size, out);
    fclose(out);

    // The archive's own list of files, from a memory copy.
    std::vector<std::string> paths = {"IMAGE/FIELD.PNG", "a", "A/B", "sound/jump.wav", "x\\y"};
    {
        std::vector<uint8_t> image(data, data + size);
        ArchiveState archive;
        if (OpenMemoryArchive(archive, image.data(), image.size(), nullptr) == 0)
            ForEachFile(archive, [](void* user, const char* p) { static_cast<std::vector<std::string>*>(user)->push_back(p); },
                        &paths);
    }
    if (paths.size() > 16) paths.resize(16);  // a broken archive is opened again by every stream: keep runs short

    ResourceFiles files;
    SetArchiveExtension(files, "dat");
    for (const std::string& path : paths) Exercise(files, Scratch() + "/pack/" + path);
    return 0;
}
