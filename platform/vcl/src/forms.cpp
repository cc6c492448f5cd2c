/*
 * Implements windows, the application object and the screen object on top of Qt. A form keeps its
 * size with a fixed frame included, while its widget is given the client size. Run and ShowModal
 * each spin a QEventLoop and leave a pointer to it, through which Terminate, SetModalResult and
 * the form's destructor can end it. Exceptions from message handling are parked in the
 * application, which quits the loops, and are thrown again by the function that ran the loop. The
 * last part publishes the form's properties for form files.
 */
#include "vcl/forms.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "vcl/dialogs.h"
#include "vcl/published.h"
#include "widgethost.h"
#include "winmsg/messages.h"

// Both objects come into being during static initialisation, before a QApplication need exist.
// Members that need Qt therefore call EnsureQtApplication first.
TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

namespace vcl {

ApplicationScope::ApplicationScope(int& argc, char** argv) {
    // An application object made elsewhere is used as it is, and app_ then stays empty.
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc, argv);
}

ApplicationScope::~ApplicationScope() {
    // Forms have to go while Qt still runs, since they hold widgets. Freeing the main form calls
    // Terminate, so Reset comes afterwards and clears that flag for a later scope. The cursor
    // override is also dropped before the application object is.
    Application->DestroyComponents();
    Application->Reset();
    Screen->SetCursor(crDefault);
    app_.reset();
}

}  // namespace vcl

using vcl::detail::HostWidget;

// ---- TForm ---------------------------------------------------------------------

