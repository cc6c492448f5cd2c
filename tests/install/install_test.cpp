#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "install_fixture.h"
#include "package_builder.h"
#include "pe_writer.h"
#include "recording_host.h"
#include "run_test_peer.h"
#include "scoped_resource.h"
#include "setup/installation.h"
#include "setup/minisign.h"
#include "setup/setdlg.h"
#include "setup/setform.h"
#include "setup/uninstallation.h"
#include "setup/uninstallrecord.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"
#include "win/file.h"
#include "win/filesystem.h"
#include "win/registry.h"
#include "win/resource.h"
#include "win/shell.h"
#include "wizard_answer.h"

namespace {

using setup::window::InstallForm;
using setup::window::MainForm;

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Version = std::array<std::int32_t, 4>;

void SetArgs(std::vector<const char*> argv) {
    win::SetCommandLineFromArgs(static_cast<int>(argv.size()), argv.data());
}

// One installation run on a machine of its own, driven tick by tick: the
// engine with a recording host, or (where the window itself is tested) the
// program's windows.
class InstallTest : public ::testing::Test {
protected:
    InstallTest() {
        scope_.emplace(argc_, argv_);
        win::SetShellOpenHandler([this](const std::string& file) {
            opened.push_back(file);
            return true;
        });
    }
    ~InstallTest() override {
        run_.reset();
        win::SetShellOpenHandler(nullptr);
    }

    // Ends the run and the program's application object (its windows are
    // freed) and starts a new one, as a new run of the program would.
    void Fresh() {
        run_.reset();
        scope_.reset();
        scope_.emplace(argc_, argv_);
    }

    std::string Path(const std::string& name) const { return machine.dir / name; }
    // A destination path as a script line names it (<dst>\name), and where the
    // file system keeps it.
    std::string InDst(const std::string& name) const { return dst + "\\" + name; }
    std::string OnDisk(const std::string& name) const { return dst + "/" + name; }

    std::string FileRecord(const std::string& content, Version version = {0, 0, 0, 0}) {
        return pkg::FileRecordData(Path("work.zip"), content, version);
    }
    std::string WritePackage(const std::string& script, const std::vector<std::string>& records,
                             const std::string& name = "pkg.dat") {
        pkg::WriteFile(Path(name), pkg::Package(script, records));
        return Path(name);
    }

    struct Choices {
        std::string dest;
        std::string app;
        bool registryOnly = false;
    };

    // An installation run of `package` on a new recording host, which answers
    // the wizard with `choices`.
    void Start(const std::string& package, Choices choices) {
        run_.reset();
        host_ = std::make_unique<enginetest::RecordingHost>();
        host_->choices = {choices.app, choices.dest, choices.registryOnly};
        run_ = std::make_unique<setup::InstallationRun>(*host_, package);
    }
    void Start(const std::string& package) { Start(package, Choices{dst, "", false}); }

    // Ticks until the run stops or the program ends; returns the number of ticks.
    int Run(int maxTicks = 1000) { return host_->Drive(*run_, maxTicks); }
    void Tick() { run_->Tick(); }
    setup::InstallationRun& Installation() const { return *run_; }
    const enginetest::RecordingHost& Host() const { return *host_; }
    // The run ends (as when the program closes).
    void EndRun() { run_.reset(); }
    // The last position the progress bar was given, and its maximum.
    int ProgressAt(const char* kind) const {
        int last = -1;
        const std::string prefix = std::string(kind) + " ";
        for (const std::string& e : host_->events)
            if (e.rfind(prefix, 0) == 0) last = std::stoi(e.substr(prefix.size()));
        return last;
    }
    bool OfferedClose() const {
        return std::find(host_->events.begin(), host_->events.end(), "close") !=
               host_->events.end();
    }

    Lines Log() const { return host_->log; }
    Lines LogWithoutLibrary() const { return fixture::WithoutLibraryLines(Log()); }
    // The program's windows for the command line `args`, ticked by the
    // installation timer until the run stops or the program ends.
    static void RunWindow(std::vector<const char*> args) {
        SetArgs(std::move(args));
        Application->CreateForm(MainForm);
        Application->CreateForm(InstallForm);
    }
    static void TickWindow() {
        for (int ticks = 0;
             ticks < 1000 && !MainForm->Run().Stopped() && !Application->Terminated(); ++ticks)
            MainForm->DeTimerTimer(MainForm->DeTimer);
    }
    static Lines WindowLog() { return MainForm->Log->Lines()->Items(); }

    fixture::Machine machine;
    std::string dst = machine.dir / "dst";
    std::vector<std::string> opened;
    vcl::ScriptedDialogs dialogs;

private:
    static inline int argc_ = 1;
    static inline char name_[] = "install_test";
    static inline char* argv_[] = {name_, nullptr};
    std::optional<vcl::ApplicationScope> scope_;
    // The host outlives its run, which still reports while it ends.
    std::unique_ptr<enginetest::RecordingHost> host_;
    std::unique_ptr<setup::InstallationRun> run_;
};

std::string RegString(HKEY root, const std::string& key, const char* value) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
    char data[512];
    DWORD size = sizeof data, type = 0;
    LSTATUS s = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(h);
    if (s != ERROR_SUCCESS) return "<no value>";
    return type == REG_SZ ? std::string(data) : "<not REG_SZ>";
}

bool KeyExists(HKEY root, const std::string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// ---- Round trip ---------------------------------------------------------------------

// A package made by generate mode installs byte for byte, its registry values
// can be read back with regtool, and the log says exactly what was done.
TEST_F(InstallTest, GeneratedPackageInstallsByteForByte) {
    fs::create_directories(Path("src"));
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "line " + std::to_string(i) + (i % 7 == 0 ? std::string(40, char(i)) : "") + "\n";
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"src/readme.txt", "Read me.\r\nSecond line.\r\n"},
        {"src/tool.exe", pe::MakePeWithVersion("2.0.1.0")},
        {"src/empty.dat", ""},
        {"src/big.bin", big},
        {"src/lib.dll", pe::MakePeWithoutVersion()},
    };
    for (const auto& [name, bytes] : sources) pkg::WriteFile(Path(name), bytes);
    pkg::WriteFile(Path("round.gen"),
                   "%% Round trip\n"
                   "def(title, Round trip)\n"
                   "req(dst)\n"
                   "def(readme, <dst>\\docs\\readme.txt)\n"
                   "dir(<dst>\\docs)\n"
                   "dir(<dst>\\bin)\n"
                   "key(HKEY_CURRENT_USER\\Software\\RoundTrip\\\\Settings)\n"
                   "key(HKEY_LOCAL_MACHINE\\Software\\RoundTrip)\n"
                   "val(HKEY_CURRENT_USER\\Software\\RoundTrip\\\\Path, <dst>)\n"
                   "val(HKEY_LOCAL_MACHINE\\Software\\RoundTrip\\\\Version, 1.0, final)\n"
                   "val(HKEY_LOCAL_MACHINE\\Software\\RoundTrip\\\\, default text)\n"
                   "file(src\\readme.txt, <dst>\\docs\\readme.txt)\n"
                   "file(src\\tool.exe, <dst>\\bin\\tool.exe)\n"
                   "file(src\\empty.dat, <dst>\\bin\\empty.dat)\n"
                   "file(src\\big.bin, <win>\\big.bin)\n"
                   "file(src\\lib.dll, <sys>\\lib.dll)\n");
    fixture::Output gen = fixture::Run(fixture::Quote(SETUPC) + " generate round.gen");
    ASSERT_EQ(gen.status, 0) << gen.out;

    Start(Path("round.dat"));
    Run();
    ASSERT_TRUE(Installation().Stopped());
    EXPECT_EQ(Installation().CurrentOutcome(), setup::InstallationRun::Outcome::Finished);
    EXPECT_EQ(Installation().Failures(), 0);

    const std::string win = machine.dir / "root/windows";
    const std::string sys = machine.dir / "root/windows/system32";
    EXPECT_EQ(LogWithoutLibrary(), (Lines{"Software\\RoundTrip\\Settings", "Software\\RoundTrip\\",
                                          "Software\\RoundTrip=Path", "Software\\RoundTrip=Version",
                                          "Software\\RoundTrip=", InDst("docs\\readme.txt"),
                                          InDst("bin\\tool.exe"), InDst("bin\\empty.dat"),
                                          win + "\\big.bin", sys + "\\lib.dll", "", "Finished!"}));
    // The library tells what it unpacked, one line per file.
    EXPECT_EQ(Log().size(), LogWithoutLibrary().size() + 5);

    const std::vector<std::pair<std::string, std::string>> installed = {
        {OnDisk("docs/readme.txt"), "src/readme.txt"},
        {OnDisk("bin/tool.exe"), "src/tool.exe"},
        {OnDisk("bin/empty.dat"), "src/empty.dat"},
        {win + "/big.bin", "src/big.bin"},
        {sys + "/lib.dll", "src/lib.dll"},
    };
    for (const auto& [target, source] : installed) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(fs::exists(target));
        EXPECT_TRUE(pkg::ReadFile(target) == pkg::ReadFile(Path(source)));
    }
    EXPECT_EQ(fixture::Machine::FilesBelow(dst),
              (Lines{"bin/empty.dat", "bin/tool.exe", "docs/readme.txt"}));
    EXPECT_TRUE(machine.TempFilesLeft().empty());

    win::CloseRegistry();
    const std::string regtool = fixture::Quote(REGTOOL);
    EXPECT_EQ(fixture::Run(regtool + " query 'HKCU\\Software\\RoundTrip' /v Path").out,
              "Path REG_SZ " + dst + "\n");
    EXPECT_EQ(fixture::Run(regtool + " query 'HKLM\\Software\\RoundTrip' /v Version").out,
              "Version REG_SZ 1.0, final\n");
    EXPECT_EQ(fixture::Run(regtool + " query 'HKLM\\Software\\RoundTrip'").out,
              "Version REG_SZ 1.0, final\n(Default) REG_SZ default text\n");
    EXPECT_EQ(fixture::Run(regtool + " query 'HKCU\\Software\\RoundTrip\\Settings'").status, 0);

    // Close is offered, no file shown any longer, and the readme that the
    // script named is the one Close opens (WizardDecidesWhetherAnythingHappens
    // clicks it in the window).
    EXPECT_TRUE(OfferedClose());
    EXPECT_EQ(Host().events.back(), "close");
    EXPECT_EQ(*std::find_if(Host().events.rbegin(), Host().events.rend(),
                            [](const std::string& e) { return e.rfind("file", 0) == 0; }),
              "file ");
    EXPECT_EQ(Installation().ReadmeFile(), InDst("docs\\readme.txt"));
}

