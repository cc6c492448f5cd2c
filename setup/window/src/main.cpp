// setup: packs the files a generator script names into one package data file,
// or installs such a package. The mode comes from the one argument.
#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "project_version.h"
#include "rtl/exceptions.h"
#include "setup/setdlg.h"
#include "setup/setform.h"
#include "vcl/forms.h"
#include "win/commandline.h"

namespace {

const char kUsage[] =
    "Usage: setup [SCRIPT.gen | PACKAGE.dat]\n"
    "  or:  setup --uninstall NAME\n"
    "\n"
    "  SCRIPT.gen    check the generator script and write the package SCRIPT.dat\n"
    "  PACKAGE.dat   install the package (a wizard asks where)\n"
    "  (nothing)     install the package named after this program, with .dat\n"
    "  --uninstall NAME\n"
    "                undo what the installations of the package NAME (its file\n"
    "                name without .dat) recorded, showing the progress window\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "The extension may be written in any letter case. A name holding blanks may be\n"
    "given in double quotes. --uninstall NAME may also be written --uninstall=NAME;\n"
    "\"--\" ends the options, for a name that starts with '-'. A usage error exits\n"
    "with 2.\n";

// What the words on the command line ask for.
struct Request {
    bool help = false;
    bool version = false;
    std::optional<std::string> uninstallName;
    // The package or script: the words that are not options, which the run
    // reads back from the command line as one argument.
    std::vector<std::string> words;
};

// Reads the options that the program adds to its one argument; false with
// `error` set to the usage error's text. "--" ends the options, for a name
// that starts with '-'.
bool ReadOptions(int argc, char** argv, Request& request, std::string& error) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"}), version("version"),
        uninstall("uninstall", QString(), "NAME");
    parser.addOptions({help, version, uninstall});
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            // The word as it was typed, with its dashes.
            const QString name = parser.unknownOptionNames().first();
            error = "unknown option " + name.toStdString();
            for (const QString& word : arguments.mid(1)) {
                const QString option = word.section('=', 0, 0);
                if (option == "-" + name || option == "--" + name)
                    error = "unknown option " + option.toStdString();
            }
        } else if (parser.errorText().startsWith("Missing value")) {
            error = "--uninstall takes one package name";
        } else {
            error = parser.errorText().toLocal8Bit().toStdString();
        }
        return false;
    }
    request.help = parser.isSet(help);
    request.version = parser.isSet(version);
    for (const QString& word : parser.positionalArguments())
        request.words.push_back(word.toLocal8Bit().toStdString());
    if (parser.isSet(uninstall)) {
        const QStringList names = parser.values(uninstall);
        if (names.size() != 1 || names.first().isEmpty() || !request.words.empty()) {
            error = "--uninstall takes one package name";
            return false;
        }
        request.uninstallName = names.first().toLocal8Bit().toStdString();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    if (std::string error; !ReadOptions(argc, argv, request, error)) {
        std::fprintf(stderr, "setup: %s\nTry 'setup --help' for more information.\n",
                     error.c_str());
        return 2;
    }
    if (request.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (request.version) {
        project::PrintVersion("setup");
        return 0;
    }
    // The run reads its argument from the whole command line, as the system
    // would pass it: the program's name, then the words joined by blanks.
    std::vector<char*> words{argv[0]};
    for (std::string& w : request.words) words.push_back(w.data());
    words.push_back(nullptr);
    win::SetCommandLineFromArgs(static_cast<int>(words.size()) - 1, words.data());
    vcl::ApplicationScope scope(argc, argv);
    try {
        Application->Initialize();
        Application->SetShowMainForm(false);
        Application->CreateForm(setup::window::MainForm, request.uninstallName);
        Application->CreateForm(setup::window::InstallForm);
        Application->Run();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
    return 0;
}
