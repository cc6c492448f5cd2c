// The main form of the demo "Audio Sampling": a recorder, an analyser and
// three live views, all created from the form's resource TMAINFORM. The form
// has no behaviour of its own; everything comes from its components.
#pragma once

#include "vcl/forms.h"

class TRecorder;
class TWaveView;
class TFingerprintView;
class TSpectralView;
class TFFT;

namespace sonvue {

class TMainForm : public TForm {
public:
    // Reads the form's resource (named after its class): the window's
    // properties, then the five components in stream order, whose Source
    // references are resolved once all are read. Throws EReadError when the
    // resource is missing or damaged.
    explicit TMainForm(TComponent* AOwner);

    // Published fields: the components of the same names that the resource
    // creates. The form owns them.
    TRecorder* Recorder1 = nullptr;
    TWaveView* WaveView1 = nullptr;
    TFingerprintView* FingerprintView1 = nullptr;
    TSpectralView* SpectralView1 = nullptr;
    TFFT* FFT1 = nullptr;

    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};

// The program's one form, set by Application->CreateForm; exported.
extern TMainForm* MainForm;

}  // namespace sonvue
