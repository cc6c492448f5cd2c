/*
 * Runs one generation, installation or uninstallation behind a progress window. The constructor
 * builds the controls, creates the run and enables the timer that suits it; each timer event then
 * advances the run by one Tick. The run holds a reference to the window and calls back into it for
 * log lines, progress, message boxes and the wizard's answers. A run that wants its next step
 * sooner can post itself a tick, which is honoured only while one of the timers is enabled. The
 * run object must exist before any tick or click, since those handlers use it unchecked.
 */
#include "setup/setform.h"

#include "rtl/sysutils.h"
#include "setup/cmdline.h"
#include "setup/setdlg.h"
#include "setup/uninstallation.h"
#include "vcl/dialogs.h"
#include "win/commandline.h"
#include "win/shell.h"

namespace setup::window {

TMainForm* MainForm = nullptr;

namespace {

// Needs to be unique only within the window that ChainTick allocates, because nothing else here
// handles it.
constexpr UINT WM_RUN_TICK = WM_USER + 1;

}  // namespace

TMainForm::TMainForm(TComponent* AOwner, std::optional<std::string> uninstallName) : TForm(AOwner) {
    // Comes first because the run is handed this window, and the timers enabled below must already
    // exist.
    BuildControls();
    // Presence decides, not content: even an empty name starts an uninstallation, and the command
    // line is then not read.
    if (uninstallName) {
        run_ = std::make_unique<setup::UninstallRun>(*this, *uninstallName);
        DeTimer->SetEnabled(true);
        return;
    }
    setup::CommandLineChoice choice = setup::ReadCommandLine(GetCommandLineA());
    const bool generateMode = choice.mode == setup::RunMode::Generate;
    // A rejected command line also gets an InstallationRun here, so run_ is set in every mode;
    // with no timer enabled, it never receives a tick.
    if (generateMode)
        run_ = std::make_unique<setup::GenerationRun>(*this, choice.inputName);
    else
        run_ = std::make_unique<setup::InstallationRun>(*this, choice.inputName);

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

void TMainForm::BuildControls() {
    SetName("MainForm");
    SetCaption("Progress...");
    SetBorderStyle(bsDialog);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
    SetPosition(poScreenCenter);
    SetClientWidth(313);
    SetClientHeight(171);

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
    // Of the client height of 171 this leaves 89 for the log, which fills the rest; the button
    // below ends at 48 + 25 = 73, inside the panel.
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
    // Lets Esc press the button.
    bCancel->SetCancel(true);
    bCancel->OnClick = TNotifyEvent(this, &TMainForm::bCancelClick);
    bCancel->SetParent(Panel1);

    GenTimer = new TTimer(this);
    GenTimer->SetName("GenTimer");
    // Stays off until the constructor has stored a run, as the tick handlers dereference run_.
    GenTimer->SetEnabled(false);
    GenTimer->SetInterval(10);
    GenTimer->OnTimer = TNotifyEvent(this, &TMainForm::GenTimerTimer);

    DeTimer = new TTimer(this);
    DeTimer->SetName("DeTimer");
    DeTimer->SetEnabled(false);
    DeTimer->SetInterval(10);
    DeTimer->OnTimer = TNotifyEvent(this, &TMainForm::DeTimerTimer);
}

TMainForm::~TMainForm() {
    // The run goes first: it may still report to the window while it ends.
    run_.reset();
    if (MainForm == this) MainForm = nullptr;
}

// Null when the current run is of another kind, so callers must test the result.
setup::GenerationRun* TMainForm::Generation() const {
    return dynamic_cast<setup::GenerationRun*>(run_.get());
}

setup::InstallationRun* TMainForm::Installation() const {
    return dynamic_cast<setup::InstallationRun*>(run_.get());
}

// ---- Ticks ----------------------------------------------------------------------------

void TMainForm::GenTimerTimer(TObject*) { run_->Tick(); }

void TMainForm::DeTimerTimer(TObject*) { run_->Tick(); }

void TMainForm::bCancelClick(TObject*) {
    // A refusal leaves the window open and the run going on. The same handler serves the button
    // after OfferClose has renamed it.
    if (!run_->RequestCancel()) return;
    const setup::InstallationRun* installation = Installation();
    // Only an installation that names a readme opens one; for other runs the cast gives null.
    if (installation != nullptr && !installation->ReadmeFile().empty())
        ShellExecuteA(nullptr, "open", installation->ReadmeFile().c_str(), nullptr, nullptr,
                      SW_SHOWNORMAL);
    Close();
}

// Asks for another tick without waiting for the 10 ms timer. The message is posted, not sent, so
// the current tick returns before the next begins. The helper window is created on first use and
// kept for later calls.
void TMainForm::ChainTick() {
    if (chain_.handle == nullptr)
        chain_.handle = AllocateHWnd(TWndMethod(this, &TMainForm::ChainMessage));
    PostMessage(chain_.handle, WM_RUN_TICK, 0, 0);
}

void TMainForm::ChainMessage(TMessage& Message) {
    if (Message.Msg != WM_RUN_TICK) return;
    // A tick still queued when StopTicks is called finds both timers off and is dropped.
    if (GenTimer->Enabled())
        GenTimerTimer(GenTimer);
    else if (DeTimer->Enabled())
        DeTimerTimer(DeTimer);
}

void TMainForm::StopTicks() {
    GenTimer->SetEnabled(false);
    DeTimer->SetEnabled(false);
}

void TMainForm::HandleException() { Application->HandleException(this); }

// ---- What the run shows ---------------------------------------------------------------

void TMainForm::AddLog(const std::string& line) { Log->Lines()->Add(line); }

int TMainForm::LogLineCount() const { return Log->Lines()->Count(); }

// Sets the scale for later ProgressPosition calls: after ProgressRange(40), position 10 fills a
// quarter of the bar.
void TMainForm::ProgressRange(int max) {
    bProgress->SetMin(0);
    bProgress->SetMax(max);
    bProgress->SetPosition(0);
}

void TMainForm::ProgressPosition(int position) { bProgress->SetPosition(position); }

void TMainForm::ProgressFile(const std::string& name) { tProgress->SetCaption(name); }

// Making the button the default lets Enter close the window.
void TMainForm::OfferClose() {
    bCancel->SetCaption("Close");
    bCancel->SetDefault(true);
}

void TMainForm::MessageBox(const std::string& text, const std::string& caption) {
    Application->MessageBox(text, caption, MB_OK);
}

void TMainForm::Terminate() { Application->Terminate(); }

void TMainForm::ShowProgress(bool visible) {
    if (visible)
        Show();
    else
        Hide();
}

// Has to run before AskInstallChoices, which shows the wizard these lines.
void TMainForm::ScriptLoaded(const setup::ScriptLines& script) {
    instr->Lines()->SetText(script.Text());
}

void TMainForm::ProcessMessages() { Application->ProcessMessages(); }

// Only one cursor is remembered, so calls must pair with EndBusy and not nest: a second call would
// save the hourglass and EndBusy would restore that.
void TMainForm::BeginBusy() {
    busyCursor_ = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
}

void TMainForm::EndBusy() { Screen->SetCursor(busyCursor_); }

void TMainForm::PackageChecked(const std::string& trustLine) {
    if (InstallForm != nullptr) InstallForm->SetTrustLine(trustLine);
}

// Returns true only when the wizard ends with mrOk; on false, choices is left untouched.
bool TMainForm::AskInstallChoices(const setup::ScriptLines&, setup::InstallChoices& choices) {
    if (InstallForm == nullptr) return false;
    // The wizard reads the script from instr while it is shown, and only then.
    InstallForm->SetScript(instr->Lines());
    if (const setup::InstallationRun* installation = Installation())
        InstallForm->SetPackageFile(installation->PackageFile());
    const int result = InstallForm->Execute();
    InstallForm->SetScript(nullptr);
    if (result != mrOk) return false;
    choices.app = InstallForm->eApp->Text();
    choices.dest = InstallForm->eDest->Text();
    choices.registryOnly = InstallForm->bOnlyRegistry->Checked();
    return true;
}

}  // namespace setup::window
