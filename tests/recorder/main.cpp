#include <gtest/gtest.h>

#include <QCoreApplication>

#include "sample/params.h"
#include "sample/recorder.h"

// Posted messages need the application object. The tests read the recorder's
// published properties, so its classes are registered (those alone: the
// analyser's instruction-set variants do not load under ThreadSanitizer).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TWaveInDeviceID::RegisterClass();
    TAudioLineParameters::RegisterClass();
    TRecorder::RegisterClass();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
