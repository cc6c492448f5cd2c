// Registration of the component unit with a form designer.
#pragma once

namespace sample {
// Registers the unit's classes (TWaveInDeviceID, TAudioLineParameters,
// TRecorder, TFFT and the three views, with the control classes they build
// on) for form files. A program that reads forms holding them calls it first;
// Register calls it too. Registering twice does nothing.
void RegisterClasses();
}  // namespace sample

// Registers the unit's classes, then puts TRecorder, TFFT, TWaveView, TFingerprintView and
// TSpectralView on the palette page "Varnex", in that order, with one RegisterComponents call; then
// binds TWaveInDeviceIDProperty to every property of type TWaveInDeviceID and
// TAudioLineParametersProperty to every property of type TAudioLineParameters.
// A designer calls it once after loading the unit; it has C linkage so that a
// designer finds it by name in the unit's shared library.
extern "C" void Register();
