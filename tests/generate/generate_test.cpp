// The generation run driven tick by tick through the progress window, with
// every message box answered by the dialog seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "package_files.h"
#include "pe_writer.h"
#include "rtl/sysutils.h"
#include "run_test_peer.h"
#include "scoped_resource.h"
#include "scratch_dir.h"
#include "setup/setform.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"
#include "win/filesystem.h"
#include "win/resource.h"

namespace {

using setup::window::MainForm;
using setup::window::TMainForm;

using Outcome = setup::GenerationRun::Outcome;

std::string MakeDir(const std::string& path) {
    ::mkdir(path.c_str(), 0700);
    return path;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// Whether a library file is mapped into this process now.
bool Mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// Each test works in a directory of its own, which is also the current
// directory, with a temporary directory inside it (TMPDIR) that must be empty
// once the window is gone.
class GenerateTest : public ::testing::Test {
protected:
    GenerateTest() : scope_(argc_, argv_) {}
    ~GenerateTest() override {
        if (MainForm != nullptr) MainForm->Free();
    }

    std::string Path(const std::string& name) const { return work_ / name; }
    void Write(const std::string& name, const std::string& bytes) {
        pkg::WriteAll(Path(name), bytes);
    }

    // Creates the progress window for `script` as the program would.
    TMainForm* Start(const std::string& script = "t.gen") {
        const char* args[] = {"setup", script.c_str()};
        win::SetCommandLineFromArgs(2, args);
        Application->CreateForm(MainForm);
        return MainForm;
    }
    void Tick() { MainForm->GenTimerTimer(MainForm->GenTimer); }
    // Ticks until the run stops; gives the number of ticks.
    int RunToEnd() {
        int ticks = 0;
        while (!MainForm->Run().Stopped() && !Application->Terminated() && ticks < 100000) {
            Tick();
            ++ticks;
        }
        return ticks;
    }
    std::vector<std::string> Log() const { return MainForm->Log->Lines()->Items(); }
    // Destroys the window, which deletes what it wrote from its resources.
    void Close() {
        MainForm->Free();
        ASSERT_EQ(MainForm, nullptr);
    }
    // Files left beside the package or in the temporary directory.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const std::string& n : pkg::List(work_.path()))
            if (n.find(".dat.") != std::string::npos) left.push_back(n);
        for (const std::string& n : pkg::List(tmp_)) left.push_back("tmp/" + n);
        return left;
    }
    std::vector<std::string> Package(const std::string& name = "t.dat") const {
        return pkg::Records(pkg::ReadAll(Path(name)));
    }

    scratch::Dir work_;
    std::string tmp_ = MakeDir(work_ / "tmp");
    scratch::Env tmpdir_{"TMPDIR", tmp_};
    scratch::Cwd cwd_{work_.path()};
    static inline int argc_ = 1;
    static inline char name_[] = "generate_test";
    static inline char* argv_[] = {name_, nullptr};
    vcl::ApplicationScope scope_;
    vcl::ScriptedDialogs dialogs;
};

// ---- End to end ----------------------------------------------------------------------

TEST_F(GenerateTest, ScriptBecomesPackageThatStandardToolsRead) {
    MakeDir(Path("data"));
    const std::string readme = "Read me first.\r\nSecond line.\n";
    const std::string tool = pe::MakePeWithVersion("2.5.0.17");
    std::string blob;
    for (int i = 0; i < 200000; ++i) blob += static_cast<char>((i * 7919) % 251);
    Write("data/readme.txt", readme);
    Write("data/tool.exe", tool);
    Write("data/blob.bin", blob);

    // Every kind of line break; the last line has none.
    const std::vector<std::string> lines = {
        "%% package for the end-to-end test",
        "def(title, Demo)",
        "def(sugg, \"/opt/demo\")",
        "req(dst)",
        "req(app)",
        "def(reqappname, Demo directory:)",
        "def(src, data)",
        "",
        "dir(<dst>\\bin)",
        "dir(<app>\\plugins)",
        "key(HKEY_LOCAL_MACHINE\\Software\\Demo)",
        "val(HKEY_LOCAL_MACHINE\\Software\\Demo\\\\Path, <dst>)",
        "file(<src>/readme.txt, <dst>\\readme.txt)",
        "file(<src>/tool.exe, <dst>\\bin\\tool.exe)",
        "file(<src>/blob.bin, <app>\\plugins\\blob.bin)",
    };
    const std::vector<std::string> breaks = {"\r\n", "\n", "\r",   "\r\n", "\r", "\n", "\n",
                                             "\r",   "\n", "\r\n", "\n",   "\n", "\r", "\n"};
    std::string script, expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        script += lines[i] + (i < breaks.size() ? breaks[i] : "");
        expected += lines[i] + (i < breaks.size() ? "\r\n" : "");
    }
    Write("t.gen", script);

