#include "sonvue/program.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "rtl/exceptions.h"
#include "sample/classes.h"
#include "sonvue/f_main.h"
#include "vcl/forms.h"
#include "vcl/screenshot.h"
#include "win/resource.h"

namespace sonvue {

namespace {

// Longest wait before a screenshot: a day.
constexpr double kMaxSeconds = 86400.0;

bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) ||
        value > kMaxSeconds)
        return false;
    seconds = value;
    return true;
}

// The icon group MAINICON becomes the icon of every window of the program, as
// the component library's application object does with it.
void LoadApplicationIcon() {
    HRSRC resource = FindResourceA(nullptr, "MAINICON", RT_RCDATA);
    if (resource == nullptr) return;
    const auto* bytes = static_cast<const uchar*>(LockResource(LoadResource(nullptr, resource)));
    QPixmap icon;
    if (icon.loadFromData(bytes, SizeofResource(nullptr, resource)))
        QApplication::setWindowIcon(QIcon(icon));
}

// Saves the main form's window to a file once its timer fires (replacing the
// file only once the whole image is written) and ends the run. Destroying it
// cancels a screenshot still pending.
class Screenshot {
public:
    Screenshot(std::string file, double seconds) : file_(std::move(file)) {
        timer_.setSingleShot(true);
        timer_.setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        QObject::connect(&timer_, &QTimer::timeout, [this] { Take(); });
    }

    void Arm() {
        window_ = MainForm->Widget();
        timer_.start();
    }
    void Cancel() { timer_.stop(); }

    bool Written() const { return written_; }
    const std::string& Error() const { return error_; }

private:
    void Take() {
        if (window_.isNull()) {
            error_ = "the window is gone";
        } else {
            written_ = vcl::SaveWindowImage(window_, file_, error_);
        }
        Application->Terminate();
    }

    std::string file_;
    QTimer timer_;
    QPointer<QWidget> window_;
    bool written_ = false;
    std::string error_;
};

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& Args, std::string& Error) {
    Options options;
    bool secondsGiven = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        std::string name = arg, value;
        bool inlineValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= Args.size()) {
                Error = name + " needs a value";
                return false;
            }
            value = Args[++i];
            return true;
        };
        if ((name == "--help" || name == "-h") && !inlineValue) {
            options.help = true;
        } else if (name == "--version" && !inlineValue) {
            options.version = true;
        } else if (name == "--screenshot") {
            if (!takeValue()) return std::nullopt;
            if (value.empty()) {
                Error = "--screenshot needs a file name";
                return std::nullopt;
            }
            options.screenshot = value;
        } else if (name == "--seconds") {
            if (!takeValue()) return std::nullopt;
            if (!ParseSeconds(value, options.seconds)) {
                Error = "--seconds takes a number of seconds from 0 to 86400, not '" + value + "'";
                return std::nullopt;
            }
            secondsGiven = true;
        } else {
            Error = "unknown argument '" + arg + "'";
            return std::nullopt;
        }
    }
    if (secondsGiven && options.screenshot.empty() && !options.help) {
        Error = "--seconds goes with --screenshot";
        return std::nullopt;
    }
    return options;
}

void PrintUsage(std::FILE* Out) {
    std::fputs(
        "Usage: sonvue [--screenshot FILE [--seconds N]]\n"
        "\n"
        "Audio Sampling: records from the default input (the built-in test signal\n"
        "when the machine has no capture device) and shows the waveform, a sweeping\n"
        "spectrogram and a band spectrum live, until the window is closed.\n"
        "\n"
        "  --screenshot FILE  run for N seconds, save the window as a PNG image to\n"
        "                     FILE and exit; without a screen (no DISPLAY or\n"
        "                     WAYLAND_DISPLAY) the window is drawn offscreen\n"
        "  --seconds N        seconds before the screenshot (default 3)\n"
        "  --help             show this text\n"
        "  --version          show the version\n"
        "\n"
        "Exit status: 0; 1 when no screenshot could be written; 2 for bad arguments.\n"
        "Environment: QT_QPA_PLATFORM chooses the window system (offscreen draws\n"
        "without a screen); WAVEIN_DRIVERS the capture drivers, in device order\n"
        "(default portaudio,testsignal).\n",
        Out);
}

void RegisterClasses() {
    vcl::forms::RegisterClasses();
    sample::RegisterClasses();
    TMainForm::RegisterClass();
}

int RunDemo(const Options& Options) {
    std::optional<Screenshot> shot;
    if (!Options.screenshot.empty()) shot.emplace(Options.screenshot, Options.seconds);
    try {
        Application->Initialize();
        LoadApplicationIcon();
        Application->CreateForm(MainForm);
        if (shot) shot->Arm();
        Application->Run();
    } catch (const Exception& E) {
        // A window that failed is not the one to show.
        if (shot) shot->Cancel();
        Application->ShowException(E);
    }
    if (!shot || shot->Written()) return 0;
    std::fprintf(stderr, "sonvue: no screenshot written to %s%s%s\n", Options.screenshot.c_str(),
                 shot->Error().empty() ? "" : ": ", shot->Error().c_str());
    return 1;
}

}  // namespace sonvue
