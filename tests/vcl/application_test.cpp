/*
 * Exercises the event loop behind the global Application: timers, termination, modal forms, form
 * creation, escaping exceptions, message boxes and the screen cursor. Each test opens an AppScope
 * before it touches Application. Run blocks until the application is terminated or an exception
 * leaves it, so the work that ends it is queued first, as a timer, a single shot or a posted
 * message. Where a box is expected but must not block, ScriptedDialogs records its text and
 * supplies the answer.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <stdexcept>

#include "helpers.h"
#include "rtl/exceptions.h"
#include "vcl/dialogs.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "winmsg/messages.h"

namespace {

using testing_vcl::AppScope;

// A timer handler in the style of a run step: a re-entrancy flag, cleared on
// every way out; it lets events through while it works.
class Stepper : public TComponent {
public:
    explicit Stepper(TComponent* owner) : TComponent(owner), timer(new TTimer(this)) {
        timer->SetInterval(5);
        timer->OnTimer = TNotifyEvent(this, &Stepper::Tick);
    }

    void Tick(TObject*) {
        // A nested tick returns before Clear is built, so it cannot reset the flag that the outer
        // tick still holds.
        if (inTick) {
            ++nested;
            return;
        }
        inTick = true;
        // Runs on the throw as well. With the flag left set after the second tick, every later one
        // would count as nested, the third step would never call Terminate and Run would not end.
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{inTick};
        ++entered;
        if (entered == 1) {
            // Pump until a tick of this same timer arrives inside this one.
            testing_vcl::PumpUntil([this] {
                Application->ProcessMessages();
                return nested > 0;
            });
            // Kept apart from nested, which later ticks may still raise, so the test judges the
            // first step alone.
            nestedDuringFirst = nested;
        }
        // The steps are told apart by number: 1 pumps, 2 throws, 3 ends the application.
        if (entered == 2) throw EInOutError("step failed");
        if (entered == 3) Application->Terminate();
    }

    TTimer* timer;
    bool inTick = false;
    int entered = 0;
    int nested = 0;
    int nestedDuringFirst = 0;
};

TEST(Timer, ANestedTickOfTheSameTimerArrivesAndTheGuardSurvivesAThrow) {
    AppScope app;
    vcl::ScriptedDialogs dialogs;
    auto* s = new Stepper(Application);
    Application->Run();
    EXPECT_GE(s->nestedDuringFirst, 1);
    // The throw in the second tick was shown, and the flag was cleared: a
    // third tick ran the step again.
    EXPECT_EQ(s->entered, 3);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "step failed");
    // The low four bits of the flags hold the button set, so an icon flag would not upset the
    // comparison.
    EXPECT_EQ(dialogs.messages[0].flags & 0x0F, MB_OK);
    EXPECT_FALSE(s->inTick);
}

TEST(Timer, DisabledOrWithoutIntervalItDoesNotTickAndItMayFreeItselfInItsHandler) {
    AppScope app;
    struct Counter : TComponent {
        using TComponent::TComponent;
        int ticks = 0;
        TTimer* self = nullptr;
        void Tick(TObject*) {
            ++ticks;
            if (self != nullptr) {
                // Frees the timer whose OnTimer is running. The counter is a separate component,
                // so its fields can still be used afterwards, and clearing self keeps a stray tick
                // from freeing twice.
                self->Free();
                self = nullptr;
            }
        }
    };
    auto* c = new Counter(Application);
    auto* t = new TTimer(Application);
    t->SetInterval(1);
    t->OnTimer = TNotifyEvent(c, &Counter::Tick);
    t->SetEnabled(false);
    // Twenty times the interval: a tick that was wrongly armed would be due by the time Pump runs.
    QThread::msleep(20);
    testing_vcl::Pump();
    EXPECT_EQ(c->ticks, 0);
    t->SetEnabled(true);
    // Now the other way round: enabled, but with an interval of zero.
    t->SetInterval(0);
    QThread::msleep(20);
    testing_vcl::Pump();
    EXPECT_EQ(c->ticks, 0);

    t->SetInterval(1);
    // Set only for this last part; until here a tick would just have been counted.
    c->self = t;
    ASSERT_TRUE(testing_vcl::PumpUntil([&] { return c->ticks > 0; }));
    QThread::msleep(20);
    testing_vcl::Pump();
    EXPECT_EQ(c->ticks, 1);  // freed in its first tick: no more (ASan checks the rest)
}

TEST(Application, TerminateInsideAHandlerEndsRunAfterTheHandlerReturns) {
    AppScope app;
    bool afterTerminate = false;
    bool runReturned = false;
    // Fires only once Run processes events, so the body executes inside Run.
    QTimer::singleShot(0, [&] {
        Application->Terminate();
        EXPECT_TRUE(Application->Terminated());
        // Still inside the handler: events keep flowing and Run has not returned.
        testing_vcl::Pump();
        EXPECT_FALSE(runReturned);
        afterTerminate = true;
    });
    Application->Run();
    runReturned = true;
    EXPECT_TRUE(afterTerminate);

    // Once terminated, Run returns at once.
    Application->Run();
}

TEST(Application, TerminateEndsAModalFormWithCancelAndThenRun) {
    AppScope app;
    auto* dialog = new TForm(Application);
    TModalResult result = mrNone;
    QTimer::singleShot(0, [&] {
        // Armed before ShowModal, which does not return until the form ends; the inner shot
        // therefore fires in the modal loop.
        QTimer::singleShot(10, [] { Application->Terminate(); });
        result = dialog->ShowModal();
    });
    Application->Run();
    EXPECT_EQ(result, mrCancel);
    EXPECT_FALSE(dialog->Visible());
}

class Holder : public TForm {
public:
    explicit Holder(TComponent* owner);
};
// Globals, because the constructor has to look at the very reference that CreateForm is filling
// while it is still running.
Holder* globalHolder = nullptr;
Holder* seenInConstructor = nullptr;
Holder::Holder(TComponent* owner) : TForm(owner) { seenInConstructor = globalHolder; }

// Fails with a child component already made, so CreateForm has a half-built form to clean up
// after.
class Refuser : public TForm {
public:
    explicit Refuser(TComponent* owner) : TForm(owner) {
        new TTimer(this);
        throw EConvertError("bad argument");
    }
};

TEST(Application, CreateFormMakesTheFirstFormTheMainFormAndSetsItsReferenceEarly) {
    AppScope app;
    Application->SetShowMainForm(false);
    Application->CreateForm(globalHolder);
    // Had the reference been assigned only after construction, the constructor would have seen
    // null here.
    EXPECT_EQ(seenInConstructor, globalHolder);
    EXPECT_EQ(Application->MainForm(), globalHolder);
    Holder* second = nullptr;
    Application->CreateForm(second);
    EXPECT_EQ(Application->MainForm(), globalHolder);
    EXPECT_EQ(second->Owner(), Application);

    // A junk value that is never dereferenced: finding null afterwards proves that CreateForm
    // reset the reference itself.
    Refuser* refused = reinterpret_cast<Refuser*>(0x1);
    EXPECT_THROW(Application->CreateForm(refused), EConvertError);
    EXPECT_EQ(refused, nullptr);
    // Just the two holders; the refused form is not left among the components.
    EXPECT_EQ(Application->ComponentCount(), 2);

    // Closing the main form ends the application; the main form was not shown.
    QTimer::singleShot(0, [] { Application->MainForm()->Close(); });
    Application->Run();
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(globalHolder->Visible());
    globalHolder = nullptr;
}

// A hidden notification window whose message handling fails, as a device
// component's can.
class FailingWindow : public TComponent {
public:
    explicit FailingWindow(TComponent* owner) : TComponent(owner) {
        wnd = AllocateHWnd(TWndMethod(this, &FailingWindow::WndProc));
    }
    ~FailingWindow() override { DeallocateHWnd(wnd); }
    void WndProc(TMessage& m) {
        // Counted before the throw, so the failing message is included: the two posted messages
        // give 2.
        ++handled;
        if (m.Msg == WM_USER + 1) throw EInOutError("Format not supported");
    }
    HWND wnd;
    int handled = 0;
};

TEST(Application, AnExceptionFromAWindowMethodLeavesRunAfterTheMainFormWasShown) {
    AppScope app;
    vcl::ScriptedDialogs dialogs;
    TForm* main = nullptr;
    Application->CreateForm(main);
    auto* w = new FailingWindow(Application);
    // Both are queued before Run starts: the first is handled quietly, the second throws.
    PostMessage(w->wnd, WM_USER, 0, 0);
    PostMessage(w->wnd, WM_USER + 1, 0, 0);
    try {
        Application->Run();
        ADD_FAILURE() << "Run returned normally";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), "Format not supported");
        Application->ShowException(e);
    }
    EXPECT_TRUE(main->Showing());
    EXPECT_EQ(w->handled, 2);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "Format not supported");

    // Inside ProcessMessages it comes out of ProcessMessages.
    PostMessage(w->wnd, WM_USER + 1, 0, 0);
    // The condition is never met, so PumpUntil can end only by the exception or at its limit.
    EXPECT_THROW(testing_vcl::PumpUntil(
                     [] {
                         Application->ProcessMessages();
                         return false;
                     },
                     500),
                 EInOutError);
}

TEST(Application, ExceptionsFromHandlersAreShownAndMessageBoxesGoThroughTheSeam) {
    AppScope app;
    vcl::ScriptedDialogs dialogs;
    Application->SetTitle("Setup");
    EXPECT_EQ(Application->MessageBox("Command-line argument not understood", "Error"), IDOK);
    dialogs.answers = {IDNO};
    EXPECT_EQ(Application->MessageBox("Go on?", "Question", MB_YESNO), IDNO);
    try {
        throw std::runtime_error("not ours");
    } catch (...) {
        // No exception is passed, only a null sender, so the call has to stand inside the catch
        // block, where the current exception can still be found.
        Application->HandleException(nullptr);
    }
    // Two message boxes and the shown exception, which takes the application title as its caption.
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[0].text, "Command-line argument not understood");
    EXPECT_EQ(dialogs.messages[0].caption, "Error");
    EXPECT_EQ(dialogs.messages[0].flags, MB_OK);
    EXPECT_EQ(dialogs.messages[2].text, "not ours");
    EXPECT_EQ(dialogs.messages[2].caption, "Setup");
}

TEST(Application, TheRealMessageBoxRunsModallyWhileTimersTick) {
    AppScope app;
    // Without a dialog host the real QMessageBox opens. The previous host is put back before the
    // checks.
    vcl::DialogHost* previous = vcl::SetDialogs(nullptr);
    int ticks = 0;
    auto* t = new TTimer(Application);
    struct Count : TComponent {
        using TComponent::TComponent;
        int* n;
        void Tick(TObject*) { ++*n; }
    };
    auto* counter = new Count(Application);
    counter->n = &ticks;
    t->SetInterval(2);
    t->OnTimer = TNotifyEvent(counter, &Count::Tick);
    QString shownText;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Polled until the box is open and three ticks have been counted; only then is No pressed,
        // which lets the blocked MessageBox call return.
        if (box == nullptr || ticks < 3) return;
        shownText = box->text();
        box->button(QMessageBox::No)->click();
    });
    press.start(5);
    const int answer = Application->MessageBox("Create it?", "Confirm", MB_YESNO | MB_ICONQUESTION);
    vcl::SetDialogs(previous);
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(shownText, "Create it?");
    EXPECT_GE(ticks, 3);
}

TEST(Screen, TheHourglassIsOneOverrideCursorThatDefaultRemoves) {
    AppScope app;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    Screen->SetCursor(crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt stacks override cursors. If each of the three settings pushed one, the single crDefault
    // below would uncover an older cursor instead of leaving none.
    Screen->SetCursor(crHourGlass);
    Screen->SetCursor(crCross);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    Screen->SetCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Screen->Cursor(), crDefault);
}

}  // namespace