    Start();
    Tick();
    // The package grows under a temporary name; the final name appears at the end.
    EXPECT_FALSE(pkg::Exists(Path("t.dat")));
    const auto during = Leftovers();
    EXPECT_EQ(std::count_if(during.begin(), during.end(),
                            [](const std::string& n) { return n.starts_with("t.dat."); }),
              1)
        << Joined(during);
    RunToEnd();

    const auto log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "Generating t.gen --> t.dat");
    EXPECT_EQ(log[log.size() - 2], "");
    EXPECT_EQ(log.back(), "Finished!");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("zip:   adding: "); }),
              3)
        << Joined(log);
    EXPECT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Finished);
    EXPECT_EQ(MainForm->Generation()->Failures(), 0);
    EXPECT_EQ(MainForm->bCancel->Caption(), "Close");

    const auto records = Package();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], expected);

    struct Packed {
        std::string source;
        std::string bytes;
        std::vector<std::int32_t> version;
    };
    const std::vector<Packed> packed = {{"data/readme.txt", readme, {0, 0, 0, 0}},
                                        {"data/tool.exe", tool, {2, 5, 0, 17}},
                                        {"data/blob.bin", blob, {0, 0, 0, 0}}};
    for (std::size_t i = 0; i < packed.size(); ++i) {
        SCOPED_TRACE(packed[i].source);
        const std::string& record = records[i + 1];
        EXPECT_EQ(pkg::VersionOf(record), packed[i].version);
        const std::string archive = Path("archive.zip");
        pkg::WriteAll(archive, record.substr(16));
        EXPECT_TRUE(pkg::UnzipAccepts(archive));
        EXPECT_EQ(pkg::PythonEntries(archive), packed[i].source + "\n" + packed[i].bytes);
    }
    ::unlink(Path("archive.zip").c_str());

    Close();
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

TEST_F(GenerateTest, ScriptWithoutFilesGivesScriptRecordInOneTick) {
    Write("t.gen", "def(a, 1)\n%% note\n\nreq(a)\n");
    Start();
    EXPECT_EQ(RunToEnd(), 1);
    EXPECT_EQ(Log().back(), "Finished!");
    EXPECT_EQ(Package(), std::vector<std::string>{"def(a, 1)\r\n%% note\r\n\r\nreq(a)\r\n"});
}

TEST_F(GenerateTest, EmptyScriptGivesFourZeroBytes) {
    Write("t.gen", "");
    Start();
    RunToEnd();
    EXPECT_EQ(pkg::ReadAll(Path("t.dat")), std::string(4, '\0'));
}

// A package name that leaves no room for the usual temporary name beside it
// (script names of 240 characters and more) is still written.
TEST_F(GenerateTest, LongestScriptNamesStillGiveTheirPackage) {
    const std::string base(246, 'n');  // with ".gen", 250 characters
    Write(base + ".gen", "def(a, 1)\n");
    Start(base + ".gen");
    RunToEnd();
    EXPECT_EQ(Log().back(), "Finished!");
    EXPECT_EQ(Package(base + ".dat"), std::vector<std::string>{"def(a, 1)\r\n"});
}

// ---- The check pass ------------------------------------------------------------------

