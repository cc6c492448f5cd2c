/*
 * Checks who frees whom when components are destroyed, including from inside their own event
 * handlers. A control has an owner, given to its constructor, and a parent, set later, and
 * destroying either one destroys the control. The tests free panels, controls and forms by
 * different routes, then count what is left in the owner's and parent's lists. Helper components
 * owned by Application outlive the forms, so that they can receive notifications and events while
 * those are destroyed.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

#include "helpers.h"
#include "rtl/exceptions.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace {

using testing_vcl::AppScope;

// Looks at direct children only, so a control on a nested panel is not found.
bool HasControl(const TWinControl* parent, const TControl* c) {
    for (int i = 0; i < parent->ControlCount(); ++i)
        if (parent->Controls(i) == c) return true;
    return false;
}

TEST(Ownership, TheQtParentFollowsParentAndAParentFreesItsChildren) {
    AppScope app;
    auto* form = new TForm(Application);
    auto* panel = new TPanel(form);
    auto* edit = new TEdit(form);
    auto* label = new TLabel(form);
    panel->SetParent(form);
    edit->SetParent(panel);
    label->SetParent(panel);
    EXPECT_EQ(edit->Widget()->parentWidget(), panel->Widget());
    EXPECT_EQ(panel->Widget()->parentWidget(), form->Widget());
    edit->SetParent(form);
    EXPECT_EQ(edit->Widget()->parentWidget(), form->Widget());
    EXPECT_FALSE(HasControl(panel, edit));
    edit->SetParent(panel);
    // Both calls would make a control its own ancestor: the form already contains the panel.
    EXPECT_THROW(panel->SetParent(panel), EInvalidOperation);
    EXPECT_THROW(form->SetParent(panel), EInvalidOperation);

    // Freeing the panel frees the controls on it, although the form owns
    // them; they leave the form's list of components.
    EXPECT_EQ(form->ComponentCount(), 3);
    panel->Free();
    EXPECT_EQ(form->ComponentCount(), 0);
    EXPECT_EQ(form->ControlCount(), 0);
}

// Records the removal of one component and can free a second one from within that notification.
class Watcher : public TComponent {
public:
    using TComponent::TComponent;
    TComponent* watched = nullptr;
    TComponent* alsoFree = nullptr;

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (op == opRemove && c == watched) {
            watched = nullptr;
            // Frees a sibling control while the owner is tearing down.
            if (alsoFree != nullptr) {
                // The field is cleared before Free, so a nested notification finds nothing left to
                // free.
                TComponent* x = alsoFree;
                alsoFree = nullptr;
                x->Free();
            }
        }
    }
};

TEST(Ownership, AnOwnerFreesItsControlsAndTellsThoseWhoAsked) {
    AppScope app;
    auto* watcher = new Watcher(Application);
    auto* form = new TForm(Application);
    auto* a = new TLabel(form);
    auto* b = new TMemo(form);
    a->SetParent(form);
    b->SetParent(form);
    watcher->watched = a;
    watcher->alsoFree = b;
    // The watcher belongs to Application and the label to the form, so it has to ask for the
    // notice.
    watcher->FreeNotification(a);
    // Frees the memo too, through the watcher, which is why both counts drop to 0.
    a->Free();
    EXPECT_EQ(watcher->watched, nullptr);
    EXPECT_EQ(form->ControlCount(), 0);
    EXPECT_EQ(form->ComponentCount(), 0);

    // A form freed with its controls on it; the watcher of one is told.
    auto* c = new TButton(form);
    c->SetParent(form);
    watcher->watched = c;
    watcher->FreeNotification(c);
    form->Free();
    EXPECT_EQ(watcher->watched, nullptr);
}

// Its handlers destroy the button or form whose click is still being processed.
class SelfFreeing : public TComponent {
public:
    using TComponent::TComponent;
    TButton* button = nullptr;
    TForm* form = nullptr;
    void ButtonClick(TObject*) { button->Free(); }
    void FormClick(TObject*) { form->Free(); }
};

TEST(Ownership, AControlFreedInsideItsOwnClickOrItsFormFreedThere) {
    AppScope app;
    auto* h = new SelfFreeing(Application);
    auto* form = new TForm(Application);
    h->button = new TButton(form);
    h->button->SetParent(form);
    h->button->OnClick = TNotifyEvent(h, &SelfFreeing::ButtonClick);
    form->Show();
    // click() calls the handler before it returns, so the button is freed while its own click is
    // on the stack.
    static_cast<QPushButton*>(h->button->Widget())->click();
    EXPECT_EQ(form->ComponentCount(), 0);

    auto* other = new TButton(form);
    other->SetParent(form);
    h->form = form;
    other->OnClick = TNotifyEvent(h, &SelfFreeing::FormClick);
    static_cast<QPushButton*>(other->Widget())->click();
    // Lets work queued by the freeing run before the count; only the handler object should remain.
    testing_vcl::Pump();
    EXPECT_EQ(Application->ComponentCount(), 1);
}

TEST(Ownership, AModalFormReleasedWhileModalEndsItsLoop) {
    AppScope app;
    auto* form = new TForm(Application);
    auto* t = new TTimer(form);
    struct Releaser : TComponent {
        using TComponent::TComponent;
        TForm* form = nullptr;
        // Runs inside ShowModal's loop, from a timer that the form itself owns.
        void Tick(TObject*) { form->Release(); }
    };
    auto* r = new Releaser(Application);
    r->form = form;
    t->SetInterval(1);
    t->OnTimer = TNotifyEvent(r, &Releaser::Tick);
    // No modal result is set, so releasing the form must end the loop as a cancel. The form
    // pointer is dead afterwards, and only the releaser is left to count.
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_EQ(Application->ComponentCount(), 1);
}

}  // namespace
