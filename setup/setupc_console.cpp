/*
 * Runs the progress window as a console program and turns the way it ends into an exit status.
 * RunWindowless sets the command line the form reads, swaps in console dialogs, creates the form
 * and pumps Qt events until the form stops. Between event rounds, new log lines go to standard
 * output and a flag set by the signal handler becomes a click on Cancel. What differs between runs
 * comes from the caller as two callbacks, one called before the loop and one after it.
 */
#include "setup/setupc_console.h"

#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>

#include "setup/helpers.h"
#include "setup/setform.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"

namespace setupc {

namespace {

volatile sig_atomic_t cancelSignal = 0;

// A handler may interrupt the form's own code, so it sets a flag and leaves the cancelling to the
// loop in RunWindowless.
void OnCancelSignal(int) {
    cancelSignal = 1;
    // A second signal ends the program at once.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

// Copies the Log's new lines to standard output.
class LogEcho {
  public:
    // printed_ carries over between calls: after 10 lines, a Log of 12 yields indexes 10 and 11.
    // Lines must only be appended for this to hold.
    void Flush() {
        if (MainForm == nullptr) return;
        TMemoStrings* lines = MainForm->Log->Lines();
        for (const int count = lines->Count(); printed_ < count; ++printed_) {
            const std::string line = setup::VisibleText((*lines)[printed_]);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }

  private:
    int printed_ = 0;
};

// Message boxes become lines on standard error (after the log lines written
// before them) and are answered with their most cautious button; a directory
// dialog is cancelled.
class ConsoleDialogs : public vcl::DialogHost {
  public:
    explicit ConsoleDialogs(LogEcho& echo) : echo_(echo) { previous_ = vcl::SetDialogs(this); }
    ~ConsoleDialogs() override { vcl::SetDialogs(previous_); }
    ConsoleDialogs(const ConsoleDialogs&) = delete;
    ConsoleDialogs& operator=(const ConsoleDialogs&) = delete;

    // The mask keeps the button set and drops the icon bits: with the Win32 values, 0x31 (OK and
    // Cancel with a warning icon) masks to 1 and gives IDCANCEL.
    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) override {
        echo_.Flush();
        std::fprintf(stderr, "%s: %s\n", setup::VisibleText(Caption).c_str(),
                     setup::VisibleText(Text).c_str());
        std::fflush(stderr);
        switch (Flags & 0x0F) {
            case MB_ABORTRETRYIGNORE:
                return IDABORT;
            case MB_YESNO:
                return IDNO;
            case MB_OKCANCEL:
            case MB_YESNOCANCEL:
            case MB_RETRYCANCEL:
                return IDCANCEL;
            default:
                return IDOK;
        }
    }

    bool BrowseDirectory(const vcl::DirectoryRequest&, std::string&,
                         const std::function<bool(const std::string&)>&) override {
        return false;
    }

  private:
    LogEcho& echo_;
    vcl::DialogHost* previous_ = nullptr;
};

}  // namespace

int Fail(const std::string& text) {
    std::fprintf(stderr, "setupc: %s\n", setup::VisibleText(text).c_str());
    return 2;
}

int RunWindowless(const char* program, const std::string& argument,
                  const std::function<void()>& createMore,
                  const std::function<int(const TMainForm&)>& exitStatus) {
    // The progress window reads its argument from the command line.
    const char* args[] = {program, argument.c_str()};
    win::SetCommandLineFromArgs(2, args);

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // These locals stand before the scope because Qt refers to argc and argv for as long as the
    // application lives.
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(program), nullptr};
    vcl::ApplicationScope scope(qtArgc, qtArgv);
    LogEcho echo;
    ConsoleDialogs dialogs(echo);

    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    int status = 2;
    try {
        Application->Initialize();
        Application->SetShowMainForm(false);
        Application->CreateForm(MainForm);
        MainForm->windowless = true;
        // Called once MainForm exists and before the loop below handles its first event, so
        // further forms are in place by then. An empty function is skipped.
        if (createMore) createMore();
        // Nobody sees the log's widget: it is brought up to date once, at the end.
        MainForm->Log->Lines()->BeginUpdate();
        while (!Application->Terminated() && !MainForm->stopped) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            echo.Flush();
            if (cancelSignal != 0) {
                cancelSignal = 0;
                MainForm->bCancelClick(nullptr);
            }
        }
        // A cancel click comes after the Flush of its round, so lines it adds in the last round
        // would be missed without this one.
        echo.Flush();
        MainForm->Log->Lines()->EndUpdate();
        status = exitStatus(*MainForm);
    } catch (const std::exception& e) {
        echo.Flush();
        std::fprintf(stderr, "setupc: %s\n", setup::VisibleText(e.what()).c_str());
        status = 2;
    }
    return status;
}

}  // namespace setupc
