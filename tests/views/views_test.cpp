// What the three views share (frame skipping, source lifetimes, published
// properties) and the whole chain at the demo's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "block_feeder.h"
#include "sample/fft.h"
#include "sample/fingerprintview.h"
#include "sample/spectralview.h"
#include "sample/waveview.h"
#include "sonvue/f_main.h"
#include "vcl/formfile.h"
#include "vcl/forms.h"
#include "vcl/published.h"
#include "view_helpers.h"

namespace {

// Records which blocks reach DrawFrame.
template <class View, class Source>
class Counting : public View {
public:
    using View::View;
    std::vector<int> drawn;
    int block = 0;
    void DrawFrame(Source* s) override {
        drawn.push_back(block);
        View::DrawFrame(s);
    }
};

// Feeds 12 blocks to a view with SkipFrames k and returns the numbers (from 1)
// of those drawn.
template <class View, class Source>
std::vector<int> Drawn(int k) {
    BlockFeeder feeder;
    std::unique_ptr<TFFT, void (*)(TFFT*)> fft(nullptr, [](TFFT* f) { f->Free(); });
    auto* view = new Counting<View, Source>(nullptr);
    view->SetSkipFrames(k);
    if constexpr (std::is_same_v<Source, TFFT>) {
        fft.reset(new TFFT(nullptr));
        fft->SetSource(feeder.rec);
        view->SetSource(fft.get());
    } else {
        view->SetSource(feeder.rec);
    }
    feeder.Start();
    for (view->block = 1; view->block <= 12; ++view->block) feeder.Push(std::vector<int>(256, 100));
    std::vector<int> drawn = view->drawn;
    view->Free();
    return drawn;
}

TEST(Views, SkipFramesDrawsOneBlockInEveryKPlusOne) {
    struct Case {
        int skip;
        std::vector<int> drawn;
    };
    const Case cases[] = {
        {0, Range(1, 13)}, {1, {2, 4, 6, 8, 10, 12}}, {2, {3, 6, 9, 12}},
        {3, {4, 8, 12}},   {-1, Range(1, 13)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((Drawn<TWaveView, TRecorder>(c.skip)), c.drawn) << "wave, skip " << c.skip;
        EXPECT_EQ((Drawn<TFingerprintView, TFFT>(c.skip)), c.drawn)
            << "fingerprint, skip " << c.skip;
        EXPECT_EQ((Drawn<TSpectralView, TFFT>(c.skip)), c.drawn) << "spectral, skip " << c.skip;
    }
}

TEST(Views, WithSkipFramesTheAnalyserStillAnalysesEveryBlock) {
    BlockFeeder feeder;
    auto* fft = new TFFT(nullptr);
    fft->SetBufSize(256);
    fft->SetSource(feeder.rec);
    auto* view = new TFingerprintView(nullptr);
    view->SetSkipFrames(3);
    view->SetSource(fft);
    feeder.Start();
    for (int b = 1; b <= 3; ++b) feeder.Push(std::vector<int>(256, b));
    EXPECT_EQ(fft->History(0), 3.0);
    EXPECT_EQ(view->Column(), 0);
    view->Free();
    fft->Free();
}

TEST(Views, ViewsOfADestroyedAnalyserStopDrawing) {
    BlockFeeder feeder;
    auto* fft = new TFFT(nullptr);
    fft->SetSource(feeder.rec);
    auto* fingerprint = new TFingerprintView(nullptr);
    auto* spectral = new TSpectralView(nullptr);
    auto* wave = new TWaveView(nullptr);
    fingerprint->SetSource(fft);
    spectral->SetSource(fft);
    wave->SetSource(feeder.rec);
    feeder.Start();
    feeder.Push(std::vector<int>(256, 1000));

    fft->Free();
    for (TGraphicControl* v : std::initializer_list<TGraphicControl*>{fingerprint, spectral})
        Mark(*v);
    EXPECT_EQ(fingerprint->Source(), nullptr);
    EXPECT_FALSE(fingerprint->Attached());
    EXPECT_EQ(spectral->Source(), nullptr);
    EXPECT_FALSE(spectral->Attached());
    feeder.Push(std::vector<int>(256, 1000));  // the wave view still draws; ASan watches the rest
    EXPECT_EQ(CountNot(*fingerprint, kMarker), 0);
    EXPECT_EQ(CountNot(*spectral, kMarker), 0);

    feeder.DestroyRecorder();
    EXPECT_EQ(wave->Source(), nullptr);
    wave->Free();
    spectral->Free();
    fingerprint->Free();
}

TEST(Views, ASourceTakenFromItsOwnerIsLetGo) {
    // An owner tells everything it owns when one of them leaves, before that
    // one is destroyed: the view must also leave the source's listeners.
    TComponent owner(nullptr);
    BlockFeeder feeder(1, 16, 256, &owner);
    auto* fft = new TFFT(&owner);
    auto* spectral = new TSpectralView(&owner);
    auto* wave = new TWaveView(&owner);
    fft->SetSource(feeder.rec);
    spectral->SetSource(fft);
    wave->SetSource(feeder.rec);
    feeder.Start();
    owner.RemoveComponent(fft);
    owner.RemoveComponent(feeder.rec);
    EXPECT_EQ(spectral->Source(), nullptr);
    EXPECT_EQ(wave->Source(), nullptr);
    spectral->Free();
    wave->Free();
    feeder.Push(std::vector<int>(256, 1000));  // ASan: neither freed view is called
    fft->Free();
    feeder.DestroyRecorder();
}

// The demo's window as the program makes it from its form file (the resource
// TMAINFORM): three views aligned top, client and bottom in a client area of
// 530 x 506, a recorder at 11025 Hz mono 8-bit with 256-sample blocks that
// starts itself, and a 1024-point analyser, created in that order.
struct DemoForm {
    DemoForm() : form(new sonvue::TMainForm(nullptr)) {
        wave = form->WaveView1;
        fingerprint = form->FingerprintView1;
        spectral = form->SpectralView1;
        fft = form->FFT1;
        feeder = std::make_unique<BlockFeeder>(form->Recorder1);
        BlockFeeder::Pump();  // the recorder starts itself
    }
    ~DemoForm() {
        if (form != nullptr) Free();
    }
    void Free() {
        form->Free();
        form = nullptr;
        feeder->Forget();
        feeder.reset();
    }
    sonvue::TMainForm* form;
    TWaveView* wave;
    TFingerprintView* fingerprint;
    TSpectralView* spectral;
    TFFT* fft;
    std::unique_ptr<BlockFeeder> feeder;
};

TEST(Views, TheDemoChainShowsAKnownTone) {
    DemoForm demo;
    ASSERT_EQ(demo.fingerprint->Height(), 159);
    ASSERT_EQ(demo.spectral->Height(), 162);
    // About 1 kHz: 93 periods in the analyser's 1024 samples, byte amplitude
    // 100 (samples of +-6400), magnitude 6400 * 32 / 2 = 102400.
    const double pi = std::acos(-1.0);
    std::vector<BYTE> bytes;
    for (int n = 0; n < 1024; ++n)
        bytes.push_back(
            static_cast<BYTE>(128 + std::lround(100 * std::cos(2 * pi * 93 * n / 1024))));
    for (int b = 0; b < 4; ++b)
        demo.feeder->PushBytes(
            std::vector<BYTE>(bytes.begin() + 256 * b, bytes.begin() + 256 * (b + 1)));

    // The wave: a trace within +-6400 * 185 / 16384 = +-72 rows of the middle.
    int top = 185, bottom = -1;
    for (int x = 0; x < 530; ++x) {
        for (int y : ColumnHits(*demo.wave, x, TColor(0x00FF00))) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_GE(top, 20);
    EXPECT_LE(top, 30);
    EXPECT_LE(bottom, 164);
    EXPECT_GE(bottom, 154);

    // The fingerprint: in the fourth column, only bin 93, red (level 400).
    EXPECT_EQ(ColumnHits(*demo.fingerprint, 6, TColor(0x0000FF)), std::vector<int>{159 - 93 - 1});
    EXPECT_EQ(ColumnHits(*demo.fingerprint, 6, clBlack).size(), 158u);

    // The spectrum: bin 93 lies in band 3 (bins 75 to 99): 102400 / 800 = 128.
    for (int b = 0; b < 20; ++b) {
        const auto bar = ColumnHits(*demo.spectral, 26 * b + 10, clGreen);
        if (b == 3) {
            EXPECT_GE(bar.size(), 127u);
            EXPECT_LE(bar.size(), 129u);
        } else {
            EXPECT_TRUE(bar.empty()) << b;
        }
    }
}

// Everything the watched components tell about their destruction.
class Watcher : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<TComponent*> gone;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override {
        if (Operation == opRemove) gone.push_back(AComponent);
        TComponent::Notification(AComponent, Operation);
    }
};

TEST(Views, TheDemoFormFreesEverythingWhateverGoesFirst) {
    enum First { kNothing, kRecorder, kAnalyser, kViews };
    for (First first : {kNothing, kRecorder, kAnalyser, kViews}) {
        SCOPED_TRACE(first);
        Watcher watcher(nullptr);
        DemoForm demo;
        TComponent* const recorder = demo.feeder->rec;
        for (TComponent* c : std::initializer_list<TComponent*>{demo.wave, demo.fingerprint,
                                                                demo.spectral, recorder, demo.fft})
            watcher.FreeNotification(c);
        demo.feeder->PushBytes(std::vector<BYTE>(256, 200));
        std::vector<TComponent*> early;
        switch (first) {
            case kNothing:
                break;
            case kRecorder:
                demo.feeder->DestroyRecorder();
                early = {recorder};
                // Whatever listened to the recorder forgot it.
                EXPECT_EQ(demo.wave->Source(), nullptr);
                EXPECT_EQ(demo.fft->Source(), nullptr);
                EXPECT_FALSE(demo.fft->Attached());
                break;
            case kAnalyser:
                demo.fft->Free();
                early = {demo.fft};
                EXPECT_EQ(demo.fingerprint->Source(), nullptr);
                EXPECT_EQ(demo.spectral->Source(), nullptr);
                Mark(*demo.wave);
                demo.feeder->PushBytes(std::vector<BYTE>(256, 200));
                EXPECT_NE(CountNot(*demo.wave, kMarker), 0);  // the wave view still draws
                break;
            case kViews:
                demo.wave->Free();
                demo.spectral->Free();
                demo.fingerprint->Free();
                early = {demo.wave, demo.spectral, demo.fingerprint};
                demo.feeder->PushBytes(std::vector<BYTE>(256, 100));       // below the middle
                EXPECT_LT(demo.fft->History(demo.fft->BufSize() - 1), 0);  // still analysed
                break;
        }
        EXPECT_EQ(watcher.gone, early);
        demo.Free();
        // Whatever was left goes with the form (its child views before the
        // components it owns), each component exactly once.
        ASSERT_GE(watcher.gone.size(), early.size());
        EXPECT_TRUE(std::equal(early.begin(), early.end(), watcher.gone.begin()));
        std::vector<TComponent*> all = {demo.wave, demo.fingerprint, demo.spectral, recorder,
                                        demo.fft};
        std::sort(all.begin(), all.end());
        std::sort(watcher.gone.begin(), watcher.gone.end());
        EXPECT_EQ(watcher.gone, all);
    }
}

TEST(Views, PublishedPropertiesAndDefaults) {
    struct Case {
        const char* cls;
        const char* prop;
        std::int64_t def;
    };
    const Case cases[] = {
        {"TWaveView", "Color", 0},
        {"TWaveView", "Line", 0x00FF00},
        {"TWaveView", "SkipFrames", 0},
        {"TWaveView", "Align", alNone},
        {"TFingerprintView", "Color", 0},
        {"TFingerprintView", "Line", 0xFFFFFF},
        {"TFingerprintView", "SkipFrames", 0},
        {"TFingerprintView", "Align", alNone},
        {"TSpectralView", "Color", 0},
        {"TSpectralView", "Line", 0x008000},
        {"TSpectralView", "Bands", 10},
        {"TSpectralView", "SkipFrames", 0},
        {"TSpectralView", "Align", alNone},
        {"TSpectralView", "Scale", lsLinear},
        {"TSpectralView", "MinLevel", -96},
        {"TSpectralView", "MaxLevel", 0},
        {"TSpectralView", "PeakHold", 0},
        {"TSpectralView", "PeakFall", 50},
        {"TFingerprintView", "Scale", lsLinear},
        {"TFingerprintView", "MinLevel", -96},
        {"TFingerprintView", "MaxLevel", 0},
    };
    TComponent owner(nullptr);
    for (const Case& c : cases) {
        const vcl::ClassInfo* info = vcl::FindClass(c.cls);
        ASSERT_NE(info, nullptr) << c.cls;
        const vcl::PropertyInfo* p = info->FindProperty(c.prop);
        ASSERT_NE(p, nullptr) << c.cls << "." << c.prop;
        EXPECT_TRUE(p->HasDefault()) << c.cls << "." << c.prop;
        EXPECT_EQ(p->OrdDefault(), c.def) << c.cls << "." << c.prop;
        // A new component holds its defaults, so nothing of it is streamed.
        TComponent* made = info->Create(&owner);
        EXPECT_TRUE(p->IsDefault(made)) << c.cls << "." << c.prop;
    }
    // The source of each view is a reference of the right class.
    auto* fft = new TFFT(&owner);
    EXPECT_FALSE(vcl::FindClass("TWaveView")->FindProperty("Source")->Accepts(fft));
    EXPECT_TRUE(vcl::FindClass("TSpectralView")->FindProperty("Source")->Accepts(fft));
    EXPECT_TRUE(vcl::FindClass("TFingerprintView")->FindProperty("Source")->Accepts(fft));
}

// The level properties travel in form files by name and come back as written;
// the scale is an enumeration the designer offers as a list.
TEST(Views, LevelPropertiesAreStreamedAndReadBack) {
    const std::string text =
        "object Form1: TForm\n"
        "  object SpectralView1: TSpectralView\n"
        "    Scale = lsDecibel\n"
        "    MinLevel = -60\n"
        "    MaxLevel = -6\n"
        "    PeakHold = True\n"
        "    PeakFall = 25\n"
        "  end\n"
        "  object FingerprintView1: TFingerprintView\n"
        "    Scale = lsDecibel\n"
        "    MinLevel = -120\n"
        "    MaxLevel = 10\n"
        "  end\n"
        "end\n";
    TForm form(nullptr);
    vcl::ReadForm(&form, text, "levels");
    auto* spectral = dynamic_cast<TSpectralView*>(form.FindComponent("SpectralView1"));
    auto* fingerprint = dynamic_cast<TFingerprintView*>(form.FindComponent("FingerprintView1"));
    ASSERT_NE(spectral, nullptr);
    ASSERT_NE(fingerprint, nullptr);
    EXPECT_EQ(spectral->Scale(), lsDecibel);
    EXPECT_EQ(spectral->MinLevel(), -60);
    EXPECT_EQ(spectral->MaxLevel(), -6);
    EXPECT_TRUE(spectral->PeakHold());
    EXPECT_EQ(spectral->PeakFall(), 25);
    EXPECT_EQ(fingerprint->Scale(), lsDecibel);
    EXPECT_EQ(fingerprint->MinLevel(), -120);
    EXPECT_EQ(fingerprint->MaxLevel(), 10);
    const std::string written = vcl::WriteForm(&form);
    for (const char* line :
         {"Scale = lsDecibel", "MinLevel = -60", "MaxLevel = -6", "PeakHold = True",
          "PeakFall = 25", "MinLevel = -120", "MaxLevel = 10"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
    const vcl::PropertyInfo* scale = vcl::FindClass("TSpectralView")->FindProperty("Scale");
    ASSERT_NE(scale->Names(), nullptr);
    EXPECT_EQ(scale->Names()->Names(), (std::vector<std::string>{"lsLinear", "lsDecibel"}));
    EXPECT_THROW(vcl::ReadForm(&form,
                               "object Form1: TForm\n  object SpectralView1: TSpectralView\n"
                               "    Scale = lsLoud\n  end\nend\n",
                               "bad scale"),
                 Exception);
}

}  // namespace
