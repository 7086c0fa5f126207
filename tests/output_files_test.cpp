// The files a run writes, named on the command line: refused where they are the replay it reads
// or each other, and only there, whatever letters their names hold. The game itself is run, as a
// player runs it: on Windows its C library hands the names over in the ANSI code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "base/windows_strings.h"
#else
#include <sys/wait.h>
#endif

#include "tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& name) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// The game of the same build: the tests' programs are in tests/, the game's in game/.
fs::path GameProgram() {
#if defined(_WIN32)
    return fs::path(ProgramFolder()).parent_path() / "game" / "TumbleRun.exe";
#elif defined(TUMBLERUN_BINARY)
    return TUMBLERUN_BINARY;  // the cross build's: the game under the emulator
#else
    return fs::canonical("/proc/self/exe").parent_path().parent_path() / "game" / "tumblerun";
#endif
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the game in `folder` with `arguments` (UTF-8, separated by spaces); its exit status, with
// its standard error in `err`.
int RunGame(const fs::path& folder, const std::string& arguments, std::string& err) {
    const fs::path errPath = folder / "err.txt";
    int status = -1;
#ifdef _WIN32
    // The command line goes over in UTF-16, as Explorer and the console pass it; the game's C
    // library makes its `argv` from that.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE errFile = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                 OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = nothing;
    startup.hStdError = errFile;
    std::wstring command = L"\"" + GameProgram().wstring() + L"\" " + WideFromUtf8(arguments);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.wstring().c_str(), &startup, &process);
    CloseHandle(errFile);
    CloseHandle(nothing);
    std::string why;
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) {
            status = static_cast<int>(code);
        } else {
            why = "no exit code (error " + std::to_string(GetLastError()) + ")";
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        why = "CreateProcessW failed (error " + std::to_string(GetLastError()) + ")";
    }
#else
    const int result = std::system(("cd '" + folder.string() + "' && exec '" + GameProgram().string() + "' " +
                                    arguments + " > /dev/null 2> err.txt")
                                       .c_str());
    if (WIFEXITED(result)) status = WEXITSTATUS(result);
#endif
    err = ReadText(errPath);
#ifdef _WIN32
    // A run that never started, or one that ended by an exception (its code as the status), says
    // which in the failure's message.
    if (!why.empty()) err = why + "\n" + err;
    if (status < 0 || status > 255) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        err = std::string("exit code ") + code + "\n" + err;
    }
#endif
    return status;
}

struct Letters {
    std::string one, other, oneInCapitals;
};

// Two letters beyond ASCII, and the first of them in capitals, that the names can hold: on
// Windows, letters of the ANSI code page, the only ones its C library can hand over. False when
// it holds none of these.
bool PickLetters(Letters& letters) {
    const Letters candidates[] = {{"ä", "ö", "Ä"}, {"д", "ж", "Д"}, {"α", "β", "Α"}};
#ifdef _WIN32
    if (GetACP() == CP_UTF8) {
        letters = candidates[0];
        return true;
    }
    for (const Letters& c : candidates) {
        bool held = true;
        for (const std::string& letter : {c.one, c.other, c.oneInCapitals}) {
            const std::wstring wide = WideFromUtf8(letter);
            char narrow[8];
            BOOL lost = FALSE;
            held = held && WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                               narrow, sizeof narrow, nullptr, &lost) > 0 && !lost;
        }
        if (held) {
            letters = c;
            return true;
        }
    }
    return false;
#else
    letters = candidates[0];
    return true;
#endif
}

TEST(OutputFiles, NamesBeyondAsciiAreComparedAsTheFilesTheyName) {
    Letters letters;
    if (!PickLetters(letters)) GTEST_SKIP() << "the ANSI code page holds none of the test's letters";
    ASSERT_TRUE(fs::exists(GameProgram())) << GameProgram().string() << " is not built";
    const std::string& a = letters.one;
    const std::string& b = letters.other;
    struct Case {
        std::string arguments;
        bool refused;
        std::string made;  // a file the run writes, when it is not refused
    };
    const Case cases[] = {
        {"--replay " + a + ".rpl --record " + b + ".rpl", false, b + ".rpl"},
        {"--record " + a + ".new --trace " + b + ".new", false, a + ".new"},
        {"--replay " + a + ".rpl --record ./" + a + ".rpl", true, ""},
        {"--record " + a + ".new --trace ./" + a + ".new", true, ""},
#ifdef _WIN32
        // Windows finds a file in any letter case, so these are one file too.
        {"--replay " + a + ".rpl --record " + letters.oneInCapitals + ".rpl", true, ""},
        {"--record " + a + ".new --trace " + letters.oneInCapitals + ".new", true, ""},
#endif
    };
    const std::string replay = "# a run to keep\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const fs::path folder = MakeScratchFolder("tumblerun-outputs-");
        ASSERT_FALSE(folder.empty());
        fs::create_directory(folder / "data");
        std::ofstream(folder / PathFromUtf8(a + ".rpl"), std::ios::binary) << replay;
        std::string err;
        const int status = RunGame(folder, "--headless --frames 5 " + c.arguments, err);
        if (c.refused) {
            EXPECT_EQ(status, 2) << err;
            EXPECT_NE(err.find("would overwrite"), std::string::npos) << err;
        } else {
            EXPECT_EQ(status, 0) << err;
            EXPECT_TRUE(fs::exists(folder / PathFromUtf8(c.made)));
        }
        EXPECT_EQ(ReadText(folder / PathFromUtf8(a + ".rpl")), replay);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace
