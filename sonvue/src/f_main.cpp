#include "sonvue/f_main.h"

#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/recorder.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "vcl/formfile.h"
#include "vcl/published.h"
#include "win/resource.h"

namespace sonvue {

TMainForm* MainForm = nullptr;

void TMainForm::RegisterClass() {
    static const vcl::Published<TMainForm, TForm> published(
        "TMainForm", [](vcl::ClassDecl<TMainForm>& c) {
            c.Field("Recorder1", &TMainForm::Recorder1);
            c.Field("WaveView1", &TMainForm::WaveView1);
            c.Field("FingerprintView1", &TMainForm::FingerprintView1);
            c.Field("SpectralView1", &TMainForm::SpectralView1);
            c.Field("FFT1", &TMainForm::FFT1);
        });
}

namespace {

// What the component library does for every form class it creates: the
// program's resource named after the class (in capitals) holds the form,
// which is read into the new instance.
void InitInheritedComponent(TComponent* Instance) {
    const std::string name = AnsiUpperCase(Instance->ClassName());
    HRSRC resource = FindResourceA(nullptr, name.c_str(), RT_RCDATA);
    if (resource == nullptr) throw EReadError("Resource " + name + " not found");
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
    vcl::ReadForm(Instance, std::string_view(bytes, SizeofResource(nullptr, resource)),
                  "resource " + name);
}

}  // namespace

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) { InitInheritedComponent(this); }

}  // namespace sonvue
