// Generation with several jobs: the sources archived on worker threads ahead
// of the run must give the package, the log and the progress that one job
// gives, and a cancel must leave nothing of the work done ahead.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package_files.h"
#include "pe_writer.h"
#include "recording_host.h"
#include "scoped_resource.h"
#include "scratch_dir.h"
#include "setup/generation.h"
#include "setup/package.h"
#include "win/resource.h"

// The archiver's library sets the time zone up again for each archive
// (mktime); glibc does that under a lock of its own, which the thread
// sanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }

namespace {

using Outcome = setup::GenerationRun::Outcome;

// Bytes that do not deflate, the same on every run.
std::string Noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Everything the private directories in `tmp` hold but their own marker and
// journal: archives left behind.
std::vector<std::string> ArchivesLeft(const std::string& tmp) {
    std::vector<std::string> left;
    for (const std::string& dir : pkg::List(tmp))
        for (const std::string& name : pkg::List(tmp + "/" + dir))
            if (name.ends_with(".tmp")) left.push_back(dir + "/" + name);
    return left;
}

class JobsTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return work_ / name; }
    void Write(const std::string& name, const std::string& bytes) {
        pkg::WriteAll(Path(name), bytes);
    }

    // What a run of t.gen showed and made.
    struct Result {
        std::vector<std::string> log;
        std::vector<std::string> events;
        int failures = 0;
        Outcome outcome = Outcome::NotStarted;
        std::string package;
    };
    // Generates t.gen with `jobs` jobs; `afterFirstTick` runs once the run
    // has archived its first file.
    Result Generate(unsigned jobs, const std::function<void()>& afterFirstTick = {}) {
        enginetest::ByteProgressHost host;
        Result r;
        {
            setup::GenerationRun run(host, "t.gen");
            run.SetJobs(jobs);
            run.Tick();
            if (afterFirstTick) afterFirstTick();
            host.Drive(run);
            r.failures = run.Failures();
            r.outcome = run.CurrentOutcome();
        }
        r.log = host.log;
        r.events = host.events;
        r.package = pkg::ReadAll(Path("t.dat"));
        ::unlink(Path("t.dat").c_str());
        EXPECT_EQ(pkg::List(tmp_), std::vector<std::string>{}) << "jobs " << jobs;
        return r;
    }

    scratch::Dir work_;
    std::string tmp_ = [this] {
        std::string t = work_ / "tmp";
        ::mkdir(t.c_str(), 0700);
        return t;
    }();
    scratch::Env tmpdir_{"TMPDIR", tmp_};
    scratch::Cwd cwd_{work_.path()};
};

// Many small files (more than one library instance takes before it is
// loaded again), a file whose archive is larger than the record window (made
// in a file, not in memory), a program with a version, sources named through
// definitions, a FIFO, a link kept as a link, and a source that vanishes once
// the run has started: every job count gives the bytes, lines, progress and
// failures of one job.
TEST_F(JobsTest, AnyNumberOfJobsGivesThePackageLogAndProgressOfOne) {
    std::string script = "def(sub, src)\nreq(dst)\ndir(<dst>\\s)\n";
    ::mkdir(Path("src").c_str(), 0700);
    for (int i = 0; i < 70; ++i) {
        const std::string name = "src/f" + std::to_string(i) + ".txt";
        Write(name, i % 3 == 0 ? Noise(700 + i, i) : std::string(100 + 37 * i, 'a' + i % 26));
        script +=
            "file(<sub>/f" + std::to_string(i) + ".txt, <dst>\\s\\f" + std::to_string(i) + ")\n";
        if (i == 20) script += "file(big.bin, <dst>\\big.bin)\nfile(gone.txt, <dst>\\gone.txt)\n";
        if (i == 40) script += "file(app.exe, <dst>\\app.exe)\nfile(pipe, <dst>\\pipe)\n";
    }
    Write("big.bin", Noise(setup::kRecordWindow + 4096, 7));
    Write("app.exe", pe::MakePeWithVersion("1.2.3.4"));
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    ::mkdir(Path("tree").c_str(), 0700);
    Write("tree/a.txt", "in the tree");
    ASSERT_EQ(::symlink("a.txt", Path("tree/link").c_str()), 0);
    script += "tree(tree, <dst>\\tree)\n";
    Write("t.gen", script);

    const auto vanish = [this] { ::unlink(Path("gone.txt").c_str()); };
    Write("gone.txt", "soon gone");
    const Result one = Generate(1, vanish);
    ASSERT_EQ(one.outcome, Outcome::Finished);
    // gone.txt and the FIFO fail; big.bin gets its record.
    EXPECT_EQ(one.failures, 2);
    const std::vector<std::string> records = pkg::Records(one.package);
    ASSERT_EQ(records.size(), 1u + 70 + 2 + 2);
    EXPECT_EQ(pkg::VersionOf(records[1 + 41 + 1]), (std::vector<std::int32_t>{1, 2, 3, 4}));

    for (unsigned jobs : {2u, 4u, 16u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        Write("gone.txt", "soon gone");
        const Result many = Generate(jobs, vanish);
        EXPECT_EQ(many.outcome, one.outcome);
        EXPECT_EQ(many.failures, one.failures);
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.events, one.events);
        EXPECT_TRUE(many.package == one.package) << "the packages differ";
    }
}

