#include "sample/params.h"
#include "sample/recorder.h"
#include "test_main.h"

// The tests read the recorder's published properties, so its classes are
// registered (those alone: the analyser's instruction-set variants do not load
// under ThreadSanitizer).
void test_main::Prepare() {
    TWaveInDeviceID::RegisterClass();
    TAudioLineParameters::RegisterClass();
    TRecorder::RegisterClass();
}
