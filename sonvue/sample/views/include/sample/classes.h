// The unit's classes as the form reader knows them.
#pragma once

namespace sample {
// Registers the unit's classes (TWaveInDeviceID, TAudioLineParameters,
// TRecorder, TFFT and the three views, with the control classes they build
// on) for form files. A program that reads forms holding them calls it first;
// Register calls it too. Registering twice does nothing.
void RegisterClasses();
}  // namespace sample