namespace {

// The frame that Width and Height add around a form's client area.
constexpr int kFrameWidth = 8;
// With the default size of 328 by 267 and a normal border, these leave a client area of 320 by
// 240.
constexpr int kFrameHeight = 27;

// Every windowed control inside parent, in the order of the controls' lists.
void FindWinControls(const TWinControl* parent, std::vector<TWinControl*>& out) {
    // A control is added before its own contents, so DialogKey meets outer controls before those
    // inside them.
    for (int i = 0; i < parent->ControlCount(); ++i) {
        if (auto* w = dynamic_cast<TWinControl*>(parent->Controls(i))) {
            out.push_back(w);
            FindWinControls(w, out);
        }
    }
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, vcl::detail::NewWidget<HostWidget>(true)) {
    SetVisible(false);
    SetColor(clBtnFace);
    SetParentFont(false);
    ApplyWindowFlags();
    // A form has a size of its own until someone gives it one.
    SetBounds(0, 0, 320 + kFrameWidth, 240 + kFrameHeight);
}

TForm::~TForm() {
    // ShowModal may still be on the stack. Ending its loop lets it see that the widget is gone.
    if (modalLoop_ != nullptr) modalLoop_->quit();
    auto& modal = Application->modalForms_;
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
    // Freeing the main form ends the program's loops, just as closing it does.
    if (Application->mainForm_ == this) {
        Application->mainForm_ = nullptr;
        Application->Terminate();
    }
}

int TForm::FrameWidth() const { return borderStyle_ == bsNone ? 0 : kFrameWidth; }
int TForm::FrameHeight() const { return borderStyle_ == bsNone ? 0 : kFrameHeight; }

TRect TForm::ClientRect() const {
    return TRect(0, 0, std::max(0, Width() - FrameWidth()), std::max(0, Height() - FrameHeight()));
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
    // Stops here when nothing changes, which spares the window from being hidden and shown again.
    if (Value == borderStyle_) return;
    // The client area keeps its size; the frame changes around it.
    const int cw = ClientWidth(), ch = ClientHeight();
    borderStyle_ = Value;
    ApplyWindowFlags();
    SetBounds(Left(), Top(), cw + FrameWidth(), ch + FrameHeight());
    ApplyGeometry();
}

void TForm::SetPosition(TPosition Value) { position_ = Value; }

void TForm::ApplyWindowFlags() {
    QWidget* w = Widget();
    // Qt hides a window when its flags are set, so a visible one has to be shown again afterwards.
    const bool wasVisible = w->isVisible();
    Qt::WindowFlags flags = Qt::Window;
    switch (borderStyle_) {
        case bsNone:
            flags |= Qt::FramelessWindowHint;
            break;
        case bsDialog:
            flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
            break;
        case bsToolWindow:
        case bsSizeToolWin:
            flags = Qt::Tool;
            break;
        default:
            break;
    }
    w->setWindowFlags(flags);
    if (wasVisible) w->show();
}

void TForm::ApplyGeometry() {
    QWidget* w = Widget();
    const bool fixed =
        borderStyle_ == bsDialog || borderStyle_ == bsSingle || borderStyle_ == bsToolWindow;
    if (fixed) {
        // Fixing the size sets both the minimum and the maximum. The other branch has to lift
        // those limits first, or resize would be held to the former size.
        w->setFixedSize(ClientWidth(), ClientHeight());
    } else {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(ClientWidth(), ClientHeight());
    }
    w->move(Left(), Top());
}

void TForm::AttachWidget() {
    // A form with a parent would be embedded; forms here are always windows.
}

// Qt reports client sizes, so the frame is added back before the bounds are stored. A report that
// matches the current size is dropped, which keeps the form's own resizing from coming round
// again.
void TForm::WidgetResized(int AWidth, int AHeight) {
    if (AWidth == ClientWidth() && AHeight == ClientHeight()) return;
    SetBounds(Left(), Top(), AWidth + FrameWidth(), AHeight + FrameHeight());
}

void TForm::TextChanged() { Widget()->setWindowTitle(QString::fromStdString(GetText())); }

void TForm::PlaceOnScreen() {
    if (position_ != poScreenCenter && position_ != poDesktopCenter &&
        position_ != poMainFormCenter && position_ != poOwnerFormCenter)
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // Halves the space left over around the form. On a free area of 1920 by 1040 at the origin, a
    // form of 328 by 267 lands at 796, 386.
    SetBounds(area.left() + (area.width() - Width()) / 2,
              area.top() + (area.height() - Height()) / 2, Width(), Height());
}

// Showing a form that is visible already just raises it, with no second OnShow. Otherwise the
// bounds are settled first and then passed to the widget, so the window appears in its final
// place, and the event comes last.
void TForm::SetVisible(bool Value) {
    if (Value == Visible()) {
        if (Value) vcl::detail::Raise(Widget());
        return;
    }
    TWinControl::SetVisible(Value);
    QWidget* w = Widget();
    if (Value) {
        PlaceOnScreen();
        ApplyGeometry();
        Invalidate();
        w->show();
        vcl::detail::Raise(w);
        w->activateWindow();
        if (OnShow) OnShow(this);
    } else {
        w->hide();
        if (OnHide) OnHide(this);
    }
}

bool TForm::Showing() const { return Visible() && Widget()->isVisible(); }

void TForm::Show() {
    SetVisible(true);
    vcl::detail::Raise(Widget());
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

void TForm::DoClose(TCloseAction& Action) {
    if (OnClose) OnClose(this, Action);
}

// A modal form just receives mrCancel, and ShowModal does the hiding; OnClose is not called for
// it. For other forms OnClose may change the action. On the main form an action other than caNone
// ends the application.
void TForm::Close() {
    if (modalLoop_ != nullptr) {
        if (CloseQuery()) SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone) return;
    if (Application->MainForm() == this) {
        Application->Terminate();
    } else if (action == caHide) {
        Hide();
    } else if (action == caMinimize) {
        Widget()->showMinimized();
    } else {
        // Freed later rather than here, because Close is often called from a handler of this very
        // form.
        Release();
    }
}

// The answer is false whatever Close decided, since Close itself hides, minimises or releases the
// form.
bool TForm::WidgetCloseRequested() {
    Close();
    return false;
}

// Setting mrNone stores the value without ending the loop.
void TForm::SetModalResult(TModalResult Value) {
    modalResult_ = Value;
    if (Value != mrNone && modalLoop_ != nullptr) modalLoop_->quit();
}

// Blocks until a result is set, the application terminates or an exception is parked. The form
// must be hidden and enabled on entry. If no result was set by the end, the caller gets mrCancel.
TModalResult TForm::ShowModal() {
    if (Visible() || !Enabled()) throw EInvalidOperation("Cannot make a visible window modal");
    QWidget* w = Widget();
    QPointer<QWidget> alive(w);
    // Cleared before Show, so a result set in OnShow counts: the loop below is then not entered.
    modalResult_ = mrNone;
    w->setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    modalLoop_ = &loop;
    Application->modalForms_.push_back(this);
    // The condition is tested again after exec returns, because a handler may set a result and put
    // it back to mrNone before the loop has ended.
    while (modalResult_ == mrNone && !Application->Terminated() && !Application->loopError_) {
        loop.exec();
        // From here on no member may be touched, as the form itself is gone. The destructor has
        // already taken it off the modal list.
        if (alive.isNull()) {  // freed while modal
            Application->RethrowLoopException();
            return mrCancel;
        }
    }
    modalLoop_ = nullptr;
    auto& modal = Application->modalForms_;
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    Hide();
    w->setWindowModality(Qt::NonModal);
    // Comes last, so the form is hidden and no longer modal when the exception reaches the caller.
    Application->RethrowLoopException();
    return modalResult_;
}

// Frees the form from the event loop, after the handlers now running have returned. If the form is
// freed before that, or Release is called twice, the pointer to the widget is null and the timer
// does nothing.
void TForm::Release() {
    QPointer<QWidget> alive(Widget());
    QTimer::singleShot(0, qApp, [this, alive] {
        if (!alive.isNull()) Free();
    });
}

// Searches the control tree for the control whose widget has the focus within this window. The
// result is null if that widget is the form's own or belongs to no control found in the tree.
TWinControl* TForm::ActiveControl() const {
    QWidget* focus = Widget()->focusWidget();
    if (focus == nullptr) return nullptr;
    std::vector<TWinControl*> stack{const_cast<TForm*>(this)};
    while (!stack.empty()) {
        TWinControl* w = stack.back();
        stack.pop_back();
        if (w->Widget() == focus && w != this) return w;
        for (int i = 0; i < w->ControlCount(); ++i)
            if (auto* c = dynamic_cast<TWinControl*>(w->Controls(i))) stack.push_back(c);
    }
    return nullptr;
}

void TForm::SetActiveControl(TWinControl* Control) {
    if (Control == nullptr) {
        if (QWidget* f = Widget()->focusWidget()) f->clearFocus();
        return;
    }
    Control->Widget()->setFocus(Qt::OtherFocusReason);
}

// Clicks the control that answers Enter or Escape and returns whether there was one. For Enter a
// focused button goes before the default one; after that the first willing control in list order
// wins.
bool TForm::DialogKey(bool Escape) {
    std::vector<TWinControl*> controls;
    FindWinControls(this, controls);
    if (!Escape) {
        // A focused button takes Enter itself.
        for (TWinControl* c : controls)
            if (c->TakesFocusedEnter() && c->Focused() && c->CanFocus()) {
                c->Click();
                return true;
            }
    }
    for (TWinControl* c : controls) {
        if (c->TakesDialogKey(Escape) && c->CanFocus()) {
            c->Click();
            return true;
        }
    }
    return false;
}

// Climbs to the topmost parent. The result is null if that is not a form, or if Control is null.
TForm* GetParentForm(const TControl* Control) {
    const TControl* c = Control;
    while (c != nullptr && c->Parent() != nullptr) c = c->Parent();
    return const_cast<TForm*>(dynamic_cast<const TForm*>(c));
}

// ---- TApplication ------------------------------------------------------------------

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
    SetMessageExceptionHandler(&TApplication::LoopException);
    vcl::SetEventExceptionHandler([](TObject* Sender) { Application->HandleException(Sender); });
}

// Keeps the first exception and drops later ones until it has been rethrown. Quitting the loops
// brings control back to Run or ShowModal, which can throw it to their callers.
void TApplication::LoopException(std::exception_ptr Error) {
    TApplication* app = Application;
    if (!app->loopError_) app->loopError_ = Error;
    for (TForm* f : app->modalForms_)
        if (f->modalLoop_ != nullptr) f->modalLoop_->quit();
    if (app->mainLoop_ != nullptr) app->mainLoop_->quit();
}

void TApplication::RethrowLoopException() {
    if (!loopError_) return;
    std::exception_ptr error = loopError_;
    // Cleared before throwing, since Run and ShowModal do not enter their loops while an error is
    // parked.
    loopError_ = nullptr;
    std::rethrow_exception(error);
}

TApplication::~TApplication() = default;

void TApplication::Initialize() { vcl::EnsureQtApplication(); }

void TApplication::FormCreated(TForm* Form) {
    // The first form reported becomes the main form; later ones do not replace it.
    if (mainForm_ == nullptr) mainForm_ = Form;
}

void TApplication::Reset() {
    showMainForm_ = true;
    terminated_ = false;
    vcl::SetProgramTitle(std::string());
    mainForm_ = nullptr;
    mainLoop_ = nullptr;
    modalForms_.clear();
    loopError_ = nullptr;
}

// Returns at once if Terminate was called earlier. The flags are tested before exec because
// showing the main form may already have ended the application, when there was no loop to quit.
void TApplication::Run() {
    vcl::EnsureQtApplication();
    if (terminated_) return;
    if (mainForm_ != nullptr && showMainForm_) mainForm_->Show();
    QEventLoop loop;
    mainLoop_ = &loop;
    while (!terminated_ && !loopError_) loop.exec();
    mainLoop_ = nullptr;
    RethrowLoopException();
}

void TApplication::ProcessMessages() {
    vcl::EnsureQtApplication();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    RethrowLoopException();
}

// The flag is set before the loops are told to quit, so Run and ShowModal find it when exec
// returns and do not start over.
void TApplication::Terminate() {
    terminated_ = true;
    for (TForm* f : modalForms_)
        if (f->modalLoop_ != nullptr) f->modalLoop_->quit();
    if (mainLoop_ != nullptr) mainLoop_->quit();
}

void TApplication::ShowException(const std::exception& E) {
    MessageBox(E.what(), vcl::MessageCaption(), MB_OK | MB_ICONERROR);
}

// Works inside a catch block, where current_exception yields the exception being handled;
// elsewhere it does nothing. Exceptions not derived from std::exception are shown with a fixed
// text.
void TApplication::HandleException(TObject*) {
    std::exception_ptr error = std::current_exception();
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
    vcl::EnsureQtApplication();
    return vcl::Dialogs().MessageBox(Text, Caption, Flags);
}

// ---- TScreen -------------------------------------------------------------------------

namespace {

// Qt names the diagonals by direction: SizeBDiagCursor runs from bottom left to top right, which
// is NESW, and SizeFDiagCursor is the other one. Values not listed give the arrow.
Qt::CursorShape ShapeOf(TCursor c) {
    switch (c) {
        case crNone:
            return Qt::BlankCursor;
        case crCross:
            return Qt::CrossCursor;
        case crIBeam:
            return Qt::IBeamCursor;
        case crSizeNESW:
            return Qt::SizeBDiagCursor;
        case crSizeNS:
            return Qt::SizeVerCursor;
        case crSizeNWSE:
            return Qt::SizeFDiagCursor;
        case crSizeWE:
            return Qt::SizeHorCursor;
        case crUpArrow:
            return Qt::UpArrowCursor;
        case crHourGlass:
            return Qt::WaitCursor;
        case crNo:
            return Qt::ForbiddenCursor;
        case crAppStart:
            return Qt::BusyCursor;
        case crHelp:
            return Qt::WhatsThisCursor;
        case crHandPoint:
            return Qt::PointingHandCursor;
        case crSizeAll:
            return Qt::SizeAllCursor;
        default:
            return Qt::ArrowCursor;
    }
}

}  // namespace

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

void TScreen::SetCursor(TCursor Value) {
    if (Value == cursor_) return;
    // Override cursors end with the application object, so the remembered value no longer holds
    // and is set back before a new one is applied.
    if (QGuiApplication::instance() == nullptr) {
        cursor_ = crDefault;
        if (Value == crDefault) return;
        vcl::EnsureQtApplication();
    }
    // Keeps at most one entry on Qt's stack of override cursors: the first cursor pushes it, later
    // ones change it, and crDefault pops it. Changing crHourGlass to crCross therefore needs a
    // single restore.
    const bool overridden = cursor_ != crDefault;
    if (Value == crDefault) {
        if (overridden) QGuiApplication::restoreOverrideCursor();
    } else if (overridden) {
        QGuiApplication::changeOverrideCursor(QCursor(ShapeOf(Value)));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(ShapeOf(Value)));
    }
    cursor_ = Value;
}

