// The command line of setup: one argument that chooses the mode.
#pragma once

#include <string>

namespace setup {

enum class RunMode { Generate, Install, Rejected };

struct CommandLineChoice {
    RunMode mode = RunMode::Rejected;
    // The argument with its letter case as typed; kept also when rejected.
    std::string inputName;
};

// Reads the whole command line (program name first, as the system gives it):
// the argument runs from after the program name and blanks, past an optional
// opening double quote, to the next double quote or the end of the line.
// ".gen" selects generate mode, ".dat" or an empty argument install mode,
// letter case ignored; anything else is rejected.
CommandLineChoice ReadCommandLine(const std::string& commandLine);

// The program's own name from the command line: the text inside a leading
// double quote, otherwise up to the first blank.
std::string ProgramNameFromCommandLine(const std::string& commandLine);

}  // namespace setup
