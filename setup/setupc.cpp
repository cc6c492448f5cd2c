// setupc: the console front end of setup. The same progress window and runs,
// with no window shown: the log goes to standard output as it is written and
// message boxes go to standard error.
#include <malloc.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtl/sysutils.h"
#include "setup/setform.h"
#include "setup/setupc_install.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"

namespace {

// Printed with fputs and not as a format, so the %% near the end shows as two percent signs. The
// statuses listed for generate must keep matching ExitStatus and Fail below.
const char kUsage[] =
    "Usage: setupc COMMAND ARGUMENTS...\n"
    "       setupc --help\n"
    "\n"
    "The console front end of setup: the same runs, without a window. Every line of\n"
    "the run's log is written to standard output as it is written; what setup shows\n"
    "in a message box (a missing script, \"Cancelled\") goes to standard error.\n"
    "\n"
    "Commands:\n"
    "\n"
    "  generate SCRIPT.gen\n"
    "      Checks the generator script and packs every file it names into the\n"
    "      package SCRIPT.dat (same directory and base name). Relative paths in the\n"
    "      script are taken from the current directory. The package is written under\n"
    "      a temporary name beside SCRIPT.dat and put in place only when the run\n"
    "      finishes, so a refused, cancelled or failed run leaves an earlier package\n"
    "      untouched. Ctrl-C (SIGINT or SIGTERM) cancels the run between two files.\n"
    "\n"
    "      Exit status:\n"
    "        0  finished, every line succeeded\n"
    "        1  finished, but some file line failed (its message is in the log and\n"
    "           the package has no record for it)\n"
    "        2  nothing was written: the script is missing or unreadable, the check\n"
    "           pass refused it (\"Not proceeding due to errors.\"), or the package\n"
    "           could not be written\n"
    "        3  cancelled; no package was left behind\n"
    "\n" SETUPC_INSTALL_USAGE
    "\n"
    "Script lines: def(name, value), req(name), dir(path), key(registry key),\n"
    "val(registry key\\\\value name, text), file(source, destination); <name> stands\n"
    "for a variable's value and %% starts a comment. See README.md.\n";

// sig_atomic_t is a type a signal handler may write. The loop in Generate polls the flag and sets
// it back to 0.
volatile sig_atomic_t cancelSignal = 0;

// Only notes the request: a handler can interrupt the form's code halfway through a change, so the
// cancelling itself is left to the loop.
void OnCancelSignal(int) {
    cancelSignal = 1;
    // A second signal ends the program at once.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

// Copies the Log's new lines to standard output.
class LogEcho {
  public:
    // printed_ counts the lines already written, so each call goes on where the last one stopped:
    // with 3 printed and 5 in the Log it writes indexes 3 and 4 and ends at 5. This relies on
    // lines being only appended.
    void Flush() {
        if (MainForm == nullptr) return;
        TMemoStrings* lines = MainForm->Log->Lines();
        const int count = lines->Count();
        for (; printed_ < count; ++printed_) {
            const std::string& line = (*lines)[printed_];
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }

  private:
    int printed_ = 0;
};

// Message boxes become lines on standard error (after the log lines written
// before them); a directory dialog is cancelled.
class ConsoleDialogs : public vcl::DialogHost {
  public:
    // Keeps the former dialog host for the destructor to put back. The echo must outlive this
    // object, so Generate declares it first.
    explicit ConsoleDialogs(LogEcho& echo) : echo_(echo) { previous_ = vcl::SetDialogs(this); }
    ~ConsoleDialogs() override { vcl::SetDialogs(previous_); }
    ConsoleDialogs(const ConsoleDialogs&) = delete;
    ConsoleDialogs& operator=(const ConsoleDialogs&) = delete;

    // Never waits for an answer. The low four bits of Flags select the button set and the mask
    // drops the icon bits: with the Win32 values, MB_YESNO with a question icon is 0x24, which
    // masks to 4 and gives IDNO.
    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) override {
        echo_.Flush();
        std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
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

int Fail(const std::string& text) {
    std::fprintf(stderr, "setupc: %s\n", text.c_str());
    return 2;
}

// Failures matter only for a finished run: Finished with 2 failed lines gives 1, with none 0.
// Outcomes other than Finished and Cancelled give 2.
int ExitStatus(const TMainForm& form) {
    using Outcome = TMainForm::GenerationOutcome;
    switch (form.generationOutcome) {
        case Outcome::Finished:
            return form.generationFailures > 0 ? 1 : 0;
        case Outcome::Cancelled:
            return 3;
        default:
            return 2;
    }
}

int Generate(const char* program, const std::string& script) {
    if (!SameText(ExtractFileExt(script), ".gen"))
        return Fail("the script's name must end with .gen: " + script);
    // Double quotes delimit arguments in a Windows-style command line, so one inside the name
    // would upset how it is split.
    if (script.find('"') != std::string::npos)
        return Fail("a script name may not hold a double quote: " + script);

    // The progress window reads its argument from the command line.
    const char* args[] = {program, script.c_str()};
    win::SetCommandLineFromArgs(2, args);

    // No window is ever shown.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt gets the program name alone, so it cannot take the script for an option of its own. It
    // refers to argc and argv while the application lives, hence locals declared before the scope.
    // QT_QPA_PLATFORM must be set by then, because Qt picks its platform when the application
    // object is created.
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
        // Nobody sees the log's widget: it is brought up to date once, at the end.
        MainForm->Log->Lines()->BeginUpdate();
        // WaitForMoreEvents sleeps until there is work, so the loop does not spin.
        while (!Application->Terminated() && !MainForm->stopped) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            echo.Flush();
            // The request takes the same path as a click on Cancel, and the loop keeps running
            // until the form reports that it has stopped. Clearing the flag makes one signal one
            // click.
            if (cancelSignal != 0) {
                cancelSignal = 0;
                MainForm->bCancelClick(nullptr);
            }
        }
        // Picks up lines added after the loop's last Flush, such as those a cancel click may
        // write.
        echo.Flush();
        MainForm->Log->Lines()->EndUpdate();
        status = ExitStatus(*MainForm);
    } catch (const std::exception& e) {
        // Puts the log lines written before the exception ahead of its message.
        echo.Flush();
        std::fprintf(stderr, "setupc: %s\n", e.what());
        status = 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Every archive allocates and frees the same large buffers: keeping them in
    // the heap spares the page faults of fresh memory for each file.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A missing command is an error, with the usage on standard error and status 2; help that was
    // asked for goes to standard output with 0.
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "install") return setupc::Install(argv[0], {args.begin() + 1, args.end()});
    if (args[0] == "generate") {
        // args still holds the command word, so a size of 2 means exactly one script.
        if (args.size() != 2) return Fail("generate takes one argument, the script (see --help)");
        return Generate(argv[0], args[1]);
    }
    return Fail("unknown command " + args[0] + " (see --help)");
}
