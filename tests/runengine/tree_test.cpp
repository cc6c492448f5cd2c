// A whole folder packed with one tree line: the lines the generator writes for
// it, the links it keeps as links, the times every entry keeps, and what the
// check pass refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "other_user.h"
#include "recording_host.h"
#include "run_test_peer.h"
#include "scratch_dir.h"
#include "setup/generation.h"

namespace {

namespace fs = std::filesystem;
using enginetest::ReadFile;
using enginetest::RecordingHost;
using enginetest::WriteFile;
using Lines = std::vector<std::string>;
using Outcome = setup::GenerationRun::Outcome;

// 2001-02-03 04:05:06 UTC.
constexpr std::time_t kOldTime = 981173106;

std::uint32_t Le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// The records of a package: a 32-bit little-endian length, then the data.
Lines Records(const std::string& bytes) {
    Lines records;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        const std::uint32_t n = Le(bytes, at, 4);
        records.push_back(bytes.substr(at + 4, n));
        at += 4 + n;
    }
    return records;
}

// The one entry of a file record's archive, read from its headers here.
struct Entry {
    std::string name;
    std::uint8_t madeOn = 0;
    std::uint32_t mode = 0;  // the high half of the external attributes
    std::uint16_t method = 0;
    std::string data;  // stored entries only
    // The modification time of each header's 0x5455 field; -1 when absent.
    std::int64_t localTime = -1, centralTime = -1;
};

std::int64_t StampOf(const std::string& extra) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint32_t id = Le(extra, at, 2), n = Le(extra, at + 2, 2);
        if (id == 0x5455 && n >= 5 && (extra[at + 4] & 1) != 0)
            return static_cast<std::int32_t>(Le(extra, at + 5, 4));
        at += 4 + n;
    }
    return -1;
}

Entry EntryOf(const std::string& record) {
    const std::string zip = record.substr(16);
    Entry e;
    const std::size_t end = zip.size() - 22;  // no archive comment
    EXPECT_EQ(Le(zip, end, 4), 0x06054b50u);
    const std::size_t c = Le(zip, end + 16, 4);
    EXPECT_EQ(Le(zip, c, 4), 0x02014b50u);
    e.madeOn = static_cast<std::uint8_t>(zip.at(c + 5));
    e.method = static_cast<std::uint16_t>(Le(zip, c + 10, 2));
    const std::uint32_t nameLength = Le(zip, c + 28, 2), extraLength = Le(zip, c + 30, 2);
    e.mode = Le(zip, c + 38, 4) >> 16;
    e.name = zip.substr(c + 46, nameLength);
    e.centralTime = StampOf(zip.substr(c + 46 + nameLength, extraLength));
    const std::uint32_t localName = Le(zip, 26, 2), localExtra = Le(zip, 28, 2);
    e.localTime = StampOf(zip.substr(30 + localName, localExtra));
    if (e.method == 0) e.data = zip.substr(30 + localName + localExtra, Le(zip, 18, 4));
    return e;
}

