#include <gtest/gtest.h>

#include "vcl/dialogs.h"
#include "vcl/forms.h"

int main(int argc, char** argv) {
    vcl::ApplicationScope scope(argc, argv);
    // No test may block on a real dialog: anything not scripted is answered here.
    vcl::ScriptedDialogs fallback;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
