#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include "sonvue/program.h"

// One Qt application for the whole run, as the program has one; each test
// keeps a vcl::ApplicationScope of its own.
int main(int argc, char** argv) {
    // Also when the build lists the tests, without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    if (qEnvironmentVariableIsEmpty("WAVEIN_DRIVERS"))
        qputenv("WAVEIN_DRIVERS", QByteArray("testsignal"));
    QApplication app(argc, argv);
    sonvue::RegisterClasses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
