/*
 * Holds the state of a setup run and drives it by timer. The constructor reads the command line
 * and enables one of two timers, whose ticks go through Tick, so that steps never overlap and none
 * starts after stopped is set. The steps take script lines from the hidden memo instr, parse them
 * against names and values, and move package records through WriteRecord and ReadRecord, which log
 * their failures. The destructor releases what a run left open in a fixed order: package files,
 * then libraries, then temporary files.
 */
#include "setup/setform.h"

#include "rtl/sysutils.h"
#include "setup/cmdline.h"
#include "vcl/dialogs.h"
#include "win/commandline.h"
#include "win/file.h"
#include "win/library.h"
#include "win/replacefile.h"
#include "win/shell.h"

TMainForm* MainForm = nullptr;

namespace {

// Sets a flag for its lifetime; clears it on every way out, exceptions included.
class FlagScope {
  public:
    // REQUIRES: the flag is false. The destructor clears it instead of restoring its earlier
    // value, so a nested scope would end the outer one's protection too early.
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

TMainForm::TMainForm(TComponent* AOwner)
    : TForm(AOwner), outputFile(INVALID_HANDLE_VALUE), inputFile(INVALID_HANDLE_VALUE) {
    SetName("MainForm");
    SetCaption("Progress...");
    SetBorderStyle(bsDialog);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
    SetPosition(poScreenCenter);
    SetClientWidth(313);
    SetClientHeight(171);

    // Never shown; it only stores the script. Word wrap is off so that a long script line remains
    // one line when lines are counted and fetched by index.
    instr = new TMemo(this);
    instr->SetName("instr");
    instr->SetVisible(false);
    instr->SetWordWrap(false);
    instr->SetScrollBars(ssBoth);
    instr->SetBounds(0, 0, 525, 49);
    instr->SetParent(this);

    Log = new TMemo(this);
    Log->SetName("Log");
    Log->SetAlign(alClient);
    Log->SetScrollBars(ssVertical);
    // The log is the run's record, not a place to type: keys go to the
    // buttons (Enter to the default one once the run has finished).
    Log->SetReadOnly(true);
    Log->SetParent(this);

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetAlign(alBottom);
    Panel1->SetHeight(82);
    Panel1->SetBevelOuter(bvNone);
    Panel1->SetParent(this);

    tProgress = new TLabel(this);
    tProgress->SetName("tProgress");
    tProgress->SetAutoSize(false);
    tProgress->SetAlignment(taCenter);
    tProgress->SetBounds(0, 8, 313, 13);
    tProgress->SetCaption("");
    tProgress->SetParent(Panel1);

    bProgress = new TProgressBar(this);
    bProgress->SetName("bProgress");
    bProgress->SetBounds(0, 24, 313, 16);
    bProgress->SetMin(0);
    bProgress->SetMax(100);
    bProgress->SetParent(Panel1);

    bCancel = new TButton(this);
    bCancel->SetName("bCancel");
    bCancel->SetBounds(120, 48, 75, 25);
    bCancel->SetCaption("Cancel");
    bCancel->SetCancel(true);
    bCancel->OnClick = TNotifyEvent(this, &TMainForm::bCancelClick);
    bCancel->SetParent(Panel1);

    GenTimer = new TTimer(this);
    GenTimer->SetName("GenTimer");
    GenTimer->SetEnabled(false);
    GenTimer->SetInterval(10);
    GenTimer->OnTimer = TNotifyEvent(this, &TMainForm::GenTimerTimer);

    DeTimer = new TTimer(this);
    DeTimer->SetName("DeTimer");
    DeTimer->SetEnabled(false);
    DeTimer->SetInterval(10);
    DeTimer->OnTimer = TNotifyEvent(this, &TMainForm::DeTimerTimer);

    setup::CommandLineChoice choice = setup::ReadCommandLine(GetCommandLineA());
    inputName = choice.inputName;
    generateMode = choice.mode == setup::RunMode::Generate;
    cancelRequested = false;
    inTick = false;
    names = std::make_unique<TStringList>();
    values = std::make_unique<TStringList>();
    tempFiles = std::make_unique<TStringList>();

    // At most one timer is enabled, and only now that the lists the ticks use exist. A rejected
    // command line enables neither, so no step can run while the message box is open.
    switch (choice.mode) {
        case setup::RunMode::Generate:
            GenTimer->SetEnabled(true);
            break;
        case setup::RunMode::Install:
            DeTimer->SetEnabled(true);
            break;
        case setup::RunMode::Rejected:
            Application->MessageBox("Command-line argument not understood", "Error", MB_OK);
            Application->Terminate();
            break;
    }
}

TMainForm::~TMainForm() {
    // A window closed in the middle of a generation run leaves no partial package.
    if (outputFile != INVALID_HANDLE_VALUE) {
        // The package being written lives beside outputName until it is
        // complete; an earlier package under outputName is left alone.
        if (packageWriter && packageWriter->Handle() == outputFile) {
            // The writer made this handle, so it is the one to give it up; closing the handle here
            // as well would close it twice.
            packageWriter->Abandon();
        } else {
            // Without a writer the package was written directly under outputName, so the partial
            // file itself has to go, and it must be closed before it is deleted.
            CloseHandle(outputFile);
            if (!outputName.empty()) DeleteFileA(outputName.c_str());
        }
        outputFile = INVALID_HANDLE_VALUE;
    }
    if (inputFile != INVALID_HANDLE_VALUE) {
        CloseHandle(inputFile);
        inputFile = INVALID_HANDLE_VALUE;
    }

    names.reset();
    values.reset();
    recordBuffer.reset();
    recordCapacity = 0;
    recordLength = 0;
    // The libraries go before their files are deleted.
    ZpArchive = nullptr;
    Wiz_UnzipToMemory = nullptr;
    UzpFreeMemBuffer = nullptr;
    if (zipLibrary != nullptr) {
        FreeLibrary(zipLibrary);
        zipLibrary = nullptr;
    }
    if (unzipLibrary != nullptr) {
        FreeLibrary(unzipLibrary);
        unzipLibrary = nullptr;
    }
    if (tempFiles) {
        for (const std::string& file : tempFiles->Items()) DeleteFileA(file.c_str());
    }
    tempFiles.reset();
    // libraryDirectory is a member and is destroyed right after this body, so the global must not
    // keep pointing to it.
    if (callbackDirectory == &libraryDirectory) callbackDirectory = nullptr;
    if (MainForm == this) MainForm = nullptr;
}

// ---- Ticks ----------------------------------------------------------------------------

template <class Step>
void TMainForm::Tick(Step step) {
    // This test must come before the guard is made: a nested tick that created its own guard would
    // clear inTick on leaving while the outer step is still running.
    if (inTick) return;
    FlagScope guard(inTick);
    if (stopped) return;
    try {
        step();
    } catch (...) {
        // The handler lies inside the guard's scope, so inTick remains set while the exception is
        // displayed and messages are pumped.
        Application->HandleException(this);
    }
}

void TMainForm::GenTimerTimer(TObject*) {
    Tick([this] { GenerationStep(); });
}

void TMainForm::DeTimerTimer(TObject*) {
    Tick([this] { InstallationStep(); });
}

void TMainForm::bCancelClick(TObject*) {
    // During a run this flag is all that a click changes. The click may arrive while a step is
    // pumping messages, so files and libraries in use are left for the next step to deal with.
    cancelRequested = true;
    if (!stopped) return;
    if (!readmeFile.empty())
        ShellExecuteA(nullptr, "open", readmeFile.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    Close();
}

// ---- Script ---------------------------------------------------------------------------

setup::ParsedLine TMainForm::ParseLine(int lineNumber, const std::string& line) {
    return setup::ParseLine(lineNumber, line, Variables(),
                            [this](const std::string& message) { AddLog(message); });
}

std::string TMainForm::LookupVariable(const std::string& name) const {
    return Variables().Lookup(name);
}

void TMainForm::SetScriptText(const std::string& text) { instr->Lines()->SetText(text); }

std::string TMainForm::ScriptText() const { return instr->Lines()->Text(); }

int TMainForm::ScriptLineCount() const { return instr->Lines()->Count(); }

// Cuts the line with the same function as the wizard, so the summary and the run parse the same
// text.
std::string TMainForm::ScriptLine(int index) const {
    return setup::ClipScriptLine(instr->Lines()->Strings(index));
}

// ---- Package records ------------------------------------------------------------------

setup::RecordResult TMainForm::WriteRecord(const void* data, std::uint64_t length) {
    setup::HandleRecordFile file(outputFile, outputName);
    setup::RecordResult r = setup::WriteRecord(file, data, length);
    if (!r.ok()) AddLog(r.message);
    return r;
}

setup::RecordResult TMainForm::ReadRecord() {
    setup::HandleRecordFile file(inputFile, inputName);
    // The buffer is reused from record to record, so data of the previous record must be used or
    // copied before the next read.
    setup::RecordResult r = setup::ReadRecord(file, recordBuffer, recordCapacity, recordLength);
    if (!r.ok()) AddLog(r.message);
    return r;
}

// ---- Log and progress -----------------------------------------------------------------

void TMainForm::AddLog(const std::string& line) { Log->Lines()->Add(line); }

void TMainForm::StartProgress() {
    bProgress->SetMin(0);
    // Positions are line indexes counted from 0: a script of 20 lines gives the range 0 to 19, and
    // the bar is full at the last line.
    bProgress->SetMax(ScriptLineCount() - 1);
    bProgress->SetPosition(0);
}

void TMainForm::ShowLineProgress() { bProgress->SetPosition(lineIndex); }

// Changes only how the button looks and reacts to Enter. Whether a click closes the window depends
// on stopped in bCancelClick, so that must be set as well.
void TMainForm::OfferClose() {
    bCancel->SetCaption("Close");
    bCancel->SetDefault(true);
}

void TMainForm::FinishProgress() {
    tProgress->SetCaption("");
    OfferClose();
}
