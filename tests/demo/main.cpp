#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "sonvue/program.h"

// The demo's own application object, so that errors raised out of the message
// loop reach the entry's handler as they do in the program. Each test keeps a
// vcl::ApplicationScope of its own.
int main(int argc, char** argv) {
    // Also when the build lists the tests, without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    if (qEnvironmentVariableIsEmpty("WAVEIN_DRIVERS")) qputenv("WAVEIN_DRIVERS", QByteArray("testsignal"));
    sonvue::DemoApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
