// The run engine without any window: a recording host stands in for the
// progress window and the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording_host.h"
#include "run_test_peer.h"
#include "scratch_dir.h"
#include "setup/archiverbinding.h"
#include "setup/generation.h"
#include "setup/installation.h"

namespace {

namespace fs = std::filesystem;
using enginetest::RecordingHost;
using Peer = setup::RunTestPeer;
using Lines = std::vector<std::string>;

using enginetest::ReadFile;
using enginetest::WriteFile;

// ---- The tick discipline ---------------------------------------------------------------

// A run whose step is given by the test.
class StepRun : public setup::RunFrame {
public:
    using RunFrame::RunFrame;
    // Must be set before the first tick that gets through, since calling an empty std::function
    // throws.
    std::function<void()> step;

protected:
    // Replacing the whole step leaves just Tick's own work under test: its guard, its stop check
    // and its handling of exceptions.
    void Step() override { step(); }
    bool Prepare() override { return true; }
    void CancelRun() override {}
    void RunBatch() override {}
    void Finish() override {}
};

TEST(Tick, NestedTickWhilePumpingDoesNothing) {
    RecordingHost host;
    StepRun run(host, "x.gen");
    // depth goes up on entry and down on exit, so a step entered from within another would raise
    // maxDepth to 2.
    int steps = 0, depth = 0, maxDepth = 0;
    run.step = [&] {
        ++steps;
        maxDepth = std::max(maxDepth, ++depth);
        EXPECT_TRUE(Peer::InTick(run));
        host.ProcessMessages();
        --depth;
    };
    // A tick that arrives while the step lets messages through.
    host.onPump = [&] { run.Tick(); };
    // The step pumps messages, the pump calls Tick again, and that inner call must return without
    // a second step. Without the guard the two would call each other without end.
    run.Tick();
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_FALSE(Peer::InTick(run));
}

TEST(Tick, GuardIsSetWhileAnExceptionIsShownAndClearAfterwards) {
    RecordingHost host;
    StepRun run(host, "x.gen");
    int steps = 0;
    // Throws the first time only, so a later tick can show that the run still works after an
    // exception.
    run.step = [&] {
        if (++steps == 1) throw std::runtime_error("disk on fire");
    };
    // A host that looks at the run from inside the exception display. It holds a pointer because
    // the run takes its host on construction, so the link back can be set only afterwards.
    struct GuardProbe : RecordingHost {
        StepRun* run = nullptr;
        bool guarded = false;
        void HandleException() override {
            // Stored here and checked after the tick, when the guard has already been cleared.
            guarded = Peer::InTick(*run);
            run->Tick();  // a tick during the display does nothing
            RecordingHost::HandleException();
        }
    } probe;
    StepRun probed(probe, "x.gen");
    probe.run = &probed;
    // The copied function still refers to the same steps variable, so the count covers the probed
    // run; run itself is never ticked.
    probed.step = run.step;
    probed.Tick();
    EXPECT_EQ(probe.exceptions, Lines{"disk on fire"});
    EXPECT_TRUE(probe.guarded);
    // The tick made inside HandleException would have raised this to 2 had it got through.
    EXPECT_EQ(steps, 1);
    EXPECT_FALSE(Peer::InTick(probed));
    probed.Tick();
    EXPECT_EQ(steps, 2);
}

TEST(Tick, StoppedRunIgnoresTicksAndCancelReportsIt) {
    RecordingHost host;
    StepRun run(host, "x.gen");
    int steps = 0;
    run.step = [&] { ++steps; };
    // While the run is live, a cancel is merely noted and the answer is false; once the run has
    // stopped, the same call returns true.
    EXPECT_FALSE(run.RequestCancel());
    EXPECT_TRUE(Peer::CancelRequested(run));
    // The peer hands out a reference to the flag, so the test can stop the run without going
    // through a whole one.
    Peer::Stopped(run) = true;
    run.Tick();
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(run.RequestCancel());
}

// ---- The temporary archive's slot ------------------------------------------------------

// A slot is made in the private directory even when the archive then goes to
// memory; a name that a counter numbers (0 skipped) is only reserved, one
// without is held by an empty file; either file goes with the slot.
TEST(ArchiveSlot, MemoryOrANameOfItsOwnThatGoesWithTheSlot) {
    // TMPDIR must point to the scratch folder before the private directory is created. Destruction
    // runs in reverse, so the directory object goes while that folder still exists.
    scratch::Dir tmp;
    scratch::Env tmpdir("TMPDIR", tmp.path());
    setup::PrivateDirectory directory;
    setup::MemoryArchive memory;
    // The counter is raised before it is used: 7 becomes 8 and names rea0008.tmp. 0xFFFFFFFF wraps
    // to 0, which is skipped, giving 1 and rea0001.tmp. An archive that goes to memory leaves the
    // counter alone.
    struct Case {
        const char* name;
        bool fills;
        bool counted;
        unsigned counter, after;
        const char* file;  // the name taken in the directory, when known
        bool made;         // whether reserving made the file
    } cases[] = {
        {"memory", true, false, 0, 0, nullptr, false},
        {"memory first", true, true, 7, 7, nullptr, false},
        {"counted", false, true, 7, 8, "rea0008.tmp", false},
        {"counted, 0 skipped", false, true, 0xFFFFFFFFu, 1, "rea0001.tmp", false},
        {"held by a file", false, false, 0, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block so that the path can still be checked once the slot is
        // gone.
        std::string path;
        unsigned counter = c.counter;
        {
            setup::ArchiveSlot slot(directory, memory);
            bool asked = false;
            ASSERT_EQ(slot.Reserve(
                          "readme.txt",
                          [&](setup::MemoryArchive& m) {
                              // Recorded at the moment memory is offered, which proves that the
                              // private directory was made first and not just by the end of
                              // Reserve.
                              asked = directory.Created();
                              // When the case does not fill memory, Hold is not called and the
                              // callback returns false, which sends the slot on to a name in the
                              // directory.
                              return c.fills && m.Hold("zip", 3);
                          },
                          c.counted ? &counter : nullptr),
                      setup::ArchiveSlot::Problem::None);
            EXPECT_TRUE(asked);
            path = slot.Path();
            EXPECT_EQ(slot.InMemory(), c.fills);
            EXPECT_EQ(counter, c.after);
            if (c.fills) {
                EXPECT_EQ(path, memory.Path());
                EXPECT_EQ(slot.Shown(), setup::MemoryArchive::kName);
                // Moves on to the next case, so the checks for a file in the directory do not
                // apply to an archive in memory.
                continue;
            }
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(path.rfind(directory.Path() + "/", 0), 0u) << path;
            // The shown form replaces the directory's full path by its name and keeps the rest,
            // slash included.
            EXPECT_EQ(slot.Shown(), directory.Name() + path.substr(directory.Path().size()));
            if (c.file != nullptr) {
                EXPECT_EQ(path, directory.Path() + "/" + c.file);
            }
            EXPECT_EQ(fs::exists(path), c.made);
            // Gives the reserved-only names a file too, so that the check after the block really
            // tests removal by the slot.
            WriteFile(path, "archive");  // as the library makes it
        }
        // The slot was destroyed at the end of the block and must have taken its file with it.
        EXPECT_FALSE(fs::exists(path));
    }
}

// ---- Both runs through the recording host ----------------------------------------------

class EngineRun : public ::testing::Test {
protected:
    // cwd_ is declared last, so the folder it enters already exists; the scripts can then name
    // their files without a path.
    EngineRun() : cwd_(work_.path()) {}
    std::string Path(const std::string& name) const { return work_ / name; }

    scratch::Dir work_;
    scratch::Env root_{"SETUP_ROOT", work_ / "machine"};
    scratch::Env tmp_{"TMPDIR", work_.path()};
    scratch::Cwd cwd_;
};

TEST_F(EngineRun, GenerationReportsEachBatchToTheHost) {
    WriteFile(Path("a.txt"), "alpha");
    WriteFile(Path("b.txt"), "beta");
    WriteFile(Path("t.gen"),
              "def(title, T)\n"
              "req(dst)\n"
              "file(a.txt, <dst>\\a.txt)\n"
              "%% comment\n"
              "file(b.txt, <dst>\\b.txt)\n");
    RecordingHost host;
    setup::GenerationRun run(host, "t.gen");
    // One tick prepares and packs up to a.txt, one packs b.txt and finishes.
    EXPECT_EQ(host.Drive(run), 2);
    EXPECT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Finished);
    EXPECT_EQ(run.Failures(), 0);
    EXPECT_TRUE(host.boxes.empty());
    ASSERT_GE(host.log.size(), 3u);
    EXPECT_EQ(host.log.front(), "Generating t.gen --> t.dat");
    EXPECT_EQ(Lines(host.log.end() - 2, host.log.end()), (Lines{"", "Finished!"}));
    EXPECT_EQ(host.events,
              (Lines{"show", "pump", "range 4", "line 0", "line 1", "line 2", "file a.txt", "pump",
                     "chain", "line 3", "line 4", "file b.txt", "pump", "stop", "file ", "close"}));
    EXPECT_TRUE(fs::exists(Path("t.dat")));
}

TEST_F(EngineRun, CancelBetweenFilesDeletesThePartialPackage) {
    WriteFile(Path("a.txt"), "alpha");
    WriteFile(Path("t.gen"), "file(a.txt, <dst>\\a.txt)\nfile(a.txt, <dst>\\b.txt)\n");
    // An earlier package under the same name, to show that a cancelled run leaves it as it was.
    WriteFile(Path("t.dat"), "earlier");
    RecordingHost host;
    setup::GenerationRun run(host, "t.gen");
    // The click arrives while the first batch lets messages through.
    host.onPump = [&] {
        // Preparation pumps messages as well, before any batch, so the check for a started run
        // holds the click back until packing is under way.
        if (Peer::Started(run)) run.RequestCancel();
    };
    host.Drive(run);
    EXPECT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Cancelled);
    EXPECT_EQ(host.boxes, Lines{"Setup: Cancelled"});
    EXPECT_EQ(host.events.back(), "close");
    EXPECT_EQ(ReadFile(Path("t.dat")), "earlier");
}

