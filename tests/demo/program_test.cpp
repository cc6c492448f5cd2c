// The program itself: its options, and end to end on the test signal, the
// screenshot it saves of the running demo.
#include "sonvue/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "project_version.h"
#include "scratch_dir.h"
#include "vcl/types.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Outcome of one run. The status starts at -1, a value that no case in this file expects, so a run
// that never reached a normal exit fails the caller's status check.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs the program without a screen, on the test signal.
Result RunProgram(const std::vector<std::string>& args) {
    QProcess process;
    // Starts from the caller's environment so that the child still finds its libraries and paths.
    // The two inserts replace values already set there, so a developer's own screen or audio
    // settings cannot change the results.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("WAVEIN_DRIVERS", "testsignal");
    process.setProcessEnvironment(env);
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    // The arguments go over as a list, without a shell, so a path with spaces stays one argument
    // and nothing needs quoting.
    process.start(SONVUE_PROGRAM, list);
    Result r;
    // False from the wait covers a program that did not start as well as one still running after
    // 60 seconds; the second test catches a crash. The kill and second wait make sure no child
    // outlives the call, and the result goes back with status -1.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    // Read only after the exit, when both streams are complete. QProcess collects them while it
    // waits, so a long output does not block the child on a full pipe.
    r.status = process.exitCode();
    r.out = process.readAllStandardOutput().toStdString();
    r.err = process.readAllStandardError().toStdString();
    return r;
}

