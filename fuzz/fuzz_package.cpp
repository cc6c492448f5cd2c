// The installation run on an arbitrary package data file: the script record,
// the script's lines (definitions, directories, registry keys and values,
// files) and the file records with their version blocks and archives, all the
// way through unzip32 to the files written.
//
// Everything happens in one private directory: the package, the destination
// and application directories, the machine root (SETUP_ROOT: registry,
// Windows and system directories) and the temporary directory. File calls
// that name any other path are refused, whatever the script says. Each input
// starts from an empty directory, a closed registry and new windows.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "confined_files.h"
#include "scratch.h"
#include "setup/setdlg.h"
#include "setup/setform.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "win/commandline.h"
#include "win/registry.h"
#include "win/shell.h"

namespace {

// A run ends after its last line; a bound keeps a damaged run from looping.
constexpr int kMaxTicks = 1000;

int argc = 1;
char name[] = "fuzz_package";
char* argv[] = {name, nullptr};

struct Paths {
    std::string root = fuzz::ScratchDirectory();
    std::string package = root + "/pkg.dat";
    std::string dest = root + "/dst";
    std::string app = root + "/app";
    std::string machine = root + "/machine";
    std::string tmp = root + "/tmp";
};

const Paths& Dirs() {
    static const Paths paths;
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Never a screen, also where one is at hand.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const Paths& p = Dirs();
    setenv("SETUP_ROOT", p.machine.c_str(), 1);
    setenv("TMPDIR", p.tmp.c_str(), 1);
    static fuzz::ConfinedFiles files(p.root);
    win::SetFileSystem(&files);
    win::SetShellOpenHandler([](const std::string&) { return true; });
    // The Qt application lives for the whole process; each input gets a scope
    // of its own, which frees its windows.
    static vcl::ApplicationScope application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Paths& p = Dirs();
    win::CloseRegistry();
    fuzz::EmptyDirectory(p.root);
    for (const std::string* dir : {&p.dest, &p.app, &p.machine, &p.tmp})
        ::mkdir(dir->c_str(), 0700);
    {
        std::ofstream out(p.package, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }

    const char* args[] = {"setup", p.package.c_str()};
    win::SetCommandLineFromArgs(2, args);
    {
        vcl::ScriptedDialogs dialogs;
        vcl::ApplicationScope scope(argc, argv);
        Application->CreateForm(MainForm);
        Application->CreateForm(InstallForm);
        MainForm->windowless = true;
        InstallForm->Unattended = [&p](TInstallForm& wizard) {
            wizard.eDest->SetText(p.dest);
            wizard.eApp->SetText(p.app);
            wizard.BuildSummary();
            return mrOk;
        };
        for (int tick = 0;
             tick < kMaxTicks && !MainForm->Run().stopped && !Application->Terminated(); ++tick)
            MainForm->DeTimerTimer(MainForm->DeTimer);
    }
    win::CloseRegistry();
    return 0;
}