struct CheckCase {
    const char* name;
    std::string script;
    // The Log lines between "Generating ..." and the verdict (for a script that
    // passes, those of the run too); "{base}" stands for the current directory
    // in lower case.
    std::vector<std::string> messages;
    bool refused;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckPassTest : public GenerateTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckPassTest, ReportsEveryErrorAndRefusesOnlyOnErrors) {
    const CheckCase& c = GetParam();
    Write("a.txt", "a");
    Write("t.gen", c.script);
    Write("t.dat", "earlier package");
    std::string base = AnsiLowerCase(work_.path());

    Start();
    Tick();
    if (c.refused) {
        ASSERT_TRUE(MainForm->Run().Stopped());
        EXPECT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Refused);
    } else {
        RunToEnd();
        EXPECT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Finished);
    }
    std::vector<std::string> expected = {"Generating t.gen --> t.dat"};
    for (std::string m : c.messages) {
        if (auto at = m.find("{base}"); at != std::string::npos) m.replace(at, 6, base);
        expected.push_back(m);
    }
    if (c.refused) {
        expected.push_back("Not proceeding due to errors.");
    } else {
        auto log = Log();
        std::erase_if(log, [](const std::string& l) { return l.starts_with("zip: "); });
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.back(), "Finished!");
        expected.push_back("");
        expected.push_back("Finished!");
        EXPECT_EQ(log, expected);
        return;
    }
    EXPECT_EQ(Log(), expected);
    // A refused run writes nothing and leaves the earlier package alone.
    EXPECT_EQ(pkg::ReadAll(Path("t.dat")), "earlier package");
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, CheckPassTest,
    ::testing::Values(
        CheckCase{
            "ValBeforeItsKey",
            "val(HKEY_LOCAL_MACHINE\\Software\\A\\\\v, x)\nkey(HKEY_LOCAL_MACHINE\\Software\\A)\n",
            {"Reg key Software\\A not set by line 0:val(HKEY_LOCAL_MACHINE\\Software\\A\\\\v, x)"},
            true},
        CheckCase{
            "RegistryKeysCompareWithLetterCase",
            "key(HKEY_LOCAL_MACHINE\\Software\\A)\nval(HKEY_LOCAL_MACHINE\\software\\A\\\\v, x)\n",
            {"Reg key software\\A not set by line 1:val(HKEY_LOCAL_MACHINE\\software\\A\\\\v, x)"},
            true},
        CheckCase{"KeyWithoutRootIsTheCurrentUsers",
                  "key(Software\\B)\nval(HKEY_CURRENT_USER\\Software\\B\\\\v, x)\n",
                  {},
                  false},
        CheckCase{"FileBeforeItsDir",
                  "file(a.txt, <dst>\\sub\\a.txt)\ndir(<dst>\\sub)\n",
                  {"Dir {base}\\dst\\sub nonexistent at line 0:file(a.txt, <dst>\\sub\\a.txt)"},
                  true},
        CheckCase{"DirWithTrailingDelimiterNeverMatches",
                  "dir(<dst>\\sub\\)\nfile(a.txt, <dst>\\sub\\a.txt)\n",
                  {"Dir {base}\\dst\\sub nonexistent at line 1:file(a.txt, <dst>\\sub\\a.txt)"},
                  true},
        CheckCase{"DestinationCheckIgnoresLetterCase",
                  "req(dst)\ndir(<dst>\\Sub)\nfile(a.txt, <dst>\\SUB\\a.txt)\n",
                  {},
                  false},
        CheckCase{
            "DestinationCheckFoldsEveryLetter",
            "req(dst)\ndir(<dst>\\\u00dcber\\\u0394)\nfile(a.txt, <dst>\\\u00fcber\\\u03b4\\a)\n",
            {},
            false},
        CheckCase{
            "UndeclaredDirIsShownFolded",
            "file(a.txt, <dst>\\\u00dcber\\a)\n",
            {"Dir {base}\\dst\\\u00fcber nonexistent at line 0:file(a.txt, <dst>\\\u00dcber\\a)"},
            true},
        CheckCase{"DriveColonEndsTheDirectory",
                  "file(a.txt, C:a)\n",
                  {"Dir c: nonexistent at line 0:file(a.txt, C:a)"},
                  true},
        CheckCase{"SpecialDirectoriesNeedNoDeclaration",
                  "req(win)\nreq(sys)\nfile(a.txt, <sys>\\a.txt)\nfile(a.txt, <win>/a.txt)\n",
                  {},
                  false},
        CheckCase{
            "ReqOfUndefinedName", "req(foo)\n", {"Req foo undefined by line 0:req(foo)"}, true},
        CheckCase{"ReqAppWithoutReqAppName",
                  "req(app)\n",
                  {"Application is required, but you haven't defined ReqAppName to 'Orvel "
                   "directory:' or somesuch."},
                  true},
        CheckCase{"ReqAppNameMayComeLater", "req(app)\ndef(reqappname, App:)\n", {}, false},
        CheckCase{"MissingSourceAndUndeclaredDirOnOneLine",
                  "file(nothere.txt, <dst>\\x\\a.txt)\n",
                  {"Dir {base}\\dst\\x nonexistent at line 0:file(nothere.txt, <dst>\\x\\a.txt)",
                   "Source file nothere.txt missing at line 0:file(nothere.txt, <dst>\\x\\a.txt)"},
                  true},
        CheckCase{"UnknownAndWronglyCasedCommands",
                  "copy(a, b)\nDEF(x, y)\n",
                  {"Command copy unrecognised in line 0:copy(a, b)",
                   "Command DEF unrecognised in line 1:DEF(x, y)"},
                  true},
        CheckCase{"SubstitutionMessagesAreNoErrors",
                  "def(x, <nope>)\n",
                  {"Variable <nope> not found in line 0:def(x, <nope>)",
                   "Variable <nope> not found in line 0:def(x, <nope>)"},
                  false}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST_F(GenerateTest, RefusedScriptCreatesNoPackage) {
    Write("t.gen", "bogus(x)\n");
    Start();
    RunToEnd();
    EXPECT_EQ(Log().back(), "Not proceeding due to errors.");
    EXPECT_FALSE(pkg::Exists(Path("t.dat")));
    // The window stays until the user closes it; Cancel now closes it.
    EXPECT_FALSE(Application->Terminated());
    MainForm->bCancelClick(nullptr);
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(GenerateTest, MissingScriptIsReportedInABoxAndEndsTheProgram) {
    Start("missing.gen");
    Tick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "File missing.gen does not exist");
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(MainForm->Showing());
    Tick();
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// A script that is a FIFO or a device is refused at once: nothing waits for a
// writer, nothing reads without end.
TEST_F(GenerateTest, ScriptThatIsNoRegularFileIsRefused) {
    ASSERT_EQ(::mkfifo(Path("fifo.gen").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", Path("zero.gen").c_str()), 0);
    for (const char* name : {"fifo.gen", "zero.gen"}) {
        SCOPED_TRACE(name);
        dialogs.messages.clear();
        Start(name);
        Tick();
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, std::string("File ") + name + " is not a regular file");
        EXPECT_TRUE(Application->Terminated());
        EXPECT_FALSE(pkg::Exists(Path(std::string(name).substr(0, 4) + ".dat")));
        Close();
    }
}

// ---- Cancel --------------------------------------------------------------------------

// With and without an earlier package of the same name.
class CancelTest : public GenerateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelTest, CancelAfterSomeFilesLeavesNoNewPackage) {
    const bool earlier = GetParam();
    std::string script = "dir(<dst>\\f)\n";
    for (int i = 0; i < 5; ++i) {
        Write("f" + std::to_string(i), std::string(1000, 'a' + i));
        script += "file(f" + std::to_string(i) + ", <dst>\\f\\x)\n";
    }
    Write("t.gen", script);
    if (earlier) Write("t.dat", "earlier package");
    Start();
    Tick();
    Tick();
    MainForm->bCancelClick(nullptr);
    EXPECT_FALSE(MainForm->Run().Stopped());
    Tick();
    EXPECT_TRUE(MainForm->Run().Stopped());
    EXPECT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Cancelled);
    EXPECT_EQ(setup::RunTestPeer::LineIndex(MainForm->Run()), 3);
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages.back().text, "Cancelled");
    EXPECT_EQ(dialogs.messages.back().caption, "Setup");
    EXPECT_EQ(MainForm->bCancel->Caption(), "Close");
    EXPECT_FALSE(Application->Terminated());
    if (earlier)
        EXPECT_EQ(pkg::ReadAll(Path("t.dat")), "earlier package");
    else
        EXPECT_FALSE(pkg::Exists(Path("t.dat")));
    Close();
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

INSTANTIATE_TEST_SUITE_P(EarlierPackage, CancelTest, ::testing::Bool());

// ---- The archiver library ------------------------------------------------------------

TEST_F(GenerateTest, SixteenthFileLoadsTheLibraryAgain) {
    std::string script = "dir(<dst>\\f)\n";
    for (int i = 1; i <= 17; ++i) {
        Write("f" + std::to_string(i), "content " + std::to_string(i));
        script += "file(f" + std::to_string(i) + ", <dst>\\f\\x)\n";
    }
    Write("t.gen", script);
    Start();
    // On the run's own thread: the one library it loads is watched.
    MainForm->Generation()->SetJobs(1);
    // The library is loaded from memory only: the map names no file.
    const std::string library = "/memfd:zip32.dll (deleted)";
    std::vector<bool> mapped;
    for (int file = 1; file <= 17; ++file) {
        Tick();
        mapped.push_back(Mapped(library));
        EXPECT_TRUE(setup::RunTestPeer::ZipEmbedded(MainForm->Run()).Held());
    }
    std::vector<bool> expected(17, true);
    expected[14] = false;  // unloaded after the 15th use
    EXPECT_EQ(mapped, expected);
    RunToEnd();
    // The reloaded library got its callbacks again: every file printed its line.
    const auto log = Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("zip:   adding: f"); }),
              17)
        << Joined(log);
    EXPECT_EQ(Package().size(), 18u);
    // The library goes with the window, and with it the private directory.
    Close();
    EXPECT_FALSE(Mapped(library));
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

