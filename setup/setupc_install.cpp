#include "setup/setupc_install.h"

#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "rtl/sysutils.h"
#include "setup/setdlg.h"
#include "setup/setform.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"

namespace setupc {

namespace {

volatile sig_atomic_t cancelSignal = 0;

void OnCancelSignal(int) {
    cancelSignal = 1;
    // A second signal ends the program at once.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

int Fail(const std::string& text) {
    std::fprintf(stderr, "setupc: %s\n", text.c_str());
    return 2;
}

// Copies the Log's new lines to standard output.
class LogEcho {
  public:
    void Flush() {
        if (MainForm == nullptr) return;
        TMemoStrings* lines = MainForm->Log->Lines();
        for (const int count = lines->Count(); printed_ < count; ++printed_) {
            const std::string& line = (*lines)[printed_];
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }

  private:
    int printed_ = 0;
};

// Message boxes become lines on standard error, after the log lines written
// before them; directory dialogs are cancelled.
class ConsoleDialogs : public vcl::DialogHost {
  public:
    explicit ConsoleDialogs(LogEcho& echo) : echo_(echo) { previous_ = vcl::SetDialogs(this); }
    ~ConsoleDialogs() override { vcl::SetDialogs(previous_); }
    ConsoleDialogs(const ConsoleDialogs&) = delete;
    ConsoleDialogs& operator=(const ConsoleDialogs&) = delete;

    int MessageBox(const std::string& Text, const std::string& Caption, unsigned) override {
        echo_.Flush();
        std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
        std::fflush(stderr);
        return IDOK;
    }

    bool BrowseDirectory(const vcl::DirectoryRequest&, std::string&,
                         const std::function<bool(const std::string&)>&) override {
        return false;
    }

  private:
    LogEcho& echo_;
    vcl::DialogHost* previous_ = nullptr;
};

struct Options {
    std::string package;
    std::optional<std::string> dest;
    std::optional<std::string> app;
    bool registryOnly = false;
};

// Fills `options` from the words after "install"; an error text otherwise.
std::string ParseOptions(const std::vector<std::string>& args, Options& options) {
    bool havePackage = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto directory = [&](const char* option, std::optional<std::string>& target) {
            const std::string prefix = std::string(option) + "=";
            if (a.compare(0, prefix.size(), prefix) == 0) {
                target = a.substr(prefix.size());
            } else if (i + 1 < args.size()) {
                target = args[++i];
            } else {
                return std::string(option) + " needs a directory";
            }
            if (target->empty()) return std::string(option) + " needs a directory";
            return std::string();
        };
        std::string error;
        if (a == "--dest" || a.starts_with("--dest=")) {
            error = directory("--dest", options.dest);
        } else if (a == "--app" || a.starts_with("--app=")) {
            error = directory("--app", options.app);
        } else if (a == "--registry-only") {
            options.registryOnly = true;
        } else if (a.starts_with("-") && a != "-") {
            error = "unknown option " + a + " (see --help)";
        } else if (havePackage) {
            error = "install takes one package (see --help)";
        } else {
            options.package = a;
            havePackage = true;
        }
        if (!error.empty()) return error;
    }
    if (!havePackage) return "install needs the package to install (see --help)";
    if (!SameText(ExtractFileExt(options.package), ".dat"))
        return "the package's name must end with .dat: " + options.package;
    if (options.package.find('"') != std::string::npos)
        return "a package name may not hold a double quote: " + options.package;
    return {};
}

// Stands in for the user on the wizard's two pages.
int ChooseUnattended(TInstallForm& wizard, const Options& options, std::string& refusal) {
    if (options.dest) wizard.eDest->SetText(*options.dest);
    if (options.app) wizard.eApp->SetText(*options.app);
    if (wizard.appRequired && wizard.eApp->Text().empty()) {
        refusal = setup::MissingAppDirectoryText(wizard.appCaption) + " (give it with --app DIR)";
        return mrCancel;
    }
    if (wizard.destRequired && wizard.eDest->Text().empty()) {
        refusal = std::string(setup::kMissingDestinationText) + " (give it with --dest DIR)";
        return mrCancel;
    }
    if (wizard.appRequired && !setup::HoldsMarkerFile(wizard.eApp->Text(), wizard.appMarkerFile))
        std::fprintf(stderr, "Warning: %s\n",
                     setup::MarkerFileWarningText(wizard.appCaption).c_str());

    wizard.PageControl->SetActivePage(wizard.TabSheet2);
    wizard.BuildSummary();
    for (const std::string& line : wizard.Memo->Lines()->Items()) std::printf("%s\n", line.c_str());
    std::printf("\n");
    std::fflush(stdout);
    wizard.bOnlyRegistry->SetChecked(options.registryOnly);
    return mrOk;
}

int ExitStatus(const TMainForm& form) {
    using Outcome = TMainForm::InstallationOutcome;
    switch (form.installationOutcome) {
        case Outcome::Finished:
            return form.installationFailures > 0 ? 1 : 0;
        case Outcome::Cancelled:
            return 3;
        default:
            return 2;
    }
}

}  // namespace

int Install(const char* program, const std::vector<std::string>& args) {
    Options options;
    if (std::string error = ParseOptions(args, options); !error.empty()) return Fail(error);

    // The progress window reads its argument from the command line.
    const char* commandLine[] = {program, options.package.c_str()};
    win::SetCommandLineFromArgs(2, commandLine);

    // No window is ever shown.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
    std::string refusal;
    try {
        Application->Initialize();
        Application->SetShowMainForm(false);
        Application->CreateForm(MainForm);
        Application->CreateForm(InstallForm);
        MainForm->windowless = true;
        InstallForm->Unattended = [&](TInstallForm& wizard) {
            return ChooseUnattended(wizard, options, refusal);
        };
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
        echo.Flush();
        MainForm->Log->Lines()->EndUpdate();
        status = ExitStatus(*MainForm);
    } catch (const std::exception& e) {
        echo.Flush();
        std::fprintf(stderr, "setupc: %s\n", e.what());
        status = 2;
    }
    if (!refusal.empty()) Fail(refusal);
    return status;
}

}  // namespace setupc
