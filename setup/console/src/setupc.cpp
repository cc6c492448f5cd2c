// setupc: the console front end of setup. The same runs as the progress
// window's, hosted on the console: the log goes to standard output as it is
// written and message boxes go to standard error. No window library is used.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "project_version.h"
#include "rtl/sysutils.h"
#include "setup/generation.h"
#include "setupc_console.h"
#include "setupc_inspect.h"
#include "setupc_install.h"
#include "setupc_options.h"
#include "setupc_trust.h"
#include "setupc_uninstall.h"

namespace {

// The help text is built by joining adjacent string literals: the SETUPC_*_USAGE macros stand
// between quoted lines, so each must expand to string literals. PrintHelp writes it with fputs and
// not printf, so percent signs are not read as a format: the %% near the end is printed as two
// characters.
const char kUsage[] =
    "Usage: setupc COMMAND ARGUMENTS...\n"
    "  or:  setupc --help | --version\n"
    "\n"
    "The console front end of setup: the same runs, without a window. Every line of\n"
    "the run's log is written to standard output as it is written; what setup shows\n"
    "in a message box (a missing script, \"Cancelled\") goes to standard error.\n"
    "\n"
    "An option's value may follow it as the next word or after '=' (--dest DIR or\n"
    "--dest=DIR); options may come before or after the other arguments, and \"--\"\n"
    "ends them (for a name that starts with '-'). A usage error exits with 2.\n"
    "\n"
    "When standard error is a terminal, generate, install, uninstall and verify\n"
    "show one line of progress there (files, bytes, rate and time left where\n"
    "known); standard output is the same either way.\n"
    "\n"
    "Commands:\n"
    "\n"
    "  generate SCRIPT.gen [--sign NAME.key] [--jobs N]\n"
    "      Checks the generator script and packs every file it names into the\n"
    "      package SCRIPT.dat (same directory and base name). Relative paths in the\n"
    "      script are taken from the current directory. The package is written under\n"
    "      a temporary name beside SCRIPT.dat and put in place only when the run\n"
    "      finishes, so a refused, cancelled or failed run leaves an earlier package\n"
    "      untouched. Ctrl-C (SIGINT or SIGTERM) cancels the run between two files.\n"
    "      With --sign the finished package is signed with the secret key NAME.key\n"
    "      (see sign below); its password is asked before the run.\n"
    "      --jobs N (-j N) archives the sources on N threads at once (default: one\n"
    "      per processor core; 1: all on one); the package and the log are the\n"
    "      same whatever N is.\n"
    "\n"
    "      Exit status:\n"
    "        0  finished, every line succeeded\n"
    "        1  finished, but some file line failed (its message is in the log and\n"
    "           the package has no record for it)\n"
    "        2  nothing was written: the script is missing or unreadable, the check\n"
    "           pass refused it (\"Not proceeding due to errors.\"), or the package\n"
    "           could not be written\n"
    "        3  cancelled; no package was left behind\n"
    "\n"
    "  check SCRIPT.gen\n"
    "      The check pass of generate alone: nothing is packed or written. Then\n"
    "      warnings, each with its line, about what the script language passes\n"
    "      over without a word: a command line indented by blanks (ignored), an\n"
    "      unbalanced quote or parenthesis, a file line without a comma (no\n"
    "      destination), a source that is a folder (it cannot be packed).\n"
    "\n"
    "      Exit status: 0 no errors or warnings, 1 warnings only, 2 errors (the\n"
    "      script would be refused) or the script is missing or unreadable.\n"
    "\n" SETUPC_INSTALL_USAGE "\n" SETUPC_UNINSTALL_USAGE "\n" SETUPC_INSPECT_USAGE
    "\n" SETUPC_TRUST_USAGE
    "\n"
    "Script lines: def(name, value), req(name), dir(path), key(registry key),\n"
    "val(registry key\\\\value name, text), file(source, destination); <name> stands\n"
    "for a variable's value and %% starts a comment. See README.md.\n";

// Runs one generation from the words after the command and returns the exit status of the process.
// What can be refused cheaply is tested first, in the order options, script name, secret key. Only
// then is the run driven to its end and, with --sign, the finished package signed.
int Generate(const std::vector<std::string>& words) {
    setupc::Arguments args;
    if (std::string error; !setupc::ParseArguments(
            words, {{"sign", 0, "secret key file"}, setupc::kJobsOption}, args, error))
        return setupc::UsageError(error);
    if (args.help) return setupc::PrintHelp();
    unsigned jobs = 1;
    if (std::string error; !setupc::JobsOption(args, jobs, error)) return setupc::UsageError(error);
    if (args.operands.size() != 1)
        return setupc::UsageError("generate takes one argument, the script");
    const std::string& script = args.operands[0];
    // SameText ignores case, so Setup.GEN is accepted too. The package's name is later derived
    // from the script's by replacing this extension.
    if (!SameText(ExtractFileExt(script), ".gen"))
        return setupc::UsageError("the script's name must end with .gen: " + script);
    if (script.find('"') != std::string::npos)
        return setupc::UsageError("a script name may not hold a double quote: " + script);

    // The key is read first: a wrong password costs no packing.
    const std::optional<std::string> keyFile = args.Value("sign");
    // Filled only when --sign was given; keyFile, not the key itself, tells later whether there is
    // one to sign with.
    setup::sign::SecretKey key;
    if (keyFile) {
        // The helper returns the text of an error, and an empty string means success. Fail prints
        // that text and gives 2, before any run has been created.
        if (std::string error = setupc::LoadSecretKey(*keyFile, key); !error.empty())
            return setupc::Fail(error);
    }

    setupc::ConsoleHost host;
    setup::GenerationRun run(host, script);
    // Set before Drive, which does all the ticking and comes back only when the run has stopped or
    // the host was told to terminate.
    run.SetJobs(jobs);
    host.Drive(run);
    const int status = setupc::ExitStatus(run);
    // Status 1 still leaves a finished package, only without the failed files, so it is signed as
    // well. After 2 or 3 this run has put no package in place, and a file of that name would be an
    // earlier one, which must not get a new signature.
    if (keyFile && (status == 0 || status == 1)) {
        // Must name the same file as the run wrote: pack/app.gen gives pack/app.dat.
        const std::string package = ChangeFileExt(script, ".dat");
        if (std::string error = setupc::SignPackage(key, package); !error.empty())
            return setupc::Fail(error);
    }
    return status;
}

// Runs only the check pass, through the same GenerationRun class as Generate. Drive is not used,
// so the cancel handlers are not installed here and Ctrl-C keeps its usual effect.
int Check(const std::vector<std::string>& words) {
    setupc::Arguments args;
    if (std::string error; !setupc::ParseArguments(words, {}, args, error))
        return setupc::UsageError(error);
    if (args.help) return setupc::PrintHelp();
    if (args.operands.size() != 1)
        return setupc::UsageError("check takes one argument, the script");
    const std::string& script = args.operands[0];
    if (!SameText(ExtractFileExt(script), ".gen"))
        return setupc::UsageError("the script's name must end with .gen: " + script);

    setupc::ConsoleHost host;
    setup::GenerationRun run(host, script);
    run.CheckScript();
    // AddLog leaves its lines in the stdout buffer, and there is no Drive here to write them out
    // at the end.
    std::fflush(stdout);
    return setupc::ExitStatus(run);
}

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& words);  // the words after the command
};

