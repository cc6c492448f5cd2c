#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

// The designer's windows need the widget application object.
int main(int argc, char** argv) {
    // Also when the build lists the tests, without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    vcl::ApplicationScope scope(argc, argv);
    vcl::forms::RegisterClasses();
    vcl::stdctrls::RegisterClasses();
    vcl::extctrls::RegisterClasses();
    vcl::comctrls::RegisterClasses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
