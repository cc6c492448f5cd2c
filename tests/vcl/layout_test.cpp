/*
 * Checks where aligned controls end up in a form or panel as sizes, visibility, alignment and
 * frames change. The three-band tests share a fixture with a top, a client and a bottom band and
 * mostly compare them with positions computed from the client size. The other tests build their
 * own forms to check the order in which alignments claim space, a panel's insets and the form's
 * frame. Nothing is deleted here: the form owns the controls, Application owns the form, and the
 * scope object that must come first in each test clears up.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "helpers.h"
#include "vcl/controls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace {

using testing_vcl::Pump;

// The demo window's layout: top 185, client, bottom 162 in a 530 x 506 client
// area, created in that order.
struct ThreeBands : testing::Test {
    // Must stay the first member: members are initialised in order, and the form below needs
    // Application.
    testing_vcl::AppScope app;
    TForm* form = new TForm(Application);
    TGraphicControl* top = new TGraphicControl(form);
    TGraphicControl* middle = new TGraphicControl(form);
    TGraphicControl* bottom = new TGraphicControl(form);

    ThreeBands() {
        // The outer size exceeds the client area by the frame, 8 across and 27 down: 538 - 8 = 530
        // and 533 - 27 = 506.
        form->SetBounds(316, 177, 538, 533);
        top->SetParent(form);
        top->SetBounds(0, 0, 530, 185);
        top->SetAlign(alTop);
        middle->SetParent(form);
        middle->SetBounds(0, 185, 530, 159);
        middle->SetAlign(alClient);
        bottom->SetParent(form);
        bottom->SetBounds(0, 344, 530, 162);
        bottom->SetAlign(alBottom);
    }

    // Holds only while both outer bands keep their starting heights. At client height 300 the
    // bottom band starts at 300 - 162 = 138, over the top one, and the middle's 300 - 347 = -47 is
    // raised to 0.
    void ExpectLayout(int cw, int ch) {
        SCOPED_TRACE(testing::Message() << "client " << cw << " x " << ch);
        EXPECT_EQ(form->ClientWidth(), cw);
        EXPECT_EQ(form->ClientHeight(), ch);
        EXPECT_EQ(top->BoundsRect(), Bounds(0, 0, cw, 185));
        EXPECT_EQ(bottom->BoundsRect(), Bounds(0, ch - 162, cw, 162));
        EXPECT_EQ(middle->BoundsRect(), Bounds(0, 185, cw, std::max(0, ch - 185 - 162)));
    }
};

TEST_F(ThreeBands, TopAndBottomKeepTheirHeightsAndTheClientTakesTheRest) {
    ExpectLayout(530, 506);
    // The last size leaves the client control no height (never less).
    for (auto [w, h] : {std::pair{700, 600}, {530, 506}, {200, 400}, {530, 300}}) {
        form->SetClientWidth(w);
        form->SetClientHeight(h);
        ExpectLayout(w, h);
    }
}

TEST_F(ThreeBands, TheUserResizingTheWindowLaysItOutAgain) {
    form->Show();
    // Resizes the Qt widget itself, whose size is the client area; the form must learn of it
    // through the event loop.
    form->Widget()->resize(640, 480);
    Pump();
    ExpectLayout(640, 480);
    EXPECT_EQ(form->Width(), 648);
    EXPECT_EQ(form->Height(), 507);
}

TEST_F(ThreeBands, AlignedControlsKeepOnlyTheSizeTheirAlignmentLeavesFree) {
    top->SetBounds(40, 40, 10, 100);  // alTop: only the height sticks
    EXPECT_EQ(top->BoundsRect(), Bounds(0, 0, 530, 100));
    EXPECT_EQ(middle->BoundsRect(), Bounds(0, 100, 530, 506 - 100 - 162));
    middle->SetHeight(5);  // alClient: nothing sticks
    EXPECT_EQ(middle->Height(), 506 - 100 - 162);

    // A hidden control takes no room; shown again, it takes it back.
    top->SetVisible(false);
    EXPECT_EQ(middle->BoundsRect(), Bounds(0, 0, 530, 506 - 162));
    top->SetVisible(true);
    // The height of 100 set before hiding has survived.
    EXPECT_EQ(middle->Top(), 100);

    // No longer aligned: the control keeps its place, the others close up.
    bottom->SetAlign(alNone);
    EXPECT_EQ(bottom->BoundsRect(), Bounds(0, 344, 530, 162));
    // The middle now reaches the form's lower edge, 506 - 100 = 406 high, and so overlaps the
    // unaligned band that starts at 344.
    EXPECT_EQ(middle->BoundsRect(), Bounds(0, 100, 530, 406));
}

TEST(Align, TopAndBottomGoFirstInCreationOrderThenLeftAndRight) {
    testing_vcl::AppScope app;
    auto* form = new TForm(Application);
    form->SetClientWidth(300);
    form->SetClientHeight(200);
    // Aligns before setting the parent, so a control joins the form already aligned. A size of 1
    // marks a dimension that the alignment overrides.
    auto make = [&](TAlign a, int w, int h) {
        auto* c = new TGraphicControl(form);
        c->SetBounds(0, 0, w, h);
        c->SetAlign(a);
        c->SetParent(form);
        return c;
    };
    TControl* left = make(alLeft, 30, 1);
    TControl* top1 = make(alTop, 1, 20);
    TControl* client = make(alClient, 1, 1);
    TControl* right = make(alRight, 40, 1);
    TControl* top2 = make(alTop, 1, 10);
    TControl* bottom = make(alBottom, 1, 15);
    EXPECT_EQ(top1->BoundsRect(), Bounds(0, 0, 300, 20));
    EXPECT_EQ(top2->BoundsRect(), Bounds(0, 20, 300, 10));
    EXPECT_EQ(bottom->BoundsRect(), Bounds(0, 185, 300, 15));
    // Though created first, the left control starts below both top ones, at 20 + 10 = 30, and is
    // 200 - 30 - 15 = 155 high.
    EXPECT_EQ(left->BoundsRect(), Bounds(0, 30, 30, 155));
    EXPECT_EQ(right->BoundsRect(), Bounds(260, 30, 40, 155));
    EXPECT_EQ(client->BoundsRect(), Bounds(30, 30, 230, 155));

    // DisableAlign defers the layout to the last EnableAlign.
    form->DisableAlign();
    form->SetClientWidth(400);
    EXPECT_EQ(client->Width(), 230);
    form->EnableAlign();
    EXPECT_EQ(client->Width(), 330);
}

TEST(Align, APanelsBevelsAndBorderAreOutsideItsChildrensArea) {
    testing_vcl::AppScope app;
    auto* form = new TForm(Application);
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(0, 0, 100, 50);
    panel->SetBevelInner(bvLowered);
    panel->SetBorderWidth(2);
    auto* inner = new TGraphicControl(form);
    inner->SetParent(panel);
    inner->SetAlign(alClient);
    // Rect takes edges, unlike Bounds. The inset of 4 is the border width of 2 plus two pixels of
    // bevel.
    EXPECT_EQ(inner->BoundsRect(), Rect(4, 4, 96, 46));
    EXPECT_EQ(panel->ClientWidth(), 100);
}

TEST(Align, AFormsClientAreaIsItsSizeLessAFixedFrame) {
    testing_vcl::AppScope app;
    auto* form = new TForm(Application);
    form->SetBorderStyle(bsDialog);
    form->SetClientWidth(313);
    form->SetClientHeight(171);
    EXPECT_EQ(form->Width(), 321);
    EXPECT_EQ(form->Height(), 198);
    EXPECT_EQ(form->Widget()->width(), 313);
    EXPECT_EQ(form->Widget()->height(), 171);
    // A dialog frame cannot be resized by the user.
    EXPECT_EQ(form->Widget()->minimumSize(), form->Widget()->maximumSize());
    form->SetBorderStyle(bsNone);
    // Dropping the frame keeps the client size and shrinks the outer one.
    EXPECT_EQ(form->ClientWidth(), 313);
    EXPECT_EQ(form->Width(), 313);

    // poScreenCenter centres the window whenever it is shown.
    form->SetPosition(poScreenCenter);
    form->Show();
    EXPECT_EQ(form->Left(), (Screen->Width() - form->Width()) / 2);
    EXPECT_EQ(form->Top(), (Screen->Height() - form->Height()) / 2);
}

}  // namespace
