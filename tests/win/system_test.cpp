/*
 * Exercises Win32-style calls for resources, libraries, the command line, error codes and opening
 * files, using POSIX names and errno values alongside them. Failing calls are checked in pairs:
 * first the return value, then GetLastError, which has to be read before another call can replace
 * the code. The last error belongs to one thread, while the command line and the shell-open
 * handler are set by one call and used by a later one, so tests that set them do so before the
 * call under test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "win/commandline.h"
#include "win/error.h"
#include "win/library.h"
#include "win/resource.h"
#include "win/shell.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a wrong path shows up as a mismatch in the caller.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Resources, EmbeddedFileIsFoundByNameInAnyCase) {
    for (const char* name : {"Greeting", "GREETING", "greeting"}) {
        HRSRC info = FindResourceA(nullptr, name, RT_RCDATA);
        ASSERT_NE(info, nullptr) << name;
        HGLOBAL data = LoadResource(nullptr, info);
        const char* bytes = static_cast<const char*>(LockResource(data));
        // The length comes from SizeofResource because resource data is raw bytes, with no
        // terminator to rely on.
        EXPECT_EQ(std::string(bytes, SizeofResource(nullptr, info)), ReadAll(GREETING_FILE));
    }
    // Handles are compared here, not contents: a null module and the program's own module must
    // lead to the same entry, and repeated lookups must give the same handle.
    EXPECT_EQ(FindResourceA(GetModuleHandleA(nullptr), "Greeting", RT_RCDATA),
              FindResourceA(nullptr, "Greeting", RT_RCDATA));
}

TEST(Resources, MissingNameOrTypeSetsTheLastError) {
    EXPECT_EQ(FindResourceA(nullptr, "UNZIP", RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The name exists but not under this type, so the error must blame the type; above, the type
    // exists and the name is at fault.
    EXPECT_EQ(FindResourceA(nullptr, "Greeting", MAKEINTRESOURCEA(3)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(Libraries, LoadFindCallAndReloadAfresh) {
    HMODULE lib = LoadLibraryA(TEST_PLUGIN);
    ASSERT_NE(lib, nullptr);
    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(lib, "plugin_add"));
    auto counter = reinterpret_cast<int (*)()>(GetProcAddress(lib, "plugin_counter"));
    ASSERT_TRUE(add && counter);
    EXPECT_EQ(add(2, 3), 5);
    // The first result is dropped; the call only moves the library's own count from 0 to 1, so
    // that the next one returns 2.
    counter();
    EXPECT_EQ(counter(), 2);
    EXPECT_EQ(GetProcAddress(lib, "ZpInit"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(lib));

    lib = LoadLibraryA(TEST_PLUGIN);
    ASSERT_NE(lib, nullptr);
    // The pointers taken before FreeLibrary died with the old mapping, so the function is looked
    // up again. A library that had stayed loaded would answer 3 here, not 1.
    counter = reinterpret_cast<int (*)()>(GetProcAddress(lib, "plugin_counter"));
    EXPECT_EQ(counter(), 1) << "a library loaded again starts afresh";
    FreeLibrary(lib);
}

// A library is never taken from the current directory, where anyone may have
// put a file of that name.
TEST(Libraries, RelativeNamesAndNonLibrariesAreRefused) {
    scratch::Dir dir;
    std::filesystem::copy_file(TEST_PLUGIN, dir / "plugin.so");
    // Declared after `dir` and so destroyed before it, which ends the stay in the folder before
    // the folder's own cleanup runs.
    scratch::Cwd cwd(dir.path());
    EXPECT_EQ(LoadLibraryA("plugin.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("./plugin.so"), nullptr);
    EXPECT_EQ(LoadLibraryA((dir / "missing.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is on disk before the load is tried.
    std::ofstream(dir / "fake.so") << "not a library";
    EXPECT_EQ(LoadLibraryA((dir / "fake.so").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    HMODULE lib = LoadLibraryA((dir / "plugin.so").c_str());
    EXPECT_NE(lib, nullptr) << "the same file by absolute path loads";
    if (lib) FreeLibrary(lib);
}

TEST(CommandLine, RebuiltFromArgumentsWithBlanksQuoted) {
    // Quotes appear only around an argument that contains a blank, and a trailing blank counts, as
    // in "a.gen ". An empty argument has no blank, so it adds just the separator and the line ends
    // as "setup ".
    struct Case {
        std::vector<const char*> argv;
        const char* line;
    } cases[] = {
        {{"setup"}, "setup"},
        {{"setup", "pkg.dat"}, "setup pkg.dat"},
        {{"setup", "my package.gen"}, "setup \"my package.gen\""},
        {{"/opt/my tools/setup", "a.gen"}, "\"/opt/my tools/setup\" a.gen"},
        {{"setup", "a.gen", "b.gen"}, "setup a.gen b.gen"},
        {{"setup", "a.gen "}, "setup \"a.gen \""},
        {{"setup", ""}, "setup "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::BuildCommandLine(static_cast<int>(c.argv.size()), c.argv.data()), c.line);

    char arg0[] = "setup";
    char arg1[] = "two words.gen";
    char* argv[] = {arg0, arg1, nullptr};
    // The count of 2 leaves out the closing null pointer. The line set here stays in place for the
    // process after the test ends.
    win::SetCommandLineFromArgs(2, argv);
    EXPECT_STREQ(GetCommandLineA(), "setup \"two words.gen\"");
}

TEST(LastError, IsPerThreadAndMapsErrno) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at 1 so that reading 0 proves the new thread really stored its own value; join makes
    // the read that follows free of a race.
    DWORD seenByOther = 1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // EACCES and EPERM share one code. EPIPE stands for errno values with no counterpart: they are
    // carried as ERROR_ERRNO_BASE plus the value, so the original number is not lost.
    struct Case {
        int err;
        DWORD code;
    } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
                 {EPERM, ERROR_ACCESS_DENIED},   {ENOSPC, ERROR_DISK_FULL},
                 {EEXIST, ERROR_ALREADY_EXISTS}, {EROFS, ERROR_WRITE_PROTECT},
                 {EBADF, ERROR_INVALID_HANDLE},  {EPIPE, ERROR_ERRNO_BASE + EPIPE}};
    for (const auto& c : cases) EXPECT_EQ(win::ErrorFromErrno(c.err), c.code) << c.err;
}

TEST(FormatMessage, GivesTheTextWithLineEndsOrNothing) {
    char buf[256];
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageA(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf, n), "The system cannot find the file specified.\r\n");
    n = FormatMessageA(flags, nullptr, ERROR_DISK_FULL, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::count(buf, buf + n, '\n'), 2) << "a text of two lines";
    // Codes built on ERROR_ERRNO_BASE take their text from strerror, finished with a full stop and
    // line end to match the system texts.
    n = FormatMessageA(flags, nullptr, ERROR_ERRNO_BASE + EPIPE, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf, n), std::string(strerror(EPIPE)) + ".\r\n");
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0x7777, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // The text needs 44 characters plus a terminator, so 8 bytes cannot hold it. The call must
    // then fail with 0 and not hand back a shortened text.
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(ShellOpen, HandlerSeesTheFileAndOtherVerbsAreRefused) {
    std::vector<std::string> opened;
    // The handler receives the path with its backslashes already turned into slashes, and returns
    // true to report the file as opened.
    win::SetShellOpenHandler([&](const std::string& f) {
        opened.push_back(f);
        return true;
    });
    auto r = reinterpret_cast<std::intptr_t>(
        ShellExecuteA(nullptr, "open", "docs\\readme.txt", nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteA reports through a fake handle: values above 32 mean success, and 32 or less
    // are error codes such as SE_ERR_NOASSOC.
    EXPECT_GT(r, 32);
    r = reinterpret_cast<std::intptr_t>(
        ShellExecuteA(nullptr, "print", "x.txt", nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_EQ(r, SE_ERR_NOASSOC);
    // The handler holds a reference to the local `opened`, so it must be removed before this test
    // returns. The single entry checked next also shows that "print" never reached it.
    win::SetShellOpenHandler(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"docs/readme.txt"});
}

// The opener is started directly: a name full of shell syntax reaches it as
// one argument, unchanged.
TEST(ShellOpen, StartsTheOpenerWithoutAShell) {
    scratch::Dir dir;
    // With touch as the opener, the argument it receives becomes a file name, so the folder itself
    // records how the name was passed on.
    scratch::Env opener("SETUP_SHELL_OPEN", "touch");
    std::string name = dir / "read me; rm -rf x $(echo y) `z`.txt";
    auto r = reinterpret_cast<std::intptr_t>(
        ShellExecuteA(nullptr, "open", name.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_GT(r, 32);
    // The opener may still be running when ShellExecuteA returns, so the file is waited for, up to
    // 500 times 10 ms, or about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(name));
    // Exactly one entry: a name split at its blanks or semicolon would have left several files
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    // An opener that cannot be started has to show in the return value of the call itself, not
    // just in a child process that fails later.
    scratch::Env missing("SETUP_SHELL_OPEN", "/nonexistent/opener");
    r = reinterpret_cast<std::intptr_t>(
        ShellExecuteA(nullptr, "open", name.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    EXPECT_LE(r, 32);
}
