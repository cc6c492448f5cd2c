#include <gtest/gtest.h>

#include <cstdlib>

#include "vcl/dialogs.h"
#include "vcl/forms.h"

int main(int argc, char** argv) {
    // Also when the tests are only listed, which happens without the test environment.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::ApplicationScope scope(argc, argv);
    // No test may block on a real dialog: anything not scripted is answered here.
    vcl::ScriptedDialogs fallback;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
