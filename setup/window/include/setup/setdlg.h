// The install wizard: two pages shown once, modally, before an installation
// run. Page 1 takes the destination directory and, when the script asks for
// one, the directory of the application that the package extends; page 2
// summarises the files to replace and create and the registry values to set,
// and offers to update the registry only.
//
// The wizard reads the script lines given to SetScript (the progress window
// hands it its hidden memo before showing it) and evaluates them with a
// variable table of its own. It changes nothing on disk or in the registry,
// except that the destination's directory dialog creates a directory the user
// agreed to create.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/stringlist.h"
#include "setup/script.h"
#include "setup/wizardmodel.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace setup::window {

class TInstallForm : public TForm {
public:
    explicit TInstallForm(TComponent* AOwner);
    ~TInstallForm() override;

    TPageControl* PageControl;
    TTabSheet* TabSheet1;
    TLabel* tTitle;
    TLabel* tDest;
    TEdit* eDest;
    TButton* bDest;
    TLabel* tApp;
    TEdit* eApp;
    TButton* bApp;
    TPanel* Panel1;
    TButton* b1Next;
    TButton* b1Cancel;
    TTabSheet* TabSheet2;
    TMemo* Memo;
    TCheckBox* bOnlyRegistry;
    TPanel* Panel2;
    TButton* b2Prev;
    TButton* b2Install;
    TButton* b2Cancel;

    // Prepares the wizard from the script (Prepare), shows it modally and
    // returns the modal result: mrOk (1) after Install, mrCancel (2) after
    // Cancel, Escape or closing the window. Afterwards eDest, eApp and
    // bOnlyRegistry hold the user's choices.
    int Execute();
    // What Execute does before showing the dialog: page 1 active, the settings
    // read from the script, the page-1 fields shown or hidden, the registry
    // suggestion read, the suggestions put into eApp and eDest.
    void Prepare();

    // Reads title, suggestions, captions, the marker file and the required
    // directories from the script's def and req lines. References are not
    // substituted here: the wizard's variable table is empty during the scan.
    void ScanDefinitions();
    // Splits and substitutes one script line as the run does, looking names up
    // in the wizard's own table; problems go to wizardMessages, worded
    // "Unbalanced <> in line ..." and "Unfound <name> in line ...".
    setup::ParsedLine ParseWizardLine(int Index, const std::string& Line);
    // Fills Memo with the summary for the directories now in eDest and eApp,
    // and shows bOnlyRegistry when the script sets registry values. The
    // variables start as the run's do (PredefinedVariables), so a script's own
    // def of app or dst is shadowed here as in the run, and each file is listed
    // under the path the run writes (dots resolved as text, NormalizePath).
    void BuildSummary();

    void b1NextClick(TObject* Sender);
    void b2PrevClick(TObject* Sender);
    void bDestClick(TObject* Sender);
    void bAppClick(TObject* Sender);

    // Where the script lines come from; with none (nullptr, the default) the
    // script is empty. Not owned; must stay alive while the wizard reads it.
    void SetScript(const TMemoStrings* Lines) { script_ = Lines; }
    // The summary's first line: who signed the package ("Signed by KEYID
    // (trusted)", "Not signed"); none when empty.
    void SetTrustLine(std::string Line) { trustLine_ = std::move(Line); }
    // The package being installed: the summary lists first what installing
    // it over its earlier installation removes ("Files to remove:"); none
    // when empty.
    void SetPackageFile(std::string File) { packageFile_ = std::move(File); }

    // What the script asks of the wizard (read by ScanDefinitions).
    bool destRequired = false;
    bool appRequired = false;
    std::string titleText;
    std::string destSuggestion;
    std::string appCaption;
    std::string appSuggestion;
    std::string appSuggestionKey;
    std::string appMarkerFile;

    // The wizard's variable table (the first entry of a name counts) and the
    // messages of ParseWizardLine, shown at the top of the summary.
    std::unique_ptr<TStringList> wizardNames;
    std::unique_ptr<TStringList> wizardValues;
    std::unique_ptr<TStringList> wizardMessages;

private:
    void BuildControls();
    // The controls of page 1 (TabSheet1) and page 2 (TabSheet2).
    void BuildFirstPage();
    void BuildSecondPage();
    // The table and settings as the widget-free wizard code takes them.
    setup::WizardTable Table();
    setup::WizardSettings Settings() const;
    void SetSettings(const setup::WizardSettings& s);
    int ScriptLineCount() const;
    setup::ScriptLineAt ScriptLineAt() const;
    // Puts the string value that appSuggestionKey names into appSuggestion
    // when it is a non-empty REG_SZ or REG_EXPAND_SZ that fits 260 bytes.
    void ReadSuggestionFromRegistry();

    const TMemoStrings* script_ = nullptr;
    std::string trustLine_;
    std::string packageFile_;
    // Lookups in wizardNames; reset wherever the table is emptied.
    setup::VariableIndex wizardIndex_;
};

// The install wizard; created by the program entry after MainForm.
extern TInstallForm* InstallForm;

}  // namespace setup::window