// main searches this table from the top for an exact, case-sensitive name. A new command needs an
// entry here and a function that takes the words after its name and returns the exit status. The
// word "help" is handled before the search, so an entry of that name would never be reached.
const Command kCommands[] = {
    {"generate", Generate},           {"check", Check},
    {"install", setupc::Install},     {"uninstall", setupc::Uninstall},
    {"installed", setupc::Installed}, {"list", setupc::List},
    {"verify", setupc::Verify},       {"keygen", setupc::Keygen},
    {"sign", setupc::Sign},           {"trust", setupc::Trust},
};

}  // namespace

// Returns 0 so that a command can end with "return PrintHelp()" and report success.
int setupc::PrintHelp() {
    std::fputs(kUsage, stdout);
    return 0;
}

// Splits the command line in two stages: options before the command are parsed here, and the rest
// is handed to the function found in kCommands. The allocator limits come first, before any large
// buffer is requested: blocks below 64 MiB are taken from the heap instead of being mapped one by
// one, and up to 256 MiB of free memory at its top is kept.
int main(int argc, char** argv) {
    // Every archive allocates and frees the same large buffers: keeping them in
    // the heap spares the page faults of fresh memory for each file.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);

    // The options before the command; the command reads the words after it.
    setupc::Arguments args;
    // BeforeOperands ends option parsing at the command. In "setupc generate a.gen --sign k.key",
    // --sign is thus left among the operands for Generate to parse; otherwise it would be refused
    // here as unknown.
    if (std::string error; !setupc::ParseArguments(std::vector<std::string>(argv + 1, argv + argc),
                                                   {{"version", 0, nullptr}}, args, error,
                                                   setupc::OptionOrder::BeforeOperands))
        return setupc::UsageError(error);
    if (args.help) return setupc::PrintHelp();
    if (args.Has("version")) {
        project::PrintVersion("setupc");
        return 0;
    }
    if (args.operands.empty()) return setupc::UsageError("a command is needed");
    const std::string& command = args.operands[0];
    if (command == "help") return setupc::PrintHelp();
    // Drops the command itself: from "generate a.gen" the function gets only "a.gen". The range is
    // valid because an empty operand list was refused above.
    const std::vector<std::string> words(args.operands.begin() + 1, args.operands.end());
    for (const Command& c : kCommands)
        if (command == c.name) return c.run(words);
    return setupc::UsageError("unknown command " + command);
}
