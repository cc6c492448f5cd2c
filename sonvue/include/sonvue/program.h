// What the entry point of sonvue does: its options and the run of the main
// form (shown until closed, or saved as a screenshot after some seconds).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sonvue {

struct Options {
    bool help = false;
    bool version = false;
    // Where the screenshot goes; empty: the window stays until it is closed.
    std::string screenshot;
    // How long the demo runs before the screenshot is taken.
    double seconds = 3.0;
    bool listDevices = false;
    // The input device: empty for the form's own (the default input), "test"
    // for the built-in test signal, else a device number or name.
    std::string device;
    // The recorder's format; 0 keeps the form's (or, with input, the file's).
    int rate = 0;
    int bits = 0;
    int channels = 0;
    // A sound file to analyse instead of a device.
    std::string input;
    // Decibel scales on both spectrum views; peak markers on the bars.
    bool db = false;
    bool peakHold = false;
    // The status line with the strongest frequency, without other options.
    bool status = false;
    // Where the spectrum's mean and peak per bin go when the program ends.
    std::string exportSpectrum;

    // Whether anything beyond the plain demo was asked for: then the window
    // has its status line.
    bool Analyser() const {
        return status || db || peakHold || !device.empty() || rate != 0 || bits != 0 ||
               channels != 0 || !input.empty() || !exportSpectrum.empty();
    }
};

// The options after the program name, as QCommandLineParser reads them
// (--opt=value and --opt value alike). nullopt with a one-line message in
// Error for an unknown option, a missing or malformed value, a stray argument,
// or options that do not go together.
std::optional<Options> ParseOptions(const std::vector<std::string>& Args, std::string& Error);
void PrintUsage(std::FILE* Out);

// Prints every input device: number, name, whether it is the default, and the
// standard formats it takes. Returns the exit status.
int ListDevices(std::FILE* Out);

// Registers every class that the main form's resource names (the form, the
// component unit's classes) for the form reader. Registering twice does
// nothing.
void RegisterClasses();

// The program run after the options: Application->Initialize, the
// application icon MAINICON, Application->CreateForm(MainForm), the input and
// views that the options choose, Application->Run. An exception of the
// Exception family that escapes is shown with Application->ShowException
// (through the dialog seam), also one that a component's notification window
// raised inside the message loop (Application->Run raises it again once the
// loop has ended); others pass. With Options.screenshot the window is saved
// there as a PNG file after Options.seconds (with an input file: once the
// whole file is analysed) and the run ends. Returns the exit status: 0; 1
// when a screenshot or export was asked for and not written, or the input
// file cannot be read (the reason on stderr); 2 when the device asked for
// does not exist.
// REQUIRES: a vcl::ApplicationScope is alive; RegisterClasses has run;
// MainForm is not yet created.
int RunDemo(const Options& Options);

}  // namespace sonvue
