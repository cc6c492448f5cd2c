// vcldemo: shows a small form of the control layer and saves a screenshot of
// it as a PNG file. Runs without a screen under QT_QPA_PLATFORM=offscreen.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vcl/comctrls.h"
#include "vcl/controls.h"
#include "vcl/forms.h"
#include "vcl/screenshot.h"
#include "vcl/stdctrls.h"

namespace {

// The caller picks the stream: help that was asked for goes to stdout, a wrong call to stderr.
void Usage(std::FILE* out) {
    std::fputs(
        "Usage: vcldemo OUTPUT.png\n"
        "Shows a small form (a label, a drawn wave, a memo and a progress bar)\n"
        "and writes a screenshot of it to OUTPUT.png.\n"
        "Without a screen, run it with QT_QPA_PLATFORM=offscreen.\n",
        out);
}

// A windowless control that draws one period of a sine wave on black.
class TSineView : public TGraphicControl {
public:
    explicit TSineView(TComponent* AOwner) : TGraphicControl(AOwner) { SetColor(clBlack); }

protected:
    void Paint() override {
        TCanvas* c = Canvas();
        c->Brush()->SetColor(Color());
        c->FillRect(ClientRect());
        const int w = ClientWidth(), h = ClientHeight();
        std::vector<TPoint> points;
        // One point per pixel column. With w = 360 and h = 60 the amplitude is 30 - 4 = 26, so the
        // curve peaks at y = 4 for x = 90 and bottoms at y = 56 for x = 270. A zero width skips
        // the loop, and with it the division by w.
        for (int x = 0; x < w; ++x)
            points.emplace_back(
                x,
                h / 2 - static_cast<int>(std::lround((h / 2 - 4) * std::sin(x * 6.2831853 / w))));
        c->Pen()->SetColor(clLime);
        c->Polyline(points);
    }
};

class TDemoForm : public TForm {
public:
    // Each child gets the form as owner, which frees it, and as parent, which shows it. The fixed
    // heights take 24 + 60 + 18 of the 240 pixels, and the alClient memo fills the rest.
    explicit TDemoForm(TComponent* AOwner) : TForm(AOwner) {
        SetCaption("Component layer");
        SetClientWidth(360);
        SetClientHeight(240);
        SetPosition(poScreenCenter);

        auto* title = new TLabel(this);
        title->SetParent(this);
        title->SetAlign(alTop);
        title->SetAutoSize(false);
        title->SetHeight(24);
        title->SetLayout(tlCenter);
        title->SetAlignment(taCenter);
        title->Font()->SetHeight(-16);
        title->Font()->SetStyle({fsBold});
        title->SetCaption("Hello from the control layer");

        auto* wave = new TSineView(this);
        wave->SetParent(this);
        wave->SetAlign(alTop);
        wave->SetHeight(60);

        auto* bar = new TProgressBar(this);
        bar->SetParent(this);
        bar->SetAlign(alBottom);
        bar->SetHeight(18);
        // Keep this in step with the "Progress: 60 %" line in the memo, which is separate fixed
        // text.
        bar->SetPosition(60);

        auto* memo = new TMemo(this);
        memo->SetParent(this);
        memo->SetAlign(alClient);
        memo->SetScrollBars(ssVertical);
        memo->Font()->SetName("DejaVu Sans Mono");
        memo->Lines()->Add("Memo line one");
        memo->Lines()->Add("Memo line two");
        memo->Lines()->Add("Progress: 60 %");
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Runs before the argument check, so a help option wins wherever it stands.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
    // A leading '-' is refused so that a mistyped option doesn't become a file name; "./-a.png"
    // still works.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        Usage(stderr);
        return 2;
    }
    const std::string output = args[0];

    // Declared outside the try block, so it outlives everything that uses Application, including
    // the handler below.
    vcl::ApplicationScope scope(argc, argv);
    try {
        Application->Initialize();
        Application->SetTitle("vcldemo");
        TDemoForm* form = nullptr;
        Application->CreateForm(form);
        form->Show();
        // Gives the form a few rounds to handle its pending show and paint events before the
        // screenshot. The count is fixed because the demo must end without anyone closing the
        // window.
        for (int i = 0; i < 5; ++i) Application->ProcessMessages();
        std::string error;
        if (!vcl::SaveWindowImage(form->Widget(), output, error)) {
            std::fprintf(stderr, "vcldemo: cannot write %s: %s\n", output.c_str(), error.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vcldemo: %s\n", e.what());
        return 1;
    }
    return 0;
}
