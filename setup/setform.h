// The progress window of setup and the run state that both modes share.
//
// TMainForm is the hub of a run: it holds the script (its hidden memo instr),
// the variable table, the record buffer, the open package data file, the
// loaded archiver library and the files written from the program's resources.
// A run is a sequence of ticks of one of its two timers on the GUI thread;
// each tick is one step of the run, guarded against re-entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtl/stringlist.h"
#include "setup/archiver.h"
#include "setup/archiving.h"
#include "setup/package.h"
#include "setup/script.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/messages.h"
#include "vcl/stdctrls.h"
#include "win/types.h"

namespace win {
class FileWriter;
}

class TMainForm : public TForm {
  public:
    TMemo* instr;
    TMemo* Log;
    TPanel* Panel1;
    TLabel* tProgress;
    TProgressBar* bProgress;
    TButton* bCancel;
    TTimer* GenTimer;
    TTimer* DeTimer;

    // Builds the window, reads the command line (GetCommandLineA) and enables
    // GenTimer (".gen") or DeTimer (".dat" or no argument). Any other argument
    // shows "Command-line argument not understood" and terminates the
    // application; the window is never shown then.
    explicit TMainForm(TComponent* AOwner);
    // Closes a package data file that is still open (an unfinished package is
    // deleted), frees the variable table and the record buffer, unloads the zip
    // and then the unzip library, and deletes every file in tempFiles.
    ~TMainForm() override;

    // One tick of the generation and of the installation run. A tick that
    // arrives while another is pumping messages returns at once; after the run
    // stopped every tick does nothing.
    void GenTimerTimer(TObject* Sender);
    void DeTimerTimer(TObject* Sender);
    // Cancel (also Escape): while the run goes on, asks the next tick to stop
    // it; once it stopped, opens readmeFile when set and closes the window.
    void bCancelClick(TObject* Sender);

    // ---- Script ----

    // Command, name and value of a script line, with <name> references
    // substituted from the variable table; problems go to the Log.
    setup::ParsedLine ParseLine(int lineNumber, const std::string& line);
    // The value of the first entry named `name`, or the empty text.
    std::string LookupVariable(const std::string& name) const;

    // Replaces the script in instr; every line break is stored as CR LF.
    void SetScriptText(const std::string& text);
    // The script as stored, with its CR LF breaks (the script record's data).
    std::string ScriptText() const;
    // Lines between breaks: a final break starts no further line, an empty
    // text has none.
    int ScriptLineCount() const;
    // REQUIRES: 0 <= index < ScriptLineCount(). At most its first 4096 characters.
    std::string ScriptLine(int index) const;

    // ---- Package records ----

    // Appends one record to outputFile. A failure is also written to the Log;
    // the result tells how many bytes of the record reached the file.
    setup::RecordResult WriteRecord(const void* data, std::uint64_t length);
    // Reads the next record of inputFile into recordBuffer (growing it as
    // needed) and sets recordLength. A failure (no record left, a damaged
    // package, a read error) is also written to the Log; recordLength is 0 then.
    setup::RecordResult ReadRecord();

    // ---- Log and progress ----

    // Appends one line to the Log.
    void AddLog(const std::string& line);
    // The range of bProgress becomes 0 to (number of script lines - 1).
    void StartProgress();
    // bProgress shows lineIndex (before a line is carried out).
    void ShowLineProgress();
    // bCancel becomes "Close" and the form's default button.
    void OfferClose();
    // The run finished: tProgress is cleared and Close offered.
    void FinishProgress();

    // ---- Run state ----

    std::string inputName;
    std::string outputName;
    HANDLE outputFile;
    HANDLE inputFile;
    bool generateMode = false;
    bool started = false;
    bool stopped = false;
    std::int32_t lineIndex = 0;
    bool cancelRequested = false;
    std::unique_ptr<TStringList> names;
    std::unique_ptr<TStringList> values;
    std::unique_ptr<std::uint8_t[]> recordBuffer;
    std::uint32_t recordCapacity = 0;
    std::uint32_t recordLength = 0;
    bool inTick = false;
    std::unique_ptr<TStringList> tempFiles;
    HMODULE unzipLibrary = nullptr;
    HMODULE zipLibrary = nullptr;
    ZpArchiveFn ZpArchive = nullptr;
    Wiz_UnzipToMemoryFn Wiz_UnzipToMemory = nullptr;
    UzpFreeMemBufferFn UzpFreeMemBuffer = nullptr;
    // unzip32's own addition that unpacks piece by piece; used instead of
    // Wiz_UnzipToMemory when the loaded library has it.
    UnzipToStreamFn UnzipToStream = nullptr;
    std::string readmeFile;
    std::int32_t libraryUses = 0;
    std::int32_t libraryUseLimit = 15;
    bool registryOnly = false;

