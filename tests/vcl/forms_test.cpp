#include "vcl/forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "captions_fit.h"
#include "helpers.h"
#include "rtl/exceptions.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/stdctrls.h"

namespace {

using testing_vcl::AppScope;

void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Two pages switched only by code, each with a default and a cancel button,
// in the manner of an install wizard.
class Wizard : public TForm {
public:
    explicit Wizard(TComponent* owner) : TForm(owner) {
        SetBorderStyle(bsDialog);
        SetClientWidth(327);
        SetClientHeight(267);
        pages = new TPageControl(this);
        pages->SetParent(this);
        pages->SetBounds(-12, -28, 348, 302);
        sheet1 = Page();
        sheet2 = Page();
        edit = new TEdit(this);
        edit->SetParent(sheet1);
        next = AddButton(sheet1, "Next >", true, false, mrNone);
        next->OnClick = TNotifyEvent(this, &Wizard::NextClick);
        AddButton(sheet1, "Cancel", false, true, mrCancel);
        install = AddButton(sheet2, "Install", true, false, mrOk);
        install->OnClick = TNotifyEvent(this, &Wizard::InstallClick);
        AddButton(sheet2, "Cancel", false, true, mrCancel);
    }

    TTabSheet* Page() {
        auto* s = new TTabSheet(this);
        s->SetPageControl(pages);
        return s;
    }
    TButton* AddButton(TTabSheet* sheet, const std::string& caption, bool isDefault, bool isCancel,
                       TModalResult result) {
        auto* panel = new TPanel(this);
        panel->SetParent(sheet);
        panel->SetBounds(-8, 232, 361, 49);
        auto* b = new TButton(this);
        b->SetParent(panel);
        b->SetCaption(caption);
        b->SetDefault(isDefault);
        b->SetCancel(isCancel);
        b->SetModalResult(result);
        return b;
    }
    void NextClick(TObject*) {
        clicks.push_back("next");
        pages->SetActivePage(sheet2);
    }
    void InstallClick(TObject*) {
        clicks.push_back("install");
        resultSeenInClick = ModalResult();
    }

    TPageControl* pages;
    TTabSheet* sheet1;
    TTabSheet* sheet2;
    TEdit* edit;
    TButton* next;
    TButton* install;
    std::vector<std::string> clicks;
    TModalResult resultSeenInClick = mrNone;
};

// Runs ShowModal while the steps run, one per pass of the event loop.
TModalResult Drive(TForm* form, std::vector<std::function<void()>> steps) {
    auto queue = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto timer = std::make_shared<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [queue] {
        if (queue->empty() || QApplication::activeModalWidget() == nullptr) return;
        auto step = queue->front();
        queue->erase(queue->begin());
        step();
    });
    timer->start(1);
    const TModalResult r = form->ShowModal();
    timer->stop();
    return r;
}

TEST(Forms, EnterAndEscapePressTheVisiblePagesDefaultAndCancelButtons) {
    AppScope app;
    auto* w = new Wizard(Application);
    EXPECT_EQ(w->pages->ActivePage(), w->sheet1);
    EXPECT_TRUE(w->sheet1->Visible());
    EXPECT_FALSE(w->sheet2->Visible());
    // The pages fill the display area below where a tab row would be.
    EXPECT_EQ(w->sheet1->BoundsRect(), Rect(4, 28, 344, 298));

    // Enter in the edit line reaches the form: page 1's default button moves
    // on; the hidden page's default button does not answer. The second Enter
    // presses Install, whose modal result ends the dialog.
    QWidget* edit = w->edit->Widget();
    EXPECT_EQ(
        Drive(w, {[&] { Key(edit, Qt::Key_Return); }, [&] { Key(w->Widget(), Qt::Key_Enter); }}),
        mrOk);
    EXPECT_EQ(w->clicks, (std::vector<std::string>{"next", "install"}));
    EXPECT_EQ(w->resultSeenInClick, mrOk);  // set before OnClick runs
    EXPECT_FALSE(w->Visible());

    // Escape on either page cancels.
    w->clicks.clear();
    w->pages->SetActivePageIndex(0);
    EXPECT_EQ(Drive(w, {[&] { Key(edit, Qt::Key_Escape); }}), mrCancel);
    w->pages->SetActivePageIndex(1);
    EXPECT_EQ(Drive(w, {[&] { Key(w->Widget(), Qt::Key_Escape); }}), mrCancel);
    EXPECT_TRUE(w->clicks.empty());

    // A disabled default button does not answer Enter; a click by the user
    // on a button with a modal result ends the dialog.
    w->pages->SetActivePageIndex(1);
    w->install->SetEnabled(false);
    EXPECT_EQ(Drive(w, {[&] { Key(w->Widget(), Qt::Key_Return); },
                        [&] {
                            w->install->SetEnabled(true);
                            static_cast<QPushButton*>(w->install->Widget())->click();
                        }}),
              mrOk);
    EXPECT_EQ(w->clicks, (std::vector<std::string>{"install"}));
}

