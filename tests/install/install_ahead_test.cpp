// Records unpacked ahead by worker threads: a run with several jobs does, and
// shows, exactly what a run with one does, and the workers keep to their
// bounds (records in flight, the library's use limit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "install_fixture.h"
#include "package_builder.h"
#include "pe_writer.h"
#include "recording_host.h"
#include "scoped_resource.h"
#include "setup/inflateahead.h"
#include "setup/installation.h"
#include "win/resource.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// What one run did: its log, progress and failures, and what it left below
// the destination (files with their contents and modes, links with their
// text) and beside it.
struct Outcome {
    Lines log;
    Lines events;
    int failures = 0;
    std::map<std::string, std::string> tree;

    bool operator==(const Outcome&) const = default;
};

// The entries of two trees that differ, for a readable failure.
Lines TreeDifference(const std::map<std::string, std::string>& a,
                     const std::map<std::string, std::string>& b) {
    Lines differ;
    for (const auto& [name, what] : a)
        if (!b.contains(name) || b.at(name) != what)
            differ.push_back(name + ": " + what + " / " + (b.contains(name) ? b.at(name) : "none"));
    for (const auto& [name, what] : b)
        if (!a.contains(name)) differ.push_back(name + ": none / " + what);
    return differ;
}

class InstallAheadTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return machine.dir / name; }
    std::string OnDisk(const std::string& name) const { return dst + "/" + name; }
    std::string Record(const std::string& entry, const std::string& content,
                       std::array<std::int32_t, 4> version = {0, 0, 0, 0}) const {
        return pkg::FileRecordData(Path("work.zip"), content, version, entry);
    }

    // A package of many small files, one larger than the record window, a
    // link, a file whose existing version is newer, a damaged record, a
    // line whose source could not be packed, and destinations that are FIFOs
    // (PrepareDestination puts them, and the newer file, in place).
    std::string MixedPackage() {
        std::string script = "req(dst)\ndir(<dst>\\sub)\n";
        std::vector<std::string> records;
        for (int i = 0; i < 40; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            script += "file(" + name + ", <dst>\\sub\\" + name + ")\n";
            records.push_back(Record(name, "small file " + std::to_string(i) +
                                               std::string(static_cast<std::size_t>(i * 97), 'x')));
            if (i == 5) {
                // Its source could not be packed: no record.
                script += "file(missing.txt, <dst>\\missing.txt)\n";
            }
            if (i == 9) {
                script += "file(big.bin, <dst>\\big.bin)\n";
                records.push_back(Record("big.bin", big));
            }
            if (i == 14) {
                script += "file(tool.exe, <dst>\\tool.exe)\n";
                records.push_back(
                    Record("tool.exe", pe::MakePeWithVersion("1.0.0.0"), {1, 0, 0, 0}));
            }
            if (i == 20) {
                pkg::Entry link;
                link.name = "link.so";
                link.content = "f1.txt";
                link.unixMode = S_IFLNK | 0777;
                script += "file(link.so, <dst>\\sub\\link.so)\n";
                records.push_back(pkg::VersionBlock({0, 0, 0, 0}) +
                                  pkg::ZipEntry(Path("work.zip"), link));
            }
            if (i == 25) {
                // Stored, one byte changed: only the CRC tells.
                pkg::Entry entry;
                entry.name = "bad.txt";
                entry.content = "the stored contents of a damaged file";
                entry.stored = true;
                std::string r =
                    pkg::VersionBlock({0, 0, 0, 0}) + pkg::ZipEntry(Path("work.zip"), entry);
                r[r.find("stored contents")] = 'S';
                script += "file(bad.txt, <dst>\\bad.txt)\n";
                records.push_back(r);
                // The same to a FIFO: the library is stopped before it finds
                // the damage.
                script += "file(bad.txt, <dst>\\pipe2)\n";
                records.push_back(r);
            }
            if (i == 30) {
                script += "file(pipe.txt, <dst>\\pipe)\n";
                records.push_back(Record("pipe.txt", "for a FIFO"));
            }
        }
        pkg::WriteFile(Path("pkg.dat"), pkg::Package(script, records));
        return Path("pkg.dat");
    }
    void PrepareDestination() {
        fs::remove_all(dst);
        fs::remove_all(machine.dir / "root/uninstall");
        fs::create_directories(dst);
        pkg::WriteFile(OnDisk("tool.exe"), pe::MakePeWithVersion("9.0.0.0"));
        // Kept as it is: its time must not depend on when the run started.
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, OnDisk("tool.exe").c_str(), times, 0), 0);
        ASSERT_EQ(::mkfifo(OnDisk("pipe").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(OnDisk("pipe2").c_str(), 0600), 0);
    }

    // Installs `package` with `jobs`; `cancelAfter` file lines (when given)
    // Cancel is clicked.
    Outcome Install(const std::string& package, int jobs,
                    std::optional<int> cancelAfter = std::nullopt) {
        enginetest::ByteProgressHost host;
        host.choices = {"", dst, false};
        setup::InstallationRun run(host, package);
        run.SetJobs(jobs);
        int files = 0;
        host.onPump = [&] {
            if (cancelAfter && ++files == *cancelAfter) run.RequestCancel();
        };
        host.Drive(run);
        Outcome o;
        o.log = host.log;
        o.events = host.events;
        o.failures = run.Failures();
        for (const auto& e : fs::recursive_directory_iterator(dst)) {
            const std::string name = fs::relative(e.path(), dst).string();
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            std::string what = std::to_string(st.st_mode) + " ";
            if (S_ISLNK(st.st_mode))
                what += fs::read_symlink(e.path()).string();
            else if (S_ISREG(st.st_mode))
                what += std::to_string(st.st_mtime) + " " +
                        std::to_string(std::hash<std::string>{}(pkg::ReadFile(e.path().string())));
            o.tree[name] = what;
        }
        return o;
    }

    fixture::Machine machine;
    const std::string dst = machine.dir / "dest";
    const std::string big = pkg::Noise((5u << 20) + 77, 7);
};

