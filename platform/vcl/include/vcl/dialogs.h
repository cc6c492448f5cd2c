// Standard dialogs. Every message box and directory dialog of the program goes
// through one seam (vcl::DialogHost): by default the real Qt dialogs; a program
// without a screen installs ConsoleDialogs; tests install a ScriptedDialogs
// that records each request and answers it.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "win/messagebox.h"

// A message box with an OK button, captioned with the application's title.
void ShowMessage(const std::string& Text);

namespace vcl {

struct DirectoryRequest {
    std::string caption;
    std::string directory;  // where the dialog starts
    // The user may type a directory that does not exist; without it only an
    // existing directory can be chosen. The dialog itself never creates one.
    bool editLine = false;
};

// Where dialogs are shown. Runs on the GUI thread; the real dialogs run a
// modal event loop, so timers keep ticking while they are open.
class DialogHost {
public:
    virtual ~DialogHost() = default;

    // Shows Text with the buttons and icon of Flags (MB_...); returns the
    // button pressed (IDOK, IDYES, ...). Closing the box counts as Cancel (or
    // as the only button, OK).
    virtual int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) = 0;

    // Lets the user choose a directory. Each time the user confirms a choice,
    // Accept is called with it (a full path); when Accept returns true the
    // dialog closes and the choice is returned in Directory. Returns false when
    // the user cancels (Directory unchanged).
    virtual bool BrowseDirectory(const DirectoryRequest& Request, std::string& Directory,
                                 const std::function<bool(const std::string&)>& Accept) = 0;
};

// The host in use: the one installed last, or the real dialogs.
DialogHost& Dialogs();
// Installs a host (not owned; nullptr restores the real dialogs). Returns
// the one installed before.
DialogHost* SetDialogs(DialogHost* Host);

// The real Qt dialogs (QMessageBox; QFileDialog without the native dialog).
DialogHost& QtDialogs();

// The dialogs of a program without a screen: each message box is written to
// standard error and answered as win::ConsoleMessageBox does (its first
// button); a directory dialog is cancelled. Installs itself for its lifetime.
class ConsoleDialogs : public DialogHost {
public:
    ConsoleDialogs();
    ~ConsoleDialogs() override;
    ConsoleDialogs(const ConsoleDialogs&) = delete;
    ConsoleDialogs& operator=(const ConsoleDialogs&) = delete;

    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) override;
    bool BrowseDirectory(const DirectoryRequest& Request, std::string& Directory,
                         const std::function<bool(const std::string&)>& Accept) override;

private:
    DialogHost* previous_;
};

// A stand-in for tests: records every request in order and answers from
// scripted queues; installs itself for its lifetime.
class ScriptedDialogs : public DialogHost {
public:
    struct Message {
        std::string text;
        std::string caption;
        unsigned flags;
    };
    struct Browse {
        DirectoryRequest request;
        std::vector<std::string> offered;  // the choices confirmed in this dialog
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // Answers for the next message boxes, in order; when none is queued a box
    // is answered as nobody saw it (win::FirstButton).
    std::deque<int> answers;
    // Each entry is one directory dialog: the choices the user confirms, in
    // order, until one is accepted; when all are refused (or the entry is
    // empty) the user cancels. With no entry queued the dialog is cancelled.
    std::deque<std::vector<std::string>> directories;
    // Called while a message box is "open" (to act like a user or a timer).
    std::function<void(const Message&)> onMessage;

    std::vector<Message> messages;
    std::vector<Browse> browses;

    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) override;
    bool BrowseDirectory(const DirectoryRequest& Request, std::string& Directory,
                         const std::function<bool(const std::string&)>& Accept) override;

private:
    DialogHost* previous_;
};

}  // namespace vcl