    // ---- Generate mode ----

    // Checks every line of the script in instr: definitions, required
    // variables, declared directories and registry keys, source files. Writes
    // one Log line per error and gives true when there was none. Leaves the
    // variable table empty.
    bool ValidateScript();
    // Writes the program's resource `resourceName` to `path` and remembers the
    // path in tempFiles (deleted when the window is destroyed). A failure is
    // written to the Log; the result tells whether the file was written.
    bool WriteResourceFile(const std::string& resourceName, const std::string& path);
    // Packs `source` into a ZIP archive and appends its version block and the
    // archive as one file record to the package; or writes to the Log why not.
    void ArchiveFile(const std::string& source);

    // How the generation run ended, for the console front end.
    enum class GenerationOutcome {
        NotStarted,  // not prepared yet, or the script could not be read
        Running,
        Finished,   // "Finished!" written; the package is in place
        Refused,    // the check pass found errors; nothing written
        Cancelled,  // the partial package was deleted
        Failed,     // the package could not be written; nothing left behind
    };
    GenerationOutcome generationOutcome = GenerationOutcome::NotStarted;
    // Script lines of the run that produced no record: a missing source or a
    // failed archive.
    int generationFailures = 0;
    // Writes the package beside outputName; it takes outputName's place when
    // the run finishes, so an earlier package stays untouched until then.
    // outputFile is its handle while a package is open.
    std::unique_ptr<win::FileWriter> packageWriter;
    // Set by the console front end: the run never shows the window.
    bool windowless = false;

    // ---- Install mode ----

    // Writes the file whose record comes next in the package to `destination`:
    // binds unzip32 when needed, reads the record, keeps an existing file whose
    // version is newer, unpacks the archive (piece by piece when the library
    // can, else in memory; a large record also passes through recordBuffer in
    // pieces, so memory stays bounded whatever the file's size) and writes the result
    // through a new file beside the destination that replaces it only once
    // complete. Every problem is one Log line; the record of the line is
    // consumed in every case (also when the library cannot be bound), so later
    // file lines get their own records. REQUIRES: inputFile is open.
    void ExtractFile(const std::string& destination);
    // As above for a file line whose source is `source`: the next record is
    // taken only when its archive holds that source (setup::EntryHoldsSource).
    // A record that holds another file is left for the next file line, and
    // this line is reported as having no record: a file whose record is
    // missing from the package never receives the contents of the next one.
    void ExtractFile(const std::string& destination, const std::string& source);

    // How the installation run ended, for the console front end.
    enum class InstallationOutcome {
        NotStarted,  // not prepared yet
        Running,
        Finished,      // "Finished!" written
        Cancelled,     // stopped by Cancel; what was done stays done
        NotInstalled,  // the package could not be read or the wizard was left
    };
    InstallationOutcome installationOutcome = InstallationOutcome::NotStarted;
    // Script lines of the installation run that failed (each has its message in
    // the Log). A file kept because its version is newer is not a failure.
    int installationFailures = 0;

    // ---- Archiver libraries (both modes) ----

    // The libraries' bytes, held in memory and loaded from there (never from a
    // file). Declared before the handles' users are torn down: they outlive
    // every library loaded from them.
    setup::EmbeddedLibrary zipEmbedded{setup::kZipResource, setup::kZipLibraryFile};
    setup::EmbeddedLibrary unzipEmbedded{setup::kUnzipResource, setup::kUnzipLibraryFile};
    // The directory that temporary archives are written to. Removed with
    // whatever is left in it after the destructor has unloaded the libraries
    // and deleted tempFiles.
    setup::PrivateDirectory libraryDirectory;

