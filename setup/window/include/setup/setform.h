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

namespace setup::window {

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

    // Builds the window and creates its run. With `uninstallName` (`setup
    // --uninstall NAME`) the run is the uninstall of that package and DeTimer
    // is enabled. Otherwise the command line (GetCommandLineA) chooses the
    // mode's run and enables GenTimer (".gen") or DeTimer (".dat" or no
    // argument); any other argument shows "Command-line argument not
    // understood" and terminates the application; the window is never shown
    // then.
    explicit TMainForm(TComponent* AOwner, std::optional<std::string> uninstallName = std::nullopt);
    // Ends the run (an unfinished package is deleted, the libraries unloaded,
    // the files written from resources deleted).
    ~TMainForm() override;

    // One tick of the generation and of the installation run.
    void GenTimerTimer(TObject* Sender);
    void DeTimerTimer(TObject* Sender);
    // Cancel (also Escape): while the run goes on, asks the next tick to stop
    // it; once it stopped, opens readmeFile when set and closes the window.
    void bCancelClick(TObject* Sender);

    // The run this window drives: a generation run in generate mode, an
    // uninstall run for `setup --uninstall`, else an installation run.
    setup::RunFrame& Run() const { return *run_; }
    // The run as what it is; nullptr when it is of the other kind.
    setup::GenerationRun* Generation() const;
    setup::InstallationRun* Installation() const;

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
    void PackageChecked(const std::string& trustLine) override;
    bool AskInstallChoices(const setup::ScriptLines& script,
                           setup::InstallChoices& choices) override;
    void StopTicks() override;
    void ChainTick() override;
    void HandleException() override;

private:
    // The window and its controls, the timers disabled.
    void BuildControls();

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

}  // namespace setup::window
