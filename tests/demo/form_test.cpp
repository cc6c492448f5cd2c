// The demo's main form as its resource describes it: the window, the five
// components in stream order, their geometry and the properties they store.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "captions_fit.h"
#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/recorder.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "sonvue/f_main.h"
#include "vcl/formfile.h"
#include "vcl/published.h"
#include "win/resource.h"

namespace {

template <class T>
T* Find(TComponent* root, const std::string& name) {
    return dynamic_cast<T*>(root->FindComponent(name));
}

// Everything the form file sets, and the defaults it leaves alone, checked on
// any form read from it (the program's TMainForm or a plain TForm).
void ExpectDemoForm(TForm* form) {
    SCOPED_TRACE(form->ClassName());
    EXPECT_EQ(form->Name(), "MainForm");
    EXPECT_EQ(form->BoundsRect(), Bounds(316, 177, 538, 533));
    EXPECT_EQ(form->ClientWidth(), 530);
    EXPECT_EQ(form->ClientHeight(), 506);
    EXPECT_EQ(form->Caption(), "Audio Sampling");
    EXPECT_EQ(form->Font()->Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(form->Font()->Color(), clWindowText);
    EXPECT_EQ(form->Font()->Height(), -14);
    EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
    EXPECT_TRUE(form->Font()->Style().Empty());
    EXPECT_EQ(form->Position(), poScreenCenter);
    EXPECT_EQ(form->PixelsPerInch(), 120);
    EXPECT_EQ(form->TextHeight(), 16);

    // Stream order is creation order.
    const std::vector<std::pair<std::string, std::string>> components = {
        {"WaveView1", "TWaveView"},
        {"FingerprintView1", "TFingerprintView"},
        {"SpectralView1", "TSpectralView"},
        {"Recorder1", "TRecorder"},
        {"FFT1", "TFFT"},
    };
    ASSERT_EQ(form->ComponentCount(), static_cast<int>(components.size()));
    for (int i = 0; i < form->ComponentCount(); ++i) {
        EXPECT_EQ(form->Components(i)->Name(), components[i].first);
        EXPECT_EQ(form->Components(i)->ClassName(), components[i].second);
    }

    auto* rec = Find<TRecorder>(form, "Recorder1");
    auto* fft = Find<TFFT>(form, "FFT1");
    auto* wave = Find<TWaveView>(form, "WaveView1");
    auto* print = Find<TFingerprintView>(form, "FingerprintView1");
    auto* spectrum = Find<TSpectralView>(form, "SpectralView1");
    ASSERT_TRUE(rec && fft && wave && print && spectrum);

    struct View {
        TControl* control;
        TRect bounds;
        TAlign align;
    };
    const View views[] = {
        {wave, Bounds(0, 0, 530, 185), alTop},
        {print, Bounds(0, 185, 530, 159), alClient},
        {spectrum, Bounds(0, 344, 530, 162), alBottom},
    };
    ASSERT_EQ(form->ControlCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(views[i].control->Name());
        EXPECT_EQ(form->Controls(i), views[i].control);
        EXPECT_EQ(views[i].control->Parent(), form);
        EXPECT_EQ(views[i].control->BoundsRect(), views[i].bounds);
        EXPECT_EQ(views[i].control->Align(), views[i].align);
        EXPECT_EQ(views[i].control->Color(), clBlack);
    }

    // The links, registered as listeners while the form was read.
    EXPECT_EQ(wave->Source(), rec);
    EXPECT_EQ(print->Source(), fft);
    EXPECT_EQ(spectrum->Source(), fft);
    EXPECT_EQ(fft->Source(), rec);
    EXPECT_TRUE(wave->Attached() && print->Attached() && spectrum->Attached());

    EXPECT_EQ(spectrum->Bands(), 20);
    EXPECT_EQ(wave->Line(), TColor(0x00FF00));
    EXPECT_EQ(print->Line(), TColor(0xFFFFFF));
    EXPECT_EQ(spectrum->Line(), TColor(0x008000));
    EXPECT_EQ(wave->SkipFrames() + print->SkipFrames() + spectrum->SkipFrames(), 0);

    EXPECT_TRUE(rec->AutoStart());
    EXPECT_EQ(rec->Device()->id(), -1);
    EXPECT_EQ(rec->Quality()->Channels(), 1);
    EXPECT_EQ(rec->Quality()->Frequency(), 11025);
    EXPECT_EQ(rec->Quality()->BitsPerSample(), 8);
    EXPECT_EQ(rec->BufSize(), 256);
    EXPECT_EQ(fft->BufSize(), 1024);
    EXPECT_EQ(vcl::DesignLeft(rec), 8);
    EXPECT_EQ(vcl::DesignTop(rec), 8);
    EXPECT_EQ(vcl::DesignLeft(fft), 40);
    EXPECT_EQ(vcl::DesignTop(fft), 8);
}

// The property names each object of a form file sets, in order.
std::map<std::string, std::vector<std::string>> StoredProperties(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> open;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "object") {
            open.push_back(second.substr(0, second.find(':')));
            out[open.back()];
        } else if (first == "end") {
            open.pop_back();
        } else if (second == "=" && !open.empty()) {
            out[open.back()].push_back(first);
        }
    }
    return out;
}