void SetTime(const std::string& path, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class TreeLine : public ::testing::Test {
protected:
    TreeLine() : cwd_(work_.path()) {}
    std::string Path(const std::string& name) const { return work_ / name; }

    // Generates `script` as NAME.gen; the host that watched it.
    RecordingHost Generate(const std::string& script, const std::string& name = "t") {
        WriteFile(Path(name + ".gen"), script);
        RecordingHost host;
        setup::GenerationRun run(host, name + ".gen");
        host.Drive(run);
        outcome_ = run.CurrentOutcome();
        return host;
    }
    // `setupc check`'s pass: the log and the verdict.
    RecordingHost Check(const std::string& script) {
        WriteFile(Path("c.gen"), script);
        RecordingHost host;
        setup::GenerationRun run(host, "c.gen");
        run.CheckScript();
        outcome_ = run.CurrentOutcome();
        return host;
    }

    // A folder of every kind a program's folder holds, links aside (a file
    // line written by hand follows them).
    void MakeProgramFolder() {
        fs::create_directories(Path("src/bin"));
        fs::create_directories(Path("src/share/doc/empty"));
        fs::create_directories(Path("src/B"));
        WriteFile(Path("src/bin/tool"), "#!/bin/sh\necho tool\n");
        ::chmod(Path("src/bin/tool").c_str(), 0755);
        WriteFile(Path("src/.hidden"), "hidden");
        WriteFile(Path("src/a, b (c).txt"), "comma");
        WriteFile(Path("src/Z.txt"), "capital sorts first");
        WriteFile(Path("src/share/doc/old.txt"), "old");
        WriteFile(Path("src/B/b.txt"), "b");
        SetTime(Path("src/share/doc/old.txt"), kOldTime);
    }

    scratch::Dir work_;
    scratch::Env root_{"SETUP_ROOT", work_ / "machine"};
    scratch::Env tmp_{"TMPDIR", work_.path()};
    scratch::Cwd cwd_;
    Outcome outcome_ = Outcome::NotStarted;
};

// The package of a tree line is the package of the lines it stands for,
// written by hand: the same script record and the same bytes throughout.
TEST_F(TreeLine, PackageEqualsTheOneOfItsLinesWrittenOut) {
    MakeProgramFolder();
    const Lines written = {
        "def(title, Tool)", "req(dst)", "def(s, src)", "tree(<s>/, <dst>\\opt\\)", "def(after, 1)",
    };
    // Folders first (parents before children, byte order: capitals first),
    // then the files of each folder in the same order; hidden ones too.
    const Lines expanded = {
        "def(title, Tool)",
        "req(dst)",
        "def(s, src)",
        "dir(<dst>\\opt)",
        "dir(<dst>\\opt\\B)",
        "dir(<dst>\\opt\\bin)",
        "dir(<dst>\\opt\\share)",
        "dir(<dst>\\opt\\share\\doc)",
        "dir(<dst>\\opt\\share\\doc\\empty)",
        "file(<s>/.hidden, <dst>\\opt\\.hidden)",
        "file(<s>/Z.txt, <dst>\\opt\\Z.txt)",
        "file(\"<s>/a, b (c).txt\", \"<dst>\\opt\\a, b (c).txt\")",
        "file(<s>/B/b.txt, <dst>\\opt\\B\\b.txt)",
        "file(<s>/bin/tool, <dst>\\opt\\bin\\tool)",
        "file(<s>/share/doc/old.txt, <dst>\\opt\\share\\doc\\old.txt)",
        "def(after, 1)",
    };
    auto text = [](const Lines& lines, const char* lineBreak) {
        std::string s;
        for (const std::string& l : lines) s += l + lineBreak;
        return s;
    };
    RecordingHost tree = Generate(text(written, "\n"));
    ASSERT_EQ(outcome_, Outcome::Finished) << ::testing::PrintToString(tree.log);
    const std::string hand = text(expanded, "\r\n");
    RecordingHost byHand = Generate(hand, "h");
    ASSERT_EQ(outcome_, Outcome::Finished) << ::testing::PrintToString(byHand.log);

    const std::string treePackage = ReadFile(Path("t.dat"));
    const Lines records = Records(treePackage);
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0], hand);
    EXPECT_TRUE(treePackage == ReadFile(Path("h.dat")));
    EXPECT_EQ(Lines(tree.log.begin() + 1, tree.log.end()),
              Lines(byHand.log.begin() + 1, byHand.log.end()));

    // What the entries hold: the executable's mode, the old file's time to
    // the second.
    std::map<std::string, Entry> entries;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Entry e = EntryOf(records[i]);
        entries[e.name] = e;
    }
    EXPECT_EQ(entries.at("src/bin/tool").mode, 0100755u);
    EXPECT_EQ(entries.at("src/share/doc/old.txt").centralTime, kOldTime);
    EXPECT_EQ(entries.at("src/share/doc/old.txt").localTime, kOldTime);
}

