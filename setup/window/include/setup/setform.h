// The progress window of setup: the window host of the generation and
// installation runs (setup/generation.h, setup/installation.h).
//
// The window shows what a run reports (its log, the progress bar, the file
// being handled, message boxes) and drives it: one of its two 10 ms timers
// ticks the run, a tick that ends a batch with lines left posts the next
// tick at once, and Cancel asks the run to stop. The run holds the run state
// (script, variable table, records, libraries); the window keeps the script
// in its hidden memo instr, which it hands to the wizard.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "setup/generation.h"
#include "setup/installation.h"
#include "setup/run.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"
#include "win/types.h"
#include "winmsg/messages.h"

class TMainForm : public TForm, public setup::RunHost {
public:
    TMemo* instr;
    TMemo* Log;
    TPanel* Panel1;
    TLabel* tProgress;
    TProgressBar* bProgress;
    TButton* bCancel;
    TTimer* GenTimer;
    TTimer* DeTimer;

    // Builds the window, reads the command line (GetCommandLineA), creates the
    // mode's run and enables GenTimer (".gen") or DeTimer (".dat" or no
    // argument). Any other argument shows "Command-line argument not
    // understood" and terminates the application; the window is never shown
    // then.
    explicit TMainForm(TComponent* AOwner);
    // Ends the run (an unfinished package is deleted, the libraries unloaded,
    // the files written from resources deleted).
    ~TMainForm() override;

    // One tick of the generation and of the installation run.
    void GenTimerTimer(TObject* Sender);
    void DeTimerTimer(TObject* Sender);
    // Cancel (also Escape): while the run goes on, asks the next tick to stop
    // it; once it stopped, opens readmeFile when set and closes the window.
    void bCancelClick(TObject* Sender);

    // The run this window drives: a generation run in generate mode, else an
    // installation run.
    setup::RunFrame& Run() const { return *run_; }
    setup::GenerationRun* Generation() const;
    setup::InstallationRun* Installation() const;
    bool generateMode = false;
    // Set by the program entry before the window is made (`setup --uninstall
    // NAME`): the window runs the uninstall of that package instead of the
    // mode the command line chooses.
    static inline std::optional<std::string> uninstallName;

    // ---- The run's operations, under the names the window has always had ----

    setup::ParsedLine ParseLine(int lineNumber, const std::string& line) {
        return run_->ParseLine(lineNumber, line);
    }
    std::string LookupVariable(const std::string& name) const { return run_->LookupVariable(name); }
    void SetScriptText(const std::string& text) { run_->SetScriptText(text); }
    std::string ScriptText() const { return run_->ScriptText(); }
    int ScriptLineCount() const { return run_->ScriptLineCount(); }
    std::string ScriptLine(int index) const { return run_->ScriptLine(index); }
    // REQUIRES: generate mode.
    bool ValidateScript() { return Generation()->ValidateScript(); }
    void ArchiveFile(const std::string& source) { Generation()->ArchiveFile(source); }
    // REQUIRES: install mode.
    void ExtractFile(const std::string& destination) { Installation()->ExtractFile(destination); }

    // ---- Progress ----

    // The range of bProgress becomes 0 to (number of script lines - 1).
    void StartProgress() { ProgressRange(ScriptLineCount() - 1); }
    // bProgress shows the run's lineIndex.
    void ShowLineProgress() { ProgressPosition(run_->lineIndex); }
    // The run finished: tProgress is cleared and Close offered.
    void FinishProgress();

    // ---- RunHost ----

    // Appends one line to the Log.
    void AddLog(const std::string& line) override;
    int LogLineCount() const override;
    void ProgressRange(int max) override;
    void ProgressPosition(int position) override;
    void ProgressFile(const std::string& name) override;
    // bCancel becomes "Close" and the form's default button.
    void OfferClose() override;
    void MessageBox(const std::string& text, const std::string& caption) override;
    void Terminate() override;
    void ShowProgress(bool visible) override;
    void ScriptLoaded(const setup::ScriptLines& script) override;
    void ProcessMessages() override;
    void BeginBusy() override;
    void EndBusy() override;
    // The install wizard (InstallForm), shown modally over the script in instr.
    bool AskInstallChoices(const setup::ScriptLines& script,
                           setup::InstallChoices& choices) override;
    void StopTicks() override;
    void ChainTick() override;
    void HandleException() override;

private:
    std::unique_ptr<setup::RunFrame> run_;
    TCursor busyCursor_ = crDefault;

    void ChainMessage(TMessage& Message);
    // A hidden window for the posted ticks, deallocated with the form.
    struct MessageWindow {
        HWND handle = nullptr;
        MessageWindow() = default;
        MessageWindow(const MessageWindow&) = delete;
        MessageWindow& operator=(const MessageWindow&) = delete;
        ~MessageWindow() {
            if (handle != nullptr) DeallocateHWnd(handle);
        }
    };
    MessageWindow chain_;
};

// The progress window; created first by the program entry.
extern TMainForm* MainForm;
