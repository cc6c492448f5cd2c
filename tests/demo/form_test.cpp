// The demo's main form read from its resource: the published fields, the
// captions, and the form written again, which gives the resource back byte for
// byte and stores only what differs from the defaults. What the form does once
// read (views drawing what the recorder captures, at their sizes) is checked on
// the running program (program_test.cpp, run_test.cpp) and in tests/views.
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

using sonvue::MainForm;
using sonvue::TMainForm;

namespace {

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
    EXPECT_EQ(vcl::WriteForm(copy.form), AsPlainForm(first));
}
