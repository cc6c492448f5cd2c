/*
 * Turns the command line into an Options value, then builds and runs the demo around the global
 * MainForm. RunDemo creates the form and lets Run::Prepare choose the input, bring the analyser to
 * its rate and attach a Monitor, a Freezer and, if asked, a status line before the event loop
 * starts. Sound then goes from Recorder1 to FFT1 and the views, while the Monitor gathers the
 * totals that feed the status line and the CSV export. A pending Screenshot ends the loop itself.
 * What remains to be written or reported is done after the loop and decides the exit status.
 */
#include "sonvue/program.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "rtl/exceptions.h"
#include "sample/classes.h"
#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/recorder.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "sonvue/f_main.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/screenshot.h"
#include "win/replacefile.h"
#include "win/resource.h"
#include "winmm/driver.h"
#include "winmm/wavein.h"

namespace sonvue {

namespace {

// Longest wait before a screenshot: a day.
constexpr double kMaxSeconds = 86400.0;
// The message and the usage text spell this limit out as 384000, so a change here has to be made
// there too.
constexpr int kMaxRate = 384000;
const char* const kTitle = "Audio Sampling";
// Joins the parts of a window title, as in "Audio Sampling — test signal — paused".
const char* const kDash = " \u2014 ";

// The character test comes first because strtod alone would also take signs, exponents, leading
// blanks, "inf" and "nan". "2.5" passes; "1.2.3" gets past that test, but strtod stops at the
// second dot, so the comparison with the end of the text refuses it. On failure seconds keeps its
// old value, which is how a default survives.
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

// A whole decimal number from Min to Max, nothing else.
bool ParseInt(const std::string& text, int min, int max, int& value) {
    int v = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts neither a leading blank nor a plus sign and reports overflow through ec.
    // A ptr short of the end means trailing characters, so "16k" is refused. The result goes
    // through v so that value changes only on success.
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v < min || v > max) return false;
    value = v;
    return true;
}

// QCommandLineParser's sentences as this program writes its messages: lower
// case first, no full stop.
std::string OneLine(const QString& text) {
    std::string s = text.toStdString();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // The cast keeps a byte above 127, as UTF-8 text has, from reaching tolower as a negative
    // number, which is undefined.
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// The icon group MAINICON becomes the icon of every window of the program, as
// the component library's application object does with it.
void LoadApplicationIcon() {
    HRSRC resource = FindResourceA(nullptr, "MAINICON", RT_RCDATA);
    // Without the resource the windows keep their default icon, and the same holds when Qt cannot
    // decode the data.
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
    // Sets the timer up without starting it; Arm or ArmWhen does that. Seconds become whole
    // milliseconds, 2.5 giving 2500, and the largest accepted value, 86400, gives 86400000, which
    // still fits an int. The lambda holds this, so the object has to stay where it was built.
    Screenshot(std::string file, double seconds) : file_(std::move(file)) {
        timer_.setSingleShot(true);
        timer_.setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        QObject::connect(&timer_, &QTimer::timeout, [this] { Take(); });
    }

    // Needs MainForm to exist. The timer can fire only once the event loop runs, but its time
    // counts from here.
    void Arm() {
        window_ = MainForm->Widget();
        timer_.start();
    }
    // Takes the picture when Ready says so (checked every few milliseconds)
    // instead of after the fixed time.
    void ArmWhen(std::function<bool()> ready) {
        // The timer repeats here and replaces the interval set in the constructor, so the seconds
        // given there no longer count. Take asks ready_ at each tick and goes on only when it
        // returns true.
        window_ = MainForm->Widget();
        ready_ = std::move(ready);
        timer_.setSingleShot(false);
        timer_.setInterval(5);
        timer_.start();
    }
    // Leaves written_ false and error_ empty, so RunDemo reports a missing screenshot without a
    // reason.
    void Cancel() { timer_.stop(); }
    // Called just before the picture is taken.
    void BeforeTaking(std::function<void()> before) { before_ = std::move(before); }

    bool Written() const { return written_; }
    const std::string& Error() const { return error_; }

private:
    // Runs at each timer tick. After ArmWhen the timer repeats, so it is stopped before the
    // picture is taken; otherwise later ticks could take it again before the loop has ended.
    void Take() {
        if (ready_ && !ready_()) return;
        timer_.stop();
        if (before_) before_();
        if (window_.isNull()) {
            error_ = "the window is gone";
        } else {
            written_ = vcl::SaveWindowImage(window_, file_, error_);
        }
        // Also reached when saving failed, since an unattended run would otherwise never end.
        // RunDemo reads the outcome from Written and Error afterwards.
        Application->Terminate();
    }

    std::string file_;
    QTimer timer_;
    // A QPointer turns null when the widget is destroyed, which is how Take notices that the
    // window has gone.
    QPointer<QWidget> window_;
    std::function<bool()> ready_;
    std::function<void()> before_;
    bool written_ = false;
    std::string error_;
};

// Listens to the analyser: counts its spectra, keeps the mean and peak
// magnitude of every bin over the run, and the strongest frequency of the
// latest spectrum.
class Monitor {
public:
    explicit Monitor(TFFT* fft) : fft_(fft) { fft_->AddListener(Listener()); }
    ~Monitor() {
        // The pointer is null once the analyser has announced its own destruction, so Monitor and
        // analyser may go in either order.
        if (fft_ != nullptr) fft_->RemoveListener(Listener());
    }
    // The registered listener holds the address of this object, so a copy would not be registered,
    // yet its destructor would ask for a removal.
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Called by the analyser for each of its events. seData adds the current spectrum to the
    // totals, seDestroying drops the pointer, and other events are ignored.
    void SourceEvent(TObject* /*Sender*/, TSourceEvent Event) {
        if (Event == seDestroying) {
            fft_ = nullptr;
            return;
        }
        if (Event != seData || fft_ == nullptr) return;
        const int n = fft_->BufSize();
        const int half = n / 2;
        // A new size gives the bins other frequencies, so old totals cannot be carried over and
        // the statistics start again. Bins run from 0 to half inclusive: a size of 512 has 257 of
        // them. The first spectrum comes through here too, as n_ starts at 0.
        if (n != n_) {
            n_ = n;
            sum_.assign(static_cast<std::size_t>(half) + 1, 0.0);
            peak_.assign(static_cast<std::size_t>(half) + 1, 0.0);
            spectra_ = 0;
        }
        // The rate and the reference are copied so that Csv can work without asking the analyser,
        // which may be gone by then.
        rate_ = fft_->SampleRate();
        reference_ = fft_->FullScaleMagnitude();
        // The search covers bins 1 to half - 1, leaving out the constant part in bin 0 and the
        // last bin. Both have only one neighbour, while the parabola below needs two. With equal
        // magnitudes the lowest bin wins, so silence yields bin 1.
        int best = 1;
        for (int i = 0; i <= half; ++i) {
            const double m = fft_->Magnitude(i);
            sum_[static_cast<std::size_t>(i)] += m;
            peak_[static_cast<std::size_t>(i)] = std::max(peak_[static_cast<std::size_t>(i)], m);
            if (i >= 1 && i < half && m > fft_->Magnitude(best)) best = i;
        }
        ++spectra_;
        // The peak between bins, from a parabola through the three levels.
        double offset = 0;
        // With levels -20, -10 and -16 dB, d is -16 and the offset 0.5 * -4 / -16 = 0.125, towards
        // the louder neighbour. At bin 20 of 512 and 11025 Hz that moves the result from 430.7 to
        // 433.4 Hz. Three equal levels give d = 0 and no offset. The clamp matters when bin 1 is
        // chosen although bin 0 is louder: -5, -10 and -20 would give -1.5 and are held at -0.5.
        if (best >= 1 && best + 1 <= half) {
            const double a = fft_->MagnitudeDb(best - 1), b = fft_->MagnitudeDb(best),
                         c = fft_->MagnitudeDb(best + 1);
            const double d = a - 2 * b + c;
            if (d < 0) offset = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
        }
        strongestHz_ = (best + offset) * rate_ / n;
        // The level is that of the bin itself; only the frequency is interpolated.
        strongestDb_ = fft_->MagnitudeDb(best);
    }

    long Spectra() const { return spectra_; }
    double StrongestHz() const { return strongestHz_; }
    double StrongestDb() const { return strongestDb_; }

    // The CSV text of the whole run: a header, then one line per bin from 0 to
    // half the analyser's size.
    std::string Csv() const {
        // Before the first spectrum sum_ is empty and only the header comes out.
        std::string out = "frequency_hz,mean_dbfs,peak_dbfs\n";
        // Magnitudes become decibels relative to full scale here, after averaging. Zero is handled
        // apart because its logarithm is minus infinity, and very small values are held at
        // kSilenceDb.
        auto db = [this](double m) {
            return m > 0 ? std::max(TFFT::kSilenceDb, 20.0 * std::log10(m / reference_))
                         : TFFT::kSilenceDb;
        };
        char line[96];
        for (std::size_t i = 0; i < sum_.size(); ++i) {
            // The mean is taken over magnitudes, not decibels: full scale and a tenth of it
            // average 0.55, which is -5.2 dBFS and not -10.
            const double mean = spectra_ > 0 ? sum_[i] / static_cast<double>(spectra_) : 0.0;
            std::snprintf(line, sizeof line, "%.3f,%.2f,%.2f\n",
                          static_cast<double>(i) * rate_ / std::max(n_, 1), db(mean), db(peak_[i]));
            out += line;
        }
        return out;
    }

private:
    TSourceListener Listener() { return TSourceListener(this, &Monitor::SourceEvent); }

    TFFT* fft_;
    int n_ = 0;
    int rate_ = 0;
    double reference_ = 1;
    long spectra_ = 0;
    std::vector<double> sum_, peak_;
    double strongestHz_ = 0, strongestDb_ = TFFT::kSilenceDb;
};

// Space in the main window freezes the views (the recorder and the analyser
// go on) and Space again lets them go on live. Other windows (a message box,
// whose button Space presses) keep their keys.
class Freezer : public QObject {
public:
    // Does nothing until it is installed as an event filter; Run::Prepare installs it on the
    // application object so that it sees keys whichever control has the focus.
    explicit Freezer(std::function<void()> toggle) : toggle_(std::move(toggle)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The type test has to come before the casts, which are valid for key events only.
        // Comparing top-level windows limits the key to the main window, and skipping auto-repeat
        // makes a held Space toggle once.
        if (event->type() == QEvent::KeyPress && widget != nullptr && MainForm != nullptr &&
            MainForm->Widget() != nullptr && widget->window() == MainForm->Widget()->window() &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
            !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            toggle_();
            // Returning true keeps the key from the focused control, which might act on Space
            // itself.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> toggle_;
};

// Gives an empty string when the device cannot be queried; in FindDevice such a device can then be
// reached by its number only.
std::string DeviceName(UINT id) {
    WAVEINCAPSA caps{};
    if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
    return caps.szPname;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string FormatText(int rate, int channels, int bits) {
    return std::to_string(rate) + " Hz, " + (channels == 1 ? "mono" : "stereo") + ", " +
           std::to_string(bits) + " bits";
}

// The device that Text names: a number, "test", or a name (whole, letter case
// ignored, or else a part that only one device's name holds). -1 with a
// message when there is none.
int FindDevice(const std::string& text, std::string& error) {
    // "test" is tried first, then a number, then names, so a name made of digits alone cannot be
    // used as a name. With two devices "1" gives 1, while "2" is an error and does not go on to
    // the names.
    const int count = static_cast<int>(waveInGetNumDevs());
    if (Lower(text) == "test") {
        const int id = winmm::FirstSyntheticDevice();
        if (id < 0) error = "there is no test signal device (WAVEIN_DRIVERS leaves it out)";
        return id;
    }
    int number = 0;
    if (ParseInt(text, 0, 1 << 30, number)) {
        if (number < count) return number;
        error = "there is no input device " + text + " (" + std::to_string(count) +
                (count == 1 ? " device" : " devices") + "; sonvue --list-devices shows them)";
        return -1;
    }
    int partial = -1, partials = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = Lower(DeviceName(static_cast<UINT>(i)));
        // A whole match wins at once, even if partial matches came before it: "USB" picks the
        // device "USB" although "USB Mic" has a lower number. An empty text would be part of every
        // name, but ParseOptions refuses an empty --device.
        if (name == Lower(text)) return i;
        if (name.find(Lower(text)) != std::string::npos) {
            partial = i;
            ++partials;
        }
    }
    if (partials == 1) return partial;
    error = partials > 1 ? "more than one input device is called '" + text +
                               "'; sonvue --list-devices shows their numbers"
                         : "there is no input device called '" + text +
                               "' (sonvue --list-devices shows them)";
    return -1;
}

// Whether device Id opens with the recorder's format now; the reason when not.
bool TryOpen(UINT id, TAudioLineParameters* q, std::string& why) {
    const WAVEFORMATEX format =
        winmm::PcmFormat(static_cast<DWORD>(q->Frequency()), static_cast<WORD>(q->Channels()),
                         static_cast<WORD>(q->BitsPerSample()));
    HWAVEIN handle = nullptr;
    // Opens the device for real, which shows more than a look at its capabilities could. It is
    // closed again at once so that the recorder can open it afterwards.
    const MMRESULT r = waveInOpen(&handle, id, &format, 0, 0, CALLBACK_NULL);
    if (r == MMSYSERR_NOERROR) {
        waveInClose(handle);
        return true;
    }
    why = r == WAVERR_BADFORMAT ? "it does not record " +
                                      FormatText(q->Frequency(), q->Channels(), q->BitsPerSample())
                                : "Error opening wavein (code " + std::to_string(r) + ")";
    return false;
}

// The form's views set up as the options ask.
void SetUpViews(const Options& options, int bits) {
    if (options.db) {
        // The floor follows the range of the samples at about 6 dB per bit: 8 bits give 48 dB and
        // 16 bits 96 dB.
        const int min = bits == 8 ? -48 : -96;
        MainForm->SpectralView1->SetScale(lsDecibel);
        MainForm->SpectralView1->SetMinLevel(min);
        MainForm->SpectralView1->SetMaxLevel(0);
        MainForm->FingerprintView1->SetScale(lsDecibel);
        MainForm->FingerprintView1->SetMinLevel(min);
        MainForm->FingerprintView1->SetMaxLevel(0);
    }
    if (options.peakHold) MainForm->SpectralView1->SetPeakHold(true);
}

// A status line along the bottom of the window; the window grows by its
// height, so the views keep theirs.
TPanel* AddStatusLine() {
    // The caller keeps the returned pointer only to set the caption and does not delete the panel.
    auto* panel = new TPanel(MainForm);
    panel->SetBounds(0, 0, MainForm->ClientWidth(), 20);
    panel->SetAlign(alBottom);
    panel->SetAlignment(taLeftJustify);
    panel->SetBevelOuter(bvLowered);
    panel->SetParent(MainForm);
    // The bottom-aligned controls stack upwards in the order they were added:
    // the bars go on above the status line.
    MainForm->SpectralView1->SetParent(nullptr);
    MainForm->SpectralView1->SetParent(MainForm);
    MainForm->SetClientHeight(MainForm->ClientHeight() + panel->Height());
    return panel;
}

}  // namespace

// Stops at the first problem and sets Error only then. It uses parse(), which leaves it to the
// caller to report errors and act on --help and --version, where process() would print and exit by
// itself.
std::optional<Options> ParseOptions(const std::vector<std::string>& Args, std::string& Error) {
    QCommandLineParser parser;
    // Makes -db mean --db instead of the two short options -d and -b.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // A value name as third argument makes an option take a value; without one it is a flag. The
    // descriptions stay empty because PrintUsage holds the help text.
    const QCommandLineOption help(QStringList{"h", "help"}), version("version"),
        screenshot("screenshot", "", "FILE"), seconds("seconds", "", "N"),
        listDevices("list-devices"), device("device", "", "DEVICE"), rate("rate", "", "HZ"),
        bits("bits", "", "BITS"), channels("channels", "", "N"), input("input", "", "FILE"),
        db("db"), peakHold("peak-hold"), status("status"),
        exportSpectrum("export-spectrum", "", "FILE");
    parser.addOptions({help, version, screenshot, seconds, listDevices, device, rate, bits,
                       channels, input, db, peakHold, status, exportSpectrum});
    // The parser takes the first entry for the program's name and skips it. Args comes without
    // one, so it is put in front.
    QStringList list{"sonvue"};
    for (const auto& a : Args) list << QString::fromStdString(a);
    if (!parser.parse(list)) {
        Error = OneLine(parser.errorText());
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Error = "unexpected argument '" + parser.positionalArguments().first().toStdString() + "'";
        return std::nullopt;
    }
    Options options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.listDevices = parser.isSet(listDevices);
    options.db = parser.isSet(db);
    options.peakHold = parser.isSet(peakHold);
    options.status = parser.isSet(status);
    auto text = [&parser](const QCommandLineOption& o) { return parser.value(o).toStdString(); };
    if (parser.isSet(screenshot)) {
        options.screenshot = text(screenshot);
        if (options.screenshot.empty()) {
            Error = "--screenshot needs a file name";
            return std::nullopt;
        }
    }
    if (parser.isSet(seconds)) {
        if (!ParseSeconds(text(seconds), options.seconds)) {
            Error =
                "--seconds takes a number of seconds from 0 to 86400, not '" + text(seconds) + "'";
            return std::nullopt;
        }
        // Relies on the screenshot option having been read above. With --help the pairing does not
        // matter, as main prints the usage and leaves.
        if (options.screenshot.empty() && !options.help) {
            Error = "--seconds goes with --screenshot";
            return std::nullopt;
        }
    }
    if (parser.isSet(device)) {
        options.device = text(device);
        if (options.device.empty()) {
            Error = "--device needs a device number or name";
            return std::nullopt;
        }
    }
    // The field is a reference into options, so a successful ParseInt stores the number directly.
    struct Number {
        const QCommandLineOption& option;
        int& field;
        int min, max;
        std::string what;
    };
    // No lower limit is 0, because ChooseInput reads 0 as "not given" and then takes the value of
    // the file or of the form.
    for (const Number& n : {Number{rate, options.rate, 1, kMaxRate, "a rate from 1 to 384000 Hz"},
                            Number{bits, options.bits, 8, 16, "8 or 16"},
                            Number{channels, options.channels, 1, 2, "1 or 2"}}) {
        if (!parser.isSet(n.option)) continue;
        const std::string value = text(n.option);
        // The range alone would let --bits 12 through, so the entry whose maximum is 16 gets a
        // second test. Another entry with that maximum would fall under it too.
        if (!ParseInt(value, n.min, n.max, n.field) ||
            (n.max == 16 && n.field != 8 && n.field != 16)) {
            Error = "--" + n.option.names().first().toStdString() + " takes " + n.what + ", not '" +
                    value + "'";
            return std::nullopt;
        }
    }
    if (parser.isSet(input)) {
        options.input = text(input);
        if (options.input.empty()) {
            Error = "--input needs a file name";
            return std::nullopt;
        }
        // ChooseInput replaces the whole list of drivers with one for the file, which leaves no
        // other device to choose.
        if (!options.device.empty()) {
            Error = "--input and --device do not go together";
            return std::nullopt;
        }
    }
    if (parser.isSet(exportSpectrum)) {
        options.exportSpectrum = text(exportSpectrum);
        if (options.exportSpectrum.empty()) {
            Error = "--export-spectrum needs a file name";
            return std::nullopt;
        }
    }
    return options;
}

// Defaults and limits are typed out here and not derived, so they must be changed together with
// ParseOptions, ChooseInput and SetUpViews.
void PrintUsage(std::FILE* Out) {
    std::fputs(
        "Usage: sonvue [OPTION]...\n"
        "\n"
        "Audio Sampling: records from the default input (the built-in test signal\n"
        "when the machine has no capture device) and shows the waveform, a sweeping\n"
        "spectrogram and a band spectrum live, until the window is closed. Space\n"
        "freezes the views and lets them go on again.\n"
        "\n"
        "Input:\n"
        "  --list-devices      list the input devices with the formats they take\n"
        "  --device N|NAME     record from that device (a number, a name or a part of\n"
        "                      one); 'test' is the built-in test signal\n"
        "  --rate HZ           sample rate (default 11025; with --input the file's)\n"
        "  --bits 8|16         bits per sample (default 8; with --input the file's, 16\n"
        "                      when it has more)\n"
        "  --channels 1|2      channels (default 1; with --input the file's)\n"
        "  --input FILE        analyse a sound file (WAV, FLAC, Ogg, ...) in real time;\n"
        "                      with --screenshot the whole file, as fast as it goes\n"
        "Views:\n"
        "  --db                decibel scales: -96 to 0 dBFS at 16 bits, -48 to 0 at 8\n"
        "  --peak-hold         a falling peak marker above every band\n"
        "  --status            the status line (strongest frequency and its level);\n"
        "                      any option of this list shows it too\n"
        "Output:\n"
        "  --screenshot FILE   run for N seconds, save the window as a PNG image to\n"
        "                      FILE and exit; without a screen (no DISPLAY or\n"
        "                      WAYLAND_DISPLAY) the window is drawn offscreen\n"
        "  --seconds N         seconds before the screenshot (default 3)\n"
        "  --export-spectrum FILE\n"
        "                      at the end, write one CSV line per FFT bin: frequency\n"
        "                      in Hz, mean and peak level in dBFS over the run\n"
        "  --help              show this text\n"
        "  --version           show the version\n"
        "\n"
        "Options take their values as --opt VALUE or --opt=VALUE.\n"
        "Exit status: 0; 1 when no screenshot or export could be written or the input\n"
        "file cannot be read; 2 for bad arguments or a device that does not exist.\n"
        "Environment: QT_QPA_PLATFORM chooses the window system (offscreen draws\n"
        "without a screen); WAVEIN_DRIVERS the capture drivers, in device order\n"
        "(default portaudio,testsignal).\n",
        Out);
}

int ListDevices(std::FILE* Out) {
    const UINT count = waveInGetNumDevs();
    const int mapper = winmm::MapperDevice();
    if (count == 0) std::fputs("No input devices.\n", Out);
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        // A device that cannot be queried is left out, but the others keep their numbers, so the
        // list agrees with what --device takes.
        if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        std::fprintf(Out, "%u  %s%s\n", id, caps.szPname,
                     static_cast<int>(id) == mapper ? "  (default)" : "");
        // Per rate, the channel and bit combinations it takes.
        std::string formats;
        // Builds text such as "11025 Hz mono 8, mono 16; 44100 Hz stereo 16" from the capability
        // bits. A rate without a supported format leaves no trace, and if none has one the line
        // says so.
        for (DWORD rate : {11025u, 22050u, 44100u}) {
            std::string here;
            for (const auto& f : winmm::kStandardFormats) {
                if (f.rate != rate || (caps.dwFormats & f.bit) == 0) continue;
                here += here.empty() ? "" : ", ";
                here += std::string(f.channels == 1 ? "mono " : "stereo ") + std::to_string(f.bits);
            }
            if (here.empty()) continue;
            formats += formats.empty() ? "" : "; ";
            formats += std::to_string(rate) + " Hz " + here;
        }
        std::fprintf(Out, "   up to %u channels; %s\n", unsigned{caps.wChannels},
                     formats.empty() ? "no standard format" : formats.c_str());
    }
    return 0;
}

void RegisterClasses() {
    vcl::forms::RegisterClasses();
    sample::RegisterClasses();
    TMainForm::RegisterClass();
}

namespace {

// What the options make of the form before it runs: the input, the views,
// the status line. Returns an exit status other than 0 when the run cannot
// go on.
struct Run {
    // RunDemo fills these members by position, so their order must agree with the initialiser
    // there. The two references point at its parameter and its local, which outlive the Run.
    const Options& options;
    std::optional<Screenshot>& shot;
    // Shared with the sound file driver. Null means that no file is being analysed, and several
    // methods test for just that.
    std::shared_ptr<winmm::SoundFileProgress> progress;
    winmm::SoundFileInfo file;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<Freezer> freezer;
    // Members are destroyed in reverse order, so this timer goes before the monitor that its
    // callback reads.
    std::unique_ptr<QTimer> readout;
    TPanel* status = nullptr;
    std::string title = kTitle;
    bool frozen = false;

    int Prepare();
    int ChooseInput(TRecorder* rec);
    // "paused" is added only to the caption, never to title, so repeated toggling does not pile it
    // up.
    void SetTitle() { MainForm->SetCaption(frozen ? title + kDash + "paused" : title); }
    void Toggle();
    void ShowReadout();
};

// Sets the recorder's device and format and the window title. A file comes first, then a device
// named in the options, then the form's own device. Returns 0 to go on, 1 for an unreadable file
// and 2 for an unknown device, which become the exit status. A device that refuses the format is
// only reported on stderr.
int Run::ChooseInput(TRecorder* rec) {
    TAudioLineParameters* q = rec->Quality();
    if (!options.input.empty()) {
        std::string error;
        // main probes the file only to fail early and drops the result. This probe fills file,
        // which supplies the format below and the length that Prepare works with.
        if (!winmm::ProbeSoundFile(options.input, file, error)) {
            std::fprintf(stderr, "sonvue: %s\n", error.c_str());
            return 1;
        }
        progress = std::make_shared<winmm::SoundFileProgress>();
        std::vector<std::unique_ptr<winmm::Driver>> drivers;
        // The second argument asks for real-time pace: it is true for a window that someone
        // watches and false for a screenshot, where the file is read as fast as it goes.
        drivers.push_back(
            winmm::MakeSoundFileDriver(options.input, options.screenshot.empty(), progress));
        winmm::SetDrivers(std::move(drivers));
        // The file's driver is now the only one, so its device has number 0. The drivers must be
        // replaced before this number means the file.
        rec->Device()->SetId(0);
        q->SetFrequency(options.rate != 0 ? options.rate : file.rate);
        // A file with more than two channels is recorded in stereo: six channels give min(6, 2) =
        // 2.
        q->SetChannels(options.channels != 0 ? options.channels : std::min(file.channels, 2));
        q->SetBitsPerSample(options.bits != 0 ? options.bits : file.bits);
        title =
            std::string(kTitle) + kDash + std::filesystem::path(options.input).filename().string();
        return 0;
    }
    if (options.rate != 0) q->SetFrequency(options.rate);
    if (options.channels != 0) q->SetChannels(options.channels);
    if (options.bits != 0) q->SetBitsPerSample(options.bits);
    const std::string format = FormatText(q->Frequency(), q->Channels(), q->BitsPerSample());
    if (!options.device.empty()) {
        std::string error;
        const int id = FindDevice(options.device, error);
        if (id < 0) {
            std::fprintf(stderr, "sonvue: %s\n", error.c_str());
            return 2;
        }
        rec->Device()->SetId(id);
        if (winmm::IsSyntheticDevice(static_cast<UINT>(id)))
            title += std::string(kDash) + "test signal";
        // The device was asked for by the user, so the test signal does not take its place; the
        // message is printed and the run goes on.
        if (!rec->QualitySupported())
            std::fprintf(stderr, "sonvue: input device %d (%s) does not record %s\n", id,
                         DeviceName(static_cast<UINT>(id)).c_str(), format.c_str());
        return 0;
    }
    // The form's own device: the default input, or the test signal without one.
    const int id = rec->Device()->id();
    // A fixed device number set in the form is used as it is. The checks below concern only the
    // mapper, which stands for the default input.
    if (id != static_cast<int>(WAVE_MAPPER)) return 0;
    const int mapped = winmm::MapperDevice();
    if (mapped < 0) {
        std::fprintf(stderr, "sonvue: there is no input device at all\n");
        return 0;  // the recorder says so in its message box
    }
    if (winmm::IsSyntheticDevice(WAVE_MAPPER)) {
        std::fprintf(stderr,
                     "sonvue: no input device found; showing the built-in test signal instead\n");
        title += std::string(kDash) + "test signal";
        return 0;
    }
    std::string why;
    if (TryOpen(WAVE_MAPPER, q, why)) return 0;
    const std::string name = DeviceName(static_cast<UINT>(mapped));
    const int test = winmm::FirstSyntheticDevice();
    // The test signal takes over only if there is one and the recorder supports the format.
    // Otherwise the device stays selected and the failure is left to the recorder.
    if (test < 0 || !rec->FormatSupported(q->Frequency(), q->Channels(), q->BitsPerSample())) {
        std::fprintf(stderr, "sonvue: the default input device %d (%s) fails: %s\n", mapped,
                     name.c_str(), why.c_str());
        return 0;  // the recorder says so in its message box
    }
    std::fprintf(stderr,
                 "sonvue: the default input device %d (%s) fails: %s; showing the built-in test "
                 "signal instead\n",
                 mapped, name.c_str(), why.c_str());
    rec->Device()->SetId(test);
    title += std::string(kDash) + "test signal";
    return 0;
}

// Cuts only the links to the three views. FFT1 keeps Recorder1 as its source, so the monitor goes
// on counting while the picture stands still. The sources set on resuming repeat the form's wiring
// and must follow it if that changes.
void Run::Toggle() {
    frozen = !frozen;
    TMainForm* f = MainForm;
    if (frozen) {
        f->WaveView1->SetSource(nullptr);
        f->FingerprintView1->SetSource(nullptr);
        f->SpectralView1->SetSource(nullptr);
    } else {
        f->WaveView1->SetSource(f->Recorder1);
        f->FingerprintView1->SetSource(f->FFT1);
        f->SpectralView1->SetSource(f->FFT1);
    }
    SetTitle();
    // Needed here because the readout timer skips its updates while frozen, so the note about the
    // pause would not appear otherwise.
    ShowReadout();
}

void Run::ShowReadout() {
    // Toggle calls this whether or not there is a status line, so a missing one is a normal case.
    if (status == nullptr || monitor == nullptr) return;
    std::string text;
    if (monitor->Spectra() == 0) {
        text = "No sound yet";
    } else {
        char line[96];
        std::snprintf(line, sizeof line, "Strongest: %.0f Hz at %.1f dBFS", monitor->StrongestHz(),
                      monitor->StrongestDb());
        text = line;
    }
    if (progress != nullptr && progress->ended) text += "  (end of file)";
    if (frozen) text += "  (paused: Space goes on)";
    status->SetCaption(" " + text);
}

// Called once the form exists and before the event loop. The order counts: the input fixes the
// format, from which the analyser takes its rate and the views their scales, and the monitor must
// exist before the first readout. A status other than 0 ends the run before anything is attached.
int Run::Prepare() {
    TMainForm* f = MainForm;
    if (int status = ChooseInput(f->Recorder1); status != 0) return status;
    // The analyser takes its source's rate when the source is set.
    if (f->FFT1->Source() == f->Recorder1 &&
        f->FFT1->SampleRate() != f->Recorder1->Quality()->Frequency()) {
        // Going by way of null makes the next call a change of source and not a repetition of the
        // same one.
        f->FFT1->SetSource(nullptr);
        f->FFT1->SetSource(f->Recorder1);
    }
    SetUpViews(options, f->Recorder1->Quality()->BitsPerSample());
    monitor = std::make_unique<Monitor>(f->FFT1);
    if (options.Analyser()) {
        status = AddStatusLine();
        readout = std::make_unique<QTimer>();
        // Four updates a second keep the text readable however fast spectra arrive.
        readout->setInterval(250);
        QObject::connect(readout.get(), &QTimer::timeout, [this] {
            if (!frozen) ShowReadout();
        });
        readout->start();
        ShowReadout();
        // The text can be up to 250 ms old when the picture is due, so it is brought up to date
        // just before.
        if (shot) shot->BeforeTaking([this] { ShowReadout(); });
    }
    freezer = std::make_unique<Freezer>([this] { Toggle(); });
    qApp->installEventFilter(freezer.get());
    if (progress != nullptr && shot) {
        // The whole file over the fingerprint's width, as fast as it is read.
        const double seconds = static_cast<double>(file.frames) / file.rate;
        // The recorder may run at another rate than the file, so the length is converted: 441000
        // frames at 44100 Hz become 110250 at 11025 Hz. With 1024 frames to a buffer that makes
        // 107 whole spectra; the incomplete last buffer is not counted.
        const auto frames =
            static_cast<double>(file.frames) * f->Recorder1->Quality()->Frequency() / file.rate;
        const int spectra = static_cast<int>(frames / f->Recorder1->BufSize());
        // A file shorter than one buffer gives 0 spectra, and the span is then kept at 1.
        f->FingerprintView1->SetSpan(std::max(spectra, 1), seconds);
        // Starts at -1, which no count equals, so the first check after the end of the file always
        // starts a new quiet period. The shared pointers let the lambda change both values and
        // keep them from one check to the next.
        auto lastSeen = std::make_shared<long>(-1);
        auto quietTicks = std::make_shared<int>(0);
        shot->ArmWhen([this, spectra, lastSeen, quietTicks] {
            if (monitor->Spectra() >= spectra) return true;
            if (!progress->ended) return false;
            // Whatever the converter holds back at the end never comes.
            if (monitor->Spectra() != *lastSeen) {
                *lastSeen = monitor->Spectra();
                *quietTicks = 0;
                return false;
            }
            // Gives up after 41 checks in a row without a new spectrum, about 205 ms at 5 ms each,
            // and takes the picture with what has arrived. Without this limit a count that falls
            // short of spectra would keep the program waiting forever.
            return ++*quietTicks > 40;
        });
    }
    SetTitle();
    return 0;
}

}  // namespace

int RunDemo(const Options& Options) {
    // Declared before run, which refers to it, so that it is destroyed after run.
    std::optional<Screenshot> shot;
    if (!Options.screenshot.empty()) shot.emplace(Options.screenshot, Options.seconds);
    Run run{Options, shot, nullptr, {}, nullptr, nullptr, nullptr};
    try {
        Application->Initialize();
        LoadApplicationIcon();
        Application->CreateForm(MainForm);
        // An input that cannot be used ends here with its own status, before the loop and without
        // the reports below.
        if (int status = run.Prepare(); status != 0) return status;
        // With an input file Prepare has already armed the screenshot to wait for the end of the
        // file instead of a fixed time.
        if (shot && run.progress == nullptr) shot->Arm();
        Application->Run();
    } catch (const Exception& E) {
        // A window that failed is not the one to show.
        if (shot) shot->Cancel();
        // Control goes on to the export and the reports below, where a cancelled screenshot that
        // was not yet saved counts as missing and gives status 1.
        Application->ShowException(E);
    }
    // The freezer is null if an exception came before Prepare had built it.
    if (run.freezer != nullptr) qApp->removeEventFilter(run.freezer.get());
    int result = 0;
    if (run.progress != nullptr && !run.progress->error.empty())
        std::fprintf(stderr, "sonvue: reading %s stopped: %s\n", Options.input.c_str(),
                     run.progress->error.c_str());
    // Written after the loop, so the totals cover the whole run. The monitor is missing if
    // preparing failed before it was made.
    if (!Options.exportSpectrum.empty() && run.monitor != nullptr) {
        const std::string csv = run.monitor->Csv();
        std::string error;
        if (!win::ReplaceFileContents(Options.exportSpectrum, csv.data(), csv.size(), error)) {
            std::fprintf(stderr, "sonvue: no spectrum written to %s: %s\n",
                         Options.exportSpectrum.c_str(), error.c_str());
            result = 1;
        }
    }
    // Also true when the window was closed before the timer fired. No error text exists then, so
    // the message ends after the file name.
    if (shot && !shot->Written()) {
        std::fprintf(stderr, "sonvue: no screenshot written to %s%s%s\n",
                     Options.screenshot.c_str(), shot->Error().empty() ? "" : ": ",
                     shot->Error().c_str());
        result = 1;
    }
    return result;
}

}  // namespace sonvue
