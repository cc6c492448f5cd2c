// The frame of setup's two runs and the one interface through which a run
// talks to whoever shows it (the progress window, or the console).
//
// A run is a sequence of ticks on one thread. The first tick prepares the
// run; every later tick first honours a pending cancel and then carries out
// the script lines up to and including the next file line, after which the
// host lets pending messages through. A tick that starts while another is
// letting messages through (inside a message box, the wizard, or the pumping
// after a batch) returns at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rtl/stringlist.h"
#include "setup/archiverbinding.h"
#include "setup/script.h"
#include "win/walk.h"

namespace setup {

class RunTestPeer;

// One job per processor core, at least one.
unsigned DefaultJobs();

// The wizard's answers that an installation run takes.
struct InstallChoices {
    std::string app;
    std::string dest;
    bool registryOnly = false;
};

// What a run asks of its host. Every call comes from inside a tick.
class RunHost {
public:
    virtual ~RunHost() = default;

    // One line of the run's log, and how many lines it holds so far.
    virtual void AddLog(const std::string& line) = 0;
    virtual int LogLineCount() const = 0;
    // Progress: the range 0 to `max`, the line about to be carried out, the
    // file the current file line handles (empty: none).
    virtual void ProgressRange(int max) = 0;
    virtual void ProgressPosition(int position) = 0;
    virtual void ProgressFile(const std::string& name) = 0;
    // What the run will handle in all (files, and their unpacked bytes; 0
    // when unknown), and how many of those bytes are done. A host may show
    // them; a large file reports its bytes as it goes.
    virtual void ProgressTotals(std::uint64_t files, std::uint64_t bytes) {
        (void)files;
        (void)bytes;
    }
    virtual void ProgressBytes(std::uint64_t done) { (void)done; }
    // The run has stopped with something to read: Close is offered.
    virtual void OfferClose() = 0;
    // A message box with an OK button.
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
    // The program ends once the current tick has returned.
    virtual void Terminate() = 0;
    // Shows or hides the progress display.
    virtual void ShowProgress(bool visible) = 0;
    // The script of the run has been loaded (the window keeps it in instr).
    virtual void ScriptLoaded(const ScriptLines& script) = 0;
    // Lets pending messages through; a cancel request arrives here.
    virtual void ProcessMessages() = 0;
    // Around a step that lets no message through (the check pass).
    virtual void BeginBusy() {}
    virtual void EndBusy() {}
    // The package has been checked whole and its signature (if any) found
    // good: `trustLine` ("Signed by KEYID (trusted)" or "Not signed") is the
    // first line of the wizard's summary. Called before AskInstallChoices.
    virtual void PackageChecked(const std::string& trustLine) { (void)trustLine; }
    // The wizard: true with the user's choices after Install, false when it
    // was cancelled or closed.
    virtual bool AskInstallChoices(const ScriptLines& script, InstallChoices& choices) = 0;
    // No further ticks are wanted (the timer stops).
    virtual void StopTicks() = 0;
    // A batch ended with lines left: the next tick may come at once.
    virtual void ChainTick() = 0;
    // Called inside the handler of an exception that escaped a step, while
    // the re-entrancy guard is still set.
    virtual void HandleException() = 0;
};

// What both runs share: the tick discipline, the script, the variable table,
// the record buffer and the archiver libraries' memory images.
class RunFrame : public LogSink {
public:
    RunFrame(RunHost& host, std::string inputName);
    virtual ~RunFrame();
    RunFrame(const RunFrame&) = delete;
    RunFrame& operator=(const RunFrame&) = delete;

    // One tick: returns at once when another tick is running or the run has
    // stopped; otherwise runs Step with inTick set and cleared on every way
    // out. An exception from the step goes to the host's HandleException
    // while the guard is still set.
    void Tick();
    // The Cancel button: asks the next tick to stop the run. True when the
    // run has stopped already (the host then closes).
    bool RequestCancel();

    // Command, name and value of a script line, with <name> references
    // substituted from the variable table; problems go to the log.
    ParsedLine ParseLine(int lineNumber, const std::string& line);
    // The value of the first entry named `name`, or the empty text.
    std::string LookupVariable(const std::string& name) const;
    // Appends one line to the log (through the host).
    void AddLog(const std::string& line) override;

    // Replaces the script; every line break is stored as CR LF.
    void SetScriptText(const std::string& text);
    // The script as stored (the script record's data).
    std::string ScriptText() const { return script_.Text(); }
    int ScriptLineCount() const { return script_.Count(); }
    // REQUIRES: 0 <= index < ScriptLineCount(). At most its first 4096 characters.
    std::string ScriptLine(int index) const { return ClipScriptLine(script_[index]); }

    // Writes the program's resource `resourceName` to `path` and remembers the
    // path in tempFiles (deleted with the run). A failure is written to the
    // log; the result tells whether the file was written.
    bool WriteResourceFile(const std::string& resourceName, const std::string& path);

    RunHost& Host() const { return host_; }

    // Whether the run has ended (finished, cancelled, refused, failed, or
    // unable to start): every later tick does nothing.
    bool Stopped() const { return stopped; }
    // Script lines of the run that failed (each has its message in the log).
    int Failures() const { return failures_; }

    // How many threads may work on the run's files at once (at least 1; 1:
    // everything on the run's own thread). Set before the first tick.
    void SetJobs(unsigned jobs) { jobs_ = jobs < 1 ? 1 : jobs; }
    unsigned Jobs() const { return jobs_; }

protected:
    // The body of a tick, run under the guard while the run has not stopped:
    // the first tick's preparation (Prepare, false when the run did not
    // start), then the cancel when one was asked for, else one batch of lines
    // (up to and including the next file line), the host's message pumping,
    // and the finish once every line is done; with lines left the next tick
    // is chained.
    virtual void Step();
    virtual bool Prepare() = 0;
    virtual void CancelRun() = 0;
    virtual void RunBatch() = 0;
    virtual void Finish() = 0;