TEST_F(GenerateTest, LibraryPlantedInCurrentDirectoryIsNeitherLoadedNorDeleted) {
    const std::string planted = pkg::ReadAll(PLANTED_ZIP32);
    Write("zip32.dll", planted);
    scratch::Env marker("PLANTED_MARKER", Path("marker"));
    Write("a.txt", "a");
    Write("t.gen", "file(a.txt, <dst>\\a.txt)\n");
    Start();
    RunToEnd();
    EXPECT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Finished);
    EXPECT_EQ(MainForm->Generation()->Failures(), 0);
    EXPECT_FALSE(Mapped(Path("zip32.dll")));
    EXPECT_FALSE(pkg::Exists(Path("marker")));
    EXPECT_EQ(Package().size(), 2u);
    Close();
    EXPECT_EQ(pkg::ReadAll(Path("zip32.dll")), planted);
}

struct LibraryCase {
    const char* name;
    const char* library;  // nullptr: bytes that are no library at all
    // Messages for the first and the second of two file lines.
    std::vector<std::string> messages;
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class LibraryFailureTest : public GenerateTest,
                           public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(LibraryFailureTest, FileGetsNoRecordAndRunGoesOn) {
    const LibraryCase& c = GetParam();
    const scratch::Resource zip(
        "ZIP", c.library != nullptr ? pkg::ReadAll(c.library) : std::string("this is no library"));
    Write("a.txt", "a");
    Write("b.txt", "b");
    Write("t.gen", "req(dst)\nfile(a.txt, <dst>\\a.txt)\nfile(b.txt, <dst>\\b.txt)\n");
    Start();
    RunToEnd();

    auto log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.back(), "Finished!");
    std::vector<std::string> middle(log.begin() + 1, log.end() - 2);
    std::vector<std::string> expected;
    for (std::string m : c.messages) {
        // "{tmp}" stands for the temporary archive the message names.
        if (auto at = m.find("{tmp}"); at != std::string::npos) {
            ASSERT_EQ(middle.size(), c.messages.size()) << Joined(log);
            const std::string& actual = middle[expected.size()];
            std::string prefix = m.substr(0, at);
            // Small sources are archived in memory, named by the record they
            // are for: no file got one, so each was for the first.
            ASSERT_EQ(actual, prefix + "t.dat (file record 1)");
            m = actual;
        }
        expected.push_back(m);
    }
    EXPECT_EQ(middle, expected);
    EXPECT_EQ(Package().size(), 1u);
    EXPECT_EQ(MainForm->Generation()->Failures(), 2);
    Close();
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LibraryFailureTest,
    ::testing::Values(
        // A library that does not load is tried again for the next file.
        LibraryCase{"NoLibrary", nullptr, {"Unable to load zip32.dll", "Unable to load zip32.dll"}},
        // A library that loads but cannot be set up stays loaded: the next file
        // is passed over without a message.
        LibraryCase{"NoZpInit", FAKE_ZIP32_NOINIT, {"Unable to find ZpInit in zip32.dll"}},
        LibraryCase{
            "NoZpSetOptions", FAKE_ZIP32_NOOPTIONS, {"Unable to find ZpSetOptions in zip32.dll"}},
        LibraryCase{"NoZpArchive", FAKE_ZIP32_NOARCHIVE, {"Unable to find ZpArchive in zip32.dll"}},
        // ZpArchive was found before ZpInit refused: later files still reach it.
        LibraryCase{"ZpInitRefuses",
                    FAKE_ZIP32_INITERROR,
                    {"ZpInit gave an error.", "Unable to open temporary zip file b.txt"}},
        LibraryCase{"ArchiveFails",
                    FAKE_ZIP32_ARCHIVEERROR,
                    {"Error archiving a.txt-->{tmp}", "Error archiving b.txt-->{tmp}"}},
        LibraryCase{"NoArchiveWritten",
                    FAKE_ZIP32_NOARCHIVEFILE,
                    {"Unable to open temporary zip file a.txt",
                     "Unable to open temporary zip file b.txt"}}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return info.param.name; });