TEST(Forms, ClosingAModalFormGivesCancelAndAVisibleFormCannotBecomeModal) {
    AppScope app;
    auto* f = new TForm(Application);
    EXPECT_EQ(Drive(f, {[&] { f->Widget()->close(); }}), mrCancel);
    f->Show();
    EXPECT_THROW(f->ShowModal(), EInvalidOperation);
    f->Hide();
    EXPECT_EQ(Drive(f, {[&] { f->SetModalResult(7); }}), 7);
}

TEST(Forms, CloseAsksOnCloseQueryAndOnCloseAndHidesByDefault) {
    AppScope app;
    struct Handlers : TComponent {
        using TComponent::TComponent;
        bool allow = false;
        TCloseAction action = caHide;
        void Query(TObject*, bool& can) { can = allow; }
        void Closing(TObject*, TCloseAction& a) { a = action; }
    };
    auto* h = new Handlers(Application);
    auto* f = new TForm(Application);
    f->OnCloseQuery = TCloseQueryEvent(h, &Handlers::Query);
    f->OnClose = TCloseEvent(h, &Handlers::Closing);
    f->Show();
    f->Close();
    EXPECT_TRUE(f->Visible());
    h->allow = true;
    h->action = caNone;
    f->Close();
    EXPECT_TRUE(f->Visible());
    h->action = caHide;
    f->Close();
    EXPECT_FALSE(f->Visible());
    EXPECT_FALSE(Application->Terminated());

    // caFree frees the form once the event loop has finished the current event.
    h->action = caFree;
    f->Show();
    f->Close();
    EXPECT_EQ(Application->ComponentCount(), 2);
    testing_vcl::Pump();
    EXPECT_EQ(Application->ComponentCount(), 1);
}

TEST(Forms, PagesChangeOnlyByCode) {
    AppScope app;
    auto* f = new TForm(Application);
    auto* pc = new TPageControl(f);
    pc->SetParent(f);
    auto* a = new TTabSheet(f);
    a->SetPageControl(pc);
    auto* b = new TTabSheet(f);
    b->SetPageControl(pc);
    EXPECT_EQ(pc->PageCount(), 2);
    EXPECT_EQ(pc->ActivePageIndex(), 0);
    pc->SetActivePageIndex(1);
    EXPECT_EQ(pc->ActivePage(), b);
    EXPECT_TRUE(b->Visible());
    EXPECT_FALSE(a->Visible());
    EXPECT_THROW(pc->SetActivePageIndex(2), EListError);
    EXPECT_EQ(b->PageIndex(), 1);
    // Freeing the shown page shows another; freeing the page control frees its pages.
    b->Free();
    EXPECT_EQ(pc->PageCount(), 1);
    EXPECT_EQ(pc->ActivePage(), a);
    pc->Free();
    EXPECT_EQ(f->ComponentCount(), 0);
}

}  // namespace

namespace {

// Pixels of exactly this colour inside r.
int CountIn(const QImage& img, const TRect& r, TColor color) {
    const QRgb want = vcl::ToQRgb(color) & 0xFFFFFF;
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x) n += (img.pixel(x, y) & 0xFFFFFF) == want;
    return n;
}

