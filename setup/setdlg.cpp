/*
 * Runs a two-page install wizard over the lines of a script. Execute calls Prepare, which scans
 * the script for captions, suggestions and required directories and fills page 1. b1NextClick
 * checks the required fields, turns to page 2 and has BuildSummary parse the script again, now
 * with the chosen directories as variables, to list the files and registry values concerned. Both
 * passes go through ParseWizardLine and share wizardNames, wizardValues, wizardIndex and
 * wizardMessages, so each pass empties them before it starts. Installing is left to the caller,
 * who gets the modal result or the answer of Unattended.
 */
#include "setup/setdlg.h"

#include <cstring>

#include "rtl/sysutils.h"
#include "setup/helpers.h"
#include "setup/setform.h"
#include "vcl/dialogs.h"
#include "vcl/filectrl.h"
#include "win/machine.h"
#include "win/registry.h"

TInstallForm* InstallForm = nullptr;

namespace setup {

std::string MissingAppDirectoryText(const std::string& appCaption) {
    return "Please locate the " + appCaption;
}

std::string MarkerFileWarningText(const std::string& appCaption) {
    return "It looks like that isn't the " + appCaption + " You may wish to reconsider.";
}

// An empty marker name means that the script asked for no check, so any directory passes.
// Otherwise the delimiter is added only where it is missing: "C:\App" and "C:\App\" both lead to
// "C:\App\" plus the marker.
bool HoldsMarkerFile(const std::string& directory, const std::string& markerFile) {
    return markerFile.empty() || FileExists(IncludeTrailingPathDelimiter(directory) + markerFile);
}

namespace {

// One of the two directories through a buffer of MAX_PATH characters, as the
// run reads them; empty with `error` set when it does not fit or cannot be made.
std::string SpecialDirectory(UINT (*get)(LPSTR, UINT), const std::string& what,
                             const std::string& path, std::string& error) {
    // MAX_PATH is 260, so a path of at most 259 characters fits together with its closing zero.
    char buffer[MAX_PATH];
    const UINT n = get(buffer, sizeof buffer);
    // Zero means that the call failed. The reason is fetched first, before another system call can
    // replace the last error.
    if (n == 0) {
        const std::string reason = LastErrorText();
        error = "Unable to make the " + what + " " + path +
                (reason.empty() ? std::string() : ": " + reason);
        return {};
    }
    // With too small a buffer the call returns the size it needs, closing zero included, hence n -
    // 1 in the message: a path of 300 characters gives n = 301 and is reported as 300 against a
    // limit of 259. On success n leaves the zero out.
    if (n >= sizeof buffer) {
        error = "The " + what + " " + path + " is " + std::to_string(n - 1) +
                " characters long, more than the " + std::to_string(MAX_PATH - 1) +
                " that it may have; choose a machine root with a shorter path (SETUP_ROOT)";
        return {};
    }
    return std::string(buffer, n);
}

}  // namespace

// Gives both directories or neither. The system directory is asked for only when the first call
// succeeded, so error holds one message at most, and a failure of the second call clears windows
// again.
SpecialDirectories ReadSpecialDirectories() {
    SpecialDirectories d;
    d.windows = SpecialDirectory(&GetWindowsDirectoryA, "Windows directory",
                                 win::WindowsDirectory(), d.error);
    if (d.error.empty())
        d.system = SpecialDirectory(&GetSystemDirectoryA, "system directory",
                                    win::SystemDirectory(), d.error);
    if (!d.error.empty()) d.windows.clear();
    return d;
}

// When the special directories could not be read, win and sys are still in the list, with empty
// values, so the names stay defined.
std::vector<std::pair<std::string, std::string>> PredefinedVariables(
    const std::string& app, const std::string& dst, const SpecialDirectories& special) {
    return {{"app", app}, {"dst", dst}, {"win", special.windows}, {"sys", special.system}};
}

}  // namespace setup

