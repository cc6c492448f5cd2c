// Controls: the base of everything placed on a form. Windowed controls
// (TWinControl) each wrap one Qt widget; windowless ones (TGraphicControl) are
// drawn by their parent's widget inside their bounds.
//
// A control is a component (its owner frees it) and also the child of its
// Parent, which lays it out and shows it; the Qt parent of a control's widget
// follows Parent. A windowed control that is destroyed frees the controls it is
// the parent of, whoever owns them; a freed control leaves its owner's and its
// parent's lists. Everything here runs on the GUI thread and needs the Qt
// application object (see eventloop.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtl/method.h"
#include "vcl/component.h"
#include "vcl/graphics.h"
#include "vcl/types.h"

class QObject;
class QWidget;
class QPainter;
class QImage;
class TWinControl;

// A mouse cursor shape, as the component library numbers them.
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    // Moves the control to the end of AParent's controls (nullptr: out of any
    // parent). Throws EInvalidOperation when AParent is this control or lies
    // inside it.
    virtual void SetParent(TWinControl* AParent);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int Value) { SetBounds(Value, top_, width_, height_); }
    void SetTop(int Value) { SetBounds(left_, Value, width_, height_); }
    void SetWidth(int Value) { SetBounds(left_, top_, Value, height_); }
    void SetHeight(int Value) { SetBounds(left_, top_, width_, Value); }
    // Position in the parent's client coordinates (for a form: on the
    // screen) and outer size; a negative size becomes 0. An aligned control
    // keeps only what its alignment leaves free (alTop keeps its height).
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
    void SetBoundsRect(const TRect& R) { SetBounds(R.Left, R.Top, R.Width(), R.Height()); }

    // The inside of the control, in its own coordinates (0, 0 at the top left).
    virtual TRect ClientRect() const;
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    // Resizes the control so that its client area gets the given size.
    void SetClientWidth(int Value);
    void SetClientHeight(int Value);

    // Layout by the parent: alTop and alBottom controls take the parent's full
    // width at the top and bottom edge (in the order they became children),
    // then alLeft and alRight the remaining height at the sides, then alClient
    // fills what is left. Invisible controls take no room.
    TAlign Align() const { return align_; }
    void SetAlign(TAlign Value);

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible, with every parent up to a shown form.
    virtual bool Showing() const;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool Value);

    // Unresolved colour (system colours allowed). Setting it clears ParentColor.
    TColor Color() const { return color_; }
    void SetColor(TColor Value);
    // While set, Color follows the parent's Color.
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool Value);

    // The control's font; changing it clears ParentFont.
    TFont* Font() const { return font_.get(); }
    // Copies Value into Font.
    void SetFont(TFont* Value);
    // While set, Font follows the parent's Font.
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool Value);

    // Caption and Text are one value, as for the component library's controls.
    std::string Caption() const { return GetText(); }
    void SetCaption(const std::string& Value) { SetText(Value); }
    std::string Text() const { return GetText(); }
    virtual std::string GetText() const { return text_; }
    void SetText(const std::string& Value);

    // Fired by Click (a button press, a check box toggle).
    TNotifyEvent OnClick;
    virtual void Click();

    // Asks for a repaint at the next pass of the event loop.
    virtual void Invalidate();
    // Carries out a pending repaint now.
    virtual void Update();
    void Repaint() {
        Invalidate();
        Update();
    }

    void Loaded() override;

protected:
    // Hooks run after a property changed; the defaults do nothing.
    virtual void BoundsChanged() {}
    virtual void VisibleChanged() {}
    virtual void EnabledChanged() {}
    virtual void ColorChanged() {}
    virtual void FontChanged() {}
    virtual void TextChanged() {}
    // The control is now a child of Parent() (possibly nullptr); OldParent
    // was its parent before.
    virtual void ParentChanged(TWinControl* OldParent);
    // Stores a text that the widget itself changed (typing), without writing
    // it back to the widget.
    void StoreText(const std::string& Value) { text_ = Value; }
    // The parent's aligned children must be laid out again.
    void RequestAlign();

private:
    friend class TWinControl;
    void ApplyBounds(int ALeft, int ATop, int AWidth, int AHeight);
    void ParentFontChanged();
    void ParentColorChanged();
    void FontChange(TObject* Sender);

    TWinControl* parent_ = nullptr;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    TAlign align_ = alNone;
    bool visible_ = true;
    bool enabled_ = true;
    TColor color_ = clWindow;
    bool parentColor_ = false;
    std::unique_ptr<TFont> font_;
    bool parentFont_ = true;
    bool copyingParentFont_ = false;
    std::string text_;
};