// With any number of jobs the log (the library's lines in their places), the
// progress, the failures and what is on disk are those of one job, whichever
// way the library unpacks.
TEST_F(InstallAheadTest, ManyJobsDoWhatOneDoes) {
    struct Case {
        const char* name;
        std::optional<std::string> library;
    } cases[] = {
        {"piece by piece", std::nullopt},
        {"in memory", pkg::ReadFile(UNZIP32_MEMORY_ONLY)},
    };
    const std::string package = MixedPackage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<scratch::Resource> library;
        if (c.library) library.emplace("UNZIP", *c.library);
        PrepareDestination();
        const Outcome one = Install(package, 1);
        // The fixture has what it is meant to have.
        ASSERT_EQ(one.failures, 4);
        ASSERT_TRUE(pkg::ReadFile(OnDisk("big.bin")) == big);
        ASSERT_EQ(one.tree.count("bad.txt"), 0u);
        ASSERT_NE(
            std::find(one.log.begin(), one.log.end(),
                      "Not replacing " + dst + "\\tool.exe because existing version is newer."),
            one.log.end());
        for (int jobs : {2, 4}) {
            SCOPED_TRACE(jobs);
            PrepareDestination();
            const Outcome many = Install(package, jobs);
            EXPECT_EQ(many.log, one.log);
            EXPECT_EQ(many.events, one.events);
            EXPECT_EQ(many.failures, one.failures);
            EXPECT_EQ(TreeDifference(many.tree, one.tree), Lines{});
        }
    }
}

