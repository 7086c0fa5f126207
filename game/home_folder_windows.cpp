#include "game/home_folder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>
#include <shlobj.h>

#include "base/windows_strings.h"
#include "game/session.h"

namespace {

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Asking is the only sure test: permissions, a read-only medium or a protected folder under
// Program Files all show only when a file is made.
bool CanWriteIn(const std::wstring& folder) {
    const std::wstring probe = folder + L"\\.tumblerun-write-check-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// A name from the command line, absolute, so that it still names the same file after the working
// folder changes. Names are in the ANSI code page, as the C library opens them.
void MakeAbsolute(std::string& path) {
    if (path.empty() || path == "-") return;
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length > 0 && length < sizeof full) path = full;
}

std::wstring UserDataFolder() {
    PWSTR known = nullptr;
    std::wstring folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK && known) folder = known;
    CoTaskMemFree(known);
    if (folder.empty()) {
        if (const wchar_t* appData = _wgetenv(L"APPDATA")) folder = appData;
    }
    return folder;
}

}  // namespace

std::string CommandLineNameInUtf8(const std::string& name) { return Utf8FromWide(WideFromAnsi(name)); }

void PlaceHomeFolder(Options& options) {
    const std::wstring program = ProgramFolder();
    // A program started from a shortcut or a console elsewhere still finds its pictures. A build
    // tree's program has no data folder beside it: there the working folder stays the home.
    if (!program.empty() && IsFolder(program + L"\\data")) {
        MakeAbsolute(options.replayPath);
        MakeAbsolute(options.recordPath);
        MakeAbsolute(options.tracePath);
        for (Screenshot& shot : options.screenshots) MakeAbsolute(shot.path);
        SetCurrentDirectoryW(program.c_str());
    }
    const wchar_t* forced = _wgetenv(L"TUMBLERUN_PER_USER");
    const bool perUser = (forced && std::wstring(forced) == L"1") || !CanWriteIn(L".") ||
                         (IsFolder(L"data") && !CanWriteIn(L"data"));
    if (!perUser) return;
    const std::wstring base = UserDataFolder();
    if (base.empty()) {
        std::fprintf(stderr, "tumblerun: the game folder cannot be written and there is no %%APPDATA%% folder: "
                             "the ranking will not be saved\n");
        return;
    }
    const std::wstring home = base + L"\\TumbleRun";
    CreateDirectoryW(home.c_str(), nullptr);
    CreateDirectoryW((home + L"\\data").c_str(), nullptr);
    if (!IsFolder(home + L"\\data")) {
        std::fprintf(stderr, "tumblerun: cannot make the folder %s for the ranking\n", Utf8FromWide(home + L"\\data").c_str());
        return;
    }
    options.scorePath = Utf8FromWide(home + L"\\data\\score.dat");
    options.lastRunPath = Utf8FromWide(home + L"\\data\\last.replay");
    options.settingsPath = Utf8FromWide(home + L"\\tumblerun.ini");
}
