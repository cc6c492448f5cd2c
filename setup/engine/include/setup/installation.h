// The installation run: a package data file opened, the wizard asked, and the
// script carried out line by line, every file line writing the next packed
// file to its destination.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archivers/archiver.h"
#include "setup/inflateahead.h"
#include "setup/package.h"
#include "setup/packagetrust.h"
#include "setup/packagewalk.h"
#include "setup/recordkeeper.h"
#include "setup/run.h"
#include "win/handles.h"
#include "win/types.h"

namespace setup {

struct StreamTarget;

// What the central directory of a file record's archive says of its one entry.
struct PackedEntry {
    // The permission bits of a new file: those of a Unix regular file,
    // rwxrwxrwx only; 0666 for an entry made elsewhere.
    mode_t mode = 0666;
    // A symbolic link made on Unix: its data is the link's text.
    bool link = false;
    // Its modification time: the extended-timestamp field's, else the DOS
    // date and time read as local time; none when neither names a moment.
    std::optional<std::time_t> modified;
    // The size of its data.
    std::uint64_t size = 0;
};

class InstallationRun : public RunFrame {
public:
    // `inputName`: the package data file; empty: the one named after the
    // program (its own name from the command line, with ".dat").
    InstallationRun(RunHost& host, std::string inputName);
    // Closes the package and unloads the unzip library before the files
    // written from resources go.
    ~InstallationRun() override;

    // Reads the next record of inputFile into recordBuffer (growing it as
    // needed) and sets recordLength. A failure (no record left, a damaged
    // package, a read error) is also logged; recordLength is 0 then.
    RecordResult ReadRecord();
    // Writes the file whose record comes next in the package to `destination`:
    // binds unzip32 when needed, reads the record, keeps an existing file whose
    // version is newer, unpacks the archive (piece by piece when the library
    // can, else in memory; a large record also passes through recordBuffer in
    // pieces, so memory stays bounded whatever the file's size) and writes the
    // result through a new file beside the destination that replaces it only
    // once complete. Every problem is one log line; the record of the line is
    // consumed in every case (also when the library cannot be bound), so later
    // file lines get their own records. REQUIRES: inputFile is open.
    void ExtractFile(const std::string& destination);
    // As above for a file line whose source is `source`: the next record is
    // taken only when its archive holds that source (EntryHoldsSource). A
    // record that holds another file is left for the next file line, and this
    // line is reported as having no record: a file whose record is missing
    // from the package never receives the contents of the next one.
    void ExtractFile(const std::string& destination, const std::string& source);

    // What to trust beyond the machine's keys; set before the run starts.
    void SetTrust(TrustOptions options) { trustOptions_ = std::move(options); }
    // The package's signature as the check found it (once prepared).
    const PackageTrust& Trust() const { return trust_; }

    enum class Outcome {
        NotStarted,  // not prepared yet
        Running,
        Finished,      // "Finished!" written
        Cancelled,     // stopped by Cancel; what was done stays done
        NotInstalled,  // the package could not be read or the wizard was left
    };
    Outcome CurrentOutcome() const { return outcome_; }
    // The package data file (once prepared: also when none was named).
    const std::string& PackageFile() const { return inputName; }
    // The file to open when the finished run is closed; empty for none.
    const std::string& ReadmeFile() const { return readmeFile; }

protected:
    // The first tick: the package opened, its script read, the wizard asked
    // (through the host), the special variables defined and the destination
    // directory created.
    bool Prepare() override;
    void CancelRun() override;
    void RunBatch() override;
    void Finish() override;

private:
    // Tests read and set the state through it (tests/support/run_test_peer.h).
    friend class RunTestPeer;

    // Walks the whole package and checks its signature before the wizard;
    // an empty text when it may be installed, else the refusal.
    std::string CheckPackageWhole();
    // Pairs the records with the file lines as they read with the wizard's
    // choices; an empty text when every record has its line.
    std::string CheckRecordPairing(const InstallChoices& choices);