// A control with a Qt widget of its own, which may hold other controls. The
// base class's widget is a plain container that paints the Color background
// and the windowless children.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int Index) const { return controls_.at(static_cast<std::size_t>(Index)); }
    // Whether Control is a child of this control, directly or further down.
    bool ContainsControl(const TControl* Control) const;

    // While at least one DisableAlign is pending, aligned children are not laid
    // out; the last EnableAlign lays them out once.
    void DisableAlign();
    void EnableAlign();
    // Lays the aligned children out now.
    void Realign();

    // The widget; it lives as long as the control.
    QWidget* Widget() const { return widget_; }

    bool Focused() const;
    // Visible and enabled, with every parent.
    bool CanFocus() const;
    virtual void SetFocus();
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool Value);
    // Place in the parent's tab sequence, from 0; out-of-range values move the
    // control to the end.
    int TabOrder() const;
    void SetTabOrder(int Value);

    void Invalidate() override;
    void Update() override;
    void Loaded() override;

    // A form: the window at the top of a tree of controls, where the focus and
    // the dialog keys live. Forms say so.
    virtual bool IsForm() const { return false; }
    // The dialog keys that a form hands to its controls. Enter goes first to
    // the focused control when it takes a focused Enter, then, as Escape does,
    // to the first control that takes the key wherever the focus is. The form
    // clicks the control that takes the key. A button takes Enter when
    // focused, and the key anywhere as the form's default (Enter) or cancel
    // (Escape) button; other controls take none.
    virtual bool TakesFocusedEnter() const { return false; }
    virtual bool TakesDialogKey(bool /*Escape*/) const { return false; }

protected:
    // For controls backed by a widget of their own kind; takes ownership of Widget.
    TWinControl(TComponent* AOwner, QWidget* Widget);
    // The part of the client area that aligned children share.
    virtual void AdjustClientRect(TRect& Rect) const;
    // Paints the control's own face into the widget (container widgets only):
    // the default fills Clip with Color. Windowless children are drawn after.
    virtual void PaintWindow(QPainter& Painter, const TRect& Clip);
    // An Enter (Escape when Escape is set) that no control took; true when
    // handled. The default asks the control at the top of the tree (a form).
    virtual bool DialogKey(bool Escape);
    // The window system resized a top-level widget to the given size.
    virtual void WidgetResized(int AWidth, int AHeight);
    // The window system asks to close a top-level widget; false refuses.
    virtual bool WidgetCloseRequested();

    void BoundsChanged() override;
    void VisibleChanged() override;
    void EnabledChanged() override;
    void ColorChanged() override;
    void FontChanged() override;
    void ParentChanged(TWinControl* OldParent) override;
    // Places the widget inside the parent's widget; the default puts it at
    // Left, Top of the parent's widget.
    virtual void AttachWidget();
    // Gives the widget the control's geometry.
    virtual void ApplyGeometry();
    // The context for connections to the widget's signals: connections made
    // with it end when DetachSignals runs, which a class that connects calls
    // first thing in its destructor.
    QObject* SignalContext();
    void DetachSignals();

private:
    friend class TControl;
    friend class TGraphicControl;
    friend class WidgetAccess;
    void InsertControl(TControl* Control);
    void RemoveControl(TControl* Control);
    void AlignControls();
    void PaintWidget(QPainter& Painter, const TRect& Clip);
    void ApplyTabOrder();

    QWidget* widget_ = nullptr;
    QObject* signalContext_ = nullptr;
    std::vector<TControl*> controls_;
    int alignDisabled_ = 0;
    bool alignPending_ = false;
    bool aligning_ = false;
    bool tabStop_ = false;
};

// A control without a window: it draws on its own picture, which its parent's
// widget shows inside the control's bounds.
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* AOwner);
    ~TGraphicControl() override;

    // Drawing on the canvas outside Paint (in a notification, say) reaches the
    // screen at the next pass of the event loop without Paint running. The
    // canvas covers the control's bounds: (0, 0) is its top left corner.
    TCanvas* Canvas() const;

    // Marks the whole control for repainting: at the next pass of the event
    // loop (or at Update) the parent's colour is laid down and Paint runs.
    void Invalidate() override;
    // Paints now when invalid. Without a parent the background is the
    // control's own Color.
    void Update() override;

protected:
    // Draws the control; the canvas has been cleared to the background. The
    // default draws nothing.
    virtual void Paint() {}

    void BoundsChanged() override;
    void VisibleChanged() override;
    void ParentChanged(TWinControl* OldParent) override;

private:
    friend class TWinControl;
    class ControlCanvas;
    void PaintNow();
    void SurfaceChanged();
    QImage* Surface();

    std::unique_ptr<QImage> image_;
    std::unique_ptr<ControlCanvas> canvas_;
    bool invalid_ = true;
    bool painting_ = false;
    bool showRequested_ = false;
};

namespace vcl::controls {
// Registers TControl, TWinControl and TGraphicControl (and the graphics
// classes) for form files, and makes the form reader and writer nest controls
// in their parents. Call it before reading or writing a form with controls.
void RegisterClasses();
}  // namespace vcl::controls
