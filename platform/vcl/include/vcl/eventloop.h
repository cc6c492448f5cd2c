// The event loop's services for every control: the Qt application object on
// demand, the program's title for message boxes, and the guarded dispatch of
// handlers called from Qt. The bottom of the widget layer: it knows no
// control, form or dialog.
#pragma once

#include <string>

class TObject;

namespace vcl {

// Creates the Qt application object when none exists yet (argv of the
// process, read from /proc). Called by everything that needs a widget.
void EnsureQtApplication();

// The program's title (TApplication::Title). Empty until a program sets it.
const std::string& ProgramTitle();
void SetProgramTitle(const std::string& Title);
// The caption of the program's own message boxes: its title, or else the Qt
// application's name (empty while there is no Qt application).
std::string MessageCaption();

// What Guarded does with an exception that escapes a handler; called inside
// a catch block. The application object installs its HandleException when it
// is created; without a handler the message goes to standard error.
using TEventExceptionHandler = void (*)(TObject* Sender);
void SetEventExceptionHandler(TEventExceptionHandler Handler);
// For a catch block: hands the exception being handled to the handler.
void HandleEventException(TObject* Sender);

// Runs fn; an exception that escapes it goes to HandleEventException instead
// of crossing the event loop. For handlers called from Qt.
template <class F>
void Guarded(TObject* Sender, F&& fn) {
    try {
        fn();
    } catch (...) {
        HandleEventException(Sender);
    }
}

}  // namespace vcl