// Which links inside a tree are packed as links: a relative target that stays
// inside, also when it dangles; every other link is followed.
TEST_F(TreeLine, LinksStayLinksOnlyWhileTheyPointInside) {
    fs::create_directories(Path("src/sub/inner"));
    fs::create_directories(Path("outside"));
    WriteFile(Path("src/a.txt"), "alpha");
    WriteFile(Path("outside/o.txt"), "outside");
    struct Case {
        const char* link;  // below src
        std::string target;
        bool kept;
        std::string data;  // the link's target when kept, else the file's bytes
    };
    const Case cases[] = {
        {"sub/in", "../a.txt", true, "../a.txt"},
        {"sub/folder", "inner", true, "inner"},
        {"sub/up", "..", true, ".."},
        {"dangling", "not/there", true, "not/there"},
        {"sub/out", "../../outside/o.txt", false, "outside"},
        {"sub/outAndBack", "../../src/a.txt", false, "alpha"},
        {"abs", Path("src/a.txt"), false, "alpha"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::symlink(c.target.c_str(), Path(std::string("src/") + c.link).c_str()), 0);
        SetTime(Path(std::string("src/") + c.link), kOldTime + 60);
    }
    RecordingHost host = Generate("req(dst)\ntree(src, <dst>\\x)\n");
    ASSERT_EQ(outcome_, Outcome::Finished) << ::testing::PrintToString(host.log);
    std::map<std::string, Entry> entries;
    for (const std::string& r : Records(ReadFile(Path("t.dat")))) {
        if (r.size() < 16 || r.compare(16, 2, "PK") != 0) continue;
        const Entry e = EntryOf(r);
        entries[e.name] = e;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const auto found = entries.find(std::string("src/") + c.link);
        ASSERT_NE(found, entries.end());
        const Entry& e = found->second;
        EXPECT_EQ(e.madeOn, 3);
        if (c.kept) {
            EXPECT_EQ(e.mode, 0120777u);
            EXPECT_EQ(e.method, 0);
            EXPECT_EQ(e.data, c.data);
            // The link's own time, not its target's.
            EXPECT_EQ(e.centralTime, kOldTime + 60);
            EXPECT_EQ(e.localTime, kOldTime + 60);
        } else {
            EXPECT_EQ(e.mode & 0170000, 0100000u);
            EXPECT_EQ(e.data, c.data);
        }
    }
}

// A file line of the script's own follows a link, as it always did.
TEST_F(TreeLine, FileLinesFollowLinks) {
    WriteFile(Path("a.txt"), "alpha");
    ASSERT_EQ(::symlink("a.txt", Path("l").c_str()), 0);
    Generate("req(dst)\nfile(l, <dst>\\l)\n");
    ASSERT_EQ(outcome_, Outcome::Finished);
    const Entry e = EntryOf(Records(ReadFile(Path("t.dat"))).at(1));
    EXPECT_EQ(e.mode & 0170000, 0100000u);
    EXPECT_EQ(e.data, "alpha");
}

// Every error names the tree line as written (its number and text), and the
// check pass refuses the script: nothing is written.
TEST_F(TreeLine, CheckPassRefusesWhatCannotBePacked) {
    WriteFile(Path("file.txt"), "not a folder");
    fs::create_directories(Path("quote"));
    WriteFile(Path("quote/say \"hi\""), "x");
    fs::create_directories(Path("angle"));
    WriteFile(Path("angle/a<b>"), "x");
    fs::create_directories(Path("backslash"));
    WriteFile(Path("backslash/a\\b"), "x");
    fs::create_directories(Path("linked/inner"));
    fs::create_directories(Path("elsewhere"));
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("linked/inner/away").c_str()), 0);
    fs::create_directories(Path("danglingOut"));
    ASSERT_EQ(::symlink("../nothing", Path("danglingOut/l").c_str()), 0);
    struct Case {
        const char* what;
        std::string tree;
        std::string message;
    };
    const Case cases[] = {
        {"missing", "tree(nothere, <dst>\\x)", "Source folder nothere missing"},
        {"no destination", "tree(file.txt)", "Tree without a destination folder"},
        {"substituted", "tree(<s>/nothere, <dst>\\x)", "Source folder sub/nothere missing"},
        {"a file", "tree(file.txt, <dst>\\x)", "Source folder file.txt is not a folder"},
        {"quote", "tree(quote, <dst>\\x)",
         "Source quote/say \"hi\" has a name no script line can hold (a double quote, '<', "
         "'>', '\\' or a line break)"},
        {"substitution marks", "tree(angle, <dst>\\x)",
         "Source angle/a<b> has a name no script line can hold (a double quote, '<', '>', '\\' "
         "or a line break)"},
        {"backslash", "tree(backslash, <dst>\\x)",
         "Source backslash/a\\b has a name no script line can hold (a double quote, '<', '>', "
         "'\\' or a line break)"},
        {"link to a folder outside", "tree(linked, <dst>\\x)",
         "Source linked/inner/away links to a folder outside the tree"},
        // Followed as a file line's source is: missing.
        {"dangling link outside", "tree(danglingOut, <dst>\\x)",
         "Source file danglingOut/l missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("t.dat"), "earlier");
        const std::string script = "req(dst)\ndef(s, sub)\n" + c.tree + "\n";
        RecordingHost host = Generate(script);
        EXPECT_EQ(outcome_, Outcome::Refused);
        EXPECT_EQ(host.log, (Lines{"Generating t.gen --> t.dat", c.message + " at line 2:" + c.tree,
                                   "Not proceeding due to errors."}));
        EXPECT_EQ(ReadFile(Path("t.dat")), "earlier");
    }
}

