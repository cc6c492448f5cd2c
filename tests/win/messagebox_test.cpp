#include "win/messagebox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Every set of buttons is answered with its first button, whatever icon
// comes with it: a question nobody sees goes on as the first choice says.
TEST(MessageBoxTest, ABoxNobodySeesIsAnsweredWithItsFirstButton) {
    struct Case {
        unsigned flags;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNO, IDYES},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_RETRYCANCEL | MB_ICONWARNING, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_ICONINFORMATION, IDABORT},
    };
    for (const Case& c : cases) EXPECT_EQ(win::FirstButton(c.flags), c.answer) << c.flags;
}

TEST(MessageBoxTest, TheConsoleBoxWritesCaptionAndTextAndAnswersWithTheFirstButton) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(win::ConsoleMessageBox("Overwrite it?", "Setup", MB_YESNO | MB_ICONQUESTION, out),
              IDYES);
    EXPECT_EQ(win::ConsoleMessageBox("Done", "Setup", MB_OK, out), IDOK);
    std::rewind(out);
    char text[128] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, n), "Setup: Overwrite it?\nSetup: Done\n");
}

}  // namespace