namespace {

constexpr const char* kDefaultAppCaption = "An application directory:";

// The script engine words the two substitution problems for the run's log;
// the wizard lists the same problems in words of its own.
std::string WizardWording(const std::string& message) {
    static const std::string mismatched = "Mismatched substitutions in line ";
    static const std::string variable = "Variable <";
    static const std::string notFound = "> not found in line ";
    if (message.compare(0, mismatched.size(), mismatched) == 0)
        return "Unbalanced <> in line " + message.substr(mismatched.size());
    if (message.compare(0, variable.size(), variable) == 0) {
        // A variable name never holds '>', so the first one ends it.
        std::size_t close = message.find('>', variable.size());
        // notFound itself starts with '>', so the comparison begins at the bracket and not after
        // it.
        if (close != std::string::npos && message.compare(close, notFound.size(), notFound) == 0)
            return "Unfound <" + message.substr(variable.size(), close - variable.size()) +
                   "> in line " + message.substr(close + notFound.size());
    }
    return message;
}

// The page-1 fields of one directory: shown and usable exactly when required.
void ShowField(bool required, TLabel* label, TEdit* edit, TButton* button) {
    label->SetVisible(required);
    edit->SetVisible(required);
    button->SetVisible(required);
    edit->SetEnabled(required);
    button->SetEnabled(required);
}

// Makes a control with the form as its owner, whatever its parent is. The position counts from the
// parent, so buttons on a panel are placed relative to that panel.
template <class T>
T* Place(TInstallForm* form, TWinControl* parent, const char* name, int left, int top, int width,
         int height) {
    auto* c = new T(form);
    c->SetName(name);
    c->SetBounds(left, top, width, height);
    c->SetParent(parent);
    return c;
}

}  // namespace

// The script is not read here but in Prepare, so the form can be created before there is a script.
TInstallForm::TInstallForm(TComponent* AOwner)
    : TForm(AOwner),
      wizardNames(std::make_unique<TStringList>()),
      wizardValues(std::make_unique<TStringList>()),
      wizardMessages(std::make_unique<TStringList>()) {
    BuildControls();
}

TInstallForm::~TInstallForm() {
    // Only the form that the global points to resets it; destroying another instance leaves the
    // pointer alone.
    if (InstallForm == this) InstallForm = nullptr;
}