// A folder the user may not read is named with the reason; the run acts as
// a second user, for whom the mode bits count.
TEST_F(TreeLine, UnreadableFolderIsNamedWithTheReason) {
    fs::create_directories(Path("src/locked"));
    WriteFile(Path("src/a.txt"), "a");
    ASSERT_EQ(::chmod(work_.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Path("src/locked").c_str(), 0700), 0);
    if (const std::string why = other_user::CannotWorkIn(work_.path()); !why.empty())
        GTEST_SKIP() << why;
    WriteFile(Path("t.gen"), "req(dst)\ntree(src, <dst>\\x)\n");
    ::chmod(Path("t.gen").c_str(), 0644);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        if (!other_user::Become()) ::_exit(10);
        RecordingHost host;
        setup::GenerationRun run(host, "t.gen");
        run.CheckScript();
        std::string log;
        for (const std::string& l : host.log) log += l + "\n";
        if (::write(out[1], log.data(), log.size()) != static_cast<ssize_t>(log.size()))
            ::_exit(11);
        ::_exit(run.CurrentOutcome() == Outcome::Refused ? 0 : 12);
    }
    ::close(out[1]);
    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) log.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
    EXPECT_EQ(log,
              "Checking t.gen\n"
              "Source folder src/locked unreadable (Access is denied) at line 1:tree(src, "
              "<dst>\\x)\n"
              "Not proceeding due to errors.\n");
}

// A FIFO, a socket or a device inside a tree is left out with a warning; the
// rest is packed.
TEST_F(TreeLine, SpecialFilesAreLeftOutWithAWarning) {
    fs::create_directories(Path("src"));
    WriteFile(Path("src/a.txt"), "a");
    ASSERT_EQ(::mkfifo(Path("src/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", Path("src/null").c_str()), 0);
    const std::string script = "req(dst)\ntree(src, <dst>\\x)\n";
    const Lines warnings = {
        "Warning: Source src/fifo is no regular file, folder or link and is left out in line "
        "1:tree(src, <dst>\\x)",
        "Warning: Source src/null is no regular file, folder or link and is left out in line "
        "1:tree(src, <dst>\\x)"};

    RecordingHost check = Check(script);
    EXPECT_EQ(outcome_, Outcome::Finished);
    EXPECT_EQ(check.log,
              (Lines{"Checking c.gen", warnings[0], warnings[1], "No errors; 2 warnings."}));

    RecordingHost host = Generate(script);
    ASSERT_EQ(outcome_, Outcome::Finished);
    EXPECT_EQ(Lines(host.log.begin() + 1, host.log.begin() + 3), warnings);
    EXPECT_EQ(Records(ReadFile(Path("t.dat"))).at(0),
              "req(dst)\r\ndir(<dst>\\x)\r\nfile(src/a.txt, <dst>\\x\\a.txt)\r\n");
}

// Messages of the run about the lines a tree stands for name the tree line;
// the progress counts every line it stands for, and its totals every file.
TEST_F(TreeLine, RunMessagesNameTheTreeLine) {
    fs::create_directories(Path("src"));
    WriteFile(Path("src/a.txt"), "a");
    WriteFile(Path("src/b.txt"), "b");
    WriteFile(Path("t.gen"), "req(dst)\n%% the lot\ntree(src, <dst>)\n");
    struct TotalsHost : RecordingHost {
        std::uint64_t files = 0, bytes = 0;
        void ProgressTotals(std::uint64_t f, std::uint64_t b) override {
            files = f;
            bytes = b;
        }
    } host;
    setup::GenerationRun run(host, "t.gen");
    // b.txt goes once the check pass has seen it and a.txt is packed.
    host.onPump = [&] {
        if (setup::RunTestPeer::Started(run)) fs::remove(Path("src/b.txt"));
    };
    host.Drive(run);
    EXPECT_EQ(run.CurrentOutcome(), Outcome::Finished);
    EXPECT_EQ(run.Failures(), 1);
    EXPECT_NE(std::find(host.log.begin(), host.log.end(),
                        "File src/b.txt not found in line 2:tree(src, <dst>)"),
              host.log.end())
        << ::testing::PrintToString(host.log);
    // req, the comment, dir and two files: five lines, positions 0 to 4.
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), "range 4"), host.events.end());
    EXPECT_EQ(host.files, 2u);
    EXPECT_EQ(host.bytes, 2u);
}

}  // namespace