// A library that loads but cannot be set up, or does not archive: the
// workers leave the run to archive alone where one job would have reported
// the failure, so the lines are those of one job.
TEST_F(JobsTest, LibraryThatFailsGivesTheLinesOfOneJob) {
    for (const char* library : {FAKE_ZIP32_NOINIT, FAKE_ZIP32_INITERROR, FAKE_ZIP32_ARCHIVEERROR,
                                FAKE_ZIP32_NOARCHIVEFILE}) {
        SCOPED_TRACE(library);
        const scratch::Resource zip("ZIP", pkg::ReadAll(library));
        std::string script = "req(dst)\n";
        for (int i = 0; i < 6; ++i) {
            Write("f" + std::to_string(i), "content " + std::to_string(i));
            script += "file(f" + std::to_string(i) + ", <dst>\\f" + std::to_string(i) + ")\n";
        }
        Write("t.gen", script);
        const Result one = Generate(1);
        EXPECT_GT(one.failures, 0);
        for (unsigned jobs : {2u, 4u}) {
            const Result many = Generate(jobs);
            EXPECT_EQ(many.log, one.log) << "jobs " << jobs;
            EXPECT_EQ(many.failures, one.failures) << "jobs " << jobs;
            EXPECT_TRUE(many.package == one.package) << "jobs " << jobs;
        }
    }
}

// A cancel while the workers are ahead: no package, and none of the archives
// they made (large ones are files in the private directory) is left, already
// when the run has stopped.
TEST_F(JobsTest, CancelDropsWhatTheWorkersMadeAhead) {
    std::string script = "req(dst)\n";
    for (int i = 0; i < 8; ++i) {
        const std::string name = "big" + std::to_string(i);
        Write(name, Noise(setup::kRecordWindow + 1000, i));
        script += "file(" + name + ", <dst>\\" + name + ")\n";
    }
    Write("t.gen", script);
    Write("t.dat", "earlier package");
    enginetest::ByteProgressHost host;
    {
        setup::GenerationRun run(host, "t.gen");
        run.SetJobs(4);
        run.Tick();
        run.Tick();
        EXPECT_FALSE(run.RequestCancel());
        run.Tick();
        EXPECT_TRUE(run.Stopped());
        EXPECT_EQ(run.CurrentOutcome(), Outcome::Cancelled);
        EXPECT_EQ(ArchivesLeft(tmp_), std::vector<std::string>{});
    }
    EXPECT_EQ(pkg::ReadAll(Path("t.dat")), "earlier package");
    EXPECT_EQ(pkg::List(tmp_), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const std::string& n : pkg::List(work_.path()))
        if (n.find(".dat.") != std::string::npos) left.push_back(n);
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace

#include "archiveworkers.h"

namespace {

// What the run is done with is given back whole, archive and lines: what is
// held ahead stays bounded however many sources the package has.
TEST_F(JobsTest, SourcesHandedBackHoldNothing) {
    std::vector<setup::ArchivedSource> sources;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bin";
        Write(name, Noise(3000, static_cast<std::uint32_t>(i)));
        setup::ArchivedSource& source = sources.emplace_back();
        source.line = i;
        source.source = name;
    }
    setup::PrivateDirectory directory;
    ASSERT_FALSE(directory.Path().empty()) << directory.Error();
    {
        setup::ArchiveWorkers workers(std::move(sources), 2, work_.path(), directory);
        ASSERT_TRUE(workers.Started());
        int handed = 0;
        while (setup::ArchivedSource* next = workers.Next()) {
            EXPECT_TRUE(next->packed) << next->source;
            EXPECT_GT(next->archive.size(), 3000u) << next->source;
            EXPECT_FALSE(next->lines.empty()) << next->source;
            workers.Done();
            EXPECT_EQ(next->archive.capacity(), 0u) << next->source;
            EXPECT_EQ(next->lines.capacity(), 0u) << next->source;
            ++handed;
        }
        EXPECT_EQ(handed, 40);
    }
    directory.Remove();
}

}  // namespace