TEST_F(GenerateTest, SourceThatVanishedOrIsNoRegularFileGetsNoRecord) {
    Write("a.txt", "a");
    Write("gone.txt", "soon gone");
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    Write("t.gen",
          "req(dst)\nfile(a.txt, <dst>\\1)\nfile(gone.txt, <dst>\\2)\nfile(pipe, <dst>\\3)\n");
    Start();
    Tick();  // checks the script, then archives a.txt
    ::unlink(Path("gone.txt").c_str());
    RunToEnd();
    auto log = Log();
    std::erase_if(log, [](const std::string& l) { return l.starts_with("zip: "); });
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Generating t.gen --> t.dat",
                       "File gone.txt not found in line 2:file(gone.txt, <dst>\\2)",
                       "Unable to open file pipe: it is not a regular file", "", "Finished!"}));
    EXPECT_EQ(Package().size(), 2u);
    EXPECT_EQ(MainForm->Generation()->Failures(), 2);
}

// A current directory too long for the library's root field changes nothing
// in the package: each entry is named by its source as the script gives it,
// the whole name the installer pairs the record with its line by.
TEST_F(GenerateTest, LongCurrentDirectoryNamesEntriesByTheirSource) {
    std::string deep = work_.path();
    while (deep.size() <= 200) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep + "/sub");
    pkg::WriteAll(deep + "/sub/x.txt", "X");
    pkg::WriteAll(deep + "/t.gen", "file(sub\\x.txt, <dst>\\x.txt)\n");
    scratch::Cwd inside(deep);
    Start();
    RunToEnd();
    EXPECT_EQ(MainForm->Generation()->Failures(), 0) << Joined(Log());
    const auto records = pkg::Records(pkg::ReadAll(deep + "/t.dat"));
    ASSERT_EQ(records.size(), 2u);
    const std::string archive = Path("archive.zip");
    pkg::WriteAll(archive, records[1].substr(16));
    EXPECT_EQ(pkg::PythonEntries(archive), "sub/x.txt\nX");
    ::unlink(archive.c_str());
    Close();
}

