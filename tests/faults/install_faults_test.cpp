// setupc install when the disk fills up: what the user reads, the exit status,
// and that files already installed stay whole.
#include <string>
#include <vector>

#include "faulty_run.h"

namespace {

namespace fs = std::filesystem;
using faults::FaultTest;
using faults::kDiskFull;
using faults::Lines;

const std::string kNewA(20000, 'A');
const std::string kNewB = "new contents of b";
const std::string kNewC = "new contents of c";

class InstallFaultTest : public FaultTest {
protected:
    void SetUp() override {
        const std::string work = Path("zip.work");
        Write("p.dat",
              pkg::Package("req(dst)\n"
                           "file(packed.bin, <dst>\\a.cfg)\n"
                           "file(packed.bin, <dst>\\b.cfg)\n"
                           "file(packed.bin, <dst>\\c.cfg)\n",
                           {pkg::FileRecordData(work, kNewA), pkg::FileRecordData(work, kNewB),
                            pkg::FileRecordData(work, kNewC)}));
        Write("dst/a.cfg", "old a");
        Write("dst/b.cfg", "old b");
    }
    std::string Dst() const { return Path("dst"); }
    // A destination as the script names it, and so as the log shows it.
    std::string InDst(const std::string& name) const { return Dst() + "\\" + name; }
    std::string OnDisk(const std::string& name) const { return Read("dst/" + name); }

    faults::Result Install(const std::map<std::string, std::string>& faults) const {
        return Run(SETUPC, {"install", "p.dat", "--dest", Dst()}, faults);
    }
};

struct DiskFault {
    const char* name;
    std::map<std::string, std::string> faults;
    bool aInstalled;  // the first file fits before the disk is full
    // The start of the message for each file that failed.
    std::string failure;
};

// Every file goes to a new file beside its destination that replaces it only
// once complete. Wherever the disk fills up, each failed file has its line, an
// old file stays whole, a new one is not created, no temporary file is left
// and the exit status says that lines failed.
TEST_F(InstallFaultTest, FullDiskLeavesTheOldFilesWhole) {
    const std::string watch = Path("dst") + "/";
    const DiskFault cases[] = {
        {"full from the start",
         {{"FAULT_WATCH", watch}, {"FAULT_SPACE", "0"}},
         false,
         "Unable to write file "},
        {"full after the first file",
         {{"FAULT_WATCH", watch}, {"FAULT_SPACE", std::to_string(kNewA.size() + 5)}},
         true,
         "Unable to write file "},
        {"at close",
         {{"FAULT_WATCH", watch}, {"FAULT_CLOSE", "1"}},
         false,
         "Unable to write file "},
        {"at the rename into place", {{"FAULT_RENAME", watch}}, false, "Unable to write file "},
        {"temporary archives",
         // Neither memory nor the private directory (reached through its
         // descriptor) takes an archive.
         {{"FAULT_WATCH_UNDER", "/proc/self/fd/"}, {"FAULT_WATCH", ".tmp"}, {"FAULT_SPACE", "0"}},
         false,
         "Unable to write temporary file " + Temp() + "/"},
    };
    for (const DiskFault& c : cases) {
        SCOPED_TRACE(c.name);
        Write("dst/a.cfg", "old a");
        Write("dst/b.cfg", "old b");
        std::error_code ec;
        fs::remove(Path("dst/c.cfg"), ec);

        const faults::Result r = Install(c.faults);

        EXPECT_FALSE(r.injected.empty()) << "the fault was never met";
        EXPECT_EQ(r.status, 1) << Joined(r.lines);
        const Lines log = fixture::WithoutLibraryLines(r.lines);
        Lines failed;
        for (const char* name : {"a.cfg", "b.cfg", "c.cfg"}) {
            SCOPED_TRACE(name);
            if (c.aInstalled && std::string(name) == "a.cfg") continue;
            const std::string file = InDst(name);
            // One line names what failed and why, then the run's line for the file.
            auto at = std::find(log.begin(), log.end(), file);
            ASSERT_NE(at, log.end()) << Joined(log);
            ASSERT_NE(at, log.begin());
            const std::string& message = *(at - 1);
            EXPECT_TRUE(message.starts_with(c.failure)) << message;
            EXPECT_NE(message.find(file), std::string::npos) << message;
            EXPECT_TRUE(message.ends_with(": " + kDiskFull)) << message;
        }
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "Finished!");
        EXPECT_TRUE(OnDisk("a.cfg") == (c.aInstalled ? kNewA : "old a"));
        EXPECT_EQ(OnDisk("b.cfg"), "old b");
        EXPECT_EQ(fixture::Machine::FilesBelow(Dst()), (Lines{"a.cfg", "b.cfg"}));
        EXPECT_EQ(machine.TempFilesLeft(), Lines{});
    }
}

}  // namespace
