// setup: packs the files a generator script names into one package data file,
// or installs such a package. The mode comes from the one argument.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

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
    "given in double quotes.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        project::PrintVersion("setup");
        return 0;
    }
    std::optional<std::string> uninstallName;
    if (argc >= 2 && std::strcmp(argv[1], "--uninstall") == 0) {
        if (argc != 3 || argv[2][0] == '\0') {
            std::fputs("setup: --uninstall takes one package name (see --help)\n", stderr);
            return 2;
        }
        uninstallName = argv[2];
    }
    win::SetCommandLineFromArgs(argc, argv);
    vcl::ApplicationScope scope(argc, argv);
    try {
        Application->Initialize();
        Application->SetShowMainForm(false);
        Application->CreateForm(setup::window::MainForm, uninstallName);
        Application->CreateForm(setup::window::InstallForm);
        Application->Run();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
    return 0;
}
