/*
 * Drives the setup wizard from the outside, with scripted dialogs, a machine directory of its own
 * and text scripts in place of a package. Open turns a script into a prepared form; a test then
 * calls the form's click handlers directly, or queues key presses that arrive while Execute runs
 * its modal loop. The results are read from the controls, from the summary in Memo, from the
 * message boxes and browse requests that the dialogs recorded, and from the disk. Everything goes
 * through the global InstallForm, so a test that needs several forms frees one before opening the
 * next. The page 2 summary is built on Next, so directories must be set before that click.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "captions_fit.h"
#include "install_fixture.h"
#include "package_builder.h"
#include "setup/setdlg.h"
#include "setup/uninstallrecord.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/registry.h"

namespace {

using setup::window::InstallForm;
using setup::window::TInstallForm;

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The wizard on a machine of its own, reading a script given by the test.
class WizardTest : public ::testing::Test {
protected:
    // The scope is filled in the constructor's body, when machine and dialogs already exist. Being
    // declared last, it is also destroyed first, so the application goes away while the machine's
    // directory and the scripted answers are still there.
    WizardTest() { scope_.emplace(argc_, argv_); }

    // Creates the wizard for `script` and prepares it as Execute would.
    TInstallForm* Open(const std::string& script) {
        // CreateForm assigns the new form to the global InstallForm, which the lines below and the
        // helpers read.
        Application->CreateForm(InstallForm);
        // The memo serves as a parser of text into lines. The form owns it, so the script's lines
        // live as long as the form that reads them.
        TMemo* lines = new TMemo(InstallForm);
        lines->Lines()->SetText(script);
        InstallForm->SetScript(lines->Lines());
        InstallForm->Prepare();
        return InstallForm;
    }

    // Returns a copy of the lines, so a summary taken earlier can be compared with a later one.
    Lines Summary() const { return InstallForm->Memo->Lines()->Items(); }
    // Joins with forward slashes, while scripts use backslashes. Expected summary lines are
    // therefore mixed, such as Path("root/windows") followed by \a.txt.
    std::string Path(const std::string& name) const { return machine.dir / name; }

    // Declared before the dialogs and the scope because members are built in this order: the
    // machine is set up before any form can read its registry or directories.
    fixture::Machine machine;
    // Lives for the whole test, so messages and browses pile up over several forms. Loops clear
    // messages before each case or count on the running total.
    vcl::ScriptedDialogs dialogs;

private:
    // Static, so the count and the argument array outlive the application scope that was given
    // them.
    static inline int argc_ = 1;
    static inline char name_[] = "wizard_test";
    static inline char* argv_[] = {name_, nullptr};
    std::optional<vcl::ApplicationScope> scope_;
};

// Sends the key straight to the form's widget, so it works without the window being active and
// ignores where the focus is. sendEvent returns after the key has been handled, which lets a
// caller send the next key for the page that the first one opened.
void Key(TForm* form, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(form->Widget(), &press);
}

// ---- The dialog -------------------------------------------------------------------------

TEST_F(WizardTest, ControlsAreLaidOutOnTwoPages) {
    TInstallForm* w = Open("");
    EXPECT_EQ(w->Caption(), "Install");
    EXPECT_EQ(w->ClientWidth(), 327);
    EXPECT_EQ(w->ClientHeight(), 267);
    EXPECT_EQ(w->BorderStyle(), bsDialog);
    EXPECT_EQ(w->Position(), poScreenCenter);
    EXPECT_EQ(w->Color(), clBtnFace);
    EXPECT_EQ(w->Font()->Name(), "MS Sans Serif");
    EXPECT_EQ(w->Font()->Height(), -11);
    // The page control overhangs the client area of 327 by 267 on all four sides: it runs from -12
    // to 336 across and from -28 to 274 down.
    EXPECT_EQ(w->PageControl->BoundsRect(), Bounds(-12, -28, 348, 302));
    EXPECT_EQ(w->PageControl->PageCount(), 2);
    EXPECT_EQ(w->PageControl->Pages(0), w->TabSheet1);
    EXPECT_EQ(w->PageControl->Pages(1), w->TabSheet2);

    // Bounds are relative to the parent, not to the form. Next sits at 176 in a panel that itself
    // starts at -8, so it is at 168 on its page.
    struct Place {
        TControl* control;
        TWinControl* parent;
        TRect bounds;
        std::string caption;
    } places[] = {
        {w->tTitle, w->TabSheet1, Bounds(16, 24, 265, 13), ""},
        {w->tDest, w->TabSheet1, Bounds(16, 64, 145, 13), "Destination directory:"},
        {w->eDest, w->TabSheet1, Bounds(16, 80, 233, 21), ""},
        {w->bDest, w->TabSheet1, Bounds(264, 80, 57, 25), "Browse..."},
        {w->tApp, w->TabSheet1, Bounds(16, 120, 145, 13), "An application directory:"},
        {w->eApp, w->TabSheet1, Bounds(16, 136, 233, 21), ""},
        {w->bApp, w->TabSheet1, Bounds(264, 136, 57, 25), "Browse..."},
        {w->Panel1, w->TabSheet1, Bounds(-8, 232, 361, 49), ""},
        {w->b1Next, w->Panel1, Bounds(176, 8, 75, 25), "Next >"},
        {w->b1Cancel, w->Panel1, Bounds(264, 8, 75, 25), "Cancel"},
        {w->Memo, w->TabSheet2, Bounds(16, 16, 313, 185), ""},
        {w->bOnlyRegistry, w->TabSheet2, Bounds(56, 208, 241, 17),
         "Only update registry; don't install any files"},
        {w->Panel2, w->TabSheet2, Bounds(-8, 232, 361, 49), ""},
        {w->b2Prev, w->Panel2, Bounds(88, 8, 75, 25), "< Prev"},
        {w->b2Install, w->Panel2, Bounds(176, 8, 75, 25), "Install"},
        {w->b2Cancel, w->Panel2, Bounds(264, 8, 75, 25), "Cancel"},
    };
    for (const Place& p : places) {
        // Names the control in a failure, since all rows share the same expectations.
        SCOPED_TRACE(p.control->Name());
        EXPECT_EQ(p.control->Parent(), p.parent);
        EXPECT_EQ(p.control->BoundsRect(), p.bounds);
        EXPECT_EQ(p.control->Caption(), p.caption);
        // The component must also be found by its name, which ties each name to the right pointer
        // and catches two controls whose names were swapped.
        EXPECT_EQ(w->FindComponent(p.control->Name()), p.control);
    }
    for (TLabel* l : {w->tTitle, w->tDest, w->tApp}) EXPECT_FALSE(l->AutoSize());
    for (TEdit* e : {w->eDest, w->eApp}) {
        EXPECT_TRUE(e->ReadOnly());
        EXPECT_EQ(e->Color(), clBtnFace);
    }
    for (TPanel* p : {w->Panel1, w->Panel2}) {
        EXPECT_EQ(p->BevelInner(), bvRaised);
        EXPECT_EQ(p->BevelOuter(), bvLowered);
    }
    EXPECT_TRUE(w->b1Next->Default());
    EXPECT_TRUE(w->b1Cancel->Cancel());
    EXPECT_EQ(w->b1Cancel->ModalResult(), mrCancel);
    EXPECT_TRUE(w->b2Install->Default());
    EXPECT_EQ(w->b2Install->ModalResult(), mrOk);
    EXPECT_TRUE(w->b2Cancel->Cancel());
    EXPECT_EQ(w->b2Cancel->ModalResult(), mrCancel);
    EXPECT_EQ(w->Memo->ScrollBars(), ssBoth);
    EXPECT_FALSE(w->Memo->WordWrap());
    // The check box starts hidden, disabled and clear. It shows up on page 2 when the script has
    // registry entries to set.
    EXPECT_FALSE(w->bOnlyRegistry->Visible() || w->bOnlyRegistry->Enabled() ||
                 w->bOnlyRegistry->Checked());

    // Tab order counts from 0 within each parent, so numbers repeat. A panel takes one place among
    // its siblings and its buttons are numbered inside it: page 2 runs through Panel2's Install,
    // Cancel and Prev, then Memo, then the check box.
    const std::vector<std::pair<TWinControl*, int>> tabOrder = {
        {w->eDest, 0},     {w->bDest, 1},    {w->eApp, 2},   {w->bApp, 3}, {w->Panel1, 4},
        {w->b1Next, 0},    {w->b1Cancel, 1}, {w->Panel2, 0}, {w->Memo, 1}, {w->bOnlyRegistry, 2},
        {w->b2Install, 0}, {w->b2Cancel, 1}, {w->b2Prev, 2}};
    for (const auto& [control, order] : tabOrder)
        EXPECT_EQ(control->TabOrder(), order) << control->Name();
}

// Enter presses the shown page's default button, Escape its Cancel button;
// Execute starts on page 1 every time.
TEST_F(WizardTest, ExecuteReturnsWhatTheUserPressed) {
    TInstallForm* w = Open("def(title, Keys)\n");
    // Leaves the form on page 2 on purpose; otherwise the check that Execute goes back to page 1
    // would pass without Execute doing anything.
    w->PageControl->SetActivePage(w->TabSheet2);
    // The first case needs two Returns: one presses Next on page 1, the other Install on page 2,
    // giving mrOk. The third reaches page 2 the same way and leaves through that page's own Cancel
    // button.
    struct Case {
        std::vector<int> keys;
        int result;
    } cases[] = {
        {{Qt::Key_Return, Qt::Key_Return}, mrOk},
        {{Qt::Key_Escape}, mrCancel},
        {{Qt::Key_Return, Qt::Key_Escape}, mrCancel},
    };
    for (const Case& c : cases) {
        bool startedOnPage1 = false;
        // Execute blocks, so the keys are queued beforehand. A timer of 0 fires once the modal
        // loop runs, when the form is showing. The captured references stay valid because Execute
        // returns within the same pass of the loop.
        QTimer::singleShot(0, [&] {
            startedOnPage1 = w->PageControl->ActivePage() == w->TabSheet1 && w->Showing();
            for (int key : c.keys) Key(w, key);
        });
        EXPECT_EQ(w->Execute(), c.result);
        EXPECT_TRUE(startedOnPage1);
        EXPECT_FALSE(w->Showing());
    }
    EXPECT_EQ(w->tTitle->Caption(), "Keys");
}

// A key typed where the keyboard is, and a click of the mouse, as the window
// system delivers them.
void Type(Qt::Key key) { QTest::keyClick(static_cast<QWidget*>(nullptr), key); }

// Makes the window the one that gets the keys; ends the dialog when it cannot.
bool Activate(TForm* form) {
    form->Widget()->activateWindow();
    // Without an active window the typed keys would go nowhere and Execute would wait for an
    // answer that does not come. Setting mrAbort ends the modal loop, and the failure added before
    // it tells why.
    if (QTest::qWaitForWindowActive(form->Widget())) return true;
    ADD_FAILURE() << "the window did not become active";
    form->SetModalResult(mrAbort);
    return false;
}

void MouseClick(TWinControl* control) { QTest::mouseClick(control->Widget(), Qt::LeftButton); }

// After "Next >" is clicked with the mouse the keyboard is on Install, page
// 2's first control; Tab walks page 2's order; the summary takes no typing,
// and Enter in it still presses Install.
TEST_F(WizardTest, KeyboardFollowsThePagesAfterAMouseClick) {
    // The script has a key and a value so that the check box is shown on page 2 and becomes a stop
    // for Tab. It requires no directory, so Next goes through without a message.
    TInstallForm* w = Open("key(Software\\Keys)\nval(Software\\Keys\\\\V, x)\nfile(a, <dst>\\a)\n");
    std::vector<std::string> focused;
    Lines summary;
    QTimer::singleShot(0, [&] {
        // Translates the focused widget back to a control's name, so a failure prints names
        // instead of pointers. Focus on a control outside the list gives "?".
        const auto focusName = [w] {
            const std::vector<TWinControl*> controls = {w->b2Install, w->b2Cancel,      w->b2Prev,
                                                        w->Memo,      w->bOnlyRegistry, w->b1Next};
            for (TWinControl* c : controls)
                if (c->Widget() == w->Widget()->focusWidget()) return c->Name();
            return std::string("?");
        };
        if (!Activate(w)) return;
        MouseClick(w->b1Next);
        // Taken before any typing, to be compared after the dialog has closed.
        summary = Summary();
        focused.push_back(focusName());
        // Four Tabs from Install visit Cancel, Prev, Memo and the check box, which makes five
        // names with the starting one.
        for (int i = 0; i < 4; ++i) {
            Type(Qt::Key_Tab);
            focused.push_back(focusName());
        }
        // From the check box, one Tab wraps round to Install and three more pass Cancel and Prev
        // to reach the summary. The X and the Return are then typed with the focus in Memo.
        Type(Qt::Key_Tab);  // back to Install
        Type(Qt::Key_Tab);
        Type(Qt::Key_Tab);
        Type(Qt::Key_Tab);  // the summary
        Type(Qt::Key_X);
        Type(Qt::Key_Return);
    });
    // Keys that went astray end the dialog here rather than never.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [w] { w->SetModalResult(mrAbort); });
    // The timer is not stopped after the first Execute, so its ten seconds also cover the second
    // one below.
    watchdog.start(10000);
    EXPECT_EQ(w->Execute(), mrOk);
    EXPECT_EQ(focused, (std::vector<std::string>{"b2Install", "b2Cancel", "b2Prev", "Memo",
                                                 "bOnlyRegistry"}));
    // An empty list means that the queued steps stopped before the summary was taken, and the
    // comparison below would say nothing about typing.
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(Summary(), summary);
    EXPECT_TRUE(w->Memo->ReadOnly());

    // Back on page 1 the keyboard is on its first control again.
    QTimer::singleShot(0, [&] {
        if (!Activate(w)) return;
        MouseClick(w->b1Next);
        MouseClick(w->b2Prev);
        // The edits and Browse buttons are hidden, as the script requires no directory, so Next is
        // the first control on page 1 that can take the keyboard.
        focused = {w->Widget()->focusWidget() == w->b1Next->Widget() ? "b1Next" : "?"};
        Type(Qt::Key_Escape);
    });
    EXPECT_EQ(w->Execute(), mrCancel);
    EXPECT_EQ(focused, std::vector<std::string>{"b1Next"});
}

// ---- Page 1 -----------------------------------------------------------------------------

TEST_F(WizardTest, WithoutRequiredDirectoriesOnlyTheTitleShows) {
    TInstallForm* w =
        Open("def(title, Plain package)\ndef(sugg, /opt/plain)\nfile(a, <win>\\a.txt)\n");
    EXPECT_EQ(w->tTitle->Caption(), "Plain package");
    for (TControl* c : {static_cast<TControl*>(w->tDest), static_cast<TControl*>(w->eDest),
                        static_cast<TControl*>(w->bDest), static_cast<TControl*>(w->tApp),
                        static_cast<TControl*>(w->eApp), static_cast<TControl*>(w->bApp)})
        EXPECT_FALSE(c->Visible()) << c->Name();
    // Disabled is checked apart from hidden: both are needed to keep these controls out of reach
    // of the keyboard and of calls that show them again.
    for (TControl* c : {static_cast<TControl*>(w->eDest), static_cast<TControl*>(w->bDest),
                        static_cast<TControl*>(w->eApp), static_cast<TControl*>(w->bApp)})
        EXPECT_FALSE(c->Enabled()) << c->Name();
    // A suggestion is kept even for a directory the script does not require.
    EXPECT_EQ(w->eDest->Text(), "/opt/plain");

    w->b1NextClick(w->b1Next);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(w->PageControl->ActivePage(), w->TabSheet2);
    EXPECT_EQ(Summary(), (Lines{"Files to replace:", "  <none>", "",
                                "Files to create:", "  " + Path("root/windows") + "\\a.txt", "",
                                "Reg-keys to set:", "  <none>"}));
}

// With both directories missing, the application is asked for first, as the first case shows. The
// box text is "Please locate the " followed by the caption as it stands, colon included, so the
// default caption gives "Please locate the An application directory:". Next looks for empty fields
// here; /a and /d need not exist.
TEST_F(WizardTest, RequiredDirectoriesMustBeFilledBeforeNext) {
    struct Case {
        const char* script;
        const char* app;
        const char* dest;
        const char* box;  // nullptr: Next goes on to the summary
    } cases[] = {
        {"req(app)\nreq(dst)\ndef(reqappname, Orvel directory:)\n", "", "",
         "Please locate the Orvel directory:"},
        {"req(app)\nreq(dst)\ndef(reqappname, Orvel directory:)\n", "", "/d",
         "Please locate the Orvel directory:"},
        {"req(app)\nreq(dst)\ndef(reqappname, Orvel directory:)\n", "/a", "",
         "Please select a destination directory"},
        {"req(app)\nreq(dst)\ndef(reqappname, Orvel directory:)\n", "/a", "/d", nullptr},
        {"req(app)\n", "", "", "Please locate the An application directory:"},
        {"req(dst)\n", "", "", "Please select a destination directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + c.app + "|" + c.dest);
        // The recorder outlives the form, so boxes from the previous case would otherwise be
        // counted again.
        dialogs.messages.clear();
        TInstallForm* w = Open(c.script);
        EXPECT_EQ(w->eApp->Visible(), w->appRequired);
        EXPECT_EQ(w->bApp->Enabled(), w->appRequired);
        EXPECT_EQ(w->eDest->Visible(), w->destRequired);
        EXPECT_EQ(w->tApp->Caption(), w->appCaption);
        w->eApp->SetText(c.app);
        w->eDest->SetText(c.dest);
        w->b1NextClick(w->b1Next);
        if (c.box == nullptr) {
            EXPECT_TRUE(dialogs.messages.empty());
            EXPECT_EQ(w->PageControl->ActivePage(), w->TabSheet2);
        } else {
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text, c.box);
            EXPECT_EQ(dialogs.messages[0].caption, "Error");
            EXPECT_EQ(dialogs.messages[0].flags, MB_OK);
            EXPECT_EQ(w->PageControl->ActivePage(), w->TabSheet1);
        }
        w->Free();
    }
}

// The application directory's suggestion comes from a string value in the
// registry when there is one, else from the script.
TEST_F(WizardTest, RegistrySuggestionTakesStringValuesOnly) {
    // In the script a double backslash separates the key from the value's name: Software\Sugg is
    // the key and Dir the value.
    const std::string script =
        "req(app)\n"
        "def(reqappsuggkey, HKEY_LOCAL_MACHINE\\Software\\Sugg\\\\Dir)\n"
        "def(reqappsugg, D:\\fallback)\n";
    // The limit of 260 bytes includes the closing zero: 259 characters and the zero fit exactly,
    // while 300 and the zero make 301 and fall back to the script. A number, an empty string and a
    // missing value fall back too, and an expandable string is taken with its %ROOT% untouched.
    struct Case {
        const char* name;
        DWORD type;
        std::string data;  // bytes as stored (strings with their zero)
        std::string expected;
    } cases[] = {
        {"string", REG_SZ, std::string("C:\\Apps\\Tool\0", 13), "C:\\Apps\\Tool"},
        {"expandable, not expanded", REG_EXPAND_SZ, std::string("%ROOT%\\Tool\0", 12),
         "%ROOT%\\Tool"},
        {"number", REG_DWORD, std::string("\x05\x00\x00\x00", 4), "D:\\fallback"},
        {"empty string", REG_SZ, std::string("\0", 1), "D:\\fallback"},
        {"too long for 260 bytes", REG_SZ, std::string(300, 'x') + '\0', "D:\\fallback"},
        {"longest that fits", REG_SZ, std::string(259, 'y') + '\0', std::string(259, 'y')},
        {"no such value", REG_NONE, "", "D:\\fallback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the value left by the previous case; without this, the "no such value" case
        // would still find the 259 characters stored just before it.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Sugg");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Sugg", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // REG_NONE marks the case in which the key exists but the value is not written.
        if (c.type != REG_NONE)
            RegSetValueExA(key, "Dir", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                           static_cast<DWORD>(c.data.size()));
        RegCloseKey(key);
        TInstallForm* w = Open(script);
        EXPECT_EQ(w->eApp->Text(), c.expected);
        w->Free();
    }

    // Without a value name the key's default value is read; without
    // reqappsugg a number leaves the field empty.
    HKEY key = nullptr;
    // The script below names no root key, and the value is found under HKEY_CURRENT_USER, so that
    // is the root used when none is given.
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tool", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    // The size of 11 is the ten characters of C:\Default and the closing zero. A null name writes
    // the key's default value.
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Default"), 11);
    const DWORD number = 7;
    RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(key);
    EXPECT_EQ(Open("req(app)\ndef(reqappsuggkey, Software\\Tool)\n")->eApp->Text(), "C:\\Default");
    InstallForm->Free();
    EXPECT_EQ(Open("req(app)\ndef(reqappsuggkey, Software\\Tool\\\\Count)\n")->eApp->Text(), "");
}

TEST_F(WizardTest, ApplicationWithoutItsMarkerFileIsQuestioned) {
    fs::create_directories(Path("right"));
    fs::create_directories(Path("wrong"));
    pkg::WriteFile(Path("right/orvel.exe"), "");
    TInstallForm* w = Open(
        "req(app)\ndef(reqappname, Orvel directory:)\ndef(reqappsuggfile, orvel.exe)\n"
        "def(reqappsugg, /start/here)\n");
    // Each inner list is what the user picks in one browse dialog, in order; an empty list is a
    // cancelled dialog.
    dialogs.directories = {{Path("right")}, {Path("wrong")}, {}};

    w->bAppClick(w->bApp);
    EXPECT_EQ(w->eApp->Text(), Path("right"));
    EXPECT_TRUE(dialogs.messages.empty());

    w->bAppClick(w->bApp);
    // The warning is advice: the directory is taken although orvel.exe is not in it.
    EXPECT_EQ(w->eApp->Text(), Path("wrong"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text,
              "It looks like that isn't the Orvel directory: You may wish to reconsider.");
    EXPECT_EQ(dialogs.messages[0].caption, "Warning");

    // Cancelled: nothing changes.
    w->bAppClick(w->bApp);
    EXPECT_EQ(w->eApp->Text(), Path("wrong"));
    EXPECT_EQ(dialogs.messages.size(), 1u);

    ASSERT_EQ(dialogs.browses.size(), 3u);
    // The first dialog starts at the script's suggestion and the second at the directory chosen in
    // the first, so the starting point follows the field. The application dialog has no edit line,
    // unlike the destination's.
    EXPECT_EQ(dialogs.browses[0].request.directory, "/start/here");
    EXPECT_EQ(dialogs.browses[1].request.directory, Path("right"));
    for (const auto& b : dialogs.browses) EXPECT_FALSE(b.request.editLine);
}

// A destination that does not exist is created once the user agrees, with
// every missing parent; declining keeps the dialog open.
TEST_F(WizardTest, DestinationIsCreatedAfterTheQuestion) {
    TInstallForm* w = Open("req(dst)\ndef(sugg, " + Path("start") + ")\n");
    // The first dialog gets two picks. The question about "declined" is answered with IDNO, so the
    // same dialog stays open and takes "new/deeper", which IDYES creates. That explains two
    // messages but one browse. The second dialog picks "start" and the third is cancelled.
    dialogs.directories = {{Path("declined"), Path("new/deeper")}, {Path("start")}, {}};
    dialogs.answers = {IDNO, IDYES};

    w->bDestClick(w->bDest);
    EXPECT_EQ(w->eDest->Text(), Path("new/deeper"));
    EXPECT_TRUE(fs::is_directory(Path("new/deeper")));
    // Declining must leave nothing behind on disk.
    EXPECT_FALSE(fs::exists(Path("declined")));
    ASSERT_EQ(dialogs.messages.size(), 2u);
    for (const auto& m : dialogs.messages)
        EXPECT_EQ(m.text, "The specified directory does not exist. Create it?");
    ASSERT_EQ(dialogs.browses.size(), 1u);
    EXPECT_TRUE(dialogs.browses[0].request.editLine);
    EXPECT_EQ(dialogs.browses[0].request.directory, Path("start"));

    // Created by the first dialog: no question this time.
    fs::create_directories(Path("start"));
    w->bDestClick(w->bDest);
    EXPECT_EQ(w->eDest->Text(), Path("start"));
    // Still two: an existing directory raises no question, and the cancelled dialog after it
    // changes neither the field nor the count.
    EXPECT_EQ(dialogs.messages.size(), 2u);
    w->bDestClick(w->bDest);
    EXPECT_EQ(w->eDest->Text(), Path("start"));
}

// Every caption of both pages fits its control at the form's font, with the
// controls the script asks for shown (and the check box of page 2).
TEST_F(WizardTest, EveryCaptionFitsOnBothPages) {
    TInstallForm* w = Open(
        "def(title, Orvel plugin)\nreq(dst)\nreq(app)\nkey(Software\\Orvel)\n"
        "val(Software\\Orvel\\\\Plugin, <dst>)\n");
    // Both fields are filled because Next refuses to leave page 1 while a required one is empty.
    w->eDest->SetText(Path("dst"));
    w->eApp->SetText(Path("app"));
    w->Show();
    // grab paints the form and its children into an image; a null image would mean that nothing
    // was drawn, and the caption check after it would prove little.
    ASSERT_FALSE(w->Widget()->grab().isNull());
    EXPECT_EQ(captions::CutOff(w), std::vector<std::string>{});

    w->b1NextClick(w->b1Next);
    ASSERT_EQ(w->PageControl->ActivePage(), w->TabSheet2);
    // Makes sure the long caption of the check box is part of the measurement; a hidden check box
    // would let the test pass without it.
    ASSERT_TRUE(w->bOnlyRegistry->Visible());
    ASSERT_FALSE(w->Widget()->grab().isNull());
    EXPECT_EQ(captions::CutOff(w), std::vector<std::string>{});
    w->Hide();
}

// ---- Page 2 -----------------------------------------------------------------------------

TEST_F(WizardTest, SummaryOfAnEmptyScript) {
    TInstallForm* w = Open("");
    w->b1NextClick(w->b1Next);
    EXPECT_EQ(Summary(), (Lines{"Files to replace:", "  <none>", "", "Files to create:", "  <none>",
                                "", "Reg-keys to set:", "  <none>"}));
    EXPECT_FALSE(w->bOnlyRegistry->Visible());
}

TEST_F(WizardTest, SummaryListsFilesAndValuesForTheChosenDirectories) {
    fs::create_directories(Path("one/lib"));
    fs::create_directories(Path("two/lib"));
    pkg::WriteFile(Path("one/lib/existing.dll"), "");
    TInstallForm* w = Open(
        "def(title, Install <app>)\n"
        "req(app)\n"
        "def(sub, <app>\\lib)\n"
        "file(x, <sub>\\existing.dll)\n"
        "file(y, <sub>\\new.dll)\n"
        "file(z, <dst>\\other.txt)\n"
        "val(HKEY_CURRENT_USER\\Software\\W\\\\Path, <app>)\n"
        "key(HKEY_CURRENT_USER\\Software\\W)\n"
        "def(sub, ignored)\n"
        "val(<broken, x)\n");
    // Definitions are read before any variable exists.
    EXPECT_EQ(w->tTitle->Caption(), "Install <app>");
    // Still hidden although the script sets values: the check box is decided when page 2 is built.
    EXPECT_FALSE(w->bOnlyRegistry->Visible());

    const std::string one = Path("one");
    w->eApp->SetText(one);
    w->b1NextClick(w->b1Next);
    // dst is defined as the run defines it, required or not: empty here.
    const Lines expected = {
        "Unbalanced <> in line 9:val(<broken, x)",
        "",
        "Files to replace:",
        "  " + one + "\\lib\\existing.dll",
        "",
        "Files to create:",
        "  " + one + "\\lib\\new.dll",
        "  \\other.txt",
        "",
        "Reg-keys to set:",
        "  HKEY_CURRENT_USER\\Software\\W\\\\Path=" + one,
        "  <broken=x",
    };
    EXPECT_EQ(Summary(), expected);
    EXPECT_TRUE(w->bOnlyRegistry->Visible());
    EXPECT_TRUE(w->bOnlyRegistry->Enabled());
    EXPECT_FALSE(w->bOnlyRegistry->Checked());

    // Back, another directory, and the summary follows it.
    w->b2PrevClick(w->b2Prev);
    EXPECT_EQ(w->PageControl->ActivePage(), w->TabSheet1);
    const std::string two = Path("two");
    w->eApp->SetText(two);
    w->b1NextClick(w->b1Next);
    const Lines again = Summary();
    ASSERT_GE(again.size(), 8u);
    // Skips the problem line and the blank after it, then takes the two file sections, which are
    // six lines here. two/lib has no existing.dll, so the file moves from "replace" to "create".
    EXPECT_EQ(Lines(again.begin() + 2, again.begin() + 8),
              (Lines{"Files to replace:", "  <none>", "", "Files to create:",
                     "  " + two + "\\lib\\existing.dll", "  " + two + "\\lib\\new.dll"}));
    EXPECT_TRUE(w->bOnlyRegistry->Visible());
}

// The summary is the user's consent: each path it lists is the path the run
// will write. Its variables start as the run's do, whatever the script
// requires or defines, and dots are resolved as text as the run resolves them.
TEST_F(WizardTest, SummaryListsThePathsTheRunWrites) {
    fs::create_directories(Path("elsewhere"));
    fs::create_directories(Path("app"));
    pkg::WriteFile(Path("elsewhere/y.txt"), "");
    // Files count as replaced when the resolved path exists on disk. In the third case
    // <dst>\new\..\y.txt becomes y.txt in elsewhere, which was written above, so it is a
    // replacement even though the folder "new" does not exist.
    struct Case {
        const char* name;
        std::string script;
        Lines created;
        Lines replaced;
    } cases[] = {
        {"a def of dst without req(dst) is shadowed by the destination",
         "def(sugg, " + Path("elsewhere") + ")\ndef(dst, " + Path("shown") +
             ")\nfile(x, <dst>\\x.txt)\n",
         {"  " + Path("elsewhere") + "\\x.txt"},
         {"  <none>"}},
        {"a def of app without req(app) is shadowed by the suggestion",
         "def(reqappsugg, " + Path("app") + ")\ndef(app, " + Path("shown") +
             ")\nfile(x, <app>\\x.txt)\n",
         {"  " + Path("app") + "\\x.txt"},
         {"  <none>"}},
        {"a folder that does not exist yet is no obstacle to the .. after it",
         "req(dst)\ndef(sugg, " + Path("elsewhere") + ")\nfile(x, <dst>\\new\\..\\y.txt)\n",
         {"  <none>"},
         {"  " + Path("elsewhere") + "\\y.txt"}},
        {"dots at the root stay at the root",
         "req(dst)\ndef(sugg, " + Path("elsewhere") + ")\nfile(x, <dst>\\.\\z.txt)\n",
         {"  " + Path("elsewhere") + "\\z.txt"},
         {"  <none>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallForm* w = Open(c.script);
        w->b1NextClick(w->b1Next);
        const Lines summary = Summary();
        Lines replaced, created;
        Lines* into = nullptr;
        for (const std::string& line : summary) {
            if (line == "Files to replace:")
                into = &replaced;
            else if (line == "Files to create:")
                into = &created;
            else if (line.empty() || line == "Reg-keys to set:")
                into = nullptr;
            else if (into != nullptr)
                into->push_back(line);
        }
        EXPECT_EQ(created, c.created);
        EXPECT_EQ(replaced, c.replaced);
        w->Free();
    }
}

// Installed over an earlier installation to the same destination: what that
// one made there and the script no longer writes is listed first, after the
// script's problems; elsewhere the summary is as it always was.
TEST_F(WizardTest, SummaryListsTheFilesToRemoveFirst) {
    const std::string dst = Path("dst");
    fs::create_directories(dst + "/lib");
    fs::create_directories(Path("other"));
    setup::UninstallRecord record;
    record.name = "pkg";
    // Two installs of the same package: the later one went to dst, the earlier one to another
    // directory, whose files must stay out of the list for dst.
    record.installs = {{"2026-01-01T00:00:00Z", Path("other"), Path("pkg.dat")},
                       {"2026-01-02T00:00:00Z", dst, Path("pkg.dat")}};
    // Two of the seven are expected under "Files to remove": old.txt and lib/old.dll. The script
    // writes kept.txt again, theirs.txt replaced a file that was there before, shared.txt is
    // shared, gone.txt is no longer on disk, and other/old.txt lies outside the destination.
    struct Made {
        std::string path;
        const char* how;  // new, replaced, shared
        bool onDisk;
    } made[] = {
        {dst + "/kept.txt", "new", true},      {dst + "/old.txt", "new", true},
        {dst + "/lib/old.dll", "new", true},   {dst + "/theirs.txt", "replaced", true},
        {dst + "/shared.txt", "shared", true}, {dst + "/gone.txt", "new", false},
        {Path("other/old.txt"), "new", true},
    };
    for (const Made& m : made) {
        setup::RecordEntry e;
        e.kind = setup::RecordKind::File;
        e.path = m.path;
        e.hash = std::string(64, '0');
        // "new" sets neither flag.
        e.replaced = std::string(m.how) == "replaced";
        e.shared = std::string(m.how) == "shared";
        record.entries.push_back(e);
        if (m.onDisk) pkg::WriteFile(m.path, "x");
    }
    std::string error;
    ASSERT_TRUE(setup::SaveRecord(record, error)) << error;

    TInstallForm* w = Open(
        "req(dst)\nfile(x, <dst>\\kept.txt)\nfile(y, <dst>\\lib\\..\\new.txt)\n"
        "val(<broken, x)\n");
    // Set before Next, since the summary built there depends on which package was installed
    // earlier. The test gives the same pkg.dat that the record's installs name.
    w->SetPackageFile(Path("pkg.dat"));
    w->eDest->SetText(dst);
    w->b1NextClick(w->b1Next);
    // kept.txt is recorded with a slash and written by the script with a backslash, yet both count
    // as one file: it is listed as replaced and not as removed.
    EXPECT_EQ(Summary(),
              (Lines{"Unbalanced <> in line 3:val(<broken, x)", "",
                     "Files to remove:", "  " + dst + "/old.txt", "  " + dst + "/lib/old.dll", "",
                     "Files to replace:", "  " + dst + "\\kept.txt", "", "Files to create:",
                     "  " + dst + "\\new.txt", "", "Reg-keys to set:", "  <broken=x"}));

    w->b2PrevClick(w->b2Prev);
    const std::string elsewhere = Path("elsewhere");
    // The record has no install to this directory, so the section for removal is left out
    // altogether, heading included, and kept.txt is now a file to create.
    w->eDest->SetText(elsewhere);
    w->b1NextClick(w->b1Next);
    EXPECT_EQ(Summary(),
              (Lines{"Unbalanced <> in line 3:val(<broken, x)", "", "Files to replace:", "  <none>",
                     "", "Files to create:", "  " + elsewhere + "\\kept.txt",
                     "  " + elsewhere + "\\new.txt", "", "Reg-keys to set:", "  <broken=x"}));
}

// A machine root too long for the directories' buffers is said so at the top
// of the summary, never listed as an empty <win>.
TEST_F(WizardTest, SpecialDirectoryThatDoesNotFitIsAnError) {
    // The 250 letters, the separator before them and "/windows" make 259 characters on top of the
    // machine's own directory. With a directory of 10 characters the path has 269, above the limit
    // of 259.
    const std::string root = Path(std::string(250, 'r'));
    // Must be set before Open and stay set through the click, as the directories are taken from
    // the environment in between.
    scratch::Env longRoot("SETUP_ROOT", root);
    TInstallForm* w = Open("file(x, <sys>\\x.dll)\n");
    w->b1NextClick(w->b1Next);
    const Lines summary = Summary();
    ASSERT_FALSE(summary.empty());
    // rfind with position 0 matches at the start alone, so this checks that the first line begins
    // with the message. The script names <sys>, yet the first line is about the Windows directory.
    EXPECT_EQ(summary[0].rfind("The Windows directory " + root + "/windows is ", 0), 0u)
        << summary[0];
    EXPECT_NE(summary[0].find("more than the 259"), std::string::npos) << summary[0];
}

}  // namespace
