// Forms, the application object and the screen.
//
// A program's entry keeps one vcl::ApplicationScope alive for the whole run:
//
//   int main(int argc, char** argv) {
//       vcl::ApplicationScope scope(argc, argv);
//       try {
//           Application->Initialize();
//           Application->CreateForm(MainForm);
//           Application->Run();
//       } catch (const Exception& e) {
//           Application->ShowException(e);
//       }
//       return 0;
//   }
//
// Leaving the scope frees the forms (the last created first) and then the Qt
// application. Timers, posted messages and ProcessMessages follow the event
// loop: a timer's tick may arrive inside ProcessMessages called from another
// tick of the same timer. An exception that escapes an event handler run by
// the loop (a click, a timer tick, a paint) is shown with ShowException and
// the program goes on. An exception that escapes the method of a window made
// with AllocateHWnd ends the loops instead: it is raised again from Run (or
// from ProcessMessages or ShowModal, whichever was running the loop).
#pragma once

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/method.h"
#include "vcl/component.h"
#include "vcl/controls.h"
#include "vcl/eventloop.h"
#include "vcl/types.h"

class QApplication;
class QEventLoop;

namespace vcl {
class ApplicationScope;
}

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TMethod<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = TMethod<void(TObject* Sender, bool& CanClose)>;

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // Width and Height include a frame of fixed size around the client area
    // (none for bsNone), whatever the window system draws.
    TRect ClientRect() const override;

    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    // bsDialog and bsSingle: not resizable by the user.
    void SetBorderStyle(TFormBorderStyle Value);
    // poScreenCenter (and the other centred positions) centre the form on the
    // screen whenever it is shown; poDesigned uses Left and Top.
    TPosition Position() const { return position_; }
    void SetPosition(TPosition Value);
    // Stored for form files; the form is not scaled.
    int PixelsPerInch() const { return pixelsPerInch_; }
    void SetPixelsPerInch(int Value) { pixelsPerInch_ = Value; }
    int TextHeight() const { return textHeight_; }
    void SetTextHeight(int Value) { textHeight_ = Value; }

    void SetVisible(bool Value) override;
    bool Showing() const override;
    bool IsForm() const override { return true; }
    // Shows the form and brings it to the front.
    void Show();
    void Hide() { SetVisible(false); }
    // Asks OnCloseQuery, then OnClose with caHide (caNone when the form may not
    // be closed). The main form's close ends the application; a modal form's
    // sets ModalResult to mrCancel.
    void Close();
    // Shows the form modally and runs a local event loop until ModalResult
    // becomes non-zero (a button with a ModalResult, Close, Escape on a cancel
    // button) or the application terminates (mrCancel); then hides the form and
    // returns ModalResult. Throws EInvalidOperation for a visible form.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult Value);
    // Frees the form once the event loop has finished the current event.
    void Release();

    // The control that has the focus when the form is active.
    TWinControl* ActiveControl() const;
    void SetActiveControl(TWinControl* Control);

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    bool CloseQuery();

protected:
    virtual void DoClose(TCloseAction& Action);
    bool DialogKey(bool Escape) override;
    void WidgetResized(int AWidth, int AHeight) override;
    bool WidgetCloseRequested() override;
    void TextChanged() override;
    void ApplyGeometry() override;
    void AttachWidget() override;

private:
    friend class TApplication;
    void ApplyWindowFlags();
    void PlaceOnScreen();
    int FrameWidth() const;
    int FrameHeight() const;

    TFormBorderStyle borderStyle_ = bsSizeable;
    TPosition position_ = poDesigned;
    int pixelsPerInch_ = 96;
    int textHeight_ = 13;
    TModalResult modalResult_ = mrNone;
    QEventLoop* modalLoop_ = nullptr;
    bool shown_ = false;
};

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Makes sure the Qt application object exists.
    void Initialize();

    // Whether Run shows the main form (default true).
    bool ShowMainForm() const { return showMainForm_; }
    void SetShowMainForm(bool Value) { showMainForm_ = Value; }
    const std::string& Title() const { return vcl::ProgramTitle(); }
    void SetTitle(const std::string& Value) { vcl::SetProgramTitle(Value); }

    // Creates a form owned by the application, as T(this, Args...), and stores
    // it in Reference before its constructor runs (so the constructor may use
    // the global that Reference names). The first form created this way
    // becomes the main form. When the constructor throws, Reference becomes
    // nullptr and the exception passes on.
    template <class T, class... Args>
    void CreateForm(T*& Reference, Args&&... args);

    TForm* MainForm() const { return mainForm_; }

    // Shows the main form (when ShowMainForm) and runs the event loop until
    // Terminate. Returns at once when Terminate was called before. Throws what
    // escaped a posted message's window method.
    void Run();
    // Handles every pending event (clicks, paints, timer ticks, posted
    // messages), then returns. Throws what escaped a posted message's window
    // method.
    void ProcessMessages();
    // Ends Run after the handler that is running returns; modal forms end with
    // mrCancel.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The standard display of an exception: a message box with its message,
    // captioned with Title.
    void ShowException(const std::exception& E);
    // For a catch block: shows the exception being handled (any kind).
    void HandleException(TObject* Sender);
    // A message box with the given buttons (MB_OK by default); returns the
    // button pressed (IDOK, ...). Goes through the dialog seam (dialogs.h).
    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags = 0);

private:
    friend class TForm;
    friend class vcl::ApplicationScope;
    void FormCreated(TForm* Form);
    void Reset();
    // An exception escaped a window method inside the event loop: end the
    // loops; the one that returns raises it.
    static void LoopException(std::exception_ptr Error);
    void RethrowLoopException();

    bool showMainForm_ = true;
    bool terminated_ = false;
    TForm* mainForm_ = nullptr;
    QEventLoop* mainLoop_ = nullptr;
    std::vector<TForm*> modalForms_;
    std::exception_ptr loopError_;
};

// The screen: the cursor shown over every window of the program.
class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* AOwner);

    // crDefault lets each window show its own cursor; any other value is shown
    // everywhere until set back.
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor Value);
    int Width() const;
    int Height() const;

private:
    TCursor cursor_ = crDefault;
};

// The program's application and screen objects; they exist from static
// initialisation on and are never freed (their contents are, by the scope).
extern TApplication* Application;

// The form that Control sits on (through its parents), or nullptr.
TForm* GetParentForm(const TControl* Control);
extern TScreen* Screen;

namespace vcl {

// Owns the Qt application object for its lifetime (or uses the one that
// already exists). Its destructor frees every component the application owns,
// the last created first, and resets the application object's state.
class ApplicationScope {
public:
    ApplicationScope(int& argc, char** argv);
    ~ApplicationScope();
    ApplicationScope(const ApplicationScope&) = delete;
    ApplicationScope& operator=(const ApplicationScope&) = delete;

private:
    std::unique_ptr<QApplication> app_;
};

// Registers TForm for form files (and the control classes it derives from).
namespace forms {
void RegisterClasses();
}

}  // namespace vcl

template <class T, class... Args>
void TApplication::CreateForm(T*& Reference, Args&&... args) {
    static_assert(std::is_base_of_v<TComponent, T>);
    vcl::EnsureQtApplication();
    void* memory = ::operator new(sizeof(T));
    Reference = static_cast<T*>(memory);
    T* form = nullptr;
    try {
        form = new (memory) T(this, std::forward<Args>(args)...);
    } catch (...) {
        Reference = nullptr;
        ::operator delete(memory);
        throw;
    }
    Reference = form;
    if constexpr (std::is_base_of_v<TForm, T>) FormCreated(form);
}
