#include "setupc_install.h"

#include <cstdio>
#include <optional>

#include "rtl/stringlist.h"
#include "rtl/sysutils.h"
#include "setup/installation.h"
#include "setup/messagetext.h"
#include "setup/upgrade.h"
#include "setup/wizardmodel.h"
#include "setupc_console.h"
#include "setupc_options.h"

namespace setupc {

namespace {

struct Options {
    std::string package;
    std::optional<std::string> dest;
    std::optional<std::string> app;
    bool registryOnly = false;
    bool help = false;
    unsigned jobs = 1;
    setup::TrustOptions trust;
};

// Fills `options` from the words after "install"; a usage error's text
// otherwise.
std::string ParseOptions(const std::vector<std::string>& words, Options& options) {
    Arguments args;
    std::string error;
    if (!ParseArguments(words,
                        {{"dest", 0, "directory"},
                         {"app", 0, "directory"},
                         {"registry-only", 0, nullptr},
                         {"key", 0, "public key file"},
                         {"require-signature", 0, nullptr},
                         kJobsOption},
                        args, error))
        return error;
    options.help = args.help;
    if (args.help) return {};
    if (!JobsOption(args, options.jobs, error)) return error;
    options.dest = args.Value("dest");
    options.app = args.Value("app");
    options.registryOnly = args.Has("registry-only");
    options.trust.requireSignature = args.Has("require-signature");
    for (const auto& [name, value] : args.options)
        if (name == "key") options.trust.keyFiles.push_back(value);
    if (args.operands.size() > 1) return "install takes one package";
    if (args.operands.empty()) return "install needs the package to install";
    options.package = args.operands[0];
    if (!SameText(ExtractFileExt(options.package), ".dat"))
        return "the package's name must end with .dat: " + options.package;
    if (options.package.find('"') != std::string::npos)
        return "a package name may not hold a double quote: " + options.package;
    return {};
}

// Stands in for the user on the wizard's two pages: the wizard's settings
// read from the script, the options in place of its fields, its checks, and
// its summary printed. False, with `refusal` saying why, where the wizard
// would not let the user go on, or would not offer the option at all.
bool ChooseUnattended(const setup::ScriptLines& script, const Options& options,
                      const std::string& trustLine, setup::InstallChoices& choices,
                      std::string& refusal) {
    TStringList names, values, messages;
    setup::VariableIndex index;
    const setup::WizardTable table{names, values, index, messages};
    const auto line = [&script](int i) { return setup::ClipScriptLine(script[i]); };
    setup::WizardSettings wizard;
    setup::ScanWizardDefinitions(table, script.Count(), line, wizard);
    if (!wizard.appSuggestionKey.empty()) setup::ReadAppSuggestionFromRegistry(wizard);

    // Only the choices that the wizard would offer for this package: it has
    // no destination field without req(dst), no application field without
    // req(app), and no registry-only box without val lines.
    if (options.dest && !wizard.destRequired) {
        refusal = "--dest: the package asks for no destination directory (no req(dst) line)";
        return false;
    }
    if (options.app && !wizard.appRequired) {
        refusal = "--app: the package asks for no application directory (no req(app) line)";
        return false;
    }
    choices.dest = options.dest.value_or(wizard.destSuggestion);
    choices.app = options.app.value_or(wizard.appSuggestion);
    if (wizard.appRequired && choices.app.empty()) {
        refusal = setup::MissingAppDirectoryText(wizard.appCaption) + " (give it with --app DIR)";
        return false;
    }
    if (wizard.destRequired && choices.dest.empty()) {
        refusal = std::string(setup::kMissingDestinationText) + " (give it with --dest DIR)";
        return false;
    }
    if (wizard.appRequired && !setup::HoldsMarkerFile(choices.app, wizard.appMarkerFile))
        std::fprintf(stderr, "Warning: %s\n",
                     setup::VisibleText(setup::MarkerFileWarningText(wizard.appCaption)).c_str());

    setup::WizardSummary summary =
        setup::BuildWizardSummary(table, script.Count(), line, choices.app, choices.dest);
    // An installation over an earlier one of the package: what it no longer
    // installs goes (not with --registry-only, which leaves files alone).
    if (!options.registryOnly)
        setup::ListFilesToRemove(
            summary, setup::FilesToRemove(options.package, choices.dest, summary.fileDestinations));
    if (options.registryOnly && !summary.setsRegistryValues) {
        refusal = "--registry-only: the package sets no registry values (no val line)";
        return false;
    }
    std::printf("%s\n\n", setup::VisibleText(trustLine).c_str());
    for (const std::string& text : summary.lines)
        std::printf("%s\n", setup::VisibleText(text).c_str());
    std::printf("\n");
    std::fflush(stdout);
    choices.registryOnly = options.registryOnly;
    return true;
}

}  // namespace

int Install(const std::vector<std::string>& words) {
    Options options;
    if (std::string error = ParseOptions(words, options); !error.empty()) return UsageError(error);
    if (options.help) return PrintHelp();

    std::string refusal;
    ConsoleHost host([&](const setup::ScriptLines& script, setup::InstallChoices& choices) {
        return ChooseUnattended(script, options, host.TrustLine(), choices, refusal);
    });
    setup::InstallationRun run(host, options.package);
    run.SetTrust(options.trust);
    run.SetJobs(options.jobs);
    host.Drive(run);
    if (!refusal.empty()) Fail(refusal);
    return ExitStatus(run);
}

}  // namespace setupc
