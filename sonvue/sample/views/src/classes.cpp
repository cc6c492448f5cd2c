/*
 * Registers the component library's own controls first, then the sampling components and lastly
 * the three views, in a single call to make before a form file naming these classes is read.
 */
#include "sample/classes.h"

#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/params.h"
#include "sample/recorder.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "vcl/controls.h"

namespace sample {

void RegisterClasses() {
    vcl::controls::RegisterClasses();
    TWaveInDeviceID::RegisterClass();
    TAudioLineParameters::RegisterClass();
    TRecorder::RegisterClass();
    TFFT::RegisterClass();
    TWaveView::RegisterClass();
    TFingerprintView::RegisterClass();
    TSpectralView::RegisterClass();
}

}  // namespace sample