TEST(Forms, ASmallFormWithALabelAMemoAndAProgressBarRendersItsText) {
    AppScope app;
    auto* form = new TForm(Application);
    form->SetClientWidth(240);
    form->SetClientHeight(140);
    auto* label = new TLabel(form);
    label->SetParent(form);
    label->SetBounds(8, 8, 10, 10);
    label->SetCaption("Installing files");
    auto* memo = new TMemo(form);
    memo->SetParent(form);
    memo->SetBounds(8, 30, 224, 70);
    memo->Lines()->Add("Copying readme.txt");
    auto* bar = new TProgressBar(form);
    bar->SetParent(form);
    bar->SetBounds(8, 110, 224, 16);
    bar->SetPosition(50);
    form->Show();
    testing_vcl::Pump();

    const QImage shot = testing_vcl::Shot(form->Widget());
    ASSERT_EQ(shot.width(), 240);
    // The label sized itself to its text, which is drawn in the font's colour
    // on the form's face.
    EXPECT_GT(label->Width(), 40);
    const TRect lr = label->BoundsRect();
    const int ink = CountIn(shot, lr, clWindowText);
    EXPECT_GT(ink, 40);
    EXPECT_LT(ink, lr.Width() * lr.Height() / 2);
    EXPECT_EQ(CountIn(shot, Rect(0, 0, 240, 6), clWindowText), 0);
    // The memo shows its line: dark text on the white field.
    const TRect mr(memo->Left() + 4, memo->Top() + 4, memo->Left() + 120, memo->Top() + 20);
    EXPECT_GT(CountIn(shot, mr, clBlack), 20);
    EXPECT_GT(CountIn(shot, mr, clWhite), 100);
    // The bar's left half is filled, its right half is not.
    const QRgb left = shot.pixel(bar->Left() + 30, bar->Top() + 8),
               right = shot.pixel(bar->Left() + 200, bar->Top() + 8);
    EXPECT_NE(left & 0xFFFFFF, right & 0xFFFFFF);
}

// The check that the programs' windows run: a caption wider than the room its
// control gives it is reported, measured with the control's font.
TEST(Forms, CaptionsWiderThanTheirControlsAreFound) {
    AppScope app;
    auto* form = new TForm(Application);
    form->Font()->SetName("MS Sans Serif");
    form->Font()->SetHeight(-11);
    auto* label = new TLabel(form);
    label->SetParent(form);
    label->SetAutoSize(false);
    label->SetCaption("Destination directory:");
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetCaption("Browse...");
    auto* box = new TCheckBox(form);
    box->SetParent(form);
    box->SetCaption("Only update registry; don't install any files");
    auto* hidden = new TLabel(form);
    hidden->SetParent(form);
    hidden->SetAutoSize(false);
    hidden->SetBounds(0, 0, 1, 13);
    hidden->SetCaption("not shown");
    hidden->SetVisible(false);

    label->SetBounds(16, 64, 40, 13);
    button->SetBounds(16, 80, 30, 25);
    box->SetBounds(16, 120, 100, 17);
    EXPECT_EQ(captions::CutOff(form).size(), 3u);

    // The sizes the wizard gives them: everything fits.
    label->SetBounds(16, 64, 145, 13);
    button->SetBounds(264, 80, 57, 25);
    box->SetBounds(56, 208, 241, 17);
    EXPECT_EQ(captions::CutOff(form), std::vector<std::string>{});
}

TEST(Forms, AProgressBarWithOnePositionIsEmptyNotBusy) {
    AppScope app;
    auto* form = new TForm(Application);
    auto* bar = new TProgressBar(form);
    bar->SetParent(form);
    const auto* widget = static_cast<const QProgressBar*>(bar->Widget());
    struct Case {
        int min, max, position;
    } cases[] = {{0, 0, 0}, {0, -1, 5}, {3, 3, 3}, {0, 4, 2}};
    for (const Case& c : cases) {
        bar->SetMin(c.min);
        bar->SetMax(c.max);
        bar->SetPosition(c.position);
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
        // Qt draws an empty range as a busy animation.
        EXPECT_LT(widget->minimum(), widget->maximum());
        if (c.max > c.min)
            EXPECT_EQ(widget->value(), c.position);
        else
            EXPECT_EQ(widget->value(), widget->minimum());
        EXPECT_EQ(bar->Position(), std::clamp(c.position, c.min, std::max(c.min, c.max)));
    }
}

}  // namespace