// ---- A package that cannot be written ------------------------------------------------

// Passes every call on to the real file system, except that writes to the
// package being written (a name containing ".dat.") fail once `budget` bytes
// went through, and fstat of a temporary archive can report a huge size.
class FaultyFiles : public win::ForwardingFileSystem {
public:
    FaultyFiles() { win::SetFileSystem(this); }
    ~FaultyFiles() override { win::SetFileSystem(nullptr); }

    long long budget = -1;   // bytes the package may take; -1: no limit
    off_t archiveSize = -1;  // size reported for temporary archives; -1: the real one

    int Open(const char* path, int flags, mode_t mode) override {
        int fd = Next().Open(path, flags, mode);
        if (fd >= 0) {
            std::lock_guard lock(mutex_);
            std::string p = path;
            // A small source's archive is in memory, reached as /proc/self/fd/N.
            const bool inMemory =
                p.starts_with("/proc/self/fd/") && p.find('/', 14) == std::string::npos;
            kinds_[fd] = p.find(".dat.") != std::string::npos ? Kind::Package
                         : p.ends_with(".tmp") || inMemory    ? Kind::Archive
                                                              : Kind::Other;
        }
        return fd;
    }
    int Close(int fd) override {
        {
            std::lock_guard lock(mutex_);
            kinds_.erase(fd);
        }
        return Next().Close(fd);
    }
    ssize_t Write(int fd, const void* buf, size_t count) override {
        if (KindOf(fd) == Kind::Package && budget >= 0) {
            if (static_cast<long long>(count) > budget) {
                errno = ENOSPC;
                return -1;
            }
            budget -= static_cast<long long>(count);
        }
        return Next().Write(fd, buf, count);
    }
    int StatHandle(int fd, struct stat* st) override {
        int rc = Next().StatHandle(fd, st);
        if (rc == 0 && archiveSize >= 0 && KindOf(fd) == Kind::Archive) st->st_size = archiveSize;
        return rc;
    }

private:
    enum class Kind { Package, Archive, Other };
    Kind KindOf(int fd) {
        {
            std::lock_guard lock(mutex_);
            auto it = kinds_.find(fd);
            if (it != kinds_.end()) return it->second;
        }
        // The memory file a small source's archive is made in is read
        // through the descriptor it was made with, never opened by name.
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        return n > 0 && std::string(target, n).starts_with(std::string("/") +
                                                           setup::MemoryArchive::kName)
                   ? Kind::Archive
                   : Kind::Other;
    }
    std::mutex mutex_;
    std::map<int, Kind> kinds_;
};