  protected:
    // The body of a tick, run under the guard while the run has not stopped:
    // the first tick prepares the run (setting started), later ticks honour
    // cancelRequested and carry out a batch of script lines.
    virtual void GenerationStep();
    virtual void InstallationStep();

  private:
    // Runs one tick's step with inTick set and cleared on every way out. An
    // exception from the step is shown with the application's exception display
    // while the guard is still set, so that ticks arriving during that display
    // do not start the failing step again.
    template <class Step>
    void Tick(Step step);

    setup::VariableTable Variables() const { return {*names, *values, &variableIndex}; }
    // Speeds up lookups in names; reset wherever names is emptied.
    mutable setup::VariableIndex variableIndex;

    // ---- Generate mode ----

    // Steps of GenerationStep: the first tick's preparation (false when the
    // run did not start), the cancel, one batch of lines, the finish.
    bool PrepareGeneration();
    void CancelGeneration();
    void RunGenerationBatch();
    void FinishGeneration();
    // Ends the run after the package could not be written: the partial
    // package is deleted and "Finished!" is not written.
    void AbandonGeneration(const std::string& message);
    // Writes a failure of one script line to the Log and counts it.
    void GenerationFailure(const std::string& message);
    // Loads zip32 and binds it; false (with the message written) on failure.
    bool BindZipLibrary();
    // The next tick is posted as soon as a batch has ended, so the run does
    // not wait for the timer between files.
    void ChainGenerationTick();
    void GenerationChainMessage(TMessage& Message);

    // A hidden window for those posted ticks, deallocated with the form.
    struct MessageWindow {
        HWND handle = nullptr;
        MessageWindow() = default;
        MessageWindow(const MessageWindow&) = delete;
        MessageWindow& operator=(const MessageWindow&) = delete;
        ~MessageWindow() {
            if (handle != nullptr) DeallocateHWnd(handle);
        }
    };
    MessageWindow generationChain;
    // Set when a record could not be written: the package is broken.
    bool packageWriteFailed = false;
    // The root directory given to zip32; empty when the current directory did
    // not fit its field (sources are then passed as absolute paths).
    std::string zipRootDirectory;

    // ---- Install mode ----

    // Steps of InstallationStep: the first tick's preparation (false when the
    // run did not start), the cancel, one batch of lines, the finish.
    bool PrepareInstallation();
    void CancelInstallation();
    void RunInstallationBatch();
    void FinishInstallation();
    // Carries out one parsed script line; true when it was a file line that
    // called ExtractFile (which ends the batch).
    bool CarryOutInstallLine(const setup::ParsedLine& parsed, const std::string& line);
    // Writes a failure of one script line to the Log and counts it.
    void InstallationFailure(const std::string& message);
    // Loads unzip32 and finds its entry points; false (with the message
    // written) on failure, the library released again.
    bool BindUnzipLibrary();
    void ReleaseUnzipLibrary();
    // Reads the next file record for `destination` into recordBuffer, whole
    // when it fits setup::kRecordWindow, else its first kRecordWindow bytes;
    // `rest` is what is left of it in the package. False (with the message
    // written) when there is none to be had.
    bool ReadFileRecord(const std::string& destination, std::uint64_t& rest);
    // Passes over the rest of the current record, so that the next file line
    // gets its own record; false (with the message written) when that failed.
    bool SkipRecordRest(std::uint64_t rest);
    void ChainInstallationTick();
    void InstallationChainMessage(TMessage& Message);

    MessageWindow installationChain;
    // Set once the package could not be read in step with its file lines (a
    // damaged length, a read error): later file lines are reported without
    // reading on.
    bool packageUnreadable = false;
    // Set while the record in recordBuffer was read for a file line it did
    // not belong to: the next file line takes it instead of reading on.
    // `pendingRest` is what is left of it in the package.
    bool recordPending = false;
    std::uint64_t pendingRest = 0;
    // Whether the record now in recordBuffer holds `source`; when it does
    // not, the line is reported and the record kept for the next line.
    bool RecordHoldsSource(const std::string& destination, const std::string& source,
                           std::uint64_t rest);
};

// The progress window; created first by the program entry.
extern TMainForm* MainForm;
