// setupc generate when the disk fills up or a source file vanishes: what the
// user reads, the exit status, and what is left on disk.
#include <string>
#include <vector>

#include "faulty_run.h"

namespace {

namespace fs = std::filesystem;
using faults::FaultTest;
using faults::kDiskFull;
using faults::Lines;

const std::string kScript =
    "req(dst)\n"
    "file(a.txt, <dst>\\a.txt)\n"
    "file(b.txt, <dst>\\b.txt)\n";
// The script as its record holds it: line breaks as CR LF.
const std::string kScriptRecord =
    pkg::Record("req(dst)\r\nfile(a.txt, <dst>\\a.txt)\r\nfile(b.txt, <dst>\\b.txt)\r\n");

class GenerateFaultTest : public FaultTest {
protected:
    void SetUp() override {
        Write("t.gen", kScript);
        Write("a.txt", std::string(3000, 'a'));
        Write("b.txt", "the second source");
    }
    // `jobs`: the --jobs value; empty: the default.
    faults::Result Generate(const std::map<std::string, std::string>& faults,
                            const std::string& jobs = "") const {
        if (jobs.empty()) return Run(SETUPC, {"generate", "t.gen"}, faults);
        return Run(SETUPC, {"generate", "t.gen", "--jobs", jobs}, faults);
    }
    // The records of the package t.dat, each without its length.
    Lines Records() const {
        Lines records;
        const std::string bytes = Read("t.dat");
        std::size_t at = 0;
        while (at + 4 <= bytes.size()) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            const std::size_t n = p[0] | p[1] << 8 | p[2] << 16 | std::size_t(p[3]) << 24;
            records.push_back(bytes.substr(at + 4, n));
            at += 4 + n;
        }
        EXPECT_EQ(at, bytes.size()) << "t.dat ends inside a record";
        return records;
    }
    // Nothing but the sources, the script and the package (when one is
    // expected) in the directory, and nothing in the temporary directory.
    void ExpectNoLeftovers(bool package) const {
        Lines expected{"a.txt", "b.txt"};
        if (package) expected.push_back("t.dat");
        expected.push_back("t.gen");
        Lines found = fixture::Machine::FilesBelow(machine.dir.path());
        std::erase_if(found, [](const std::string& f) {
            return f == "injected.log" || f.starts_with("tmp/") || f.starts_with("root/");
        });
        EXPECT_EQ(found, expected);
        EXPECT_EQ(machine.TempFilesLeft(), Lines{});
    }
};

// ---- The package cannot be written ---------------------------------------------------

struct PackageFault {
    const char* name;
    std::map<std::string, std::string> faults;
    bool earlierPackage;  // a package of the same name is there before the run
    // The line that says what failed; a prefix when `prefixOnly`.
    std::string message;
    bool prefixOnly;
    // A record that could not be written is followed by a line that gives the
    // package up; a failure at the end is the last line itself.
    bool givenUp;
};

// The package is written under a name of its own and takes the final name only
// once it is complete, so wherever the disk fills up the user is told, the run
// does not claim to have finished, an earlier package stays as it was and no
// partial file is left behind.
TEST_F(GenerateFaultTest, FullDiskWhileThePackageIsWrittenLeavesTheEarlierPackage) {
    const std::string scriptBytes = std::to_string(kScriptRecord.size());
    const PackageFault cases[] = {
        {"script record",
         {{"FAULT_WATCH", ".dat."}, {"FAULT_SPACE", "2"}},
         true,
         "Unable to write package data file t.dat: " + kDiskFull + " (2 of " + scriptBytes +
             " bytes of a record written)",
         false,
         true},
        {"script record, no earlier package",
         {{"FAULT_WATCH", ".dat."}, {"FAULT_SPACE", "0"}},
         false,
         "Unable to write package data file t.dat: " + kDiskFull + " (0 of " + scriptBytes +
             " bytes of a record written)",
         false,
         true},
        {"first file record",
         {{"FAULT_WATCH", ".dat."}, {"FAULT_SPACE", std::to_string(kScriptRecord.size() + 6)}},
         true,
         "Unable to write package data file t.dat: " + kDiskFull + " (6 of ",
         true,
         true},
        {"write-back at the end",
         {{"FAULT_WATCH", ".dat."}, {"FAULT_SYNC", "1"}},
         true,
         "Unable to write package file t.dat: " + kDiskFull,
         false,
         false},
        {"close at the end",
         {{"FAULT_WATCH", ".dat."}, {"FAULT_CLOSE", "1"}},
         true,
         "Unable to write package file t.dat: " + kDiskFull,
         false,
         false},
        {"rename to the final name",
         {{"FAULT_RENAME", "t.dat"}},
         true,
         "Unable to write package file t.dat: " + kDiskFull,
         false,
         false},
        {"rename, no earlier package",
         {{"FAULT_RENAME", "t.dat"}},
         false,
         "Unable to write package file t.dat: " + kDiskFull,
         false,
         false},
    };
    for (const PackageFault& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(Path("t.dat"), ec);
        if (c.earlierPackage) Write("t.dat", "the earlier package");

        const faults::Result r = Generate(c.faults);

        EXPECT_FALSE(r.injected.empty()) << "the fault was never met";
        EXPECT_EQ(r.status, 2) << Joined(r.lines);
        EXPECT_FALSE(Has(r.lines, "Finished!")) << Joined(r.lines);
        if (c.prefixOnly)
            EXPECT_TRUE(HasPrefix(r.lines, c.message)) << Joined(r.lines);
        else
            EXPECT_TRUE(Has(r.lines, c.message)) << Joined(r.lines);
        ASSERT_FALSE(r.lines.empty());
        if (c.givenUp)
            EXPECT_EQ(r.lines.back(), "Package t.dat not written.");
        else
            EXPECT_EQ(r.lines.back(), c.message);
        if (c.earlierPackage)
            EXPECT_EQ(Read("t.dat"), "the earlier package");
        else
            EXPECT_FALSE(fs::exists(Path("t.dat")));
        ExpectNoLeftovers(c.earlierPackage);
    }
}