// A form file of the demo whose root is a plain TForm, so that reading it
// shows what the text itself holds.
std::string AsPlainForm(std::string text) {
    const std::string from = "object MainForm: TMainForm", to = "object MainForm: TForm";
    EXPECT_EQ(text.rfind(from, 0), 0u);
    return text.replace(0, from.size(), to);
}

struct OwnedForm {
    explicit OwnedForm(TForm* f) : form(f) {}
    ~OwnedForm() { form->Free(); }
    OwnedForm(const OwnedForm&) = delete;
    OwnedForm& operator=(const OwnedForm&) = delete;
    TForm* form;
};

}  // namespace

TEST(DemoForm, ReadsTheResourceIntoTheComponentsAndFields) {
    auto* main = new TMainForm(nullptr);
    OwnedForm owned(main);
    ExpectDemoForm(main);

    EXPECT_EQ(main->Recorder1, main->FindComponent("Recorder1"));
    EXPECT_EQ(main->WaveView1, main->FindComponent("WaveView1"));
    EXPECT_EQ(main->FingerprintView1, main->FindComponent("FingerprintView1"));
    EXPECT_EQ(main->SpectralView1, main->FindComponent("SpectralView1"));
    EXPECT_EQ(main->FFT1, main->FindComponent("FFT1"));

    // The fields are published in the form's order, so a designer lists them so.
    std::vector<std::string> fields;
    for (const vcl::FieldInfo* f : vcl::GetClass("TMainForm").Fields()) fields.push_back(f->Name());
    EXPECT_EQ(fields, (std::vector<std::string>{"Recorder1", "WaveView1", "FingerprintView1",
                                                "SpectralView1", "FFT1"}));
}

TEST(DemoForm, EveryCaptionFits) {
    OwnedForm owned(new TMainForm(nullptr));
    owned.form->Show();
    ASSERT_FALSE(owned.form->Widget()->grab().isNull());
    EXPECT_EQ(captions::CutOff(owned.form), std::vector<std::string>{});
    owned.form->Hide();
}

// Read and written again, the demo's form file comes back byte for byte, with
// the font lines that a form's font always carries and with a Tag on any
// component (every component publishes one).
TEST(DemoForm, FormFileRoundTripsByteForByte) {
    HRSRC resource = FindResourceA(nullptr, "TMAINFORM", RT_RCDATA);
    ASSERT_NE(resource, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, resource))),
                           SizeofResource(nullptr, resource));
    OwnedForm program(new TMainForm(nullptr));
    EXPECT_EQ(vcl::WriteForm(program.form), text);

    std::string tagged = AsPlainForm(text);
    for (const auto& [object, tag] : std::vector<std::pair<std::string, std::string>>{
             {"object MainForm: TForm\n", "  Tag = 7\n"},
             {"object SpectralView1: TSpectralView\n", "    Tag = -2\n"},
             {"object Recorder1: TRecorder\n", "    Tag = 2147483647\n"}}) {
        const auto at = tagged.find(object);
        ASSERT_NE(at, std::string::npos) << object;
        tagged.insert(at + object.size(), tag);
    }
    OwnedForm copy(new TForm(nullptr));
    vcl::ReadForm(copy.form, tagged, "tagged form");
    EXPECT_EQ(copy.form->Tag(), 7);
    EXPECT_EQ(copy.form->FindComponent("SpectralView1")->Tag(), -2);
    EXPECT_EQ(copy.form->FindComponent("Recorder1")->Tag(), 2147483647);
    EXPECT_EQ(vcl::WriteForm(copy.form), tagged);
}

TEST(DemoForm, StoresOnlyWhatDiffersFromTheDefaults) {
    OwnedForm owned(new TMainForm(nullptr));
    const std::map<std::string, std::vector<std::string>> expected = {
        {"MainForm",
         {"Left", "Top", "Width", "Height", "Caption", "Font.Charset", "Font.Color", "Font.Height",
          "Font.Name", "Font.Style", "PixelsPerInch", "Position", "TextHeight"}},
        {"WaveView1", {"Left", "Top", "Width", "Height", "Align", "Source"}},
        {"FingerprintView1", {"Left", "Top", "Width", "Height", "Align", "Source"}},
        {"SpectralView1", {"Left", "Top", "Width", "Height", "Align", "Source", "Bands"}},
        {"Recorder1", {"Left", "Top", "AutoStart"}},
        {"FFT1", {"Left", "Top", "Source"}},
    };
    EXPECT_EQ(StoredProperties(vcl::WriteForm(owned.form)), expected);
}

TEST(DemoForm, WriteReadWriteIsStable) {
    OwnedForm original(new TMainForm(nullptr));
    const std::string first = vcl::WriteForm(original.form);

    // Read into a form that starts from the constructor's values only.
    OwnedForm copy(new TForm(nullptr));
    vcl::ReadForm(copy.form, AsPlainForm(first), "written form");
    ExpectDemoForm(copy.form);
    EXPECT_EQ(vcl::WriteForm(copy.form), AsPlainForm(first));
}