TEST_F(EngineRun, RefusedScriptWritesNothing) {
    WriteFile(Path("t.gen"), "file(missing.txt, <dst>\\a.txt)\nbogus(x)\n");
    RecordingHost host;
    setup::GenerationRun run(host, "t.gen");
    // One tick is enough: the script is refused before any batch. Both bad lines are reported, not
    // just the first, with numbers that count from 0.
    EXPECT_EQ(host.Drive(run), 1);
    EXPECT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Refused);
    EXPECT_EQ(host.log, (Lines{"Generating t.gen --> t.dat",
                               "Source file missing.txt missing at line 0:file(missing.txt, "
                               "<dst>\\a.txt)",
                               "Command bogus unrecognised in line 1:bogus(x)",
                               "Not proceeding due to errors."}));
    EXPECT_FALSE(fs::exists(Path("t.dat")));
}

TEST_F(EngineRun, MissingInputEndsTheProgramWithABox) {
    for (bool generate : {true, false}) {
        SCOPED_TRACE(generate);
        RecordingHost host;
        std::unique_ptr<setup::RunFrame> run;
        if (generate)
            run = std::make_unique<setup::GenerationRun>(host, "none.gen");
        else
            run = std::make_unique<setup::InstallationRun>(host, "none.dat");
        host.Drive(*run);
        ASSERT_EQ(host.boxes.size(), 1u);
        // The prefix stops at "none." because the extension differs between the two runs. The size
        // check before it must be an ASSERT, as boxes[0] would not exist in an empty list.
        EXPECT_EQ(host.boxes[0].rfind("Error: File none.", 0), 0u) << host.boxes[0];
        EXPECT_TRUE(host.terminated);
        EXPECT_TRUE(host.log.empty());
    }
}