// Lays out both pages with everything that does not depend on the script. Title, application
// caption, suggestions and the visibility of the directory fields are set later by Prepare, so a
// new control that depends on the script needs a line there too.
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
    TabSheet1 = new TTabSheet(this);
    TabSheet1->SetName("TabSheet1");
    TabSheet1->SetPageControl(PageControl);
    TabSheet2 = new TTabSheet(this);
    TabSheet2->SetName("TabSheet2");
    TabSheet2->SetPageControl(PageControl);

    auto label = [this](const char* name, int top, int width, const char* caption) {
        TLabel* l = Place<TLabel>(this, TabSheet1, name, 16, top, width, 13);
        l->SetAutoSize(false);
        l->SetCaption(caption);
        return l;
    };
    // The directory fields are read-only, so their text comes from a suggestion or from a
    // directory chosen with Browse, never from typing.
    auto directoryEdit = [this](const char* name, int top) {
        TEdit* e = Place<TEdit>(this, TabSheet1, name, 16, top, 233, 21);
        e->SetReadOnly(true);
        e->SetColor(clBtnFace);
        return e;
    };
    auto button = [this](TWinControl* parent, const char* name, int left, int top, int width,
                         const char* caption) {
        TButton* b = Place<TButton>(this, parent, name, left, top, width, 25);
        b->SetCaption(caption);
        return b;
    };
    auto panel = [this](TWinControl* parent, const char* name) {
        TPanel* p = Place<TPanel>(this, parent, name, -8, 232, 361, 49);
        p->SetBevelInner(bvRaised);
        p->SetBevelOuter(bvLowered);
        return p;
    };

    tTitle = label("tTitle", 24, 265, "");
    tDest = label("tDest", 64, 145, "Destination directory:");
    eDest = directoryEdit("eDest", 80);
    bDest = button(TabSheet1, "bDest", 264, 80, 57, "Browse...");
    bDest->OnClick = TNotifyEvent(this, &TInstallForm::bDestClick);
    tApp = label("tApp", 120, 145, kDefaultAppCaption);
    eApp = directoryEdit("eApp", 136);
    bApp = button(TabSheet1, "bApp", 264, 136, 57, "Browse...");
    bApp->OnClick = TNotifyEvent(this, &TInstallForm::bAppClick);
    Panel1 = panel(TabSheet1, "Panel1");
    // Next has no modal result because it must keep the dialog open; its handler decides whether
    // the page changes. Install and the two Cancel buttons do have one, which ends ShowModal.
    b1Next = button(Panel1, "b1Next", 176, 8, 75, "Next >");
    b1Next->SetDefault(true);
    b1Next->OnClick = TNotifyEvent(this, &TInstallForm::b1NextClick);
    b1Cancel = button(Panel1, "b1Cancel", 264, 8, 75, "Cancel");
    b1Cancel->SetCancel(true);
    b1Cancel->SetModalResult(mrCancel);

    Memo = Place<TMemo>(this, TabSheet2, "Memo", 16, 16, 313, 185);
    Memo->SetScrollBars(ssBoth);
    Memo->SetWordWrap(false);
    bOnlyRegistry = Place<TCheckBox>(this, TabSheet2, "bOnlyRegistry", 56, 208, 241, 17);
    bOnlyRegistry->SetCaption("Only update registry; don't install any files");
    bOnlyRegistry->SetVisible(false);
    bOnlyRegistry->SetEnabled(false);
    bOnlyRegistry->SetChecked(false);
    Panel2 = panel(TabSheet2, "Panel2");
    b2Prev = button(Panel2, "b2Prev", 88, 8, 75, "< Prev");
    b2Prev->OnClick = TNotifyEvent(this, &TInstallForm::b2PrevClick);
    b2Install = button(Panel2, "b2Install", 176, 8, 75, "Install");
    b2Install->SetDefault(true);
    b2Install->SetModalResult(mrOk);
    b2Cancel = button(Panel2, "b2Cancel", 264, 8, 75, "Cancel");
    b2Cancel->SetCancel(true);
    b2Cancel->SetModalResult(mrCancel);

    // Page 1: eDest, bDest, eApp, bApp, then the panel with Next and Cancel.
    eDest->SetTabOrder(0);
    bDest->SetTabOrder(1);
    eApp->SetTabOrder(2);
    bApp->SetTabOrder(3);
    Panel1->SetTabOrder(4);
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

// A script set in script_ goes before the one in the main window's memo. The result is null when
// there is neither, and both passes then treat the script as having no lines.
const TMemoStrings* TInstallForm::ScriptLines() const {
    if (script_ != nullptr) return script_;
    if (MainForm != nullptr) return MainForm->instr->Lines();
    return nullptr;
}

// Prepare comes first in both cases, so an Unattended callback finds the fields filled with the
// suggestions just as a user would. Its return value stands in for the modal result.
int TInstallForm::Execute() {
    Prepare();
    return Unattended ? Unattended(*this) : ShowModal();
}

// Can be run again for another script: the four app fields are reset here and the rest in
// ScanDefinitions. The reset has to come before the scan, since a script need not define them and
// would otherwise inherit the values of the previous run.
void TInstallForm::Prepare() {
    PageControl->SetActivePage(TabSheet1);
    appCaption = kDefaultAppCaption;
    appSuggestion.clear();
    appSuggestionKey.clear();
    appMarkerFile.clear();
    ScanDefinitions();
    tTitle->SetCaption(titleText);
    ShowField(destRequired, tDest, eDest, bDest);
    tApp->SetCaption(appCaption);
    ShowField(appRequired, tApp, eApp, bApp);
    // Runs after the scan, which supplies the key, and before eApp is filled, because a value
    // found in the registry replaces the suggestion from the script.
    if (!appSuggestionKey.empty()) ReadSuggestionFromRegistry();
    eApp->SetText(appSuggestion);
    eDest->SetText(destSuggestion);
}

