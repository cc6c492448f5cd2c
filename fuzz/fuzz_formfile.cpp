// The text form reader on arbitrary text, read into a form whose components
// come from the demo's component unit (recorder, analyser, views and their
// parameter objects), so that every published property's setter is reached.
// A form that reads must write a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "check.h"
#include "rtl/exceptions.h"
#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/recorder.h"
#include "sample/register.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "vcl/dialogs.h"
#include "vcl/formfile.h"
#include "vcl/forms.h"
#include "vcl/published.h"
#include "winmm/scripted.h"

namespace {

// The demo's form layout: published fields for the five components, and
// methods that their events can be bound to.
class TFuzzForm : public TForm {
public:
    TFuzzForm() : TForm(nullptr) {}

    TRecorder* Recorder1 = nullptr;
    TWaveView* WaveView1 = nullptr;
    TFingerprintView* FingerprintView1 = nullptr;
    TSpectralView* SpectralView1 = nullptr;
    TFFT* FFT1 = nullptr;

    void Changed(TObject*) {}
    void Sampled(TObject*) {}

private:
    static const vcl::Published<TFuzzForm, TForm> published_;
};

const vcl::Published<TFuzzForm, TForm> TFuzzForm::published_(
    "TFuzzForm", [](vcl::ClassDecl<TFuzzForm>& c) {
        c.Field("Recorder1", &TFuzzForm::Recorder1);
        c.Field("WaveView1", &TFuzzForm::WaveView1);
        c.Field("FingerprintView1", &TFuzzForm::FingerprintView1);
        c.Field("SpectralView1", &TFuzzForm::SpectralView1);
        c.Field("FFT1", &TFuzzForm::FFT1);
        c.Method("Changed", &TFuzzForm::Changed);
        c.Method("Sampled", &TFuzzForm::Sampled);
    });

bool Read(TComponent* root, std::string_view text) {
    try {
        vcl::ReadForm(root, text, "fuzz");
        return true;
    } catch (const Exception&) {
        return false;
    }
}

int argc = 1;
char name[] = "fuzz_formfile";
char* argv[] = {name, nullptr};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Never a screen, also where one is at hand.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static vcl::ApplicationScope application(argc, argv);
    vcl::forms::RegisterClasses();
    sample::RegisterClasses();
    // Message boxes are answered without a screen; recorders that start open
    // a scripted device that records nothing by itself.
    static vcl::ScriptedDialogs dialogs;
    std::vector<std::unique_ptr<winmm::Driver>> drivers;
    drivers.push_back(winmm::MakeScriptedDriver(std::make_shared<winmm::ScriptedDevice>()));
    winmm::SetDrivers(std::move(drivers));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string written;
    {
        TFuzzForm form;
        if (!Read(&form, text)) return 0;
        written = vcl::WriteForm(&form);
        // Recorders with AutoStart start once messages are handled; a start
        // that fails (a format the device refuses) raises its error here.
        try {
            Application->ProcessMessages();
        } catch (const Exception&) {
        }
    }
    TFuzzForm again;
    FUZZ_CHECK(Read(&again, written));
    FUZZ_CHECK(vcl::WriteForm(&again) == written);
    return 0;
}
