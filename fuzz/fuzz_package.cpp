// The installation run on an arbitrary package data file: the script record,
// the script's lines (definitions, directories, registry keys and values,
// files) and the file records with their version blocks and archives, all the
// way through unzip32 to the files written.
//
// Everything happens in one private directory: the package, the destination
// and application directories, the machine root (SETUP_ROOT: registry,
// Windows and system directories) and the temporary directory. File calls
// that name any other path are refused, whatever the script says. Each input
// starts from an empty directory, a closed registry and a new run, whose host
// records what it reports and answers the wizard as a user would after
// reading its summary.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "confined_files.h"
#include "recording_host.h"
#include "rtl/stringlist.h"
#include "scratch.h"
#include "setup/installation.h"
#include "setup/wizardmodel.h"
#include "win/registry.h"

namespace {

// A run ends after its last line; a bound keeps a damaged run from looping.
constexpr int kMaxTicks = 1000;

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

// Answers the wizard with the private directories once it has read the
// script's settings and made its summary, as the wizard does before Install
// can be pressed.
class WizardHost : public enginetest::RecordingHost {
public:
    bool AskInstallChoices(const setup::ScriptLines& script,
                           setup::InstallChoices& answer) override {
        TStringList names, values, messages;
        setup::VariableIndex index;
        const auto line = [&script](int i) { return setup::ClipScriptLine(script[i]); };
        setup::WizardSettings settings;
        setup::ScanWizardDefinitions({names, values, index, messages}, script.Count(), line,
                                     settings);
        if (!settings.appSuggestionKey.empty()) setup::ReadAppSuggestionFromRegistry(settings);
        setup::BuildWizardSummary({names, values, index, messages}, script.Count(), line,
                                  choices.app, choices.dest);
        return RecordingHost::AskInstallChoices(script, answer);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const Paths& p = Dirs();
    setenv("SETUP_ROOT", p.machine.c_str(), 1);
    setenv("TMPDIR", p.tmp.c_str(), 1);
    static fuzz::ConfinedFiles files(p.root);
    win::SetFileSystem(&files);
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

    {
        WizardHost host;
        host.choices = {p.app, p.dest, false};
        setup::InstallationRun run(host, p.package);
        host.Drive(run, kMaxTicks);
    }
    win::CloseRegistry();
    return 0;
}