// Cancel between two files: what the workers did ahead is dropped, and the
// run leaves what one job leaves, nothing beside it.
TEST_F(InstallAheadTest, CancelDropsWhatWasDoneAhead) {
    const std::string package = MixedPackage();
    for (int cancelAfter : {1, 7, 23}) {
        SCOPED_TRACE(cancelAfter);
        PrepareDestination();
        const Outcome one = Install(package, 1, cancelAfter);
        ASSERT_EQ(std::find(one.log.begin(), one.log.end(), "Finished!"), one.log.end())
            << "the run was not cancelled";
        PrepareDestination();
        const Outcome four = Install(package, 4, cancelAfter);
        EXPECT_EQ(four.log, one.log);
        EXPECT_EQ(TreeDifference(four.tree, one.tree), Lines{});
        EXPECT_TRUE(machine.TempFilesLeft().empty());
    }
}

// ---- The workers themselves ----------------------------------------------------------

class InflateAheadTest : public ::testing::Test {
protected:
    // A package of `count` small file records (no script record: the jobs
    // name where each one is), and the jobs for it.
    std::vector<setup::InflateAhead::Job> WriteRecords(int count, std::string& bytes) {
        std::vector<setup::InflateAhead::Job> jobs;
        for (int i = 0; i < count; ++i) {
            const std::string data =
                pkg::FileRecordData(machine.dir / "work.zip", "contents " + std::to_string(i));
            jobs.push_back({bytes.size(), static_cast<std::uint32_t>(data.size()), 10,
                            "record " + std::to_string(i + 1)});
            bytes += pkg::Record(data);
        }
        pkg::WriteFile(machine.dir / "records.dat", bytes);
        return jobs;
    }
    static setup::InflateAhead::Kind File(const std::uint8_t*, std::size_t) {
        return setup::InflateAhead::Kind::File;
    }

    fixture::Machine machine;
};

// One worker loads its library once for every 15 records it unpacks; records
// come back in order, each unpacked, and no more than the limit is ever
// ahead of the one taken.
TEST_F(InflateAheadTest, WorkersKeepTheirLimits) {
    std::string bytes;
    const auto jobs = WriteRecords(40, bytes);
    const int fd = ::open((machine.dir / "records.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        setup::InflateAhead::Limits limits;
        limits.records = 3;
        setup::InflateAhead ahead(fd, jobs, 1, File, limits);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const setup::AheadRecord r = ahead.Take(i);
            ASSERT_EQ(r.state, setup::AheadRecord::State::Unpacked) << i;
            EXPECT_EQ(r.data, "contents " + std::to_string(i));
            EXPECT_TRUE(r.unpacked);
            ASSERT_FALSE(r.lines.empty());
            EXPECT_NE(r.lines.front().text.find("extracting: packed.bin"), std::string::npos)
                << r.lines.front().text;
        }
        EXPECT_EQ(ahead.LibraryLoads(), 3);
        EXPECT_LE(ahead.MostAhead(), 3u);
        // Past the end, or out of order: the run's own.
        EXPECT_EQ(ahead.Take(40).state, setup::AheadRecord::State::NotRead);
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the package's position moved";
    ::close(fd);
}

// What is not for the workers is left to the run: a record larger than the
// limit, and one whose length in the package is no longer what the walk saw.
TEST_F(InflateAheadTest, WhatDoesNotFitIsLeftToTheRun) {
    std::string bytes;
    auto jobs = WriteRecords(3, bytes);
    jobs[1].length += 1;
    const int fd = ::open((machine.dir / "records.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        setup::InflateAhead::Limits limits;
        limits.largest = 4096;
        jobs[2].size = limits.largest + 1;
        setup::InflateAhead ahead(fd, jobs, 2, File, limits);
        EXPECT_EQ(ahead.Take(0).state, setup::AheadRecord::State::Unpacked);
        EXPECT_EQ(ahead.Take(1).state, setup::AheadRecord::State::NotRead);
        EXPECT_EQ(ahead.Take(2).state, setup::AheadRecord::State::NotRead);
    }
    ::close(fd);
}

}  // namespace