TEST_F(GenerateTest, FailedWriteEndsTheRunWithoutFinishedAndKeepsEarlierPackage) {
    Write("a.txt", std::string(5000, 'a'));
    Write("b.txt", "b");
    const std::string script = "file(a.txt, <dst>\\a)\nfile(b.txt, <dst>\\b)\n";
    Write("t.gen", script);
    Write("t.dat", "earlier package");
    FaultyFiles files;
    // Room for the script record and the length of the first file record only.
    files.budget = 4 + static_cast<long long>(script.size()) + 4;
    Start();
    RunToEnd();
    const auto log = Log();
    EXPECT_EQ(std::find(log.begin(), log.end(), "Finished!"), log.end()) << Joined(log);
    EXPECT_EQ(log.back(), "Package t.dat not written.");
    EXPECT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Failed);
    EXPECT_EQ(setup::RunTestPeer::LineIndex(MainForm->Run()),
              1);  // the second file was not attempted
    EXPECT_EQ(MainForm->bCancel->Caption(), "Close");
    EXPECT_EQ(pkg::ReadAll(Path("t.dat")), "earlier package");
    Close();
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

// An archive larger than the record buffer's window is written through the
// buffer in pieces: the record is the same as if it had been held whole, the
// buffer stays small, and a write that fails in the middle of the record
// leaves no package behind.
class LargeArchive : public GenerateTest {
protected:
    LargeArchive() {
        big_.resize((6u << 20) + 7);
        std::uint64_t x = 88172645463325252ull;
        for (char& c : big_) {  // incompressible
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x >> 56);
        }
        Write("big.bin", big_);
        Write("small.txt", "small");
        Write("t.gen", script_);
        Write("t.dat", "earlier package");
    }

    std::string big_;
    const std::string script_ = "file(big.bin, <dst>\\big)\nfile(small.txt, <dst>\\small)\n";
};