TEST_F(EngineRun, InstallationTakesTheWizardsAnswersFromTheHost) {
    WriteFile(Path("a.txt"), "alpha");
    WriteFile(Path("t.gen"),
              "req(dst)\n"
              "def(readme, <dst>/a.txt)\n"
              "dir(<dst>\\sub)\n"
              "file(a.txt, <dst>\\sub\\a.txt)\n");
    {
        // The inner block ends the generation and its host before an installation opens the
        // package.
        RecordingHost gen;
        setup::GenerationRun run(gen, "t.gen");
        gen.Drive(run);
        ASSERT_EQ(run.CurrentOutcome(), setup::GenerationRun::Outcome::Finished);
    }
    // The second case separates the two checks on disk: a registry-only installation still creates
    // dst but puts no a.txt into it. In the third the wizard is declined, so not even dst may
    // appear.
    struct Case {
        bool install;
        bool registryOnly;
        bool written;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.install) + std::to_string(c.registryOnly));
        // Otherwise a file installed by an earlier case would make a later one seem to have
        // written it.
        fs::remove_all(Path("dst"));
        RecordingHost host;
        host.install = c.install;
        host.choices = {"", Path("dst"), c.registryOnly};
        setup::InstallationRun run(host, "t.dat");
        host.Drive(run);
        // The host is given the script's four lines, even when the installation is then declined.
        EXPECT_EQ(host.scriptAsked.size(), 4u);
        EXPECT_EQ(fs::exists(Path("dst/sub/a.txt")), c.written);
        EXPECT_EQ(fs::exists(Path("dst")), c.install);
        EXPECT_TRUE(host.boxes.empty());
        // A declined wizard ends the program, so the checks on the readme, the log and the
        // progress events do not apply.
        if (!c.install) {
            EXPECT_EQ(run.CurrentOutcome(), setup::InstallationRun::Outcome::NotInstalled);
            EXPECT_TRUE(host.terminated);
            continue;
        }
        EXPECT_EQ(run.CurrentOutcome(), setup::InstallationRun::Outcome::Finished);
        // The definition's text with <dst> filled in, slash kept. The script puts a.txt under sub,
        // so this path is a reported value and no proof that a file is there.
        EXPECT_EQ(run.ReadmeFile(), Path("dst") + "/a.txt");
        EXPECT_EQ(host.log.back(), "Finished!");
        // The wizard is asked with the progress hidden, then the progress shows.
        EXPECT_EQ(Lines(host.events.begin(), host.events.begin() + 3),
                  (Lines{"range 3", "hide", "show"}));
        if (c.written) {
            EXPECT_EQ(ReadFile(Path("dst/sub/a.txt")), "alpha");
        }
    }
}

}  // namespace