// Every failure here is silent and leaves appSuggestion as the script set it: a key that cannot be
// opened, a value that is missing, of another type or empty, or one longer than the buffer.
void TInstallForm::ReadSuggestionFromRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(setup::RegistryRoot(appSuggestionKey),
                      setup::RegistryKeyPath(appSuggestionKey).c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return;
    // The default value of a key has no name and is asked for with a null pointer.
    const std::string valueName = setup::RegistryValueName(appSuggestionKey);
    BYTE buffer[MAX_PATH];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    LSTATUS status = RegQueryValueExA(key, valueName.empty() ? nullptr : valueName.c_str(), nullptr,
                                      &type, buffer, &size);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The text ends at its first zero byte or with the bytes received.
        const char* text = reinterpret_cast<const char*>(buffer);
        // A registry string may be stored without a closing zero, so the search for one must not
        // go beyond the bytes received.
        std::string value(text, strnlen(text, size));
        if (!value.empty()) appSuggestion = value;
    }
    RegCloseKey(key);
}

// First pass over the script, made before the user has chosen any directory. Definitions go into
// fields of the form and not into the variable table, which stays empty throughout; messages about
// references collected here are dropped when BuildSummary starts its own pass.
void TInstallForm::ScanDefinitions() {
    wizardNames->Clear();
    wizardValues->Clear();
    wizardIndex.Reset();
    wizardMessages->Clear();
    titleText.clear();
    destSuggestion.clear();
    destRequired = false;
    appRequired = false;

    const TMemoStrings* lines = ScriptLines();
    const int count = lines != nullptr ? lines->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const setup::ParsedLine p = ParseWizardLine(i, setup::ClipScriptLine((*lines)[i]));
        if (p.command == "def") {
            // A later definition of these names replaces an earlier one.
            if (p.name == "title")
                titleText = p.value;
            else if (p.name == "sugg")
                destSuggestion = p.value;
            else if (p.name == "reqappname")
                appCaption = p.value;
            else if (p.name == "reqappsugg")
                appSuggestion = p.value;
            else if (p.name == "reqappsuggkey")
                appSuggestionKey = p.value;
            else if (p.name == "reqappsuggfile")
                appMarkerFile = p.value;
        } else if (p.command == "req") {
            // A req line only makes a directory compulsory and its field visible; the suggestion
            // and caption come from def lines, which may stand before or after it.
            if (p.name == "dst")
                destRequired = true;
            else if (p.name == "app")
                appRequired = true;
        }
    }
}

// Parses with the wizard's own table, so neither the variables nor the log of the run are touched.
// The table refers to the lists and does not copy them, so a definition added after one line is
// seen by the next.
setup::ParsedLine TInstallForm::ParseWizardLine(int Index, const std::string& Line) {
    const setup::VariableTable table{*wizardNames, *wizardValues, &wizardIndex};
    return setup::ParseLine(Index, Line, table, [this](const std::string& message) {
        wizardMessages->Add(WizardWording(message));
    });
}