    const ScriptLines& Script() const { return script_; }
    // Puts `lines` in place of the script's lines, line k standing for line
    // writtenAs[k] of the script as read; `writtenText` holds the text of each
    // line read that some line of `lines` stands for but does not repeat.
    // Messages about a line then name the line read (MessageTail, ParseLine).
    // The host is not told: it keeps showing the script as read.
    void ExpandScript(std::vector<std::string> lines, std::vector<int> writtenAs,
                      std::unordered_map<int, std::string> writtenText);
    // "N:LINE" for line `index` of the script, `line` its text: the line as
    // read that it stands for.
    std::string MessageTail(int index, const std::string& line) const;
    VariableTable Variables() const { return {*names, *values, &variableIndex_}; }
    void ClearVariables();
    void AddVariable(const std::string& name, const std::string& value);
    // Writes a failure of one script line to the log and counts it.
    void Failure(const std::string& message);
    // The common end of a cancelled run, once the run's own files are dealt
    // with: no further tick, "Cancelled" shown under `caption`, then Close
    // offered when the log has lines, else the program ends.
    void StopCancelled(const std::string& caption);
    // Library output goes to this run's log from now on.
    void ReceiveLibraryOutput();
    // Whether Cancel was asked for and not yet honoured by a tick.
    bool CancelRequested() const { return cancelRequested; }
    // Deletes every file in tempFiles; call once the libraries are unloaded.
    void DeleteTempFiles();

    // Copies `left` bytes of a record from `read` to `write` through
    // recordBuffer, as many at a time as it holds. The first piece goes after
    // the `at` bytes that are in the buffer already (a version block), later
    // ones from its start: read(to, n) fills n bytes at `to`, and
    // write(data, n) takes the n bytes filled so far, which recordLength then
    // counts. `left` is counted down as pieces are read. False as soon as
    // read or write gives false (they have said why).
    // REQUIRES: at < recordCapacity.
    using ReadPiece = std::function<bool(std::uint8_t* to, std::uint32_t n)>;
    using WritePiece = std::function<bool(const std::uint8_t* data, std::uint32_t n)>;
    bool CopyThroughBuffer(std::uint64_t& left, std::uint32_t at, const ReadPiece& read,
                           const WritePiece& write);

    // Counts one use of the loaded archiver library. True when that was use
    // number kLibraryUseLimit: the run is to unload the library now, and the
    // next use loads it afresh (the count starts again).
    bool CountLibraryUse();

    // ---- Run state: the runs' own; hosts read it through the accessors above ----

    std::string inputName;
    bool started = false;
    bool stopped = false;
    std::int32_t lineIndex = 0;
    std::unique_ptr<std::uint8_t[]> recordBuffer;
    std::uint32_t recordCapacity = 0;
    std::uint32_t recordLength = 0;
    int failures_ = 0;

    // The libraries' bytes, held in memory and loaded from there (never from a
    // file). They outlive every library loaded from them.
    EmbeddedLibrary zipEmbedded_{kZipResource, kZipLibraryFile};
    EmbeddedLibrary unzipEmbedded_{kUnzipResource, kUnzipLibraryFile};
    // The directory that temporary archives are written to; removed with
    // whatever is left in it after the libraries are unloaded and tempFiles
    // deleted.
    PrivateDirectory libraryDirectory_;

private:
    // Tests read and set the state through it (tests/support/run_test_peer.h).
    friend class RunTestPeer;

    RunHost& host_;
    bool cancelRequested = false;
    // The re-entrancy guard of Tick.
    bool inTick = false;
    ScriptLines script_;
    // Set by ExpandScript, emptied by SetScriptText: the line read that each
    // line stands for, and the texts of the lines read that differ.
    std::vector<int> writtenAs_;
    std::unordered_map<int, std::string> writtenText_;
    // Messages already given for lines that stand for another: the lines
    // one line read stands for would otherwise repeat the same message.
    std::unordered_set<std::string> expandedMessages_;
    std::unique_ptr<TStringList> names = std::make_unique<TStringList>();
    std::unique_ptr<TStringList> values = std::make_unique<TStringList>();
    // Speeds up lookups in names; reset wherever names is emptied.
    mutable VariableIndex variableIndex_;
    std::unique_ptr<TStringList> tempFiles = std::make_unique<TStringList>();
    // Uses of the archiver library loaded now (CountLibraryUse).
    std::int32_t libraryUses = 0;
    unsigned jobs_ = DefaultJobs();
    // The folders the run's steps have walked to (current while a step runs):
    // a folder that many lines write into is looked at once.
    win::WalkedFolders walkedFolders_;
};

// The tail of every message about a script line.
std::string AtLine(int index, const std::string& line);

// How much the values of a script's definitions may hold together: a short
// script whose definitions refer to each other can otherwise ask for
// gigabytes (each value may reach kMaxSubstitutedLength).
constexpr std::uint64_t kDefinitionLimit = 64ull << 20;
// Empty when the def lines of `script` stay within kDefinitionLimit when
// substituted; otherwise a message naming the line that passes it. Works out
// the sizes without building the values (a reference counts as the size of
// the latest definition of its name, a value as at most
// kMaxSubstitutedLength), so it costs no more than reading the script.
std::string DefinitionSizeProblem(const ScriptLines& script);
// The system's text for the last error, or its number.
std::string SystemErrorText();

}  // namespace setup