int TScreen::Width() const {
    vcl::EnsureQtApplication();
    QScreen* s = QGuiApplication::primaryScreen();
    return s != nullptr ? s->geometry().width() : 0;
}

int TScreen::Height() const {
    vcl::EnsureQtApplication();
    QScreen* s = QGuiApplication::primaryScreen();
    return s != nullptr ? s->geometry().height() : 0;
}

// ---- Published properties ---------------------------------------------------------------

namespace vcl::forms {

void RegisterClasses() {
    controls::RegisterClasses();
    // As a static local it is built on the first call, so calling this function again does not
    // register the form twice. The base classes are registered on the line before.
    static const Published<TForm, TWinControl> formClass("TForm", [](ClassDecl<TForm>& c) {
        c.Property("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle, bsSizeable);
        c.Property("Caption", &TForm::Caption, &TForm::SetCaption, std::string());
        c.Property("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight).NotStored();
        c.Property("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth).NotStored();
        // The defaults given here must agree with what the constructor sets, such as clBtnFace
        // here and false for Visible. Writer leaves a default value out, and a newly created form
        // then keeps the constructor's value.
        c.Property("Color", &TForm::Color, &TForm::SetColor, clBtnFace);
        c.Property("Enabled", &TForm::Enabled, &TForm::SetEnabled, true);
        c.Property("Font", &TForm::Font, &TForm::SetFont);
        c.Property("PixelsPerInch", &TForm::PixelsPerInch, &TForm::SetPixelsPerInch, 96);
        c.Property("Position", &TForm::Position, &TForm::SetPosition, poDesigned);
        c.Property("TextHeight", &TForm::TextHeight, &TForm::SetTextHeight, 13);
        c.Property("Visible", &TForm::Visible, &TForm::SetVisible, false);
        c.Property("OnClose", &TForm::OnClose, &TForm::OnClose);
        c.Property("OnCloseQuery", &TForm::OnCloseQuery, &TForm::OnCloseQuery);
        c.Property("OnHide", &TForm::OnHide, &TForm::OnHide);
        c.Property("OnShow", &TForm::OnShow, &TForm::OnShow);
    });
}

}  // namespace vcl::forms