// Second pass, which follows the run line by line without carrying anything out. It is repeated on
// every Next, because other directories give other destinations, and it shows which files existed
// at that moment.
void TInstallForm::BuildSummary() {
    struct CursorScope {
        // This initialiser runs before the constructor's body, so it saves the cursor from before
        // the hourglass. The destructor puts it back on every way out, exceptions included.
        TCursor previous = Screen->Cursor();
        CursorScope() { Screen->SetCursor(crHourGlass); }
        ~CursorScope() { Screen->SetCursor(previous); }
    } hourglass;

    wizardNames->Clear();
    wizardValues->Clear();
    // The index speeds up lookups in wizardNames and must be reset whenever that list is emptied,
    // or it would describe entries that are gone.
    wizardIndex.Reset();
    wizardMessages->Clear();
    // The two lists are parallel: the value at a position belongs to the name at the same
    // position, so they may only grow together.
    auto define = [this](const std::string& name, const std::string& value) {
        wizardNames->Add(name);
        wizardValues->Add(value);
    };
    // The run's own table: app and dst are defined whether the script requires
    // them or not, and before any line of the script, so that a def of either
    // in the script can change the summary no more than it changes the run.
    const setup::SpecialDirectories special = setup::ReadSpecialDirectories();
    // Such a failure does not stop the summary; it heads the messages on page 2 and the script is
    // still listed.
    if (!special.error.empty()) wizardMessages->Add(special.error);
    for (const auto& [name, value] :
         setup::PredefinedVariables(eApp->Text(), eDest->Text(), special))
        define(name, value);

    TStringList replaceList, createList, registryList;
    const TMemoStrings* lines = ScriptLines();
    const int count = lines != nullptr ? lines->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const setup::ParsedLine p = ParseWizardLine(i, setup::ClipScriptLine((*lines)[i]));
        // A definition counts from the next line on. Since a lookup takes the first entry of a
        // name, defining it as "a" and later as "b" keeps "a", unlike the title and suggestions in
        // ScanDefinitions, where the last one wins.
        if (p.command == "def")
            define(p.name, p.value);
        else if (p.command == "val")
            registryList.Add(p.name + "=" + p.value);
        else if (p.command == "file") {
            // The path the run writes: dots resolved as text.
            const std::string destination = NormalizePath(p.value);
            (FileExists(destination) ? replaceList : createList).Add(destination);
        }
    }

    TMemoStrings* out = Memo->Lines();
    // Holds back redrawing until EndUpdate, so that a long script does not repaint the memo for
    // every line.
    out->BeginUpdate();
    out->Clear();
    for (const std::string& message : wizardMessages->Items()) out->Add(message);
    if (wizardMessages->Count() > 0) out->Add("");
    auto section = [out](const char* heading, const TStringList& entries) {
        out->Add(heading);
        if (entries.Count() == 0) out->Add("  <none>");
        for (const std::string& entry : entries.Items()) out->Add("  " + entry);
    };
    section("Files to replace:", replaceList);
    out->Add("");
    section("Files to create:", createList);
    out->Add("");
    section("Reg-keys to set:", registryList);
    out->EndUpdate();

    // The choice is offered only when the script sets at least one registry value; without one,
    // updating only the registry would have nothing to do.
    if (registryList.Count() > 0) {
        bOnlyRegistry->SetVisible(true);
        bOnlyRegistry->SetEnabled(true);
    }
}

// Only directories that the script requires are checked, and only for being empty. The first one
// missing is reported and page 1 stays open, so a user who lacks both sees one message at a time.
void TInstallForm::b1NextClick(TObject*) {
    if (appRequired && eApp->Text().empty()) {
        Application->MessageBox(setup::MissingAppDirectoryText(appCaption), "Error", MB_OK);
        return;
    }
    if (destRequired && eDest->Text().empty()) {
        Application->MessageBox(setup::kMissingDestinationText, "Error", MB_OK);
        return;
    }
    PageControl->SetActivePage(TabSheet2);
    BuildSummary();
}

void TInstallForm::b2PrevClick(TObject*) { PageControl->SetActivePage(TabSheet1); }

void TInstallForm::bDestClick(TObject*) {
    std::string directory = eDest->Text();
    // The destination need not exist yet: these options let the user name a new directory, which
    // is created after a prompt. The field changes only when the dialog is confirmed.
    if (SelectDirectory(directory, TSelectDirOpts{sdAllowCreate, sdPerformCreate, sdPrompt}, 0))
        eDest->SetText(directory);
}

void TInstallForm::bAppClick(TObject*) {
    std::string directory = eApp->Text();
    // No options are given, since the application must already be installed and creating a
    // directory for it would make no sense.
    if (!SelectDirectory(directory, TSelectDirOpts{}, 0)) return;
    eApp->SetText(directory);
    // A missing marker file only brings a warning. The directory is already in the field and stays
    // there, so the user may go on with it.
    if (!setup::HoldsMarkerFile(directory, appMarkerFile))
        Application->MessageBox(setup::MarkerFileWarningText(appCaption), "Warning", MB_OK);
}
