// Message box buttons and answers, and the message box of a program that runs
// without a screen: the one answer policy of every box that nobody sees.
#pragma once

#include <cstdio>
#include <string>

// Buttons and icon of a message box (combine one of each with |).
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x02;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_RETRYCANCEL = 0x05;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONSTOP = MB_ICONERROR;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr unsigned MB_ICONINFORMATION = 0x40;
// The button that was pressed.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace win {

// The answer of a message box that nobody sees: its first button (IDOK,
// IDYES, IDABORT or IDRETRY), whatever the icon.
int FirstButton(unsigned Flags);

// A message box without a screen: writes "CAPTION: TEXT" and a line feed to
// Out (flushed) and answers with FirstButton(Flags). Text and caption are
// written as they are; a caller that prints untrusted text cleans it first.
int ConsoleMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags,
                      std::FILE* Out = stderr);

}  // namespace win