    // Carries out one parsed script line; true when it was a file line that
    // called ExtractFile (which ends the batch).
    bool CarryOutInstallLine(const ParsedLine& parsed, const std::string& line);
    // Makes `path` and its missing parents folder by folder through the walk
    // (a link of another user stops it), the folders it makes recorded. A
    // folder that cannot be made is a failure naming it and why.
    void MakeRecordedDirPath(const std::string& path);
    // Why `destination` could not be created, given the writer's `reason`:
    // when its folder is missing because a dir line could not make it, that
    // folder and its reason.
    std::string CannotCreateFile(const std::string& destination, const std::string& reason) const;
    // Loads unzip32 and finds its entry points; false (with the message
    // written) on failure, the library released again.
    bool BindUnzipLibrary();
    void ReleaseUnzipLibrary();
    // Reads the next file record for `destination` into recordBuffer, whole
    // when it fits kRecordWindow, else its first kRecordWindow bytes; `rest`
    // is what is left of it in the package. False (with the message written)
    // when there is none to be had.
    bool ReadFileRecord(const std::string& destination, std::uint64_t& rest);
    // Passes over the rest of the current record, so that the next file line
    // gets its own record; false (with the message written) when that failed.
    bool SkipRecordRest(std::uint64_t rest);
    // Whether the record now in recordBuffer holds `source`; when it does
    // not, the line is reported and the record kept for the next line.
    bool RecordHoldsSource(const std::string& destination, const std::string& source,
                           std::uint64_t rest);
    // Whether an existing `destination` has a newer version than the record
    // in recordBuffer, and is kept (as the log says). Not asked for a link.
    bool KeepsNewerFile(const std::string& destination);
    // Puts the archive of the record in recordBuffer (with the `rest` of it
    // still in the package) into `archive` for the library to read: into
    // memory when it is there whole, else into a file written by
    // WriteArchiveFile. False when that failed: the message is written, and
    // the rest of the record passed over unless the package could not be
    // read further.
    bool StageArchive(const std::string& destination, std::uint64_t& rest, ArchiveSlot& archive);
    bool WriteArchiveFile(const std::string& destination, std::uint64_t& rest,
                          const ArchiveSlot& archive);
    // What the staged archive's central directory says of its entry.
    PackedEntry ArchiveEntry(const ArchiveSlot& archive);
    // Unpacks the archive to `destination` through a new file beside it that
    // takes its place once complete; piece by piece when the library can. A
    // new file gets the entry's mode less the umask (a replaced file keeps
    // its mode); either gets the entry's modification time.
    void UnpackArchive(const ArchiveSlot& archive, const std::string& destination,
                       const PackedEntry& entry);
    // With UnzipToStream, and with Wiz_UnzipToMemory.
    void UnpackPieceByPiece(const std::string& archive, UnzipUserFunctions& functions,
                            const std::string& destination, const PackedEntry& entry);
    void UnpackInMemory(const std::string& archive, UnzipUserFunctions& functions,
                        const std::string& destination, const PackedEntry& entry);
    // Unpacks the archive's entry into the library's memory and hands it to
    // `use`; logs "Failed to extract file DESTINATION" when the library fails.
    void WithUnpacked(const std::string& archive, UnzipUserFunctions& functions,
                      const std::string& destination,
                      const std::function<void(const char*, std::uint32_t)>& use);
    // Commits what `target` received, or says why not; `unpacked`: the
    // library's result.
    void FinishStream(StreamTarget& target, bool unpacked);
    // Puts a symbolic link holding the link entry's text at `destination`
    // (made beside it, then renamed into place; a file or link there is
    // replaced), recorded. An entry whose text no link can hold (empty,
    // longer than a path, with a zero byte) fails the line.
    void InstallLink(const ArchiveSlot& archive, const std::string& destination,
                     const PackedEntry& entry);
    // The part of the above once the link's text is had.
    void PlaceLink(const std::string& destination, const PackedEntry& entry, const char* text,
                   std::uint32_t length);
    // Writes the `length` unpacked bytes at `data` through a new file beside
    // `destination`.
    void WriteUnpacked(const std::string& destination, const PackedEntry& entry, const char* data,
                       std::uint32_t length);

    // Starts the workers that unpack records ahead (more than one job, file
    // lines to carry out), and stops them, dropping what they did ahead.
    void StartAhead();
    void StopAhead();
    // Takes the next record from the workers into recordBuffer; false when
    // they left it to the run (which then reads it from the package itself).
    bool TakeAheadRecord();
    // Carries out the file line for the record the workers unpacked: the
    // version check, the log lines the library printed, the file or link
    // written, exactly as the run would have without them.
    void ExtractAhead(const std::string& destination);

    Outcome outcome_ = Outcome::NotStarted;
    TrustOptions trustOptions_;
    PackageTrust trust_;
    PackageWalk walk_;
    // For the host's progress: the record of each file line (-1: none), the
    // unpacked bytes of the records before each one, the file lines so far.
    std::vector<int> pairedRecords_;
    std::vector<std::uint64_t> bytesBefore_;
    std::size_t fileLinesDone_ = 0;
    std::uint64_t progressBase_ = 0;
    win::UniqueHandle inputFile;
    win::UniqueLibrary unzipLibrary;
    Wiz_UnzipToMemoryFn Wiz_UnzipToMemory = nullptr;
    UzpFreeMemBufferFn UzpFreeMemBuffer = nullptr;
    // unzip32's own addition that unpacks piece by piece; used instead of
    // Wiz_UnzipToMemory when the loaded library has it.
    UnzipToStreamFn UnzipToStream = nullptr;
    std::string readmeFile;
    bool registryOnly = false;
    // Held from before the record is read to its last write (declared before
    // the keeper, so it is released after the keeper's last write).
    RecordLock recordLock_;
    // Keeps the record that a later uninstall undoes; made once the wizard
    // has said Install.
    std::unique_ptr<RecordKeeper> recorder_;
    // Set once the package could not be read in step with its file lines (a
    // damaged length, a read error): later file lines are reported without
    // reading on.
    bool packageUnreadable_ = false;
    // File records read from the package so far: the last one is the current.
    int fileRecordsRead_ = 0;
    // Where a record that is in recordBuffer whole goes for the library.
    MemoryArchive memoryArchive_;
    // Set while the record in recordBuffer was read for a file line it did
    // not belong to: the next file line takes it instead of reading on.
    // `pendingRest_` is what is left of it in the package.
    bool recordPending_ = false;
    std::uint64_t pendingRest_ = 0;
    // The destinations of the file lines carried out, and the folders of the
    // dir lines (absolute): what an earlier installation made there and the
    // run no longer installs goes at its end.
    std::vector<std::string> fileDestinations_;
    std::vector<std::string> dirLines_;
    // Folders of dir lines that could not be made: the folder asked for
    // (absolute), the one on its way that failed, and why.
    struct UnmadeFolder {
        std::string path;
        std::string folder;
        std::string reason;
    };
    std::vector<UnmadeFolder> unmadeFolders_;

    // With more than one job (Jobs()), the workers that unpack file records
    // ahead of the run; 1: the run reads and unpacks every record itself.
    std::unique_ptr<InflateAhead> ahead_;
    // The record in recordBuffer as the workers left it, while it is there.
    std::optional<AheadRecord> aheadRecord_;
    // Set once a record was taken from the workers: the package's position is
    // then no longer at the next record, and the run moves it there before it
    // reads one itself.
    bool positionBehind_ = false;
};

}  // namespace setup
