/*
 * Checks the setup helpers for version numbers, registry paths, terminal text, directories and
 * error messages, largely from tables of inputs and expected results. The version tests write
 * small program files into a scratch directory and read them back. One table of version texts
 * serves two tests: one compares with fixed numbers, the other with what a Python script reads
 * from files made the same way. That second test is skipped where Python or its pefile module is
 * not installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pe_writer.h"
#include "scratch_dir.h"
#include "setup/folders.h"
#include "setup/messagetext.h"
#include "setup/registrypath.h"
#include "setup/versions.h"
#include "win/error.h"
#include "win/file.h"
#include "win/registry.h"

using setup::CompareVersions;
using setup::GetFileVersionNumbers;
using setup::VersionNumbers;

namespace {

// The first number is the most significant, as it is the first that a comparison looks at.
VersionNumbers V(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    VersionNumbers v;
    v.part[0] = a;
    v.part[1] = b;
    v.part[2] = c;
    v.part[3] = d;
    return v;
}

// Gives failures a readable text. It must also keep the form of the lines the Python script
// prints, four numbers with single blanks between, because the two are compared as strings.
std::string Show(const VersionNumbers& v) {
    return std::to_string(v.part[0]) + " " + std::to_string(v.part[1]) + " " +
           std::to_string(v.part[2]) + " " + std::to_string(v.part[3]);
}

// Reads the files' FileVersion numbers with python3-pefile, an independent
// reader of the format, and the same reading rule for the text.
constexpr const char* kPefileScript = R"PY(
import sys, pefile
def numbers(text):
    out, i, n = [], 0, len(text)
    for _ in range(4):
        if i >= n:
            out.append(0); continue
        while i < n and text[i] == ' ': i += 1
        start = i
        while i < n and text[i] not in '.,': i += 1
        value = 0
        for c in text[start:i]:
            if not '0' <= c <= '9': break
            value = min(value * 10 + int(c), 2147483647)
        out.append(value)
        if i < n: i += 1
    return out
for path in sys.argv[1:]:
    result = [0, 0, 0, 0]
    try:
        pe = pefile.PE(path)
        translation, tables = None, {}
        for info in getattr(pe, 'FileInfo', None) or []:
            for entry in (info if isinstance(info, list) else [info]):
                if entry.Key == b'VarFileInfo':
                    for var in entry.Var:
                        t = var.entry.get(b'Translation')
                        if t and translation is None:
                            lang, cp = t.split()[:2]
                            translation = '%04x%04x' % (int(lang, 16), int(cp, 16))
                if entry.Key == b'StringFileInfo':
                    for table in entry.StringTable:
                        tables[table.LangID.decode().lower()] = table.entries
        entries = tables.get(translation, {})
        if b'FileVersion' in entries:
            result = numbers(entries[b'FileVersion'].decode('latin-1'))
    except pefile.PEFormatError:
        pass
    print(' '.join(str(x) for x in result))
)PY";

// The shell command exits with 0 only if the import works. Looking for the interpreter first
// spares starting a shell in vain.
bool HavePefile() {
    return ::access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import pefile' 2>/dev/null") == 0;
}

// One line of numbers per file, as pefile reads them.
std::vector<std::string> PefileNumbers(const scratch::Dir& dir,
                                       const std::vector<std::string>& files) {
    std::string script = dir / "read_versions.py";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before Python starts.
    std::ofstream(script) << kPefileScript;
    std::string command = "/usr/bin/python3 " + script;
    // Single quotes keep a path with blanks together; a path that itself holds a single quote
    // would break the command.
    for (const auto& f : files) command += " '" + f + "'";
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    // Without a pipe the result is empty, which the caller notices by comparing the number of
    // lines with the number of files.
    if (pipe == nullptr) return lines;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s = line;
        // The line end goes, because the text is compared with Show, which adds none.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    ::pclose(pipe);
    return lines;
}

}  // namespace

// ---- version numbers -------------------------------------------------------

struct VersionCase {
    // The text stored in a test file, with the numbers that must be read from it.
    const char* fileVersion;
    VersionNumbers expected;
};

// Parts end at a dot or a comma, blanks before a part are skipped, and a part without leading
// digits counts as 0: "4.0.beta.7" gives 4 0 0 7 and "7..9" gives 7 0 9 0. Missing parts are 0 and
// a fifth is ignored. Numbers too large for a signed 32-bit value stop at 2147483647.
const VersionCase kVersionCases[] = {
    {"1.2.3.4", V(1, 2, 3, 4)},
    {"1, 10, 0, 0", V(1, 10, 0, 0)},
    {"   5.6.7.8", V(5, 6, 7, 8)},
    {"2.3", V(2, 3, 0, 0)},
    {"1.0.0.1 (build note, v.2)", V(1, 0, 0, 1)},
    {"4.0.beta.7", V(4, 0, 0, 7)},
    {"99999999999.2147483647.2147483648.1", V(2147483647, 2147483647, 2147483647, 1)},
    {"1.2.3.4.5", V(1, 2, 3, 4)},
    {"7..9", V(7, 0, 9, 0)},
    {"", V(0, 0, 0, 0)},
};

TEST(FileVersionNumbers, ReadFromTheFileVersionTextOfProgramFiles) {
    scratch::Dir dir;
    std::vector<std::string> files;
    for (const auto& c : kVersionCases) {
        // The number in the name is the count before the file is added, so v0.exe belongs to the
        // first row and files[i] always matches kVersionCases[i].
        files.push_back(dir / ("v" + std::to_string(files.size()) + ".exe"));
        pe::WriteFile(files.back(), pe::MakePeWithVersion(c.fileVersion));
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(Show(GetFileVersionNumbers(files[i])), Show(kVersionCases[i].expected))
            << "'" << kVersionCases[i].fileVersion << "'";
}

TEST(FileVersionNumbers, FollowTheFirstTranslation) {
    scratch::Dir dir;
    pe::VersionSpec german;
    german.fileVersion = "8.1.0.0";
    // The low half is the language 0407 and the high half the code page 04e4. The string table's
    // name puts the language first, hence the swapped order.
    german.translation = 0x04e40407;  // string table 040704e4
    pe::WriteFile(dir / "de.dll", pe::MakePeWithVersion(german));
    EXPECT_EQ(Show(GetFileVersionNumbers(dir / "de.dll")), "8 1 0 0");

    // The translation still points to 040704e4, but the only table is now called 040904b0. The
    // version in it must not be used as a fallback.
    pe::VersionSpec mismatched = german;
    mismatched.stringTable = "040904b0";
    pe::WriteFile(dir / "mismatch.dll", pe::MakePeWithVersion(mismatched));
    EXPECT_EQ(Show(GetFileVersionNumbers(dir / "mismatch.dll")), "0 0 0 0");
}

// Zeros are the answer in all these cases: no program file at all, no version resource, no
// translation, no version string, no file. A caller thus cannot tell them from a real version
// 0.0.0.0.
TEST(FileVersionNumbers, ZeroWithoutAUsableVersion) {
    scratch::Dir dir;
    pe::VersionSpec noTranslation;
    noTranslation.withTranslation = false;
    pe::VersionSpec noString;
    noString.withFileVersion = false;
    pe::WriteFile(dir / "readme.txt", "just text");
    pe::WriteFile(dir / "rcdata.exe", pe::MakePeWithoutVersion());
    pe::WriteFile(dir / "notrans.exe", pe::MakePeWithVersion(noTranslation));
    pe::WriteFile(dir / "nostring.exe", pe::MakePeWithVersion(noString));
    for (const char* name :
         {"readme.txt", "rcdata.exe", "notrans.exe", "nostring.exe", "missing.exe"})
        EXPECT_EQ(Show(GetFileVersionNumbers(dir / name)), "0 0 0 0") << name;
}

TEST(FileVersionNumbers, DamagedOrHostileFilesGiveZeros) {
    scratch::Dir dir;
    for (auto damage :
         {pe::Damage::TruncatedHeaders, pe::Damage::TruncatedVersion,
          pe::Damage::ResourceDirectoryOutside, pe::Damage::SectionDataOutside,
          pe::Damage::DataEntryOutside, pe::Damage::DataSizeHuge, pe::Damage::ResourceLoop,
          pe::Damage::EntryCountHuge, pe::Damage::VersionLengthTooLong,
          pe::Damage::ChildLengthTooLong, pe::Damage::KeyUnterminated, pe::Damage::NtHeaderOutside,
          pe::Damage::ZeroLengthNodes}) {
        // The same path is written again in each round, so just one damaged file exists at a time.
        std::string path = dir / "damaged.exe";
        pe::WriteFile(path, pe::MakePeWithVersion(pe::VersionSpec{}, damage));
        // Whatever was damaged, the reader has to come back with four zeros and no part of a
        // half-read version.
        EXPECT_EQ(Show(GetFileVersionNumbers(path)), "0 0 0 0")
            << "damage " << static_cast<int>(damage);
    }
}

TEST(FileVersionNumbers, AgreeWithPefile) {
    if (!HavePefile()) GTEST_SKIP() << "/usr/bin/python3 with pefile is not installed";
    scratch::Dir dir;
    std::vector<std::string> files;
    for (const auto& c : kVersionCases) {
        files.push_back(dir / ("v" + std::to_string(files.size()) + ".exe"));
        pe::WriteFile(files.back(), pe::MakePeWithVersion(c.fileVersion));
    }
    pe::VersionSpec wide;
    wide.fileVersion = "12.0.1.3";
    files.push_back(dir / "wide.dll");
    pe::WriteFile(files.back(), pe::MakePeWithVersion(wide, pe::Damage::None, true));
    // Combines a short text with a translation of its own: both readers must find table 040704e4
    // and fill the two missing parts with 0.
    pe::VersionSpec german;
    german.fileVersion = "8, 1";
    german.translation = 0x04e40407;
    files.push_back(dir / "de.dll");
    pe::WriteFile(files.back(), pe::MakePeWithVersion(german));
    files.push_back(dir / "none.exe");
    pe::WriteFile(files.back(), pe::MakePeWithoutVersion());

    auto lines = PefileNumbers(dir, files);
    // Stops the test here if lines are missing, since the loop below uses one index for both
    // lists.
    ASSERT_EQ(lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(Show(GetFileVersionNumbers(files[i])), lines[i]) << files[i];
}

TEST(CompareVersions, FirstDifferingPartDecidesAsSignedNumbers) {
    // 1.2 lies before 1.10 because parts are compared as numbers; as text, "10" would come before
    // "2". The row with -1 needs signed comparison: read as unsigned it would be the largest value
    // and not the smallest.
    struct Case {
        VersionNumbers a, b;
        int result;
    } cases[] = {
        {V(1, 2, 3, 4), V(1, 2, 3, 4), 0},   {V(1, 2, 0, 0), V(1, 10, 0, 0), -1},
        {V(2, 0, 0, 0), V(1, 9, 9, 9), 1},   {V(1, 0, 0, 1), V(1, 0, 0, 0), 1},
        {V(-1, 0, 0, 0), V(0, 0, 0, 0), -1}, {V(0, 0, 0, 0), V(0, 0, 0, 0), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << Show(c.a) << " vs " << Show(c.b);
        // Swapping the arguments must turn the sign and nothing else, so the results are exactly
        // -1, 0 and 1.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.result);
    }
}

TEST(VersionBlock, SixteenLittleEndianBytesRoundTrip) {
    // The second part has four different bytes, so a wrong byte order shows: 0x01020304 is stored
    // as 4, 3, 2, 1. The -1 becomes four bytes of 0xFF and must come back negative.
    auto block = setup::VersionBlock(V(1, 0x01020304, -1, 0));
    const std::uint8_t expected[16] = {1, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block.data(), expected, 16), 0);
    EXPECT_EQ(setup::VersionFromBlock(block.data()), V(1, 0x01020304, -1, 0));
}

// ---- registry paths ----------------------------------------------------------

TEST(RegistryPath, SplitsIntoRootKeyAndValue) {
    // The last doubled backslash separates key and value, so A\\B\\C has the key A\\B and the
    // value C. With three in a row the first stays at the end of the key. A single trailing
    // backslash belongs to the key and leaves the value name empty.
    struct Case {
        const char* path;
        HKEY root;
        const char* key;
        const char* value;
    } cases[] = {
        {"HKEY_LOCAL_MACHINE\\Software\\A\\\\B", HKEY_LOCAL_MACHINE, "Software\\A", "B"},
        {"HKEY_CURRENT_USER\\Software\\A\\\\Path", HKEY_CURRENT_USER, "Software\\A", "Path"},
        {"HKEY_CLASSES_ROOT\\.txt", HKEY_CLASSES_ROOT, ".txt", ""},
        {"HKEY_USERS\\.DEFAULT\\Env\\\\", HKEY_USERS, ".DEFAULT\\Env", ""},
        {"Software\\Orvel\\\\Dir", HKEY_CURRENT_USER, "Software\\Orvel", "Dir"},
        {"\\Software\\Orvel", HKEY_CURRENT_USER, "Software\\Orvel", ""},
        {"hkey_local_machine\\Software", HKEY_CURRENT_USER, "hkey_local_machine\\Software", ""},
        {"Software\\A\\\\\\B", HKEY_CURRENT_USER, "Software\\A\\", "B"},
        {"Software\\A\\", HKEY_CURRENT_USER, "Software\\A\\", ""},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", ""},
        {"HKEY_USERSX\\Y", HKEY_USERS, "HKEY_USERSX\\Y", ""},
        {"HKEY_CURRENT_USER\\HKEY_USERS\\X", HKEY_CURRENT_USER, "X", ""},
        {"A\\\\B\\\\C", HKEY_CURRENT_USER, "A\\\\B", "C"},
        {"", HKEY_CURRENT_USER, "", ""},
    };
    for (const auto& c : cases) {
        // Root names are matched with their case, and a path without one falls to
        // HKEY_CURRENT_USER, so the lower-case name stays in the key as ordinary text.
        EXPECT_EQ(setup::RegistryRoot(c.path), c.root) << c.path;
        // A root name is taken off only when a backslash follows it, so HKEY_LOCAL_MACHINE by
        // itself remains the key. With two root names in a row both are removed, though the root
        // is that of the first.
        EXPECT_EQ(setup::RegistryKeyPath(c.path), c.key) << c.path;
        EXPECT_EQ(setup::RegistryValueName(c.path), c.value) << c.path;
    }
}

TEST(RegistryPath, RootNamesAndTheKeyCheckJoin) {
    EXPECT_EQ(setup::RootKeyName(HKEY_CLASSES_ROOT), "HKEY_CLASSES_ROOT");
    EXPECT_EQ(setup::RootKeyName(HKEY_CURRENT_USER), "HKEY_CURRENT_USER");
    EXPECT_EQ(setup::RootKeyName(HKEY_LOCAL_MACHINE), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(setup::RootKeyName(HKEY_USERS), "HKEY_USERS");
    // A handle that is none of the four known roots, null included, still gives a text and does
    // not fail.
    EXPECT_EQ(setup::RootKeyName(reinterpret_cast<HKEY>(0x80000005u)), "HKEY_???");
    EXPECT_EQ(setup::RootKeyName(nullptr), "HKEY_???");

    // Puts a path into one full spelling, so that a path without a root compares equal to the same
    // one with HKEY_CURRENT_USER written out.
    auto joined = [](const std::string& p) {
        return setup::RootKeyName(setup::RegistryRoot(p)) + "\\" + setup::RegistryKeyPath(p);
    };
    EXPECT_EQ(joined("Software\\Orvel"), joined("HKEY_CURRENT_USER\\Software\\Orvel"));
    EXPECT_NE(joined("Software\\Orvel"), joined("HKEY_LOCAL_MACHINE\\Software\\Orvel"));
}

// ---- text for a terminal -------------------------------------------------------

// Whatever a terminal would act on is written out as \xNN; text, letters of
// any script included, passes unchanged.
TEST(VisibleText, EscapesWhatATerminalWouldObey) {
    // Escaping works byte by byte, so a rejected sequence of two bytes gives two \xNN groups. The
    // bytes c0 9b are a two-byte spelling of 1b, the escape character, and must not slip through.
    // Some literals are split because a hex escape would swallow the digits or letters after it.
    // The text with a NUL is built with its length of 8.
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"C:\\Program Files\\a.txt", "C:\\Program Files\\a.txt"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"line\nfeed\rreturn\ttab", "line\\x0afeed\\x0dreturn\\x09tab"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        // 8-bit controls, written as UTF-8 or as single bytes.
        {"csi\xc2\x9b"
         "2J",
         "csi\\xc2\\x9b2J"},
        {"csi\x9b"
         "2J",
         "csi\\x9b2J"},
        // Marks that turn the direction of what follows.
        {"a\xe2\x80\xae"
         "cba",
         "a\\xe2\\x80\\xaecba"},
        {"a\xe2\x81\xa6"
         "b",
         "a\\xe2\\x81\\xa6b"},
        // Not well-formed: overlong, surrogate, cut short.
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"cut\xe6\x97", "cut\\xe6\\x97"},
    };
    for (const Case& c : cases) EXPECT_EQ(setup::VisibleText(c.text), c.shown) << c.shown;
}

// ---- directories ---------------------------------------------------------------

TEST(MakeDirPath, CreatesMissingParentsWithEitherDelimiter) {
    scratch::Dir dir;
    // The paths mix both delimiters and may end in one, while the expected folders are written
    // with slashes alone, as the file system sees them.
    struct Case {
        std::string path;
        std::string created;  // must be a directory afterwards
    } cases[] = {
        {dir / "a/b/c", dir / "a/b/c"},
        {dir / "trail/", dir / "trail"},
        {dir.path() + "\\win\\style\\", dir / "win/style"},
        {dir.path() + "/mixed\\dirs/x", dir / "mixed/dirs/x"},
    };
    for (const auto& c : cases) {
        setup::MakeDirPath(c.path);
        EXPECT_TRUE(std::filesystem::is_directory(c.created)) << c.path;
        // Asks with the path as it was passed in, so IsDirectory has to accept backslashes and a
        // trailing delimiter as well.
        EXPECT_TRUE(setup::IsDirectory(c.path)) << c.path;
    }
}

TEST(MakeDirPath, LeavesExistingPathsAndStopsAtTheRoot) {
    scratch::Dir dir;
    std::filesystem::create_directories(dir / "keep");
    std::ofstream(dir / "keep/file.txt") << "x";
    std::ofstream(dir / "plain") << "not a directory";
    setup::MakeDirPath(dir / "keep");
    setup::MakeDirPath(dir / "keep/");
    EXPECT_TRUE(std::filesystem::exists(dir / "keep/file.txt"));
    // The parent is a plain file, so no folder can be made below it. The call has to give up
    // quietly and leave that file as it is.
    setup::MakeDirPath(dir / "plain/sub");
    EXPECT_FALSE(std::filesystem::exists(dir / "plain/sub"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "plain"));

    // Nothing to create, and nothing must break: the root, an empty path, a
    // doubled trailing delimiter (its directory part is the path itself).
    setup::MakeDirPath("/");
    setup::MakeDirPath("");
    setup::MakeDirPath(dir / "double//");
    EXPECT_FALSE(std::filesystem::exists(dir / "double"));

    // Dots are resolved as text first, as Windows does: no folder is made for
    // a component that a ".." takes back.
    setup::MakeDirPath(dir.path() + "\\made\\never\\..\\kept");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made/kept"));
    EXPECT_FALSE(std::filesystem::exists(dir / "made/never"));

    // A relative path is created below the current directory, its first part
    // too however short it is: only "/" and "" stop the recursion.
    scratch::Cwd cwd(dir.path());
    // Two levels are missing, so "r" must be made in the current directory before "s" can follow.
    setup::MakeDirPath("r/s");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "r/s"));
}

TEST(IsDirectory, OnlyForExistingDirectories) {
    scratch::Dir dir;
    // An existing path that is not a directory, to show that existing is not enough.
    std::ofstream(dir / "file") << "x";
    EXPECT_TRUE(setup::IsDirectory(dir.path()));
    EXPECT_TRUE(setup::IsDirectory(dir.path() + "/"));
    EXPECT_FALSE(setup::IsDirectory(dir / "file"));
    EXPECT_FALSE(setup::IsDirectory(dir / "missing"));
    // An empty path does not stand for the current directory.
    EXPECT_FALSE(setup::IsDirectory(""));
}

// ---- last error text ---------------------------------------------------------

TEST(LastErrorText, OneLineOrEmpty) {
    // Codes from ERROR_ERRNO_BASE upwards carry a C errno, and their text is that of strerror with
    // a full stop added. A code without a known text gives an empty string.
    struct Case {
        DWORD code;
        std::string text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_RESOURCE_NAME_NOT_FOUND,
         "The specified resource name cannot be found in the image file."},
        // A text of two lines becomes one sentence after another.
        {ERROR_DISK_FULL,
         "There is not enough space on the disk. Free some space on the disk, then try again."},
        {ERROR_ERRNO_BASE + EPIPE, std::string(std::strerror(EPIPE)) + "."},
        {0x7777, ""},
    };
    for (const auto& c : cases) {
        // LastErrorText takes no argument and reads the thread's last error, so the code is set
        // right before the call. The call must leave it in place, so that a caller can still act
        // on the code after building a message.
        SetLastError(c.code);
        EXPECT_EQ(setup::LastErrorText(), c.text) << c.code;
        EXPECT_EQ(GetLastError(), c.code) << "reading the text keeps the error";
    }
}

TEST(LastErrorText, DescribesARealFailure) {
    scratch::Dir dir;
    // The folder "nothing" is missing as well, so the error speaks of the path and not of the
    // file. The text has to be fetched before another call changes the last error.
    EXPECT_EQ(GetFileAttributesA((dir / "nothing/here").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(setup::LastErrorText(), "The system cannot find the path specified.");
}
