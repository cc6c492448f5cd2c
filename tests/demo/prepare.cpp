#include <QByteArray>
#include <QtGlobal>

#include "sonvue/program.h"
#include "test_main.h"

// The program's classes for its form file, and the test signal as the wave-in
// device also when the tests run outside the test environment. Each test keeps
// a vcl::ApplicationScope of its own besides the one for the whole run.
void test_main::Prepare() {
    if (qEnvironmentVariableIsEmpty("WAVEIN_DRIVERS"))
        qputenv("WAVEIN_DRIVERS", QByteArray("testsignal"));
    sonvue::RegisterClasses();
}