// The zip library's own temporary archive cannot be written (neither the
// anonymous memory file that small sources are archived into, nor a file in
// the private directory): each file line says so and gets no record, the run
// goes on and ends with the exit status of a run in which files failed.
TEST_F(GenerateFaultTest, FullTemporaryDirectoryFailsEveryFileLineButNotThePackage) {
    // The private directory is reached through its descriptor; the memory
    // file is watched by its name.
    const faults::Result r = Generate(
        {{"FAULT_WATCH_UNDER", "/proc/self/fd/"}, {"FAULT_WATCH", ".tmp"}, {"FAULT_SPACE", "0"}});
    EXPECT_FALSE(r.injected.empty()) << "the fault was never met";
    EXPECT_EQ(r.status, 1) << Joined(r.lines);
    const Lines log = fixture::WithoutLibraryLines(r.lines);
    ASSERT_EQ(log.size(), 5u) << Joined(r.lines);
    EXPECT_EQ(log[0], "Generating t.gen --> t.dat");
    for (int i : {1, 2}) {
        // The message names the source and the record its archive was for:
        // neither got one, so both were for the first.
        const std::string source = i == 1 ? "a.txt" : "b.txt";
        EXPECT_EQ(log[i], "Error archiving " + source + "-->t.dat (file record 1)");
    }
    EXPECT_EQ(log[3], "");
    EXPECT_EQ(log[4], "Finished!");
    EXPECT_EQ(Records(), Lines{kScriptRecord.substr(4)});
    ExpectNoLeftovers(true);
}

// ---- A source file vanishes --------------------------------------------------------------

struct Vanishing {
    const char* name;
    const char* when;  // the call before which b.txt vanishes
    bool directory;    // a directory takes its place
    std::string message;
    std::string jobs;  // the --jobs value; empty: the default
};

// b.txt passes the check and then vanishes, or becomes a directory: after the
// check (the run's own look finds nothing) or at the very last moment, when
// the zip library opens it. Either way the line is reported, the package holds
// no record for it and the exit status says that a file line failed. With
// one job the library opens b.txt as its line comes; with more, a worker
// opens it ahead, and by the time its line comes b.txt is gone: it is then
// reported as not found, as a source gone at its line is.
TEST_F(GenerateFaultTest, SourceThatVanishesAfterTheCheckGetsNoRecord) {
    const std::string notFound = "File b.txt not found in line 2:file(b.txt, <dst>\\b.txt)";
    // a.txt has the first file record: b.txt's archive was for the second.
    const std::string notArchived = "Error archiving b.txt-->t.dat (file record 2)";
    const Vanishing cases[] = {
        {"deleted after the check", "stat:2", false, notFound, ""},
        {"a directory after the check", "stat:2", true, notFound, ""},
        {"deleted when the library opens it", "open:2", false, notArchived, "1"},
        {"a directory when the library opens it", "open:2", true, notArchived, "1"},
        {"deleted when a worker's library opens it", "open:2", false, notFound, "2"},
        {"a directory when a worker's library opens it", "open:2", true, notFound, "2"},
    };
    for (const Vanishing& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(Path("t.dat"), ec);
        fs::remove(Path("b.txt"), ec);
        Write("b.txt", "the second source");

        std::map<std::string, std::string> faults{{"FAULT_VANISH", "b.txt"},
                                                  {"FAULT_VANISH_AT", c.when}};
        if (c.directory) faults["FAULT_VANISH_DIR"] = "1";
        const faults::Result r = Generate(faults, c.jobs);

        ASSERT_EQ(r.injected.size(), 1u) << "the file never vanished";
        EXPECT_EQ(r.status, 1) << Joined(r.lines);
        const Lines log = fixture::WithoutLibraryLines(r.lines);
        ASSERT_EQ(log.size(), 4u) << Joined(r.lines);
        EXPECT_TRUE(log[1].starts_with(c.message)) << log[1];
        EXPECT_EQ(log[3], "Finished!");
        EXPECT_EQ(Records().size(), 2u);  // the script and a.txt
        EXPECT_EQ(fs::is_directory(Path("b.txt")), c.directory);
        EXPECT_EQ(machine.TempFilesLeft(), Lines{});
    }
}

}  // namespace
