// A package installed again: what the earlier installation made at the same
// destination and the new version no longer installs goes at the end of the
// run; and a run that changes nothing leaves no record behind.
#include "setup/upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "recording_host.h"
#include "scratch_dir.h"
#include "setup/generation.h"
#include "setup/installation.h"
#include "setup/uninstallrecord.h"
#include "win/filesystem.h"
#include "win/registry.h"

namespace {

namespace fs = std::filesystem;
using enginetest::ReadFile;
using enginetest::RecordingHost;
using enginetest::WriteFile;
using Lines = std::vector<std::string>;
// Files (path -> contents) and folders (path -> "<dir>") below a folder,
// by their path relative to the work folder.
using Tree = std::map<std::string, std::string>;

constexpr char kVersion1[] =
    "req(dst)\n"
    "dir(<dst>\\sub)\n"
    "dir(<dst>\\gone\\deep)\n"
    "file(src/a.txt, <dst>\\a.txt)\n"
    "file(src/b.txt, <dst>\\sub\\b.txt)\n"
    "file(src/c.txt, <dst>\\gone\\deep\\c.txt)\n"
    "file(src/d.txt, <dst>\\d.txt)\n";
// Keeps a.txt and the folder sub, adds e.txt; drops b.txt, c.txt (with its
// folders) and d.txt.
constexpr char kVersion2[] =
    "req(dst)\n"
    "dir(<dst>\\sub)\n"
    "file(src/a.txt, <dst>\\a.txt)\n"
    "file(src/e.txt, <dst>\\e.txt)\n";

// How a test installation is answered and driven.
struct Options {
    bool registryOnly = false;
    int cancelAtPump = 0;  // > 0: Cancel at that many pumps
};

class Upgrade : public ::testing::Test {
public:
    Upgrade() : cwd_(work_.path()) {
        fs::create_directories(Path("src"));
        for (const char* name : {"a", "b", "c", "d", "e"})
            WriteFile(Path(std::string("src/") + name + ".txt"), std::string(name) + " v1");
    }
    ~Upgrade() override { win::CloseRegistry(); }

    std::string Path(const std::string& name) const { return work_ / name; }

    // pkg.dat made from `script`.
    void Generate(const std::string& script) {
        WriteFile(Path("pkg.gen"), script);
        RecordingHost host;
        setup::GenerationRun run(host, "pkg.gen");
        host.Drive(run);
        ASSERT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Finished)
            << ::testing::PrintToString(host.log);
    }

    // The log of installing pkg.dat to `dest`; `host` receives the host.
    Lines Install(const std::string& dest, Options options = {}, RecordingHost* seen = nullptr) {
        RecordingHost host;
        host.choices = {"", dest, options.registryOnly};
        setup::InstallationRun run(host, "pkg.dat");
        int pumps = 0;
        host.onPump = [&] {
            if (++pumps == options.cancelAtPump) run.RequestCancel();
        };
        host.Drive(run);
        if (seen != nullptr) *seen = host;
        return host.log;
    }

    Tree Below(const std::string& folder) const {
        Tree tree;
        if (!fs::exists(Path(folder))) return tree;
        tree[folder] = "<dir>";
        for (const auto& e : fs::recursive_directory_iterator(Path(folder))) {
            const std::string name = fs::relative(e.path(), work_.path()).string();
            tree[name] = e.is_directory() ? "<dir>" : ReadFile(e.path().string());
        }
        return tree;
    }

    // The record's entries as "dir PATH" and "file PATH", paths relative to
    // the work folder.
    Lines RecordEntries() const {
        setup::UninstallRecord record;
        std::string error;
        if (setup::LoadRecord("pkg", record, error) != setup::LoadResult::Loaded) return {"none"};
        Lines entries;
        for (const setup::RecordEntry& e : record.entries) {
            const std::string kind = e.kind == setup::RecordKind::File ? "file " : "dir ";
            entries.push_back(kind + fs::relative(e.path, work_.path()).string());
        }
        return entries;
    }

    scratch::Dir work_;
    scratch::Env root_{"SETUP_ROOT", work_ / "machine"};
    scratch::Env tmp_{"TMPDIR", work_.path()};
    scratch::Cwd cwd_;
};

Lines Obsolete(const Lines& log) {
    Lines lines;
    for (const std::string& line : log)
        if (line.find("obsolete") != std::string::npos) lines.push_back(line);
    return lines;
}