// A TColor keeps red in its lowest byte and blue in its third, the reverse of QRgb. For example
// 0x0080FF gives red 255, green 128, blue 0. ColorToRGB comes first because system colours such as
// clBtnFace are not RGB values themselves. qRgb sets the alpha byte to 255, which is why the
// callers mask it off before comparing.
QRgb Rgb(TColor c) {
    const auto v = static_cast<std::uint32_t>(ColorToRGB(c));
    return qRgb(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

}  // namespace

// Table-driven: each argument list is parsed in this process, without starting the program, and
// must give either the listed options or a refusal whose message contains the listed fragment.
// Limits are tried from both sides where it matters, as with rates 384000 (taken) and 384001
// (refused).
TEST(Options, AreReadOrRefusedWithAReason) {
    using sonvue::Options;
    struct Case {
        std::vector<std::string> args;
        std::optional<Options> want;  // nullopt: refused
        std::string error;
    };
    // Each accepted case names only the fields that differ from a default Options, so the
    // comparison below also shows that the other fields kept their defaults. Designated
    // initializers must follow the order in which Options declares its fields.
    const Case cases[] = {
        {{}, Options{}, ""},
        {{"--help"}, Options{.help = true}, ""},
        {{"-h"}, Options{.help = true}, ""},
        {{"--version"}, Options{.version = true}, ""},
        {{"--version=1"}, std::nullopt, "unexpected value after '--version'"},
        {{"--help=yes"}, std::nullopt, "unexpected value after '--help'"},
        {{"--screenshot", "a.png"}, Options{.screenshot = "a.png"}, ""},
        {{"--seconds", "0.5", "--screenshot", "a.png"},
         Options{.screenshot = "a.png", .seconds = 0.5},
         ""},
        {{"--screenshot=a.png", "--seconds=0"}, Options{.screenshot = "a.png", .seconds = 0}, ""},
        {{"--screenshot"}, std::nullopt, "missing value after '--screenshot'"},
        {{"--screenshot="}, std::nullopt, "--screenshot needs a file name"},
        {{"--screenshot", "a.png", "--seconds"}, std::nullopt, "missing value after '--seconds'"},
        {{"--screenshot", "a.png", "--seconds", "-1"}, std::nullopt, "not '-1'"},
        {{"--screenshot", "a.png", "--seconds", "1e3"}, std::nullopt, "not '1e3'"},
        {{"--screenshot", "a.png", "--seconds", "86401"}, std::nullopt, "not '86401'"},
        {{"--screenshot", "a.png", "--seconds", "."}, std::nullopt, "not '.'"},
        {{"--seconds", "2"}, std::nullopt, "--seconds goes with --screenshot"},
        {{"shot.png"}, std::nullopt, "unexpected argument 'shot.png'"},
        {{"--frobnicate"}, std::nullopt, "unknown option 'frobnicate'"},
        // Input.
        {{"--list-devices"}, Options{.listDevices = true}, ""},
        {{"--device", "2"}, Options{.device = "2"}, ""},
        {{"--device=USB Audio"}, Options{.device = "USB Audio"}, ""},
        {{"--device="}, std::nullopt, "--device needs a device number or name"},
        {{"--rate", "44100", "--bits=16", "--channels", "2"},
         Options{.rate = 44100, .bits = 16, .channels = 2},
         ""},
        {{"--rate", "384000"}, Options{.rate = 384000}, ""},
        {{"--rate", "0"}, std::nullopt, "--rate takes a rate from 1 to 384000 Hz, not '0'"},
        {{"--rate", "384001"}, std::nullopt, "not '384001'"},
        {{"--rate", "44.1k"}, std::nullopt, "not '44.1k'"},
        {{"--rate", "+8000"}, std::nullopt, "not '+8000'"},
        {{"--bits", "12"}, std::nullopt, "--bits takes 8 or 16, not '12'"},
        {{"--bits", "24"}, std::nullopt, "--bits takes 8 or 16, not '24'"},
        {{"--channels", "3"}, std::nullopt, "--channels takes 1 or 2, not '3'"},
        {{"--channels"}, std::nullopt, "missing value after '--channels'"},
        {{"--input", "a.wav", "--screenshot", "a.png"},
         Options{.screenshot = "a.png", .input = "a.wav"},
         ""},
        {{"--input="}, std::nullopt, "--input needs a file name"},
        {{"--input", "a.wav", "--device", "0"}, std::nullopt, "do not go together"},
        // Views and output.
        {{"--db", "--peak-hold", "--status"},
         Options{.db = true, .peakHold = true, .status = true},
         ""},
        {{"--export-spectrum", "s.csv"}, Options{.exportSpectrum = "s.csv"}, ""},
        {{"--export-spectrum="}, std::nullopt, "--export-spectrum needs a file name"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        // Made anew for each case, so a message from an earlier refusal cannot satisfy a later
        // one.
        std::string error;
        const auto got = sonvue::ParseOptions(c.args, error);
        // Must be an ASSERT: once both sides agree, a parsed result implies that c.want holds a
        // value, which the dereference below relies on.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << error;
        if (got) {
            // Compared field by field so that a failure names the option. A field added to Options
            // goes unchecked until it gets a line here.
            const Options& w = *c.want;
            EXPECT_EQ(got->help, w.help);
            EXPECT_EQ(got->version, w.version);
            EXPECT_EQ(got->screenshot, w.screenshot);
            EXPECT_EQ(got->seconds, w.seconds);
            EXPECT_EQ(got->listDevices, w.listDevices);
            EXPECT_EQ(got->device, w.device);
            EXPECT_EQ(got->rate, w.rate);
            EXPECT_EQ(got->bits, w.bits);
            EXPECT_EQ(got->channels, w.channels);
            EXPECT_EQ(got->input, w.input);
            EXPECT_EQ(got->db, w.db);
            EXPECT_EQ(got->peakHold, w.peakHold);
            EXPECT_EQ(got->status, w.status);
            EXPECT_EQ(got->exportSpectrum, w.exportSpectrum);
        } else {
            // Without a newline, find returns npos and substr gives the whole message back; with
            // one, the shortened copy differs and the check fails.
            EXPECT_EQ(error, error.substr(0, error.find('\n'))) << "one line";
            EXPECT_THAT(error, HasSubstr(c.error));
        }
    }
}

// Runs the real program once per case and checks its exit status and fragments of both streams.
// The cases expect 0 for an answer, 1 for a file that cannot be read or written, and 2 for
// arguments that are refused, including a device number that does not exist.
TEST(Program, AnswersHelpAndRefusesWhatItCannotDo) {
    scratch::Dir dir;
    // The parent directory is missing, so writing fails whatever rights the user has; permission
    // bits would not stop root.
    const std::string unwritable = dir / "no-such-directory/shot.png";
    const std::string fifo = dir / "fifo";
    // Opening a fifo normally blocks until the other end is opened. A program that tried it would
    // hang until RunProgram's time limit and come back with status -1.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: sonvue [OPTION]...", ""},
        {{"--version"}, 0, "sonvue " + std::string(project::kVersion) + "\n", ""},
        {{"--list-devices"},
         0,
         "0  Test signal  (default)\n   up to 2 channels; 11025 Hz mono 8, stereo 8, mono 16, "
         "stereo 16; 22050 Hz mono 8, stereo 8, mono 16, stereo 16; 44100 Hz mono 8, stereo 8, "
         "mono 16, stereo 16\n",
         ""},
        {{"--device=7", "--screenshot", "x.png"}, 2, "", "sonvue: there is no input device 7"},
        // Named before any window is asked for, screen or none.
        {{"--input", fifo}, 1, "", "sonvue: " + fifo + " is not a regular file\n"},
        {{"--input", dir / "."}, 1, "", " is a directory\n"},
        // A usage error is one line and a pointer to the help, not the whole usage.
        {{"--frobnicate"},
         2,
         "",
         "sonvue: unknown option 'frobnicate'\nTry 'sonvue --help' for more information.\n"},
        {{"--screenshot", unwritable, "--seconds", "0"},
         1,
         "",
         "no screenshot written to " + unwritable},
        // Neither opened nor replaced: no reader is waited for, the device stays.
        {{"--screenshot", fifo, "--seconds", "0"}, 1, "", fifo + ": it is not a regular file"},
        {{"--screenshot", "/dev/null", "--seconds", "0"},
         1,
         "",
         "/dev/null: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result r = RunProgram(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_THAT(r.err, Not(HasSubstr("Usage")));
    }
    // The failed save must not have created the missing directory, and the special files must
    // still be what they were. symlink_status does not follow links, so a link put in the fifo's
    // place would show up too.
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-directory"));
    EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);
}

// The screenshot after two seconds on the test signal: the window's client
// area of 530 x 506 with the wave view 185 high at the top, the fingerprint
// view 159 high, the spectral view 162 high at the bottom, each showing what
// it draws while capture runs.
TEST(Program, ScreenshotShowsTheThreeViewsDrawingLive) {
    scratch::Dir dir;
    const std::string file = dir / "sonvue.png";
    const Result r = RunProgram({"--screenshot", file, "--seconds", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull());
    // One fixed pixel format, so that the colours read below do not depend on how the PNG was
    // stored.
    shot = shot.convertToFormat(QImage::Format_RGB32);
    // The loops below use fixed coordinates up to column 529 and row 505, so a wrong size has to
    // end the test here.
    ASSERT_EQ(shot.width(), 530);
    ASSERT_EQ(shot.height(), 506);
    auto px = [&](int x, int y) { return shot.pixel(x, y) & 0xFFFFFF; };
    const QRgb black = Rgb(clBlack) & 0xFFFFFF, face = Rgb(clBtnFace) & 0xFFFFFF;
    const QRgb trace = Rgb(TColor(0x00FF00)) & 0xFFFFFF, bar = Rgb(TColor(0x008000)) & 0xFFFFFF;
    const QRgb cursor = Rgb(TColor(0xFFFFFF)) & 0xFFFFFF;
    // The colours that count as drawn fingerprint data. White is not among them, so the cursor is
    // never taken for a coloured column.
    std::set<QRgb> levels;
    for (int c : {0x800000, 0xFF0000, 0x00FF00, 0x00FFFF, 0x0080FF, 0x0000FF})
        levels.insert(Rgb(TColor(c)) & 0xFFFFFF);

    // The right edge, which none of the views has drawn on yet: black wave
    // view, the form's face where the sweep has not come, black spectral view.
    for (int y = 0; y < 506; ++y) {
        // The views meet at rows 185 and 344 (185 + 159), and the last ends at 506 (344 + 162).
        const QRgb want = y < 185 ? black : y < 344 ? face : black;
        ASSERT_EQ(px(529, y), want) << "row " << y;
    }

    // Wave view: a trace over the whole width that moves up and down.
    std::set<int> traceColumns, traceRows;
    for (int y = 0; y < 185; ++y)
        for (int x = 0; x < 530; ++x) {
            const QRgb c = px(x, y);
            ASSERT_TRUE(c == black || c == trace) << x << "," << y;
            // The comma operator puts both inserts under the if; split into two statements, they
            // would need braces.
            if (c == trace) traceColumns.insert(x), traceRows.insert(y);
        }
    // The limits leave room for variation between runs, yet a flat line, which fills a single row,
    // fails the second one.
    EXPECT_GE(traceColumns.size(), 500u);
    EXPECT_GE(traceRows.size(), 20u);

    // Fingerprint view: coloured columns swept in from the left edge, and the
    // cursor over the full height right after the last one.
    std::set<int> colouredColumns;
    // Stays -1 when no column is white over all 159 rows, and the comparison with the last
    // coloured column then fails.
    int cursorColumn = -1;
    for (int x = 0; x < 530; ++x) {
        bool full = true;
        for (int y = 185; y < 344; ++y) {
            if (levels.count(px(x, y)) != 0) colouredColumns.insert(x);
            full = full && px(x, y) == cursor;
        }
        if (full) cursorColumn = x;
    }
    // An ASSERT because begin and rbegin are dereferenced next, which an empty set does not allow.
    ASSERT_GE(colouredColumns.size(), 40u);
    EXPECT_EQ(*colouredColumns.begin(), 0);
    EXPECT_GT(cursorColumn, *colouredColumns.rbegin());
    // The sweep has to be still on its first pass: column 529 was required above to show the bare
    // face colour.
    EXPECT_LT(cursorColumn, 529);

    // Spectral view: 20 bars 26 pixels wide, green from the bottom up on
    // black; the 10 columns right of the last bar stay black.
    int bars = 0;
    // Band b covers columns b * 26 to b * 26 + 25, so the last one, 19, covers 494 to 519. The
    // leftmost pixel of each row sets the colour that the other 25 must match.
    for (int b = 0; b < 20; ++b) {
        for (int y = 344; y < 506; ++y) {
            const QRgb c = px(b * 26, y);
            ASSERT_TRUE(c == black || c == bar) << "band " << b << " row " << y;
            for (int x = b * 26; x < b * 26 + 26; ++x) ASSERT_EQ(px(x, y), c) << x << "," << y;
            if (c == bar) {
                ASSERT_EQ(px(b * 26, 505), bar) << "band " << b << " is not a bar from the bottom";
            }
        }
        // Adds 1 for a band whose bottom row is lit. Silent bands may stay black, so only one bar
        // is required in the end.
        bars += px(b * 26, 505) == bar;
    }
    EXPECT_GE(bars, 1);
    for (int y = 344; y < 506; ++y)
        for (int x = 520; x < 530; ++x) ASSERT_EQ(px(x, y), black) << x << "," << y;
}
