// The generation run: a generator script checked, then every file it names
// packed into one record of a new package data file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "archivers/archiver.h"
#include "setup/package.h"
#include "setup/run.h"
#include "setup/treeexpansion.h"
#include "setup/versions.h"
#include "win/handles.h"
#include "win/types.h"

namespace win {
class FileWriter;
}

namespace setup {

class ArchiveWorkers;
struct ArchivedSource;

class GenerationRun : public RunFrame {
public:
    // `inputName`: the generator script.
    GenerationRun(RunHost& host, std::string inputName);
    // A package still open (the run did not finish) is deleted; the zip
    // library is unloaded before the files written from resources go.
    ~GenerationRun() override;

    // Checks every line of the script: definitions, required variables,
    // declared directories and registry keys, source files. Writes one log
    // line per error and gives true when there was none. Leaves the variable
    // table empty.
    bool ValidateScript();
    // `setupc check`: the check pass alone, on the script read as the first
    // tick reads it, followed by warnings about what the script language
    // passes over without a word: a command line indented by blanks, an
    // unbalanced quote or parenthesis, a file line without a comma, a source
    // that is a folder. Nothing is packed or written. The run stops with
    // Refused when the check pass found errors, else Finished, counting each
    // warning as a failure; NotStarted when the script cannot be read.
    void CheckScript();
    // Packs `source` into a ZIP archive and appends its version block and the
    // archive as one file record to the package; or logs why not.
    void ArchiveFile(const std::string& source);
    // Appends one record to outputFile. A failure is also logged; the result
    // tells how many bytes of the record reached the file.
    RecordResult WriteRecord(const void* data, std::uint64_t length);
    // Counts `n` more bytes of the package written, and hands each whole
    // kWriteBackStep of them to the system's write-back at once (advisory):
    // the disk writes them while the run goes on, so that the sync at the end
    // waits only for the last of them.
    void PackageWritten(std::uint64_t n);
    static constexpr std::uint64_t kWriteBackStep = 1u << 20;

    enum class Outcome {
        NotStarted,  // not prepared yet, or the script could not be read
        Running,
        Finished,   // "Finished!" written; the package is in place
        Refused,    // the check pass found errors; nothing written
        Cancelled,  // the partial package was deleted
        Failed,     // the package could not be written; nothing left behind
    };
    Outcome CurrentOutcome() const { return outcome_; }

protected:
    // The first tick: the script checked (refused with "Not proceeding due
    // to errors."), the package created and the script record written.
    bool Prepare() override;
    void CancelRun() override;
    void RunBatch() override;
    void Finish() override;

private:
    // Tests read and set the state through it (tests/support/run_test_peer.h).
    friend class RunTestPeer;

    // Ends the run after the package could not be written: the partial
    // package is deleted and "Finished!" is not written.
    void AbandonGeneration(const std::string& message);
    // Loads zip32 and binds it; false (with the message written) on failure.
    bool BindZipLibrary();
    void UnloadZipLibrary();

    // ArchiveFile for a source whose kind and size the caller has just looked
    // up; `keepLink`: a link packed as a link (a tree's link that stays inside).
    void ArchiveFile(const std::string& source, win::FileKind kind, std::uint64_t size,
                     bool keepLink);
    // Tells the library whether the next archive keeps links as links; false
    // (with the message written) when it refuses.
    bool TellLinks(bool keepLink);
    // The lines a tree line (`parsed` as substituted, `line` as written) stands for.
    TreeExpansion ExpandTreeLine(const ParsedLine& parsed, const std::string& line);

    // The steps of ArchiveFile; each writes why it failed to the log.
    // The slot for the source's archive: in memory when the source is small.
    bool ReserveArchive(const std::string& source, std::uint64_t size, ArchiveSlot& archive);
    // zip32 packs the source into the archive.
    bool PackArchive(const std::string& source, const ArchiveSlot& archive);
    // Appends the version block and the archive as the source's record.
    void AppendArchive(const std::string& source, const ArchiveSlot& archive,
                       const VersionNumbers& version);
    // Writes that record, the `size` bytes of the archive coming from
    // `readArchive`; a failure to write it breaks the package.
    void WriteArchiveRecord(const std::string& source, const VersionNumbers& version,
                            std::uint64_t size, const ReadPiece& readArchive);

    // With more than one job: starts the workers over the script's file
    // lines (not for fewer than two, nor without the private directory).
    void StartWorkers();
    // What the workers made of the source of the file line at lineIndex;
    // nullptr when the run is to archive it itself: one job, a source that
    // changed since a worker read it, or the workers given up (from then on
    // every line is archived on the run's thread).
    ArchivedSource* NextArchived(const std::string& source, bool keepLink);
    // Logs what a worker logged for its source, in place, and appends the
    // archive it made.
    void AppendArchived(ArchivedSource& done);

    // Warns about one script line the language would pass over silently.
    void WarnAboutLine(int index, const std::string& line);
    // "Warning: WHAT in line N:LINE", counted as a failure.
    void Warning(const std::string& what, int index, const std::string& line);

    Outcome outcome_ = Outcome::NotStarted;
    // Set while CheckScript runs: the check pass also writes its warnings.
    bool warn_ = false;
    // The package data file being written: inputName with ".dat".
    std::string outputName;
    // The package's handle while it is open. Owned by packageWriter_, which
    // writes it beside outputName and puts it in outputName's place when the
    // run finishes, so an earlier package stays untouched until then.
    HANDLE outputFile = INVALID_HANDLE_VALUE;
    std::unique_ptr<win::FileWriter> packageWriter_;
    win::UniqueLibrary zipLibrary;
    ZpArchiveFn ZpArchive = nullptr;
    ZpSetOptionsFn ZpSetOptions = nullptr;
    // The options the library was given last.
    ZipOptions zipOptions_{};
    // Lines of the expanded script whose source is a link packed as a link.
    std::unordered_set<int> keptLinks_;
    // Set when a record could not be written: the package is broken.
    bool packageWriteFailed_ = false;
    // File records begun in the package so far (messages name the next one).
    int fileRecordsBegun_ = 0;
    // Bytes of the package written, and how many of them went to write-back.
    std::uint64_t packageBytes_ = 0, writeBackDone_ = 0;
    // What the check pass found to pack (file lines, and the bytes of their
    // sources), and the bytes of the sources looked at since, for progress.
    std::uint64_t plannedFiles_ = 0, plannedBytes_ = 0, bytesDone_ = 0;
    // Numbers the temporary archives: each gets a name of its own in the
    // private directory, which this run made and nobody else writes to.
    unsigned archiveNumber_ = 0;
    // Where the archive of a source that fits the record window is made.
    MemoryArchive memoryArchive_;
    // The workers that archive the sources ahead, while the run has them.
    std::unique_ptr<ArchiveWorkers> workers_;
};

}  // namespace setup
