// Registration of the component unit with a form designer.
#pragma once

#include "sample/classes.h"  // IWYU pragma: export

// Registers the unit's classes, then puts TRecorder, TFFT, TWaveView, TFingerprintView and
// TSpectralView on the palette page "Varnex", in that order, with one RegisterComponents call; then
// binds TWaveInDeviceIDProperty to every property of type TWaveInDeviceID and
// TAudioLineParametersProperty to every property of type TAudioLineParameters.
// A designer calls it once after loading the unit; it has C linkage so that a
// designer finds it by name in the unit's shared library.
extern "C" void Register();
