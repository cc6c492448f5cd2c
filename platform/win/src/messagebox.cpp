/*
 * Answers message boxes without waiting for input: the text goes to a stream and the button set
 * decides the result.
 */
#include "win/messagebox.h"

namespace win {

int FirstButton(unsigned Flags) {
    // The low four bits select the buttons, so 0x24 is read as 4.
    switch (Flags & 0x0F) {
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO:
            return IDYES;
        case MB_RETRYCANCEL:
            return IDRETRY;
        default:
            return IDOK;
    }
}

int ConsoleMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags,
                      std::FILE* Out) {
    std::fprintf(Out, "%s: %s\n", Caption.c_str(), Text.c_str());
    std::fflush(Out);
    return FirstButton(Flags);
}

}  // namespace win
