// The process command line as one text, the way the system would pass it.
#pragma once

#include <string>

#include "win/types.h"

// The command line set by SetCommandLineFromArgs; before that, the one rebuilt
// from the process's own arguments. The text stays valid until the next
// SetCommandLineFromArgs.
LPSTR GetCommandLineA();

namespace win {

// The program name, then every argument, joined by one blank; each of them in
// double quotes when it holds a blank. Nothing is escaped.
std::string BuildCommandLine(int argc, const char* const* argv);
// Makes BuildCommandLine(argc, argv) the text GetCommandLineA gives. Call it at
// the start of main, before other threads run.
void SetCommandLineFromArgs(int argc, const char* const* argv);

}  // namespace win