// Version 1's files and folders, below `top` ("dst" or "other").
Tree Version1(const std::string& top) {
    return {{top, "<dir>"},
            {top + "/a.txt", "a v1"},
            {top + "/sub", "<dir>"},
            {top + "/sub/b.txt", "b v1"},
            {top + "/gone", "<dir>"},
            {top + "/gone/deep", "<dir>"},
            {top + "/gone/deep/c.txt", "c v1"},
            {top + "/d.txt", "d v1"}};
}

// Version 1's record entries when it made `top`.
Lines Version1Record(const std::string& top) {
    return {"dir " + top,
            "dir " + top + "/sub",
            "dir " + top + "/gone",
            "dir " + top + "/gone/deep",
            "file " + top + "/a.txt",
            "file " + top + "/sub/b.txt",
            "file " + top + "/gone/deep/c.txt",
            "file " + top + "/d.txt"};
}

Tree Join(Tree a, const Tree& b) {
    a.insert(b.begin(), b.end());
    return a;
}
Lines Join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case: what stands before version 1 is installed (to each of
// `earlier`, in order), what happens before version 2 is installed to dst,
// what the summary lists to remove, the lines the run logs about obsolete
// files, what is on disk afterwards and what the record holds.
TEST_F(Upgrade, FilesTheNewVersionDropsGoWhileUnchanged) {
    const std::string dst = Path("dst");
    auto at = [&](const std::string& name) { return dst + "/" + name; };
    const Tree version2 = {
        {"dst", "<dir>"}, {"dst/a.txt", "a v1"}, {"dst/e.txt", "e v1"}, {"dst/sub", "<dir>"}};
    const Lines version2Record = {"dir dst", "dir dst/sub", "file dst/a.txt", "file dst/e.txt"};
    const Lines removedAll = {
        "Removed obsolete " + at("sub/b.txt"), "Removed obsolete " + at("gone/deep/c.txt"),
        "Removed obsolete " + at("d.txt"), "Removed obsolete folder " + at("gone/deep"),
        "Removed obsolete folder " + at("gone")};
    const Lines listedAll = {at("sub/b.txt"), at("gone/deep/c.txt"), at("d.txt")};
    const auto nothing = [](Upgrade&) {};
    struct Case {
        std::string name;
        std::function<void(Upgrade&)> before;
        Lines earlier;
        std::function<void(Upgrade&)> between;
        Options options;
        Lines listed;
        Lines logged;
        Tree tree;  // below dst and other
        Lines record;
    };
    const Case cases[] = {
        {"unchanged files go, then the folders they leave empty (not one a dir line names)",
         nothing,
         {dst},
         nothing,
         {},
         listedAll,
         removedAll,
         version2,
         version2Record},
        {"a file changed since stays, and so do its folders",
         nothing,
         {dst},
         [&](Upgrade&) { WriteFile(at("gone/deep/c.txt"), "edited"); },
         {},
         listedAll,
         {"Removed obsolete " + at("sub/b.txt"),
          "Kept obsolete " + at("gone/deep/c.txt") + ": changed since it was installed",
          "Removed obsolete " + at("d.txt")},
         Join(version2, Tree{{"dst/gone", "<dir>"},
                             {"dst/gone/deep", "<dir>"},
                             {"dst/gone/deep/c.txt", "edited"}}),
         {"dir dst", "dir dst/sub", "dir dst/gone", "dir dst/gone/deep", "file dst/a.txt",
          "file dst/gone/deep/c.txt", "file dst/e.txt"}},
        {"a file that stood there before the first installation stays",
         [&](Upgrade&) {
             fs::create_directories(dst);
             WriteFile(at("d.txt"), "theirs");
         },
         {dst},
         nothing,
         {},
         {at("sub/b.txt"), at("gone/deep/c.txt")},
         {removedAll[0], removedAll[1], removedAll[3], removedAll[4]},
         Join(version2, Tree{{"dst/d.txt", "d v1"}}),
         {"dir dst/sub", "file dst/a.txt", "file dst/d.txt", "file dst/e.txt"}},
        {"a file gone already leaves the record quietly",
         nothing,
         {dst},
         [&](Upgrade&) { fs::remove(at("d.txt")); },
         {},
         {at("sub/b.txt"), at("gone/deep/c.txt")},
         {removedAll[0], removedAll[1], removedAll[3], removedAll[4]},
         version2,
         version2Record},
        {"another destination is never touched",
         nothing,
         {Path("other"), dst},
         nothing,
         {},
         listedAll,
         removedAll,
         Join(version2, Version1("other")),
         Join(Version1Record("other"), version2Record)},
        {"a destination inside this one keeps its files",
         nothing,
         {at("sub/inner"), dst},
         nothing,
         {},
         listedAll,
         removedAll,
         [&] {
             Tree tree = version2;
             for (const auto& [name, contents] : Version1("inner"))
                 tree["dst/sub/" + name] = contents;
             return tree;
         }(),
         [&] {
             Lines record = {"dir dst", "dir dst/sub"};
             for (const std::string& e : Version1Record("inner"))
                 record.push_back(e.substr(0, e.find(' ') + 1) + "dst/sub/" +
                                  e.substr(e.find(' ') + 1));
             record.push_back("file dst/a.txt");
             record.push_back("file dst/e.txt");
             return record;
         }()},
        {"only an earlier installation to the same destination counts",
         nothing,
         {Path("other")},
         nothing,
         {},
         {},
         {},
         Join(version2, Version1("other")),
         Join(Version1Record("other"), version2Record)},
        {"a cancelled run removes nothing",
         nothing,
         {dst},
         nothing,
         {false, 1},
         listedAll,
         {},
         Version1("dst"),
         Version1Record("dst")},
        {"a run that writes registry data only removes nothing",
         nothing,
         {dst},
         nothing,
         {true, 0},
         listedAll,
         {},
         Version1("dst"),
         Version1Record("dst")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fs::remove_all(Path("other"));
        fs::remove_all(Path("machine"));
        win::CloseRegistry();
        c.before(*this);
        Generate(kVersion1);
        for (const std::string& dest : c.earlier)
            ASSERT_EQ(Obsolete(Install(dest)), Lines{}) << dest;
        c.between(*this);
        Generate(kVersion2);
        EXPECT_EQ(setup::FilesToRemove("pkg.dat", dst, {dst + "\\a.txt", dst + "\\e.txt"}),
                  c.listed);
        EXPECT_EQ(Obsolete(Install(dst, c.options)), c.logged);
        EXPECT_EQ(Join(Below("dst"), Below("other")), c.tree);
        EXPECT_EQ(RecordEntries(), c.record);
    }
}

// Links packed with a folder and dropped by the new version go like files,
// while they still point where they pointed.
TEST_F(Upgrade, LinksTheNewVersionDropsGoWhileTheyPointWhereTheyPointed) {
    fs::create_directories(Path("src/t"));
    WriteFile(Path("src/t/a.txt"), "a");
    ASSERT_EQ(::symlink("a.txt", Path("src/t/l").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", Path("src/t/m").c_str()), 0);
    const std::string dst = Path("dst");
    Generate("req(dst)\ntree(src/t, <dst>\\t)\n");
    Install(dst);
    ASSERT_EQ(fs::read_symlink(dst + "/t/l"), "a.txt");
    fs::remove(dst + "/t/m");
    fs::create_symlink("elsewhere", dst + "/t/m");
    Generate("req(dst)\ndir(<dst>\\t)\nfile(src/t/a.txt, <dst>\\t\\a.txt)\n");

    EXPECT_EQ(setup::FilesToRemove("pkg.dat", dst, {dst + "\\t\\a.txt"}),
              (Lines{dst + "/t/l", dst + "/t/m"}));
    EXPECT_EQ(Obsolete(Install(dst)),
              (Lines{"Removed obsolete " + dst + "/t/l",
                     "Kept obsolete " + dst +
                         "/t/m: changed since it was installed (it points to elsewhere now)"}));
    EXPECT_FALSE(fs::is_symlink(dst + "/t/l"));
    EXPECT_EQ(fs::read_symlink(dst + "/t/m"), "elsewhere");
    EXPECT_EQ(RecordEntries(), (Lines{"dir dst", "dir dst/t", "file dst/t/a.txt", "file dst/t/m"}));
}

// Making a folder named "denied" fails for lack of permission, as it does
// for a user who may not write the folder above (also when the tests run as
// root).
class DeniedFolders : public win::ForwardingFileSystem {
public:
    int MakeDirectoryAt(int dir, const char* name, mode_t mode) override {
        if (std::strcmp(name, "denied") == 0) {
            errno = EACCES;
            return -1;
        }
        return Next().MakeDirectoryAt(dir, name, mode);
    }
};

Lines CannotCreate(const Lines& log) {
    Lines lines;
    for (const std::string& line : log)
        if (line.starts_with("Unable to create")) lines.push_back(line);
    return lines;
}

// A destination whose folder cannot be made: the folder is named with the
// reason, by the destination, by each dir line (once when a line names it
// again) and by each file line that then has no folder; nothing was changed, so no record is left.
TEST_F(Upgrade, FolderThatCannotBeMadeSaysWhyAndLeavesNoRecord) {
    Generate(kVersion1);
    WriteFile(Path("blocker"), "");
    fs::create_directories(Path("readonly"));
    ::chmod(Path("readonly").c_str(), 0555);
    struct Case {
        std::string name;
        std::string dest;
        std::string folder;  // the one that cannot be made
        std::string reason;
        bool asUser = false;  // root may write anywhere
    } cases[] = {
        {"no permission to make it", Path("denied"), Path("denied"), "Access is denied."},
        {"a file where a folder should be", Path("blocker/x"), "",
         Path("blocker") + " is not a folder"},
        {"a folder the user may not write", Path("readonly/x"), Path("readonly/x"),
         "Access is denied.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asUser && ::geteuid() == 0) continue;
        DeniedFolders denied;
        win::ScopedFileSystem scope(denied);
        RecordingHost host;
        Install(c.dest, {}, &host);
        // The folder a line asks for when it is the one that failed, else
        // the one on its way.
        auto folder = [&](const std::string& asked) { return c.folder.empty() ? asked : c.folder; };
        auto file = [&](const std::string& name, const std::string& in) {
            return "Unable to create file " + c.dest + "\\" + name + ": the folder " + folder(in) +
                   " could not be created: " + c.reason;
        };
        // A dir line below the folder that failed names both.
        auto dirLine = [&](const std::string& asked) {
            return folder(asked) == asked
                       ? "Unable to create folder " + asked + ": " + c.reason
                       : "Unable to create folder " + asked + ": the folder " + folder(asked) +
                             " could not be created: " + c.reason;
        };
        const Lines expected = {
            dirLine(c.dest),
            dirLine(c.dest + "/sub"),
            dirLine(c.dest + "/gone/deep"),
            file("a.txt", c.dest),
            file("sub\\b.txt", c.dest + "/sub"),
            file("gone\\deep\\c.txt", c.dest + "/gone/deep"),
            file("d.txt", c.dest),
        };
        EXPECT_EQ(CannotCreate(host.log), expected);
        EXPECT_EQ(host.log.back(), "Finished!");
        EXPECT_FALSE(fs::exists(setup::RecordPath("pkg")));
        EXPECT_FALSE(fs::exists(setup::UninstallDirectory()));
    }
    ::chmod(Path("readonly").c_str(), 0755);
}

// A dir line that names the destination again does not repeat its failure,
// and a folder below one that failed names both.
TEST_F(Upgrade, FolderFailureIsSaidOncePerFolder) {
    Generate("req(dst)\ndir(<dst>)\ndir(<dst>\\sub)\nfile(src/a.txt, <dst>\\sub\\a.txt)\n");
    DeniedFolders denied;
    win::ScopedFileSystem scope(denied);
    RecordingHost host;
    Install(Path("denied"), {}, &host);
    const std::string why = "could not be created: Access is denied.";
    EXPECT_EQ(CannotCreate(host.log),
              (Lines{"Unable to create folder " + Path("denied") + ": Access is denied.",
                     "Unable to create folder " + Path("denied/sub") + ": the folder " +
                         Path("denied") + " " + why,
                     "Unable to create file " + Path("denied") + "\\sub\\a.txt: the folder " +
                         Path("denied") + " " + why}))
        << ::testing::PrintToString(host.log);
}

// A run that changes nothing adds no install event to the record of an
// earlier installation, and a removal then still finds what it made.
TEST_F(Upgrade, RunThatChangesNothingLeavesTheRecordAsItWas) {
    Generate(kVersion1);
    Install(Path("dst"));
    const std::string before = ReadFile(setup::RecordPath("pkg"));
    ASSERT_NE(before.find("file\t" + Path("dst/d.txt")), std::string::npos) << before;
    {
        DeniedFolders denied;
        win::ScopedFileSystem scope(denied);
        RecordingHost host;
        Install(Path("denied"), {}, &host);
        EXPECT_EQ(CannotCreate(host.log).size(), 7u) << ::testing::PrintToString(host.log);
    }
    EXPECT_EQ(ReadFile(setup::RecordPath("pkg")), before);
}

}  // namespace
