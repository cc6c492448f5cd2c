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
    // Where the screenshot goes; empty: the window stays until it is closed.
    std::string screenshot;
    // How long the demo runs before the screenshot is taken.
    double seconds = 3.0;
    bool version = false;
};

// The options after the program name. nullopt with a message in Error for an
// unknown option, a missing or malformed value, or --seconds without
// --screenshot.
std::optional<Options> ParseOptions(const std::vector<std::string>& Args, std::string& Error);
void PrintUsage(std::FILE* Out);

// Registers every class that the main form's resource names (the form, the
// component unit's classes) for the form reader. Registering twice does
// nothing.
void RegisterClasses();

// The program run after the options: Application->Initialize, the
// application icon MAINICON, Application->CreateForm(MainForm),
// Application->Run. An exception of the Exception family that escapes is
// shown with Application->ShowException (through the dialog seam), also one
// that a component's notification window raised inside the message loop
// (Application->Run raises it again once the loop has ended); others pass.
// With Options.screenshot the window is saved there as a PNG file after
// Options.seconds and the run ends. Returns the exit status: 0, or 1 when a
// screenshot was asked for and none was written (the reason on stderr).
// REQUIRES: a vcl::ApplicationScope is alive; RegisterClasses has run;
// MainForm is not yet created.
int RunDemo(const Options& Options);

}  // namespace sonvue
