// sonvue: the demo "Audio Sampling". Shows its main form until the window is
// closed, or saves a screenshot of it after a few seconds (for machines
// without a screen).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "project_version.h"
#include "sonvue/program.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "winmm/driver.h"

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        sonvue::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "sonvue: %s\nTry 'sonvue --help' for more information.\n",
                     error.c_str());
        return 2;
    }
    if (options->help) {
        sonvue::PrintUsage(stdout);
        return 0;
    }
    if (options->version) {
        project::PrintVersion("sonvue");
        return 0;
    }
    if (options->listDevices) return sonvue::ListDevices(stdout);
    // A file that cannot be analysed is named before any window is asked for.
    if (!options->input.empty()) {
        winmm::SoundFileInfo info;
        if (!winmm::ProbeSoundFile(options->input, info, error)) {
            std::fprintf(stderr, "sonvue: %s\n", error.c_str());
            return 1;
        }
    }
    const bool screenshot = !options->screenshot.empty();
    // A screenshot needs no screen: without one the window is drawn offscreen.
    if (screenshot && std::getenv("QT_QPA_PLATFORM") == nullptr &&
        std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    sonvue::RegisterClasses();
    vcl::ApplicationScope scope(argc, argv);
    // Where messages go when nobody looks at the screen.
    std::unique_ptr<vcl::ConsoleDialogs> console;
    if (screenshot) console = std::make_unique<vcl::ConsoleDialogs>();
    return sonvue::RunDemo(*options);
}
