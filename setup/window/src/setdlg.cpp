/*
 * Builds the two-page install dialog in code and moves the user through it. Execute calls Prepare,
 * which scans the script and fills page 1, and then shows the form modally; Next checks the
 * required directories and has BuildSummary fill page 2. Parsing and summarising are done by
 * widget-free functions, which receive the variable table and a copy of the settings, and changed
 * settings are copied back into the form's fields. The dialog's result comes from the modal
 * results of Install and Cancel, while the chosen directories stay in the edit fields.
 */
#include "setup/setdlg.h"

#include <cstring>

#include "rtl/sysutils.h"
#include "setup/upgrade.h"
#include "vcl/dialogs.h"
#include "vcl/filectrl.h"
#include "win/machine.h"
#include "win/registry.h"

namespace setup::window {

TInstallForm* InstallForm = nullptr;

namespace {

// The page-1 fields of one directory: shown and usable exactly when required.
void ShowField(bool required, TLabel* label, TEdit* edit, TButton* button) {
    label->SetVisible(required);
    edit->SetVisible(required);
    button->SetVisible(required);
    edit->SetEnabled(required);
    button->SetEnabled(required);
}

// Creates a control with two relations: the form owns it and frees it, while parent is the window
// it appears in and its coordinates count from. Nothing here needs a delete.
template <class T>
T* Place(TInstallForm* form, TWinControl* parent, const char* name, int left, int top, int width,
         int height) {
    auto* c = new T(form);
    c->SetName(name);
    c->SetBounds(left, top, width, height);
    c->SetParent(parent);
    return c;
}

TLabel* Label(TInstallForm* form, TWinControl* page, const char* name, int top, int width,
              const char* caption) {
    TLabel* l = Place<TLabel>(form, page, name, 16, top, width, 13);
    // Auto-sizing goes off before the caption is set, so the label keeps its given width, also
    // when Prepare later puts in the script's title or caption.
    l->SetAutoSize(false);
    l->SetCaption(caption);
    return l;
}

TEdit* DirectoryEdit(TInstallForm* form, TWinControl* page, const char* name, int top) {
    TEdit* e = Place<TEdit>(form, page, name, 16, top, 233, 21);
    // The user changes the directory through Browse rather than by typing; the button-face colour
    // shows that. Code can still set the text, as Prepare and the Browse handlers do.
    e->SetReadOnly(true);
    e->SetColor(clBtnFace);
    return e;
}

TButton* Button(TInstallForm* form, TWinControl* parent, const char* name, int left, int top,
                int width, const char* caption) {
    TButton* b = Place<TButton>(form, parent, name, left, top, width, 25);
    b->SetCaption(caption);
    return b;
}

// The panel at the foot of a page that holds its buttons.
TPanel* ButtonPanel(TInstallForm* form, TWinControl* page, const char* name) {
    // Starts left of the page and is wider than the 327-pixel client area, so the bevels at its
    // sides fall out of sight and it looks like a strip across the whole dialog.
    TPanel* p = Place<TPanel>(form, page, name, -8, 232, 361, 49);
    p->SetBevelInner(bvRaised);
    p->SetBevelOuter(bvLowered);
    return p;
}

}  // namespace

// Only makes the controls and empty tables. The script is not read before Prepare, so SetScript
// may be called any time between construction and Execute.
TInstallForm::TInstallForm(TComponent* AOwner)
    : TForm(AOwner),
      wizardNames(std::make_unique<TStringList>()),
      wizardValues(std::make_unique<TStringList>()),
      wizardMessages(std::make_unique<TStringList>()) {
    BuildControls();
}

TInstallForm::~TInstallForm() {
    // Clears the global only when it points to this form, so destroying another instance does not
    // lose the current one.
    if (InstallForm == this) InstallForm = nullptr;
}

void TInstallForm::BuildControls() {
    SetName("InstallForm");
    SetCaption("Install");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
    SetClientWidth(327);
    SetClientHeight(267);

    // The tab row lies above the client area: pages change only through the buttons.
    PageControl = Place<TPageControl>(this, this, "PageControl", -12, -28, 348, 302);
    // With its tab row out of sight the page control is no stop of Tab: the
    // keys cycle through the controls of the page shown.
    PageControl->SetTabStop(false);
    TabSheet1 = new TTabSheet(this);
    TabSheet1->SetName("TabSheet1");
    TabSheet1->SetPageControl(PageControl);
    TabSheet2 = new TTabSheet(this);
    TabSheet2->SetName("TabSheet2");
    TabSheet2->SetPageControl(PageControl);

    BuildFirstPage();
    BuildSecondPage();

    // Page 1: eDest, bDest, eApp, bApp, then the panel with Next and Cancel.
    eDest->SetTabOrder(0);
    bDest->SetTabOrder(1);
    eApp->SetTabOrder(2);
    bApp->SetTabOrder(3);
    Panel1->SetTabOrder(4);
    // Tab positions count within one parent, so the buttons start again at 0 inside Panel1.
    b1Next->SetTabOrder(0);
    b1Cancel->SetTabOrder(1);
    // Page 2: the panel with Install, Cancel and Prev, then Memo and bOnlyRegistry.
    Panel2->SetTabOrder(0);
    Memo->SetTabOrder(1);
    bOnlyRegistry->SetTabOrder(2);
    b2Install->SetTabOrder(0);
    b2Cancel->SetTabOrder(1);
    b2Prev->SetTabOrder(2);

    PageControl->SetActivePage(TabSheet1);
}

void TInstallForm::BuildFirstPage() {
    // Left empty because the title comes from the script; Prepare sets it after the scan.
    tTitle = Label(this, TabSheet1, "tTitle", 24, 265, "");
    tDest = Label(this, TabSheet1, "tDest", 64, 145, "Destination directory:");
    eDest = DirectoryEdit(this, TabSheet1, "eDest", 80);
    bDest = Button(this, TabSheet1, "bDest", 264, 80, 57, "Browse...");
    bDest->OnClick = TNotifyEvent(this, &TInstallForm::bDestClick);
    tApp = Label(this, TabSheet1, "tApp", 120, 145, setup::kDefaultAppCaption);
    eApp = DirectoryEdit(this, TabSheet1, "eApp", 136);
    bApp = Button(this, TabSheet1, "bApp", 264, 136, 57, "Browse...");
    bApp->OnClick = TNotifyEvent(this, &TInstallForm::bAppClick);
    Panel1 = ButtonPanel(this, TabSheet1, "Panel1");
    // Next gets a click handler and no modal result, because it must keep the dialog open. Cancel
    // has a modal result and no handler, which is enough to end ShowModal.
    b1Next = Button(this, Panel1, "b1Next", 176, 8, 75, "Next >");
    b1Next->SetDefault(true);
    b1Next->OnClick = TNotifyEvent(this, &TInstallForm::b1NextClick);
    b1Cancel = Button(this, Panel1, "b1Cancel", 264, 8, 75, "Cancel");
    b1Cancel->SetCancel(true);
    b1Cancel->SetModalResult(mrCancel);
}

void TInstallForm::BuildSecondPage() {
    Memo = Place<TMemo>(this, TabSheet2, "Memo", 16, 16, 313, 185);
    Memo->SetScrollBars(ssBoth);
    Memo->SetWordWrap(false);
    // The summary is there to be read: typing does not change it, and Enter
    // reaches the default button Install.
    Memo->SetReadOnly(true);
    bOnlyRegistry = Place<TCheckBox>(this, TabSheet2, "bOnlyRegistry", 56, 208, 241, 17);
    bOnlyRegistry->SetCaption("Only update registry; don't install any files");
    // Stays hidden and unchecked until BuildSummary finds that the script sets registry values.
    bOnlyRegistry->SetVisible(false);
    bOnlyRegistry->SetEnabled(false);
    bOnlyRegistry->SetChecked(false);
    Panel2 = ButtonPanel(this, TabSheet2, "Panel2");
    b2Prev = Button(this, Panel2, "b2Prev", 88, 8, 75, "< Prev");
    b2Prev->OnClick = TNotifyEvent(this, &TInstallForm::b2PrevClick);
    b2Install = Button(this, Panel2, "b2Install", 176, 8, 75, "Install");
    b2Install->SetDefault(true);
    // Closing the dialog with mrOk is all that Install does here; the caller of Execute carries
    // out the installation.
    b2Install->SetModalResult(mrOk);
    b2Cancel = Button(this, Panel2, "b2Cancel", 264, 8, 75, "Cancel");
    b2Cancel->SetCancel(true);
    b2Cancel->SetModalResult(mrCancel);
}

int TInstallForm::Execute() {
    Prepare();
    return ShowModal();
}

void TInstallForm::Prepare() {
    PageControl->SetActivePage(TabSheet1);
    // These four go back to their defaults before the scan, so that a script without the matching
    // definitions does not show what an earlier one left.
    appCaption = setup::kDefaultAppCaption;
    appSuggestion.clear();
    appSuggestionKey.clear();
    appMarkerFile.clear();
    // Must come before the fields are filled: captions, visibility and the registry key are all
    // results of the scan.
    ScanDefinitions();
    tTitle->SetCaption(titleText);
    ShowField(destRequired, tDest, eDest, bDest);
    tApp->SetCaption(appCaption);
    ShowField(appRequired, tApp, eApp, bApp);
    // Runs after the scan has supplied the key and before eApp is filled, so that a value found in
    // the registry is the one shown.
    if (!appSuggestionKey.empty()) ReadSuggestionFromRegistry();
    eApp->SetText(appSuggestion);
    eDest->SetText(destSuggestion);
}

void TInstallForm::ReadSuggestionFromRegistry() {
    setup::WizardSettings s = Settings();
    setup::ReadAppSuggestionFromRegistry(s);
    SetSettings(s);
}

setup::WizardTable TInstallForm::Table() {
    return {*wizardNames, *wizardValues, wizardIndex_, *wizardMessages};
}

// The braces fill WizardSettings by position. Its six strings share one type, so two swapped
// entries would compile without complaint; keep the order in step with the struct.
setup::WizardSettings TInstallForm::Settings() const {
    return {destRequired, appRequired,   titleText,        destSuggestion,
            appCaption,   appSuggestion, appSuggestionKey, appMarkerFile};
}

// The counterpart of Settings. A setting added to one must be added to the other, or what the
// widget-free code changes in its copy is lost.
void TInstallForm::SetSettings(const setup::WizardSettings& s) {
    destRequired = s.destRequired;
    appRequired = s.appRequired;
    titleText = s.titleText;
    destSuggestion = s.destSuggestion;
    appCaption = s.appCaption;
    appSuggestion = s.appSuggestion;
    appSuggestionKey = s.appSuggestionKey;
    appMarkerFile = s.appMarkerFile;
}

int TInstallForm::ScriptLineCount() const { return script_ != nullptr ? script_->Count() : 0; }

// The returned function keeps the pointer to the script lines and not their text, so the lines
// must outlive it. Without a script the pointer is null, but ScriptLineCount is then 0 and there
// is no valid index to ask for.
setup::ScriptLineAt TInstallForm::ScriptLineAt() const {
    const TMemoStrings* lines = script_;
    return [lines](int i) { return setup::ClipScriptLine((*lines)[i]); };
}

void TInstallForm::ScanDefinitions() {
    // The scan starts from the present fields, so a setting that it leaves alone keeps its value,
    // such as the default caption set by Prepare.
    setup::WizardSettings s = Settings();
    setup::ScanWizardDefinitions(Table(), ScriptLineCount(), ScriptLineAt(), s);
    SetSettings(s);
}

setup::ParsedLine TInstallForm::ParseWizardLine(int Index, const std::string& Line) {
    return setup::ParseWizardLine(Table(), Index, Line);
}

void TInstallForm::BuildSummary() {
    // The member initialiser saves the old cursor before the constructor body sets the hourglass.
    // The destructor restores it on each way out, also when building the summary throws.
    struct CursorScope {
        TCursor previous = Screen->Cursor();
        CursorScope() { Screen->SetCursor(crHourGlass); }
        ~CursorScope() { Screen->SetCursor(previous); }
    } hourglass;

    // The application directory goes before the destination. Both are strings, so swapping them
    // would compile and give a wrong summary.
    setup::WizardSummary summary = setup::BuildWizardSummary(
        Table(), ScriptLineCount(), ScriptLineAt(), eApp->Text(), eDest->Text());
    // Comes second because it needs the file destinations that the summary has just worked out:
    // they are compared with the package's earlier installation.
    if (!packageFile_.empty())
        setup::ListFilesToRemove(
            summary, setup::FilesToRemove(packageFile_, eDest->Text(), summary.fileDestinations));
    TMemoStrings* out = Memo->Lines();
    out->BeginUpdate();
    // The old text goes first, since each click on Next builds the summary anew after the user may
    // have gone back and changed a directory.
    out->Clear();
    if (!trustLine_.empty()) {
        out->Add(trustLine_);
        out->Add("");
    }
    for (const std::string& line : summary.lines) out->Add(line);
    out->EndUpdate();
    // The summary is read from its first line: who signed the package.
    Memo->ScrollToTop();

    if (summary.setsRegistryValues) {
        bOnlyRegistry->SetVisible(true);
        bOnlyRegistry->SetEnabled(true);
    }
}

// Only directories that the script requires are checked, the application's first. With both fields
// empty and required, the user sees one message per click and stays on page 1.
void TInstallForm::b1NextClick(TObject*) {
    if (appRequired && eApp->Text().empty()) {
        Application->MessageBox(setup::MissingAppDirectoryText(appCaption), "Error", MB_OK);
        return;
    }
    if (destRequired && eDest->Text().empty()) {
        Application->MessageBox(setup::kMissingDestinationText, "Error", MB_OK);
        return;
    }
    // The page changes before the summary is built, so page 2 is already the active one while the
    // script is evaluated.
    PageControl->SetActivePage(TabSheet2);
    BuildSummary();
}

// Clears nothing: the directories stay as chosen, and the next click on Next rebuilds the summary
// from them.
void TInstallForm::b2PrevClick(TObject*) { PageControl->SetActivePage(TabSheet1); }

void TInstallForm::bDestClick(TObject*) {
    std::string directory = eDest->Text();
    // The directory goes in as the starting point and comes back as the choice; when the user
    // cancels, eDest keeps its text. A destination may be new, hence the options for creating it.
    if (SelectDirectory(directory, TSelectDirOpts{sdAllowCreate, sdPerformCreate, sdPrompt}, 0))
        eDest->SetText(directory);
}

void TInstallForm::bAppClick(TObject*) {
    std::string directory = eApp->Text();
    // No options for creating a directory here, unlike for the destination: the application being
    // extended should already be installed.
    if (!SelectDirectory(directory, TSelectDirOpts{}, 0)) return;
    eApp->SetText(directory);
    // A missing marker file only brings a warning. The directory is already in eApp and stays
    // there, so the user may go on with it.
    if (!setup::HoldsMarkerFile(directory, appMarkerFile))
        Application->MessageBox(setup::MarkerFileWarningText(appCaption), "Warning", MB_OK);
}

}  // namespace setup::window
