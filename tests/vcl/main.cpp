#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "vcl/comctrls.h"
#include "vcl/dialogs.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

int main(int argc, char** argv) {
    // Also when the build lists the tests, outside the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    vcl::ApplicationScope scope(argc, argv);
    vcl::forms::RegisterClasses();
    vcl::stdctrls::RegisterClasses();
    vcl::extctrls::RegisterClasses();
    vcl::comctrls::RegisterClasses();
    // No test may block on a real dialog: anything not scripted is answered here.
    vcl::ScriptedDialogs fallback;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
