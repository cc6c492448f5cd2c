// What both commands of setupc share: the progress window run without a
// window, its log echoed to standard output, message boxes on standard error
// and SIGINT/SIGTERM as a cancel request.
#pragma once

#include <functional>
#include <string>

class TMainForm;

namespace setupc {

// Prints "setupc: TEXT" on standard error and returns exit status 2.
int Fail(const std::string& text);

// Creates the application and the progress window for `argument` (as if it
// were the program's one argument), calls `createMore` once the window exists
// (for further forms or settings), runs until the run stops or the application
// terminates, and gives `exitStatus` of the window, or 2 when an exception
// ends the run. No window is ever shown.
int RunWindowless(const char* program, const std::string& argument,
                  const std::function<void()>& createMore,
                  const std::function<int(const TMainForm&)>& exitStatus);

}  // namespace setupc
