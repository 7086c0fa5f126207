// The command line through ParseCommandLine: the input's bytes split at zero bytes are the
// arguments after the program's name. The result is refused with a message (main then exits
// with status 2), or options a run can start from: a headless run has a frame limit (but one that
// verifies a recording, which is played to its own end, with no replay, recording or limit), the
// scale is 0 to 4, screenshots have a frame and a file, and the options written back as a command
// line parse again to the same options; a run to send has an address and a name the ranking takes.
// Reading the command line touches no file: the harness runs in
// a folder of its own holding a ranking and a settings file, and checks nothing there changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/scratch_folder.h"
#include "game/session.h"
#include "game/submit.h"
#include "platform/settings.h"

namespace {

char scratchFolder[4096];
const char* const Files[] = {"data/score.dat", "tumblerun.ini"};
struct stat before[2];

void Put(const char* path, const char* text) {
    FILE* out = fopen(path, "wb");
    if (out == nullptr || fputs(text, out) < 0 || fclose(out) != 0) abort();
}

int startFolder = -1;

// A folder of its own with a ranking and a settings file in it, made current. Only while the
// command line is read: libFuzzer reads its corpus by the paths it was given.
void EnterScratch() {
    if (scratchFolder[0] == 0) {
        MakeScratchFolder(scratchFolder, sizeof scratchFolder, "tumble-fuzz-cli");
        startFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (startFolder < 0 || chdir(scratchFolder) != 0 || mkdir("data", 0755) != 0)
            abort();
        Put(Files[0], "ranking\n");
        Put(Files[1], "scale = 2\n");
        for (int i = 0; i < 2; ++i)
            if (stat(Files[i], &before[i]) != 0) abort();
        atexit([] {
            for (const char* file : Files) unlink((std::string(scratchFolder) + "/" + file).c_str());
            rmdir((std::string(scratchFolder) + "/data").c_str());
            rmdir(scratchFolder);
        });
        return;
    }
    if (chdir(scratchFolder) != 0) abort();
}

void LeaveScratch() {
    if (fchdir(startFolder) != 0) abort();
}

size_t Entries(const char* path) {
    DIR* folder = opendir(path);
    if (folder == nullptr) abort();
    size_t count = 0;
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
    return count;
}

void CheckScratchUntouched() {
    for (int i = 0; i < 2; ++i) {
        struct stat now;
        if (stat(Files[i], &now) != 0 || now.st_size != before[i].st_size || now.st_ino != before[i].st_ino ||
            now.st_mtim.tv_sec != before[i].st_mtim.tv_sec || now.st_mtim.tv_nsec != before[i].st_mtim.tv_nsec)
            abort();
    }
    if (Entries(".") != 4 || Entries("data") != 3) abort();  // ".", "..", and the files above
}

std::vector<std::string> WriteBack(const Options& options) {
    std::vector<std::string> args = {"tumblerun"};
    if (options.headless) args.push_back("--headless");
    if (options.frames) args.push_back("--frames=" + std::to_string(options.frames));
    if (options.scale) args.push_back("--scale=" + std::to_string(options.scale));
    if (options.fullscreen == 1) args.push_back("--fullscreen");
    if (options.fullscreen == 0) args.push_back("--windowed");
    if (!options.replayPath.empty()) args.push_back("--replay=" + options.replayPath);
    if (!options.recordPath.empty()) args.push_back("--record=" + options.recordPath);
    if (!options.tracePath.empty()) args.push_back("--trace=" + options.tracePath);
    if (!options.verifyPath.empty()) args.push_back("--verify=" + options.verifyPath);
    for (const Screenshot& shot : options.screenshots)
        args.push_back("--screenshot=" + std::to_string(shot.pass) + ":" + shot.path);
    // Before --help or --version these are taken unchecked, an empty address too.
    if (!options.submitUrl.empty() || !options.submitReplay.empty()) args.push_back("--submit=" + options.submitUrl);
    if (!options.submitName.empty()) args.push_back("--name=" + options.submitName);
    if (!options.submitReplay.empty()) args.push_back(options.submitReplay);
    if (options.help) args.push_back("--help");
    if (options.version) args.push_back("--version");
    return args;
}

bool Parse(const std::vector<std::string>& args, Options& options, std::string& error) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(args.size()), argv.data(), options, error);
}

bool Same(const Options& a, const Options& b) {
    if (a.headless != b.headless || a.frames != b.frames || a.scale != b.scale || a.fullscreen != b.fullscreen ||
        a.replayPath != b.replayPath || a.recordPath != b.recordPath || a.tracePath != b.tracePath ||
        a.verifyPath != b.verifyPath || a.submitUrl != b.submitUrl || a.submitName != b.submitName ||
        a.submitReplay != b.submitReplay ||
        a.settingsPath != b.settingsPath || a.help != b.help || a.version != b.version ||
        a.screenshots.size() != b.screenshots.size())
        return false;
    for (size_t i = 0; i < a.screenshots.size(); ++i)
        if (a.screenshots[i].pass != b.screenshots[i].pass || a.screenshots[i].path != b.screenshots[i].path) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"tumblerun"};
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t start = 0; start < size && args.size() < 64;) {
        const void* zero = memchr(text + start, 0, size - start);
        const size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
        args.emplace_back(text + start, end - start);
        start = end + 1;
    }

    Options options;
    std::string error;
    EnterScratch();
    const bool accepted = Parse(args, options, error);
    CheckScratchUntouched();
    LeaveScratch();
    if (!accepted) {
        if (error.empty()) abort();
        return 0;
    }
    if (options.scale < 0 || options.scale > MaxWindowScale || options.fullscreen < -1 || options.fullscreen > 1) abort();
    // A recording being verified is played to its own end: it alone needs no frame limit.
    if (!options.help && !options.version && options.headless && options.frames == 0 && options.verifyPath.empty())
        abort();
    if (!options.help && !options.version && !options.verifyPath.empty() &&
        (!options.replayPath.empty() || !options.recordPath.empty() || options.frames))
        abort();
    for (const Screenshot& shot : options.screenshots)
        if (shot.pass == 0 || shot.path.empty()) abort();
    // A run to send comes with a server's address and a name the ranking takes, and nothing a
    // played run would need.
    if (!options.help && !options.version && !options.submitUrl.empty()) {
        RankingServer server;
        std::string trimmed;
        if (!ParseRankingServer(options.submitUrl, server, error) || !CheckPlayerName(options.submitName, trimmed, error) ||
            trimmed != options.submitName || options.headless || options.frames || !options.replayPath.empty() ||
            !options.recordPath.empty() || !options.verifyPath.empty())
            abort();
    }
    if (options.settingsPath != "tumblerun.ini") abort();

    Options again;
    if (!Parse(WriteBack(options), again, error) || !Same(again, options)) abort();
    return 0;
}