// ---- Permission bits ----------------------------------------------------------------

// A new file gets the packed bits rwxrwxrwx less the umask, never set-user-ID,
// set-group-ID or sticky; an entry made without Unix attributes gets 0666 less
// the umask; a replaced file keeps its own mode.
TEST_F(InstallTest, NewFilesGetThePackedPermissionBitsLessTheUmask) {
    struct Case {
        const char* name;
        mode_t source;    // the source's mode when the package is made
        mode_t umask;     // the umask when it is installed
        mode_t expected;  // the installed file's mode
    };
    const Case cases[] = {
        {"tool", 0755, 022, 0755},    {"plain", 0644, 022, 0644},   {"private", 0600, 022, 0600},
        {"setuid", 04755, 022, 0755}, {"sticky", 01777, 022, 0755}, {"group", 0775, 027, 0750},
    };
    fs::create_directories(Path("src"));
    std::string script = "req(dst)\ndir(<dst>\\bin)\n";
    for (const Case& c : cases) {
        const std::string source = Path(std::string("src/") + c.name);
        pkg::WriteFile(source, std::string("contents of ") + c.name);
        ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
        script += std::string("file(src\\") + c.name + ", <dst>\\bin\\" + c.name + ")\n";
    }
    pkg::WriteFile(Path("modes.gen"), script);
    fixture::Output gen = fixture::Run(fixture::Quote(SETUPC) + " generate modes.gen");
    ASSERT_EQ(gen.status, 0) << gen.out;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        const mode_t before = ::umask(c.umask);
        Start(Path("modes.dat"));
        Run();
        ::umask(before);
        struct stat st {};
        ASSERT_EQ(::stat(OnDisk(std::string("bin/") + c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }

    // An existing file keeps its mode whatever the package says.
    pkg::WriteFile(OnDisk("bin/tool"), "older");
    ASSERT_EQ(::chmod(OnDisk("bin/tool").c_str(), 0640), 0);
    Start(Path("modes.dat"));
    Run();
    struct stat st {};
    ASSERT_EQ(::stat(OnDisk("bin/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(pkg::ReadFile(OnDisk("bin/tool")), "contents of tool");

    // Entries made elsewhere: no Unix attributes (MS-DOS), or a Unix entry
    // whose attributes hold no mode. (A Unix link entry installs as a link.)
    struct Foreign {
        zip_uint8_t system;
        zip_uint32_t attributes;
    };
    for (const Foreign f : {Foreign{ZIP_OPSYS_DOS, 0x20}, Foreign{ZIP_OPSYS_UNIX, 0}}) {
        const std::string work = Path("foreign.zip");
        const std::string content = "made elsewhere";
        int error = 0;
        zip_t* z = zip_open(work.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(z, "foreign.txt", src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_file_set_external_attributes(z, index, 0, f.system, f.attributes), 0);
        ASSERT_EQ(zip_close(z), 0);
        const std::string record = pkg::VersionBlock({0, 0, 0, 0}) + pkg::ReadFile(work);
        fs::remove_all(dst);
        const mode_t before = ::umask(027);
        Start(WritePackage("req(dst)\nfile(foreign.txt, <dst>\\foreign.txt)\n", {record}));
        Run();
        ::umask(before);
        ASSERT_EQ(::stat(OnDisk("foreign.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(pkg::ReadFile(OnDisk("foreign.txt")), content);
    }
}

// ---- Times and links ------------------------------------------------------------------

// The time zone of a scope: DOS times are local times.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        zone_.emplace("TZ", zone);
        ::tzset();
    }
    ~TimeZone() {
        zone_.reset();
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<scratch::Env> zone_;
};

constexpr std::time_t k2001 = 981173106;  // 2001-02-03 04:05:06 UTC

// A link entry as a packer makes it: made on Unix, type link, its text stored.
pkg::Entry LinkEntry(const std::string& text, std::uint32_t time = k2001) {
    pkg::Entry e;
    e.content = text;
    e.unixMode = 0120777;
    e.extendedTime = time;
    e.stored = true;
    return e;
}

// The record of the package "pkg" and its entry for `path`, or nullopt.
std::optional<setup::RecordEntry> RecordedEntry(const std::string& path) {
    setup::UninstallRecord record;
    std::string error;
    if (setup::LoadRecord("pkg", record, error) != setup::LoadResult::Loaded) return std::nullopt;
    for (const setup::RecordEntry& e : record.entries)
        if (e.kind == setup::RecordKind::File && e.path == path) return e;
    return std::nullopt;
}

std::vector<std::string> TemporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".setup-"))
            found.push_back(e.path().filename());
    return found;
}

// An installed file takes the packed modification time (as its access time
// too): the extended-timestamp field's to the second, else the DOS fields'
// read as local time, whichever way it is unpacked; a replaced file takes it
// as well and keeps its mode. The uninstall record still names the very file
// and what it holds.
TEST_F(InstallTest, InstalledFilesTakeThePackedTime) {
    const TimeZone zone("EST5");  // five hours behind UTC all year
    // Odd seconds: no DOS time holds them.
    const std::time_t recent = (std::time(nullptr) - 3 * 86400) | 1;
    const std::string large = pkg::Noise((5u << 20) + 3);
    struct Case {
        const char* name;
        std::time_t dos;
        std::optional<std::uint32_t> extended;
        std::time_t expected;
        bool replaces = false;  // a file of mode 0640 stands there
        bool inMemory = false;  // the library without UnzipToStream
        bool big = false;       // a record larger than the window, staged in a file
    } cases[] = {
        {"recent", recent, static_cast<std::uint32_t>(recent), recent},
        {"extended field over DOS time", recent, k2001, k2001},
        {"no extended field: DOS time as local time", k2001 + 1, std::nullopt, k2001},
        {"replaced file", recent, k2001, k2001, true},
        {"unpacked in memory", recent, k2001, k2001, false, true},
        {"record larger than the window", recent, k2001, k2001, false, false, true},
    };
    const mode_t umaskBefore = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<scratch::Resource> library;
        if (c.inMemory) library.emplace("UNZIP", pkg::ReadFile(UNZIP32_MEMORY_ONLY));
        fs::remove_all(dst);
        fs::create_directories(dst);
        if (c.replaces) {
            pkg::WriteFile(OnDisk("tool"), "older");
            ASSERT_EQ(::chmod(OnDisk("tool").c_str(), 0640), 0);
        }
        pkg::Entry entry;
        entry.content = c.big ? large : std::string("#!/bin/sh\necho packed\n");
        entry.unixMode = 0100755;
        entry.dosTime = c.dos;
        entry.extendedTime = c.extended;
        Start(WritePackage(
            "req(dst)\nfile(packed.bin, <dst>\\tool)\n",
            {pkg::VersionBlock({0, 0, 0, 0}) + pkg::ZipEntry(Path("work.zip"), entry)}));
        Run();
        EXPECT_EQ(Installation().Failures(), 0) << ::testing::PrintToString(Log());

        struct stat st {};
        ASSERT_EQ(::stat(OnDisk("tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.expected);
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_EQ(st.st_atim.tv_sec, c.expected);
        EXPECT_EQ(st.st_mode & 07777, c.replaces ? 0640u : 0755u);
        EXPECT_TRUE(pkg::ReadFile(OnDisk("tool")) == entry.content);
        const std::optional<setup::RecordEntry> recorded = RecordedEntry(OnDisk("tool"));
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->inode, st.st_ino);
        EXPECT_EQ(recorded->size, entry.content.size());
        EXPECT_EQ(recorded->hash, setup::DataHash(entry.content));
        EXPECT_FALSE(recorded->link);
        Fresh();
    }
    ::umask(umaskBefore);
}

// A link entry installs as a symbolic link holding the packed text, with the
// packed time on the link itself, made beside the destination and renamed
// into place: a file or link standing there is replaced (a link is never
// written through), whatever version the file there has. The log shows the
// destination as for a file, and the record names it as a link.
TEST_F(InstallTest, LinkEntriesInstallAsLinks) {
    const std::string link = OnDisk("lib/libtool.so");
    struct Case {
        const char* name;
        std::string text;
        std::function<void()> before;  // puts what stands at the destination
        bool replaced;
    } cases[] = {
        {"relative, new", "libtool.so.1", [] {}, false},
        {"dangling", "../missing/none.so", [] {}, false},
        {"absolute", "/usr/lib/nowhere.so", [] {}, false},
        {"over a file", "libtool.so.1", [&] { pkg::WriteFile(link, "a file of the user"); }, true},
        {"over a link, not through it", "libtool.so.1",
         [&] {
             pkg::WriteFile(OnDisk("lib/theirs.txt"), "theirs");
             fs::create_symlink("theirs.txt", link);
         },
         true},
        {"over a newer version", "libtool.so.1",
         [&] { pkg::WriteFile(link, pe::MakePeWithVersion("9.0.0.0")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::remove_all(machine.dir / "root/uninstall");
        fs::create_directories(OnDisk("lib"));
        c.before();
        Start(WritePackage("req(dst)\nfile(packed.bin, <dst>\\lib\\libtool.so)\n",
                           {pkg::VersionBlock({1, 0, 0, 0}) +
                            pkg::ZipEntry(Path("work.zip"), LinkEntry(c.text))}));
        Run();
        EXPECT_EQ(LogWithoutLibrary(), (Lines{InDst("lib\\libtool.so"), "", "Finished!"}));
        EXPECT_EQ(Installation().Failures(), 0);

        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(fs::read_symlink(link).string(), c.text);
        EXPECT_EQ(st.st_mtim.tv_sec, k2001);
        if (fs::exists(OnDisk("lib/theirs.txt"))) {
            EXPECT_EQ(pkg::ReadFile(OnDisk("lib/theirs.txt")), "theirs");
        }
        EXPECT_TRUE(TemporariesIn(OnDisk("lib")).empty());
        const std::optional<setup::RecordEntry> recorded = RecordedEntry(link);
        ASSERT_TRUE(recorded);
        EXPECT_TRUE(recorded->link);
        EXPECT_EQ(recorded->linkText, c.text);
        EXPECT_EQ(recorded->replaced, c.replaced);
        EXPECT_EQ(recorded->inode, st.st_ino);
        EXPECT_TRUE(pkg::ReadFile(setup::RecordPath("pkg")).find("\nlink\t" + link + "\t") !=
                    std::string::npos);
        Fresh();
    }
}

// A link entry that no link can hold, or a destination that no link may
// replace, fails its line with the reason and leaves the destination as it
// was; the next line still gets its own record.
TEST_F(InstallTest, LinksThatCannotBeMadeAreRefused) {
    const std::string link = OnDisk("lib/libtool.so");
    struct Case {
        const char* name;
        pkg::Entry entry;
        std::function<void()> before;
        const char* reason;
    } cases[] = {
        {"empty text", LinkEntry(""), [] {}, "the link it holds in the package is empty"},
        {"zero byte", LinkEntry(std::string("lib\0tool", 8)), [] {},
         "the link it holds in the package has a zero byte in it"},
        {"longer than a path", LinkEntry(std::string(5000, 'a')), [] {},
         "the link it holds in the package is 5000 bytes long, more than a link may hold"},
        {"destination is a folder", LinkEntry("libtool.so.1"),
         [&] { fs::create_directories(link + "/inside"); }, "it is a directory"},
        {"destination is read-only", LinkEntry("libtool.so.1"),
         [&] {
             pkg::WriteFile(link, "keep me");
             ::chmod(link.c_str(), 0444);
         },
         "it is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::create_directories(OnDisk("lib"));
        c.before();
        struct stat before {};
        const bool existed = ::lstat(link.c_str(), &before) == 0;
        Start(WritePackage(
            "req(dst)\nfile(packed.bin, <dst>\\lib\\libtool.so)\nfile(packed.bin, "
            "<dst>\\next.txt)\n",
            {pkg::VersionBlock({0, 0, 0, 0}) + pkg::ZipEntry(Path("work.zip"), c.entry),
             FileRecord("the next file's own record")}));
        Run();
        EXPECT_EQ(LogWithoutLibrary(),
                  (Lines{"Unable to create file " + InDst("lib\\libtool.so") + ": " + c.reason,
                         InDst("lib\\libtool.so"), InDst("next.txt"), "", "Finished!"}));
        EXPECT_EQ(Installation().Failures(), 1);
        struct stat after {};
        EXPECT_EQ(::lstat(link.c_str(), &after) == 0, existed);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        EXPECT_TRUE(TemporariesIn(OnDisk("lib")).empty());
        EXPECT_EQ(pkg::ReadFile(OnDisk("next.txt")), "the next file's own record");
        Fresh();
    }
}

// Uninstall removes a link only while it is the link the installation made
// and still holds the text it was made with; a link that replaced an earlier
// file stays, as such a file does. Each stays with a line saying why.
TEST_F(InstallTest, UninstallRemovesLinksOnlyWhileTheyPointWhereTheyPointed) {
    fs::create_directories(OnDisk("lib"));
    pkg::WriteFile(OnDisk("lib/earlier"), "a file of the user");
    const char* names[] = {"kept", "repointed", "file", "earlier", "gone", "remade"};
    std::string script = "req(dst)\ndir(<dst>\\lib)\n";
    std::vector<std::string> records;
    for (const char* name : names) {
        script += std::string("file(packed.bin, <dst>\\lib\\") + name + ")\n";
        records.push_back(pkg::VersionBlock({0, 0, 0, 0}) +
                          pkg::ZipEntry(Path("work.zip"), LinkEntry("target.so")));
    }
    Start(WritePackage(script, records));
    Run();
    ASSERT_EQ(Installation().Failures(), 0) << ::testing::PrintToString(Log());
    EndRun();

    auto at = [&](const std::string& name) { return OnDisk("lib/" + name); };
    fs::remove(at("repointed"));
    fs::create_symlink("other.so", at("repointed"));
    fs::remove(at("file"));
    pkg::WriteFile(at("file"), "a file now");
    fs::remove(at("gone"));
    // Another link with the same text, made before the installed one goes
    // (so that it cannot take its inode).
    fs::create_symlink("target.so", at("remade.new"));
    fs::rename(at("remade.new"), at("remade"));

    enginetest::RecordingHost host;
    setup::UninstallRun removal(host, "pkg");
    host.Drive(removal);
    EXPECT_EQ(removal.Failures(), 0);
    const Lines expected = {
        "Removed " + at("kept"),
        "Kept " + at("repointed") + ": changed since it was installed (it points to other.so now)",
        "Kept " + at("file") + ": it is no longer a symbolic link",
        "Kept " + at("earlier") + ": it replaced an earlier file",
        at("gone") + " is gone already",
        "Kept " + at("remade") + ": it is not the link the installation made",
    };
    for (const std::string& line : expected)
        EXPECT_NE(std::find(host.log.begin(), host.log.end(), line), host.log.end())
            << line << "\n"
            << ::testing::PrintToString(host.log);
    EXPECT_FALSE(fs::is_symlink(at("kept")));
    EXPECT_EQ(fs::read_symlink(at("repointed")).string(), "other.so");
    EXPECT_EQ(pkg::ReadFile(at("file")), "a file now");
    EXPECT_EQ(fs::read_symlink(at("earlier")).string(), "target.so");
    EXPECT_EQ(fs::read_symlink(at("remade")).string(), "target.so");
}

// What a tree holds, by path below it: the kind, the permission bits of a
// file, the modification time of a file or link, and its contents or text.
std::map<std::string, std::string> TreeState(const std::string& top) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        struct stat st {};
        EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
        const std::string at = fs::relative(e.path(), top);
        if (S_ISDIR(st.st_mode)) {
            state[at] = "folder";
        } else if (S_ISLNK(st.st_mode)) {
            state[at] = "link " + fs::read_symlink(e.path()).string() + " at " +
                        std::to_string(st.st_mtim.tv_sec);
        } else {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            state[at] = std::string("file ") + mode + " at " + std::to_string(st.st_mtim.tv_sec) +
                        ": " + pkg::ReadFile(e.path());
        }
    }
    return state;
}

// A folder packed with one tree line installs as it stood: modes, times,
// a relative link kept as a link, hidden files and nested folders; the
// removal takes it all back.
TEST_F(InstallTest, FolderPackedWithATreeLineInstallsAsItStood) {
    const std::string src = Path("src/tool");
    fs::create_directories(src + "/bin");
    fs::create_directories(src + "/lib");
    fs::create_directories(src + "/share/doc/deep");
    struct Made {
        const char* path;
        mode_t mode;
        std::time_t time;
    } files[] = {
        {"bin/tool", 0755, k2001},
        {"lib/libtool.so.1", 0644, k2001 + 61},
        {".hidden", 0600, 1700000001},
        {"share/doc/deep/readme.txt", 0644, 1234567891},
    };
    for (const Made& f : files) {
        const std::string path = src + "/" + f.path;
        pkg::WriteFile(path, std::string("contents of ") + f.path);
        ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
        const struct timespec times[2] = {{f.time, 0}, {f.time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_EQ(::symlink("libtool.so.1", (src + "/lib/libtool.so").c_str()), 0);
    const struct timespec linkTimes[2] = {{k2001 + 3, 0}, {k2001 + 3, 0}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, (src + "/lib/libtool.so").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW),
        0);
    pkg::WriteFile(Path("tool.gen"), "req(dst)\ntree(src/tool, <dst>\\tool)\n");
    const fixture::Output gen = fixture::Run(fixture::Quote(SETUPC) + " generate tool.gen", true);
    ASSERT_EQ(gen.status, 0) << gen.out;

    const mode_t umaskBefore = ::umask(022);
    Start(Path("tool.dat"));
    Run();
    ::umask(umaskBefore);
    EXPECT_EQ(Installation().Failures(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(TreeState(OnDisk("tool")), TreeState(src));
    EndRun();

    enginetest::RecordingHost host;
    setup::UninstallRun removal(host, "tool");
    host.Drive(removal);
    EXPECT_EQ(removal.Failures(), 0) << ::testing::PrintToString(host.log);
    EXPECT_FALSE(fs::exists(dst)) << ::testing::PrintToString(host.log);
}

// ---- Version check ------------------------------------------------------------------

TEST_F(InstallTest, VersionCheckKeepsNewerFilesAndConsumesTheirRecords) {
    struct Case {
        const char* name;
        Version packed;
        const char* existing;  // FileVersion of the file already there; "" none; nullptr no file
        bool replaced;
    } cases[] = {
        {"older packed", {1, 2, 0, 0}, "1.10.0.0", false},
        {"equal", {1, 10, 0, 0}, "1.10.0.0", true},
        {"newer packed", {1, 10, 0, 1}, "1.10.0.0", true},
        {"packed without version", {0, 0, 0, 0}, "9.0.0.0", true},
        {"existing without version", {1, 0, 0, 0}, "", true},
        {"no existing file", {1, 2, 0, 0}, nullptr, true},
        {"signed comparison", {-1, 0, 0, 0}, "1.0.0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::create_directories(dst);
        std::string before;
        if (c.existing != nullptr) {
            before = *c.existing ? pe::MakePeWithVersion(c.existing) : std::string("plain file");
            pkg::WriteFile(OnDisk("tool.exe"), before);
        }
        const std::string packed = pe::MakePeWithVersion("5.5.5.5");
        const std::string package = WritePackage(
            "req(dst)\nfile(packed.bin, <dst>\\tool.exe)\nfile(packed.bin, <dst>\\next.txt)\n",
            {FileRecord(packed, c.packed), FileRecord("the next file's own record")});
        Start(package);
        Run();

        EXPECT_EQ(pkg::ReadFile(OnDisk("tool.exe")), c.replaced ? packed : before);
        EXPECT_EQ(pkg::ReadFile(OnDisk("next.txt")), "the next file's own record");
        Lines expected = {InDst("tool.exe"), InDst("next.txt"), "", "Finished!"};
        if (!c.replaced)
            expected.insert(expected.begin(), "Not replacing " + InDst("tool.exe") +
                                                  " because existing version is newer.");
        EXPECT_EQ(LogWithoutLibrary(), expected);
        // Keeping a newer file is what the user wants, not a failure.
        EXPECT_EQ(Installation().Failures(), 0);
        Fresh();
    }
}

// ---- Destinations that cannot be written ----------------------------------------------

TEST_F(InstallTest, UnwritableDestinationsAreReportedAndLeftAlone) {
    fs::create_directories(OnDisk("adir"));
    pkg::WriteFile(OnDisk("readonly.txt"), "keep me");
    ::chmod(OnDisk("readonly.txt").c_str(), 0444);
    pkg::WriteFile(OnDisk("locked.txt"), "locked");
    const std::string package = WritePackage(
        "req(dst)\n"
        "file(packed.bin, <dst>\\missing\\a.txt)\n"
        "file(packed.bin, <dst>\\readonly.txt)\n"
        "file(packed.bin, <dst>\\adir)\n"
        "file(packed.bin, <dst>\\locked.txt)\n"
        "file(packed.bin, <dst>\\ok.txt)\n",
        {FileRecord("A"), FileRecord("B"), FileRecord("C"), FileRecord("D"), FileRecord("E")});
    // Another program holds the file without sharing.
    HANDLE lock = CreateFileA(OnDisk("locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);

    Start(package);
    Run();
    CloseHandle(lock);

    Lines expected;
    const std::pair<const char*, const char*> refused[] = {
        {"missing\\a.txt", "The system cannot find the path specified."},
        {"readonly.txt", "it is read-only"},
        {"adir", "it is a directory"},
        {"locked.txt",
         "The process cannot access the file because it is being used by another process."},
    };
    for (const auto& [name, reason] : refused) {
        expected.push_back("Unable to create file " + InDst(name) + ": " + reason);
        expected.push_back(InDst(name));
    }
    expected.insert(expected.end(), {InDst("ok.txt"), "", "Finished!"});
    EXPECT_EQ(LogWithoutLibrary(), expected);
    EXPECT_EQ(Installation().Failures(), 4);
    EXPECT_EQ(pkg::ReadFile(OnDisk("readonly.txt")), "keep me");
    EXPECT_EQ(pkg::ReadFile(OnDisk("locked.txt")), "locked");
    EXPECT_EQ(pkg::ReadFile(OnDisk("ok.txt")), "E");
    EXPECT_FALSE(fs::exists(OnDisk("missing")));
    // Nothing of the attempts is left behind.
    EXPECT_EQ(fixture::Machine::FilesBelow(dst), (Lines{"locked.txt", "ok.txt", "readonly.txt"}));
    EXPECT_TRUE(machine.TempFilesLeft().empty());
}

// What the installer does with each kind of destination: a link of the user
// is written through (the link stays, its target gets the new contents and
// keeps its mode), a FIFO or a device is refused without waiting for a
// reader, and a replaced file keeps its mode.
TEST_F(InstallTest, DestinationKindsAreWrittenThroughOrRefused) {
    fs::create_directories(OnDisk("elsewhere"));
    pkg::WriteFile(OnDisk("elsewhere/target.txt"), "old target");
    ::chmod(OnDisk("elsewhere/target.txt").c_str(), 0640);
    fs::create_symlink(OnDisk("elsewhere/target.txt"), OnDisk("link.txt"));
    ASSERT_EQ(::mkfifo(OnDisk("fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", OnDisk("null"));
    pkg::WriteFile(OnDisk("tool.sh"), "old tool");
    ::chmod(OnDisk("tool.sh").c_str(), 0750);
    const std::string package = WritePackage(
        "req(dst)\n"
        "file(packed.bin, <dst>\\link.txt)\n"
        "file(packed.bin, <dst>\\fifo)\n"
        "file(packed.bin, <dst>\\null)\n"
        "file(packed.bin, <dst>\\tool.sh)\n",
        {FileRecord("A"), FileRecord("B"), FileRecord("C"), FileRecord("D")});
    Start(package);
    Run();

    Lines expected;
    expected.push_back(InDst("link.txt"));
    for (const char* name : {"fifo", "null"}) {
        expected.push_back("Unable to create file " + InDst(name) + ": it is not a regular file");
        expected.push_back(InDst(name));
    }
    expected.insert(expected.end(), {InDst("tool.sh"), "", "Finished!"});
    EXPECT_EQ(LogWithoutLibrary(), expected);
    EXPECT_TRUE(fs::is_symlink(OnDisk("link.txt")));
    EXPECT_EQ(pkg::ReadFile(OnDisk("elsewhere/target.txt")), "A");
    EXPECT_EQ(fs::status(OnDisk("elsewhere/target.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::symlink_status(OnDisk("fifo")).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
    EXPECT_EQ(pkg::ReadFile(OnDisk("tool.sh")), "D");
    EXPECT_EQ(fs::status(OnDisk("tool.sh")).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(machine.TempFilesLeft().empty());
}

// A folder that takes no new file (as one without write permission does for
// an ordinary user; root passes such checks, so the seam plays the folder).
class FolderTakesNoNewFiles : public win::ForwardingFileSystem {
public:
    explicit FolderTakesNoNewFiles(std::string dir) : dir_(std::move(dir) + "/") {
        win::SetFileSystem(this);
    }
    ~FolderTakesNoNewFiles() override { win::SetFileSystem(nullptr); }
    int Open(const char* path, int flags, mode_t mode) override {
        struct stat st;
        if ((flags & O_CREAT) != 0 && std::string(path).rfind(dir_, 0) == 0 &&
            ::lstat(path, &st) != 0) {
            errno = EACCES;
            return -1;
        }
        return Next().Open(path, flags, mode);
    }

private:
    std::string dir_;
};

// A file the user may write in a folder that takes no new file is rewritten
// in place, and the log tells nothing different; a new file there is refused.
TEST_F(InstallTest, FolderThatTakesNoNewFileGetsItsFilesRewrittenInPlace) {
    fs::create_directories(dst);
    pkg::WriteFile(OnDisk("app.cfg"), "the old contents, longer than the new");
    const std::string package = WritePackage(
        "req(dst)\nfile(packed.bin, <dst>\\app.cfg)\nfile(packed.bin, <dst>\\new.cfg)\n",
        {FileRecord("new"), FileRecord("n")});
    struct stat before;
    ASSERT_EQ(::stat(OnDisk("app.cfg").c_str(), &before), 0);
    Start(package);
    {
        FolderTakesNoNewFiles folder(dst);
        Run();
    }
    EXPECT_EQ(LogWithoutLibrary(),
              (Lines{InDst("app.cfg"),
                     "Unable to create file " + InDst("new.cfg") + ": Access is denied.",
                     InDst("new.cfg"), "", "Finished!"}));
    EXPECT_EQ(pkg::ReadFile(OnDisk("app.cfg")), "new");
    struct stat st;
    ASSERT_EQ(::stat(OnDisk("app.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino) << "the same file, rewritten";
    EXPECT_EQ(fixture::Machine::FilesBelow(dst), (Lines{"app.cfg"}));
}

// A file system whose writes to chosen files fail as on a full disk.
class FullDisk : public win::ForwardingFileSystem {
public:
    explicit FullDisk(std::string marker) : marker_(std::move(marker)) { win::SetFileSystem(this); }
    ~FullDisk() override { win::SetFileSystem(nullptr); }

    int Open(const char* path, int flags, mode_t mode) override {
        int fd = Next().Open(path, flags, mode);
        if (fd >= 0 && std::string(path).find(marker_) != std::string::npos) failing_.insert(fd);
        return fd;
    }
    int Close(int fd) override {
        failing_.erase(fd);
        return Next().Close(fd);
    }
    ssize_t Write(int fd, const void* buf, size_t count) override {
        if (failing_.count(fd) != 0) {
            // Half of it reaches the disk, then the disk is full.
            ssize_t n = Next().Write(fd, buf, count / 2);
            if (n < 0 || count == 0) return n;
            errno = ENOSPC;
            return -1;
        }
        return Next().Write(fd, buf, count);
    }

private:
    std::string marker_;
    std::set<int> failing_;
};

// A write that fails half way leaves the old file whole and no partial file.
TEST_F(InstallTest, FailedWriteLeavesTheOldFileWhole) {
    fs::create_directories(dst);
    pkg::WriteFile(OnDisk("app.cfg"), "the old contents");
    const std::string package = WritePackage(
        "req(dst)\nfile(packed.bin, <dst>\\app.cfg)\nfile(packed.bin, <dst>\\new.cfg)\n",
        {FileRecord(std::string(100000, 'n')), FileRecord(std::string(100, 'm'))});
    Start(package);
    {
        FullDisk disk(dst + "/.setup-");
        Run();
    }
    const Lines log = LogWithoutLibrary();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].rfind("Unable to write file " + InDst("app.cfg") + ": ", 0), 0u) << log[0];
    EXPECT_EQ(log[2].rfind("Unable to write file " + InDst("new.cfg") + ": ", 0), 0u) << log[2];
    EXPECT_EQ(pkg::ReadFile(OnDisk("app.cfg")), "the old contents");
    EXPECT_EQ(fixture::Machine::FilesBelow(dst), Lines{"app.cfg"});
    EXPECT_EQ(Installation().Failures(), 2);
}

// ---- The unzip library ------------------------------------------------------------------

// The library is released after 15 extractions and bound again for the 16th; a
// file of its name planted in the current directory is neither loaded nor deleted.
// (One job: the run binds the library itself; workers are looked at below.)
TEST_F(InstallTest, SixteenFilesBindTheLibraryTwice) {
    pkg::WriteFile(Path("unzip32.dll"), "not a library");
    std::string script = "req(dst)\n";
    std::vector<std::string> records;
    for (int i = 0; i < 16; ++i) {
        script += "file(packed.bin, <dst>\\f" + std::to_string(i) + ".txt)\n";
        records.push_back(FileRecord("contents of file " + std::to_string(i)));
    }
    Start(WritePackage(script, records));
    Installation().SetJobs(1);
    for (int i = 1; i <= 16; ++i) {
        SCOPED_TRACE(i);
        Tick();
        EXPECT_EQ(setup::RunTestPeer::LibraryUses(Installation()), i % 15);
        EXPECT_EQ(!setup::RunTestPeer::UnzipLoaded(Installation()), i == 15);
        EXPECT_EQ(!setup::RunTestPeer::UnzipBound(Installation()), i == 15);
    }
    Run();
    EXPECT_EQ(Installation().CurrentOutcome(), setup::InstallationRun::Outcome::Finished);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pkg::ReadFile(OnDisk("f" + std::to_string(i) + ".txt")),
                  "contents of file " + std::to_string(i));
    EXPECT_EQ(pkg::ReadFile(Path("unzip32.dll")), "not a library");
    EndRun();
    EXPECT_EQ(pkg::ReadFile(Path("unzip32.dll")), "not a library");
}

// A library that cannot be bound is tried again, with the same message, by
// every file line; nothing is written and the library is not kept loaded.
TEST_F(InstallTest, LibraryThatCannotBeBoundIsReportedForEachFile) {
    struct Case {
        const char* name;
        std::string library;
        std::string message;
    } cases[] = {
        {"not a library", "MZ but nothing loadable", "Unable to load unzip32.dll"},
        {"no Wiz_UnzipToMemory", pkg::ReadFile(FAKE_UNZIP32_NOWIZ),
         "Unable to find Wiz_UnzipToMemory in unzip32.dll"},
        {"no UzpFreeMemBuffer", pkg::ReadFile(FAKE_UNZIP32_NOFREE),
         "Unable to find UzpFreeMemBuffer in unzip32.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        scratch::Resource fake("UNZIP", c.library);
        Start(WritePackage(
            "req(dst)\nfile(packed.bin, <dst>\\a.txt)\nfile(packed.bin, <dst>\\b.txt)\n",
            {FileRecord("A"), FileRecord("B")}));
        Run();
        EXPECT_EQ(Log(),
                  (Lines{c.message, InDst("a.txt"), c.message, InDst("b.txt"), "", "Finished!"}));
        EXPECT_FALSE(setup::RunTestPeer::UnzipLoaded(Installation()));
        EXPECT_EQ(Installation().Failures(), 2);
        EXPECT_TRUE(fixture::Machine::FilesBelow(dst).empty());
        Fresh();
    }
}

// A record larger than the record buffer's window passes through the buffer
// in pieces, whichever way the library unpacks: the buffer stays small, a
// large record passed over for a newer file keeps the later records in step,
// and the bytes arrive whole.
TEST_F(InstallTest, LargeRecordsPassThroughTheBufferInPieces) {
    // Incompressible, so that each record exceeds the window.
    const std::string skipped = pkg::Noise((6u << 20) + 5, 1);
    const std::string big = pkg::Noise((5u << 20) + 123, 2);
    const std::string newer = pe::MakePeWithVersion("9.0.0.0");
    struct Case {
        const char* name;
        std::string library;  // "" for the embedded one
        bool streaming;
    } cases[] = {
        {"piece by piece", "", true},
        {"in memory", pkg::ReadFile(UNZIP32_MEMORY_ONLY), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<scratch::Resource> library;
        if (!c.library.empty()) library.emplace("UNZIP", c.library);
        fs::remove_all(dst);
        fs::create_directories(dst);
        pkg::WriteFile(OnDisk("tool.exe"), newer);
        Start(WritePackage(
            "req(dst)\nfile(packed.bin, <dst>\\tool.exe)\nfile(packed.bin, "
            "<dst>\\big.bin)\nfile(packed.bin, <dst>\\c.txt)\n",
            {FileRecord(skipped, {1, 0, 0, 0}), FileRecord(big), FileRecord("small")}));
        Run();

        EXPECT_EQ(pkg::ReadFile(OnDisk("tool.exe")), newer);
        EXPECT_TRUE(pkg::ReadFile(OnDisk("big.bin")) == big);
        EXPECT_EQ(pkg::ReadFile(OnDisk("c.txt")), "small");
        EXPECT_EQ(
            LogWithoutLibrary(),
            (Lines{"Not replacing " + InDst("tool.exe") + " because existing version is newer.",
                   InDst("tool.exe"), InDst("big.bin"), InDst("c.txt"), "", "Finished!"}));
        EXPECT_EQ(Installation().Failures(), 0);
        EXPECT_EQ(setup::RunTestPeer::StreamBound(Installation()), c.streaming);
        EXPECT_LE(setup::RunTestPeer::RecordCapacity(Installation()),
                  setup::GrownRecordCapacity(setup::kRecordWindow));
        Fresh();
    }
}

// When the library cannot be bound for one file line, that line's record is
// passed over: the later lines still get their own records.
TEST_F(InstallTest, FailedBindingKeepsRecordsInStep) {
    const std::string package = WritePackage(
        "req(dst)\nfile(packed.bin, <dst>\\a.txt)\nfile(packed.bin, "
        "<dst>\\b.txt)\nfile(packed.bin, <dst>\\c.txt)\n",
        {FileRecord("record A"), FileRecord("record B"), FileRecord("record C")});
    Start(package);
    // One job: the library's bytes are swapped under the run, which workers
    // loading their own copies ahead would read while the swap goes on.
    Installation().SetJobs(1);
    {
        // The first tick runs up to the first file line.
        scratch::Resource broken("UNZIP", "not a library");
        Tick();
    }
    Run();
    EXPECT_EQ(LogWithoutLibrary(), (Lines{"Unable to load unzip32.dll", InDst("a.txt"),
                                          InDst("b.txt"), InDst("c.txt"), "", "Finished!"}));
    EXPECT_FALSE(fs::exists(OnDisk("a.txt")));
    EXPECT_EQ(pkg::ReadFile(OnDisk("b.txt")), "record B");
    EXPECT_EQ(pkg::ReadFile(OnDisk("c.txt")), "record C");
}

// A file line takes the next record only when its archive holds the line's
// source: a record missing from the package (its source could not be packed)
// costs that line alone, and every later file still gets its own contents.
TEST_F(InstallTest, RecordsStayPairedWithTheirLines) {
    // The line of a file line whose record holds another file.
    auto NoRecord = [this](const std::string& file, const std::string& held,
                           const std::string& source) {
        return "No record for " + InDst(file) + ": the next record of " + Path("pkg.dat") +
               " holds " + held + ", not " + source + " (a file that could not be packed has no " +
               "record)";
    };
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::pair<std::string, std::string>> records;  // entry, contents
        std::map<std::string, std::string> files;                  // on disk afterwards
        Lines log;
    } cases[] = {
        {"names match",
         "file(a.txt, <dst>\\a.txt)\nfile(src\\b.txt, <dst>\\b.txt)\n",
         {{"a.txt", "A"}, {"src/b.txt", "B"}},
         {{"a.txt", "A"}, {"b.txt", "B"}},
         {InDst("a.txt"), InDst("b.txt")}},
        {"a record in the middle is missing",
         "file(a.txt, <dst>\\a.txt)\nfile(b.txt, <dst>\\b.txt)\nfile(c.txt, <dst>\\c.txt)\n",
         {{"a.txt", "A"}, {"c.txt", "C"}},
         {{"a.txt", "A"}, {"c.txt", "C"}},
         {InDst("a.txt"), NoRecord("b.txt", "c.txt", "b.txt"), InDst("b.txt"), InDst("c.txt")}},
        {"the first two records are missing",
         "file(a.txt, <dst>\\a.txt)\nfile(b.txt, <dst>\\b.txt)\nfile(c.txt, <dst>\\c.txt)\n",
         {{"c.txt", "C"}},
         {{"c.txt", "C"}},
         {NoRecord("a.txt", "c.txt", "a.txt"), InDst("a.txt"), NoRecord("b.txt", "c.txt", "b.txt"),
          InDst("b.txt"), InDst("c.txt")}},
        {"the last record is missing",
         "file(a.txt, <dst>\\a.txt)\nfile(b.txt, <dst>\\b.txt)\n",
         {{"a.txt", "A"}},
         {{"a.txt", "A"}},
         {InDst("a.txt"),
          "No record for " + InDst("b.txt") + ": Package data file " + Path("pkg.dat") +
              " has no further record",
          InDst("b.txt")}},
        // The record of sub/x.txt only ends like x.txt: it is not x.txt's.
        {"a record whose name ends like the source",
         "file(x.txt, <dst>\\x.txt)\nfile(sub\\x.txt, <dst>\\y.txt)\n",
         {{"sub/x.txt", "SUB"}},
         {{"y.txt", "SUB"}},
         {NoRecord("x.txt", "sub/x.txt", "x.txt"), InDst("x.txt"), InDst("y.txt")}},
        {"the entry name rule read both ways",
         "file(src\\.\\a.txt, <dst>\\a.txt)\nfile(./b.txt, <dst>\\b.txt)\n",
         {{"src/a.txt", "A"}, {"b.txt", "B"}},
         {{"a.txt", "A"}, {"b.txt", "B"}},
         {InDst("a.txt"), InDst("b.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        std::vector<std::string> records;
        for (const auto& [entry, contents] : c.records)
            records.push_back(pkg::FileRecordData(Path("work.zip"), contents, {0, 0, 0, 0}, entry));
        Start(WritePackage("req(dst)\n" + c.script, records));
        Run();
        Lines expected = c.log;
        expected.push_back("");
        expected.push_back("Finished!");
        EXPECT_EQ(LogWithoutLibrary(), expected);
        Lines names;
        for (const auto& [name, contents] : c.files) {
            names.push_back(name);
            EXPECT_EQ(pkg::ReadFile(OnDisk(name)), contents) << name;
        }
        EXPECT_EQ(fixture::Machine::FilesBelow(dst), names);
        Fresh();
    }
}

// ---- Script commands --------------------------------------------------------------------

TEST_F(InstallTest, CommandsActAndReportInTheLog) {
    const std::string package = WritePackage(
        "req(dst)\n"
        "req(foo)\n"
        "def(dst, elsewhere)\n"
        "DEF(a, b)\n"
        "val(HKEY_CURRENT_USER\\Software\\A\\\\Path, C:\\X)\n"
        "key(HKEY_LOCAL_MACHINE\\Software\\A\\\\B)\n"
        "key(HKEY_CURRENT_USER\\Software\\A)\n"
        "val(HKEY_CURRENT_USER\\Software\\A\\\\Path, C:\\X)\n"
        "val(HKEY_CURRENT_USER\\Software\\A\\\\Where, <dst>|<foo>|<nothing>)\n"
        " indented(lines, do nothing)\n"
        "%% def(readme, comment.txt)\n"
        "dir(<dst>\\sub\\deeper\\)\n"
        "def(readme, first.txt)\n"
        "def(readme, second.txt)\n",
        {});
    Start(package);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Log(), (Lines{"Required definition foo not defined by line 1:req(foo)",
                            "Command DEF unrecognised in line 3:DEF(a, b)",
                            "Failed to open key Software\\A (The system cannot find the file "
                            "specified.) in line "
                            "4:val(HKEY_CURRENT_USER\\Software\\A\\\\Path, C:\\X)",
                            "Software\\A\\B", "Software\\A\\", "Software\\A=Path",
                            "Variable <nothing> not found in line "
                            "8:val(HKEY_CURRENT_USER\\Software\\A\\\\Where, <dst>|<foo>|<nothing>)",
                            "Software\\A=Where", "", "Finished!"}));
    EXPECT_EQ(Installation().Failures(), 3);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\A\\B"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\A\\B"));
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\A", "Path"), "C:\\X");
    // The line runs with the text substituted so far.
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\A", "Where"), dst + "|*undefined*|<nothing>");
    EXPECT_TRUE(fs::is_directory(OnDisk("sub/deeper")));
    // The first readme definition is the one Close opens.
    EXPECT_EQ(Installation().ReadmeFile(), "first.txt");
}

// Special directories are defined before any line runs and whatever the
// script requires; the destination directory is created.
TEST_F(InstallTest, SpecialDirectoriesComeFirst) {
    const std::string package = WritePackage(
        "def(app, not this)\n"
        "key(HKEY_CURRENT_USER\\Software\\S)\n"
        "val(HKEY_CURRENT_USER\\Software\\S\\\\Dirs, <app>;<dst>;<win>;<sys>)\n",
        {});
    Start(package, Choices{dst + "/made/here", "/opt/app", false});
    Run();
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\S", "Dirs"),
              "/opt/app;" + dst + "/made/here;" + Path("root/windows") + ";" +
                  Path("root/windows/system32"));
    EXPECT_TRUE(fs::is_directory(OnDisk("made/here")));
}

TEST_F(InstallTest, RegistryOnlyWritesKeysAndValuesAlone) {
    const std::string package = WritePackage(
        "req(dst)\n"
        "dir(<dst>\\sub)\n"
        "file(packed.bin, <dst>\\sub\\a.txt)\n"
        "key(HKEY_CURRENT_USER\\Software\\R)\n"
        "file(packed.bin, <dst>\\b.txt)\n"
        "val(HKEY_CURRENT_USER\\Software\\R\\\\V, v)\n",
        {FileRecord("A"), FileRecord("B")});
    Start(package, Choices{dst, "", true});
    // No file line ends a batch: the whole script runs in the first tick.
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(setup::RunTestPeer::RegistryOnly(Installation()));
    EXPECT_EQ(Log(), (Lines{"Software\\R\\", "Software\\R=V", "", "Finished!"}));
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\R", "V"), "v");
    EXPECT_TRUE(fs::is_directory(dst));
    EXPECT_TRUE(fixture::Machine::FilesBelow(dst).empty());
    EXPECT_FALSE(fs::exists(OnDisk("sub")));
    EXPECT_FALSE(setup::RunTestPeer::UnzipLoaded(Installation()));
}

// A batch ends right after each extracted file; the lines between two files
// cost one tick together.
TEST_F(InstallTest, EachExtractedFileEndsATick) {
    const std::string package = WritePackage(
        "req(dst)\n"
        "file(packed.bin, <dst>\\a.txt)\n"
        "key(HKEY_CURRENT_USER\\Software\\T)\n"
        "val(HKEY_CURRENT_USER\\Software\\T\\\\V, v)\n"
        "file(packed.bin, <dst>\\b.txt)\n"
        "file(packed.bin, <dst>\\c.txt)\n"
        "def(x, y)\n",
        {FileRecord("A"), FileRecord("B"), FileRecord("C")});
    Start(package);
    std::vector<int> after;
    while (!Installation().Stopped()) {
        Tick();
        after.push_back(setup::RunTestPeer::LineIndex(Installation()));
    }
    EXPECT_EQ(after, (std::vector<int>{2, 5, 6, 7}));
    EXPECT_EQ(ProgressAt("range"), 6);
    EXPECT_EQ(ProgressAt("line"), 6);
}

TEST_F(InstallTest, EmptyScriptFinishesInTheFirstTick) {
    Start(WritePackage("", {}));
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Host().wizardRuns, 1);
    EXPECT_EQ(Log(), (Lines{"", "Finished!"}));
    // The ticks stop; Close opens no readme.
    EXPECT_NE(std::find(Host().events.begin(), Host().events.end(), "stop"), Host().events.end());
    EXPECT_TRUE(OfferedClose());
    EXPECT_TRUE(Installation().ReadmeFile().empty());
}

// ---- Cancel -----------------------------------------------------------------------------

TEST_F(InstallTest, CancelBeforeAnyLogLineEndsTheProgram) {
    Start(WritePackage("req(dst)\nfile(packed.bin, <dst>\\a.txt)\n", {FileRecord("A")}));
    EXPECT_FALSE(Installation().RequestCancel());
    Run();
    EXPECT_EQ(Host().boxes, Lines{"De: Cancelled"});
    EXPECT_TRUE(Host().terminated);
    EXPECT_EQ(Installation().CurrentOutcome(), setup::InstallationRun::Outcome::Cancelled);
    EXPECT_FALSE(fs::exists(OnDisk("a.txt")));
}

TEST_F(InstallTest, CancelAfterLogLinesOffersClose) {
    Start(
        WritePackage("req(dst)\ndef(readme, <dst>\\a.txt)\nfile(packed.bin, <dst>\\a.txt)\n"
                     "file(packed.bin, <dst>\\b.txt)\n",
                     {FileRecord("A"), FileRecord("B")}));
    Tick();
    // A click during the batch's message processing is honoured at the next tick.
    EXPECT_FALSE(Installation().RequestCancel());
    EXPECT_FALSE(Installation().Stopped());
    Run();
    EXPECT_EQ(Host().boxes, Lines{"De: Cancelled"});
    EXPECT_FALSE(Host().terminated);
    EXPECT_TRUE(OfferedClose());
    EXPECT_EQ(pkg::ReadFile(OnDisk("a.txt")), "A");
    EXPECT_FALSE(fs::exists(OnDisk("b.txt")));
    EXPECT_FALSE(setup::RunTestPeer::InputFile(Installation()).Valid());
    // Once stopped, Close closes; a cancelled run opens no readme.
    EXPECT_TRUE(Installation().RequestCancel());
    EXPECT_TRUE(Installation().ReadmeFile().empty());
}

// ---- Preparation ------------------------------------------------------------------------

TEST_F(InstallTest, PackageThatCannotBeReadEndsTheProgram) {
    pkg::WriteFile(Path("empty.dat"), "");
    pkg::WriteFile(Path("short.dat"), pkg::Le32(100) + "script");
    fs::create_directories(Path("folder.dat"));
    ASSERT_EQ(::mkfifo(Path("fifo.dat").c_str(), 0644), 0);
    struct Case {
        std::string package, box;
    } cases[] = {
        {"nothere.dat", "File nothere.dat does not exist"},
        {Path("empty.dat"),
         "Unable to read data file " + Path("empty.dat") + ": the file is empty"},
        {Path("short.dat"), "Package data file " + Path("short.dat") +
                                " is damaged: a record of 100 bytes, but only 6 bytes follow"},
        // Named as what they are; a FIFO is not waited on.
        {Path("folder.dat"), "File " + Path("folder.dat") + " is a directory"},
        {Path("fifo.dat"), "File " + Path("fifo.dat") + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        Start(c.package);
        Run();
        EXPECT_EQ(Host().boxes, Lines{"Error: " + c.box});
        EXPECT_TRUE(Host().terminated);
        EXPECT_EQ(Host().wizardRuns, 0);
        EXPECT_FALSE(Host().showing);
        EXPECT_FALSE(fs::exists(dst));
        Fresh();
    }
}

// Without an argument the package is the program's own name with ".dat".
TEST_F(InstallTest, NoArgumentReadsThePackageNamedAfterTheProgram) {
    WritePackage("def(x, y)\n", {}, "mysetup.dat");
    const std::string program = Path("mysetup");
    RunWindow({program.c_str()});
    wizardtest::AnswerWhenShown({});
    TickWindow();
    EXPECT_EQ(setup::RunTestPeer::InputName(MainForm->Run()), Path("mysetup.dat"));
    EXPECT_EQ(WindowLog(), (Lines{"", "Finished!"}));
}

// The wizard itself, answered by clicks on its buttons while it is shown; and
// the progress window's Close, which opens the readme.
TEST_F(InstallTest, WizardDecidesWhetherAnythingHappens) {
    for (bool install : {false, true}) {
        SCOPED_TRACE(install);
        fs::remove_all(dst);
        const std::string package = WritePackage(
            "req(dst)\nkey(HKEY_CURRENT_USER\\Software\\W)\n"
            "def(readme, <dst>\\a.txt)\nfile(packed.bin, <dst>\\a.txt)\n",
            {FileRecord("A")});
        RunWindow({"setup", package.c_str()});
        bool progressHidden = false;
        bool destAsked = false;
        Lines summary;
        QTimer::singleShot(0, [&] {
            progressHidden = !MainForm->Showing();
            // The wizard reads the package's script, which the progress window hands it.
            destAsked = InstallForm->eDest->Visible();
            InstallForm->eDest->SetText(dst);
            InstallForm->b1Next->Click();
            summary = InstallForm->Memo->Lines()->Items();
            (install ? InstallForm->b2Install : InstallForm->b2Cancel)->Click();
        });
        TickWindow();
        EXPECT_TRUE(progressHidden);
        EXPECT_TRUE(destAsked);
        EXPECT_NE(std::find(summary.begin(), summary.end(), "  " + InDst("a.txt")), summary.end())
            << testing::PrintToString(summary);
        EXPECT_EQ(Application->Terminated(), !install);
        EXPECT_EQ(fs::exists(OnDisk("a.txt")), install);
        EXPECT_EQ(fs::exists(dst), install);
        EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, "Software\\W"), install);
        if (install) {
            EXPECT_TRUE(MainForm->Showing());
            EXPECT_EQ(fixture::WithoutLibraryLines(WindowLog()),
                      (Lines{"Software\\W\\", InDst("a.txt"), "", "Finished!"}));
            EXPECT_EQ(MainForm->bCancel->Caption(), "Close");
            EXPECT_TRUE(MainForm->bCancel->Default());
            EXPECT_EQ(MainForm->tProgress->Caption(), "");
            MainForm->bCancelClick(MainForm->bCancel);
            EXPECT_EQ(opened, Lines{OnDisk("a.txt")});
        } else {
            EXPECT_TRUE(WindowLog().empty());
            EXPECT_EQ(MainForm->Installation()->CurrentOutcome(),
                      setup::InstallationRun::Outcome::NotInstalled);
            EXPECT_TRUE(opened.empty());
        }
        Fresh();
    }
}

// The wizard's summary starts with who signed the package; a signature that
// does not vouch for it ends the program with a message box, no wizard shown.
TEST_F(InstallTest, WizardSummaryStartsWithWhoSignedThePackage) {
    setup::sign::KeyFiles trusted, stranger;
    std::string error;
    ASSERT_TRUE(setup::sign::GenerateKeyPair(std::nullopt, trusted, error));
    ASSERT_TRUE(setup::sign::GenerateKeyPair(std::nullopt, stranger, error));
    setup::sign::PublicKey key;
    ASSERT_TRUE(setup::sign::ParsePublicKey(trusted.publicText, key, error));
    fs::create_directories(machine.dir / "root/trusted");
    pkg::WriteFile(machine.dir / "root/trusted/mine.pub", trusted.publicText);
    const std::string package =
        WritePackage("req(dst)\nfile(packed.bin, <dst>\\a.txt)\n", {FileRecord("A")});
    auto signWith = [&](const setup::sign::KeyFiles& files) {
        setup::sign::SecretKey secret;
        ASSERT_TRUE(setup::sign::ParseSecretKey(files.secretText, {}, secret, error));
        setup::sign::FileHash hash;
        const std::string bytes = pkg::ReadFile(package);
        hash.Update(bytes.data(), bytes.size());
        pkg::WriteFile(package + ".sig", setup::sign::MakeSignature(secret, hash.Final(), "t"));
    };
    struct Case {
        const char* kind;
        const setup::sign::KeyFiles* signer;
        std::string first;  // the summary's first line; empty: refused
    } cases[] = {
        {"not signed", nullptr, "Not signed"},
        {"signed by a trusted key", &trusted,
         "Signed by " + setup::sign::KeyIdText(key.id) + " (trusted)"},
        {"signed by another key", &stranger, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove(package + ".sig");
        if (c.signer != nullptr) signWith(*c.signer);
        dialogs.messages.clear();
        RunWindow({"setup", package.c_str()});
        Lines summary;
        bool wizardShown = false;
        QTimer::singleShot(0, [&] {
            if (!InstallForm->Showing()) return;
            wizardShown = true;
            InstallForm->eDest->SetText(dst);
            InstallForm->b1Next->Click();
            summary = InstallForm->Memo->Lines()->Items();
            InstallForm->b2Cancel->Click();
        });
        TickWindow();
        // The answer queued for a wizard that was never shown goes now, while
        // what it refers to is still there.
        QCoreApplication::processEvents();
        if (c.first.empty()) {
            EXPECT_FALSE(wizardShown);
            EXPECT_TRUE(Application->Terminated());
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_NE(dialogs.messages[0].text.find("Package " + package +
                                                    " is refused: it is "
                                                    "signed by key "),
                      std::string::npos)
                << dialogs.messages[0].text;
            EXPECT_TRUE(summary.empty());
        } else {
            EXPECT_TRUE(wizardShown);
            ASSERT_GE(summary.size(), 3u);
            EXPECT_EQ(summary[0], c.first);
            EXPECT_EQ(summary[1], "");
            EXPECT_EQ(summary[2], "Files to replace:");
        }
        EXPECT_FALSE(fs::exists(dst));
        Fresh();
    }
}

// Installed again over an earlier installation: page 2 lists first what the
// new version no longer installs, and the run removes it.
TEST_F(InstallTest, WizardListsTheFilesToRemoveFirst) {
    Start(WritePackage("req(dst)\nfile(packed.bin, <dst>\\a.txt)\nfile(packed.bin, <dst>\\b.txt)\n",
                       {FileRecord("A"), FileRecord("B")}));
    Run();
    ASSERT_EQ(Installation().Failures(), 0) << testing::PrintToString(Log());
    EndRun();
    const std::string package =
        WritePackage("req(dst)\nfile(packed.bin, <dst>\\a.txt)\n", {FileRecord("A2")});
    RunWindow({"setup", package.c_str()});
    Lines summary;
    QTimer::singleShot(0, [&] {
        InstallForm->eDest->SetText(dst);
        InstallForm->b1Next->Click();
        summary = InstallForm->Memo->Lines()->Items();
        InstallForm->b2Install->Click();
    });
    TickWindow();
    EXPECT_EQ(summary, (Lines{"Not signed", "", "Files to remove:", "  " + OnDisk("b.txt"), "",
                              "Files to replace:", "  " + InDst("a.txt"), "",
                              "Files to create:", "  <none>", "", "Reg-keys to set:", "  <none>"}));
    EXPECT_EQ(fixture::WithoutLibraryLines(WindowLog()),
              (Lines{InDst("a.txt"), "Removed obsolete " + OnDisk("b.txt"), "", "Finished!"}));
    EXPECT_EQ(fixture::Machine::FilesBelow(dst), Lines{"a.txt"});
    EXPECT_EQ(pkg::ReadFile(OnDisk("a.txt")), "A2");
}

// ---- Damaged packages -------------------------------------------------------------------

// The whole package is looked at before the first change: one that would
// install only part-way is refused with one message naming the package, the
// record and what is wrong, and nothing is written (no folder, no registry
// key, no uninstall record).
TEST_F(InstallTest, DamagedPackagesAreRefusedBeforeAnythingIsWritten) {
    const std::string name = Path("pkg.dat");
    const std::string script =
        "req(dst)\nkey(HKEY_CURRENT_USER\\Software\\Damaged)\ndir(<dst>\\sub)\n"
        "file(a.txt, <dst>\\a.txt)\nfile(b.txt, <dst>\\b.txt)\n";
    const std::string a =
        pkg::FileRecordData(Path("work.zip"), "first file", {0, 0, 0, 0}, "a.txt");
    const std::string b = pkg::FileRecordData(Path("work.zip"), "second", {0, 0, 0, 0}, "b.txt");
    const std::string head = pkg::Record(script) + pkg::Record(a);
    // The second record, and where its pieces lie.
    const std::size_t second = head.size();
    const std::string at = "Package data file " + name + " is damaged: file record 2 (at byte " +
                           std::to_string(second) + "): ";
    const std::size_t central = b.find("PK\x01\x02");
    const std::size_t end = b.find("PK\x05\x06");
    auto flipped = [&](std::size_t offset, std::uint8_t bits = 0x01) {
        std::string r = b;
        r[offset] = static_cast<char>(r[offset] ^ bits);
        return head + pkg::Record(r);
    };
    struct Case {
        const char* kind;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"length beyond the file", head + pkg::Le32(1000) + "short",
         at + "a length of 1000 bytes, but only 5 bytes follow"},
        {"ends inside a length", head + std::string("\x05\x00", 2),
         at + "the file ends inside its length"},
        {"cut inside the script", pkg::Record(script).substr(0, 20),
         "Package data file " + name + " is damaged: a record of " + std::to_string(script.size()) +
             " bytes, but only 16 bytes follow"},
        {"cut inside the last record", (head + pkg::Record(b)).substr(0, second + 60),
         at + "a length of " + std::to_string(b.size()) + " bytes, but only 56 bytes follow"},
        {"shorter than its version block", head + pkg::Record("abc"),
         at + "it is 3 bytes long, shorter than its version block"},
        {"not an archive", head + pkg::Record(std::string(16, '\0') + std::string(120, 'x')),
         at + "its ZIP archive has no end of central directory at its end (cut short, or "
              "damaged there)"},
        {"archive cut short inside its record", head + pkg::Record(b.substr(0, b.size() - 3)),
         at + "its ZIP archive has no end of central directory at its end (cut short, or "
              "damaged there)"},
        {"local header's signature", flipped(16),
         at + "its ZIP archive does not start with a local header"},
        {"local header's CRC", flipped(16 + 14),
         at + "its ZIP archive's local header and central directory disagree on the entry's "
              "CRC-32"},
        {"local header's name", flipped(16 + 30),
         at + "its ZIP archive's local header and central directory disagree on the entry's name"},
        {"central directory's packed size", flipped(central + 20),
         at + "its ZIP archive's local header and central directory disagree on the entry's "
              "packed size"},
        {"central directory's system", flipped(central + 5),
         at + "its ZIP archive's central directory names an unknown system or version that made "
              "the entry"},
        {"central directory's offset", flipped(central + 42),
         at + "its ZIP archive's central directory places the entry somewhere else than at the "
              "start"},
        {"end record's entry count", flipped(end + 10),
         at + "its ZIP archive lists 0 entries instead of one"},
        {"end record's directory offset", flipped(end + 16),
         at + "its ZIP archive's central directory does not end where its end record starts"},
        {"records swapped", pkg::Record(script) + pkg::Record(b) + pkg::Record(a),
         "Package data file " + name + " is damaged: file record 2 (at byte " +
             std::to_string(pkg::Record(script).size() + pkg::Record(b).size()) +
             "): it holds a.txt, which no file line at its place names"},
        {"a record too many", head + pkg::Record(b) + pkg::Record(b),
         "Package data file " + name + " is damaged: file record 3 (at byte " +
             std::to_string(head.size() + pkg::Record(b).size()) +
             "): it holds b.txt, which no file line at its place names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        pkg::WriteFile(name, c.bytes);
        Start(name);
        Run();
        EXPECT_EQ(Host().boxes, Lines{"Error: " + c.message});
        EXPECT_EQ(Installation().CurrentOutcome(), setup::InstallationRun::Outcome::NotInstalled);
        EXPECT_TRUE(Host().log.empty()) << testing::PrintToString(Host().log);
        EXPECT_FALSE(fs::exists(dst));
        EXPECT_FALSE(fs::exists(machine.dir / "root/uninstall"));
        EXPECT_FALSE(fs::exists(machine.dir / "root/windows"));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Damaged"));
        Fresh();
    }
}

// What the headers cannot show is still found while extracting: data that
// fails its CRC, and a package cut exactly at a record's end (which reads as
// files that could not be packed).
TEST_F(InstallTest, DamageOnlyTheDataShowsIsReportedWhileExtracting) {
    const std::string good = FileRecord("first file");
    std::string corrupt = FileRecord(std::string(5000, 'z') + "tail");
    corrupt[16 + 40] ^= 0x55;  // inside the compressed data: the CRC no longer matches
    const std::string script =
        "req(dst)\nfile(packed.bin, <dst>\\a.txt)\nfile(packed.bin, <dst>\\b.txt)\n";
    const std::string head = pkg::Record(script) + pkg::Record(good);
    const std::string name = Path("pkg.dat");
    struct Case {
        const char* kind;
        std::string bytes;
        std::string message;  // the failure logged for b.txt
    } cases[] = {
        {"record missing", head,
         "No record for " + InDst("b.txt") + ": Package data file " + name +
             " has no further record"},
        {"archive with damaged data", head + pkg::Record(corrupt),
         "Failed to extract file " + InDst("b.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(dst);
        pkg::WriteFile(name, c.bytes);
        Start(name);
        Run();
        EXPECT_EQ(LogWithoutLibrary(),
                  (Lines{InDst("a.txt"), c.message, InDst("b.txt"), "", "Finished!"}));
        EXPECT_EQ(pkg::ReadFile(OnDisk("a.txt")), "first file");
        EXPECT_EQ(fixture::Machine::FilesBelow(dst), Lines{"a.txt"});
        EXPECT_EQ(Installation().Failures(), 1);
        EXPECT_TRUE(machine.TempFilesLeft().empty());
        // The library's own lines name the package's record, not the memory
        // file that held it.
        for (const std::string& line : Log()) {
            EXPECT_EQ(line.find("/proc/self/fd/"), std::string::npos) << line;
            if (line.starts_with("zip: ") && line.find(name) != std::string::npos) {
                EXPECT_NE(line.find(name + " (file record 2)"), std::string::npos) << line;
            }
        }
        Fresh();
    }
}

}  // namespace
