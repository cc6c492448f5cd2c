// Texts for the log and the console: the last error's text, and any text made
// safe to show on a terminal.
#pragma once

#include <string>

namespace setup {

// The system's text for the calling thread's last error, as one line (every CR
// and LF removed); empty when the system has no text for the code.
std::string LastErrorText();
// The same, or "error CODE" when the system has no text: why a call failed,
// for a message. The last error stays as it was.
std::string LastErrorReason();

// `text` as a terminal may be given it: every character that a terminal would
// act on instead of showing is written out as \xNN, one per byte, so that no
// text can move the cursor, clear or recolour the screen, or hide what stands
// before it. These are the control characters (0x00-0x1F and 0x7F, tab and
// line feed included), the 8-bit controls (U+0080-U+009F), the marks that turn
// the direction of text (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and every byte that is not part of well-formed UTF-8.
std::string VisibleText(const std::string& text);

}  // namespace setup
