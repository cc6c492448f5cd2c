/*
 * Installs a package with the command line answering what the wizard would ask. Install parses the
 * words, then hands RunWindowless a callback that creates InstallForm and hooks ChooseUnattended
 * into it. That function fills the wizard's fields, prints the summary and answers mrOk, or
 * answers mrCancel and leaves a reason in refusal, which Install prints when the run is over.
 * ExitStatus turns the form's outcome into the program's status.
 */
#include "setup/setupc_install.h"

#include <cstdio>
#include <optional>

#include "rtl/sysutils.h"
#include "setup/helpers.h"
#include "setup/setdlg.h"
#include "setup/setform.h"
#include "setup/setupc_console.h"
#include "vcl/forms.h"

namespace setupc {

namespace {

// An unset dest or app leaves the wizard's own value alone; one that is set is not empty, since
// ParseOptions refuses that.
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
        // Accepts both spellings: "--dest=/srv/x" gives what follows the 7-character prefix,
        // "/srv/x", while a bare "--dest" takes the next word and moves i past it, so the loop
        // does not read that word as the package.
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
            // A lone "-" is not an option; it counts as the package and is then refused for
            // lacking .dat.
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
    // The fields are read back rather than the options, so a value the wizard already holds meets
    // the requirement too.
    if (wizard.appRequired && wizard.eApp->Text().empty()) {
        refusal = setup::MissingAppDirectoryText(wizard.appCaption) + " (give it with --app DIR)";
        return mrCancel;
    }
    if (wizard.destRequired && wizard.eDest->Text().empty()) {
        refusal = std::string(setup::kMissingDestinationText) + " (give it with --dest DIR)";
        return mrCancel;
    }
    // A missing marker file only brings a warning; the installation goes on.
    if (wizard.appRequired && !setup::HoldsMarkerFile(wizard.eApp->Text(), wizard.appMarkerFile))
        std::fprintf(stderr, "Warning: %s\n",
                     setup::VisibleText(setup::MarkerFileWarningText(wizard.appCaption)).c_str());

    // The summary is built after the fields are filled and checked, and flushed so it can be read
    // before the installation starts.
    wizard.PageControl->SetActivePage(wizard.TabSheet2);
    wizard.BuildSummary();
    for (const std::string& line : wizard.Memo->Lines()->Items())
        std::printf("%s\n", setup::VisibleText(line).c_str());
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

    // The hook captures this string and options by reference, so both must live until
    // RunWindowless returns.
    std::string refusal;
    const int status = RunWindowless(
        program, options.package,
        [&] {
            Application->CreateForm(InstallForm);
            InstallForm->Unattended = [&](TInstallForm& wizard) {
                return ChooseUnattended(wizard, options, refusal);
            };
        },
        ExitStatus);
    // Printed last, after the run's log. Fail's own return value is dropped: the status stays the
    // one RunWindowless gave.
    if (!refusal.empty()) Fail(refusal);
    return status;
}

}  // namespace setupc
