/*
 * Brings the process up in a fixed order: environment, application object, the program's own hook,
 * then the tests, whose result becomes the exit code.
 */
#include "test_main.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "private_home.h"

#if defined(TEST_MAIN_WIDGETS)
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#elif defined(TEST_MAIN_CORE)
#include <QCoreApplication>
#endif

namespace test_main {
// Left undefined (null) when the program defines no Prepare.
[[gnu::weak]] void Prepare();
}  // namespace test_main

int main(int argc, char** argv) {
    // Declared first and so destroyed last: the folder outlives the application object.
    const test_support::PrivateHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#if defined(TEST_MAIN_WIDGETS)
    vcl::ApplicationScope scope(argc, argv);
    vcl::ScriptedDialogs fallback;
#elif defined(TEST_MAIN_CORE)
    QCoreApplication app(argc, argv);
#endif
    if (test_main::Prepare != nullptr) test_main::Prepare();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