TEST_F(LargeArchive, PassesThroughTheBufferInPieces) {
    Start();
    RunToEnd();
    EXPECT_LE(setup::RunTestPeer::RecordCapacity(MainForm->Run()),
              setup::GrownRecordCapacity(setup::kRecordWindow));
    ASSERT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Finished) << Joined(Log());
    const auto records = Package();
    ASSERT_EQ(records.size(), 3u);
    ASSERT_GT(records[1].size(), setup::kRecordWindow);
    EXPECT_EQ(records[1].substr(0, 16), std::string(16, '\0'));
    pkg::WriteAll(Path("record.zip"), records[1].substr(16));
    const std::string entries = pkg::PythonEntries(Path("record.zip"));
    EXPECT_EQ(entries.size(), big_.size() + 8);
    EXPECT_TRUE(entries == "big.bin\n" + big_);
    std::remove(Path("record.zip").c_str());
    Close();
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

TEST_F(LargeArchive, DiskFullInTheMiddleOfTheRecordLeavesNoPackage) {
    FaultyFiles files;
    files.budget = static_cast<long long>(4 + script_.size() + 4 + (5u << 20));
    Start();
    RunToEnd();
    EXPECT_EQ(MainForm->Generation()->CurrentOutcome(), Outcome::Failed);
    EXPECT_EQ(Log().back(), "Package t.dat not written.");
    EXPECT_EQ(setup::RunTestPeer::LineIndex(MainForm->Run()),
              1);  // the second file was not attempted
    EXPECT_EQ(pkg::ReadAll(Path("t.dat")), "earlier package");
    Close();
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

TEST_F(GenerateTest, ArchiveTooLargeForARecordIsReportedAndGetsNoRecord) {
    Write("a.txt", "a");
    Write("b.txt", "b");
    Write("t.gen", "file(a.txt, <dst>\\a)\nfile(b.txt, <dst>\\b)\n");
    FaultyFiles files;
    Start();
    // b.txt is archived after the first tick, not ahead of it.
    MainForm->Generation()->SetJobs(1);
    Tick();
    files.archiveSize = 0xFFFFFFF0;  // 16 more bytes would not fit a 32-bit length
    RunToEnd();
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "File b.txt is too large for a package record (archive of 4294967280 "
                        "bytes)"),
              log.end())
        << Joined(log);
    EXPECT_EQ(log.back(), "Finished!");
    EXPECT_EQ(Package().size(), 2u);
    EXPECT_EQ(MainForm->Generation()->Failures(), 1);
    Close();
    EXPECT_TRUE(Leftovers().empty()) << Joined(Leftovers());
}

// The window packs a tree line as the console does: the lines it stands for
// in the script record, one record per file, the progress over all of them;
// the window keeps showing the script as written.
TEST_F(GenerateTest, WindowPacksAFolderInOneLine) {
    MakeDir(Path("src"));
    MakeDir(Path("src/sub"));
    Write("src/a.txt", "a");
    Write("src/sub/b.txt", "b");
    const std::string script = "req(dst)\ntree(src, <dst>\\x)\n";
    Write("t.gen", script);
    Start();
    RunToEnd();
    EXPECT_EQ(Log().back(), "Finished!") << Joined(Log());
    const auto records = Package();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0],
              "req(dst)\r\ndir(<dst>\\x)\r\ndir(<dst>\\x\\sub)\r\n"
              "file(src/a.txt, <dst>\\x\\a.txt)\r\nfile(src/sub/b.txt, <dst>\\x\\sub\\b.txt)\r\n");
    EXPECT_EQ(MainForm->instr->Text(), "req(dst)\r\ntree(src, <dst>\\x)\r\n");
    EXPECT_EQ(MainForm->bProgress->Max(), 4);
}

}  // namespace
