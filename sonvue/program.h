// What the entry point of sonvue does: its options, the application object
// that carries exceptions out of the message loop, and the run of the main
// form (shown until closed, or saved as a screenshot after some seconds).
#pragma once

#include <QApplication>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace sonvue {

struct Options {
    bool help = false;
    // Where the screenshot goes; empty: the window stays until it is closed.
    std::string screenshot;
    // How long the demo runs before the screenshot is taken.
    double seconds = 3.0;
};

// The options after the program name. nullopt with a message in Error for an
// unknown option, a missing or malformed value, or --seconds without
// --screenshot.
std::optional<Options> ParseOptions(const std::vector<std::string>& Args, std::string& Error);
void PrintUsage(std::FILE* Out);

// The Qt application object of the demo. Qt lets no exception pass through
// its event loop, but the recorder's notification window raises its errors
// (a device that refuses the format, say) out of the message handling, and
// they must leave Application->Run for the entry point to show. So an
// exception that escapes the handling of an event is held here (the first
// one), the loop is told to end, and RethrowEscaped raises it again once Run
// has returned. Handlers of the form's own windows catch their exceptions in
// the control layer and never reach this.
class DemoApplication : public QApplication {
public:
    DemoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* Receiver, QEvent* Event) override;
    // Raises the held exception, if any, and forgets it.
    void RethrowEscaped();

private:
    std::exception_ptr escaped_;
};

// The program run after the options: Application->Initialize, the
// application icon MAINICON, Application->CreateForm(MainForm),
// Application->Run. An exception of the Exception family that escapes is
// shown with Application->ShowException (through the dialog seam); others
// pass. With Options.screenshot the window is saved there as a PNG file after
// Options.seconds and the run ends. Returns the exit status: 0, or 1 when a
// screenshot was asked for and none was written (the reason on stderr).
// REQUIRES: App is the Qt application object; a vcl::ApplicationScope is
// alive; MainForm is not yet created.
int RunDemo(DemoApplication& App, const Options& Options);

}  // namespace sonvue
