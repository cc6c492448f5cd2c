#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "sample/register.h"
#include "vcl/forms.h"

// Controls and the recorder's posted messages need the application object.
int main(int argc, char** argv) {
    // Also when the build lists the tests, without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    vcl::ApplicationScope scope(argc, argv);
    vcl::forms::RegisterClasses();
    sample::RegisterClasses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
