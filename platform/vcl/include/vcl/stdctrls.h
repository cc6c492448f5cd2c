// Standard controls: label, edit line, memo, button and check box.
#pragma once

#include <string>
#include <vector>

#include "rtl/method.h"
#include "rtl/stringlist.h"
#include "vcl/controls.h"
#include "vcl/types.h"

class TMemo;

// Text that sizes itself to its caption (AutoSize) and paints it with the
// control's Font. Windowless; an '&' before a letter underlines it, "&&"
// shows one '&'.
class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner);

    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment Value);
    // While set, a change of caption or font resizes the label to its text
    // (keeping Left and Top).
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool Value);
    // Without a background of its own the label shows its parent's colour.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool Value);
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout Value);
    // Breaks the caption into lines at blanks to fit the width.
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool Value);

    void Loaded() override;

protected:
    void Paint() override;
    void TextChanged() override;
    void FontChanged() override;

private:
    // The caption as shown, in lines, wrapped to the width when WordWrap.
    std::vector<std::string> DisplayLines() const;
    void AdjustBounds();

    TAlignment alignment_ = taLeftJustify;
    bool autoSize_ = true;
    bool transparent_ = false;
    TTextLayout layout_ = tlTop;
    bool wordWrap_ = false;
};

// A one-line edit field.
class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner);
    ~TEdit() override;

    // Text() and SetText() (from TControl) give and set the field's contents.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool Value);
    // 0: no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int Value);

    // After every change of the text, by the user or by the program.
    TNotifyEvent OnChange;

protected:
    void TextChanged() override;

private:
    bool readOnly_ = false;
    int maxLength_ = 0;
};

// The lines of a memo. The memo's text is stored with every line break written
// as CR LF; its lines are the pieces between breaks: a break at the very end
// starts no further, empty line, and an empty text has no lines. The lines are
// always up to date; the widget catches up with appended lines at the next
// pass of the event loop (or Update), so that appending stays cheap however
// many lines there are. Between BeginUpdate and EndUpdate the widget is not
// touched at all and is brought up to date once at the end.
class TMemoStrings : public TObject {
public:
    int Count() const;
    // REQUIRES: 0 <= Index < Count(); throws EListError otherwise.
    const std::string& operator[](int Index) const;
    const std::string& Strings(int Index) const { return (*this)[Index]; }
    void Put(int Index, const std::string& S);
    // Appends a line (after a line break that is added when the text does not
    // end with one); returns its index.
    int Add(const std::string& S);
    // Index may be Count() (same as Add).
    void Insert(int Index, const std::string& S);
    void Delete(int Index);
    void Clear();
    int IndexOf(const std::string& S) const;

    // The stored text: the lines joined by CR LF, ending with CR LF exactly
    // when the text put in ended with a line break (Add keeps a final break).
    std::string Text() const;
    // CR LF, a CR alone and an LF alone each end a line.
    void SetText(const std::string& Value);
    void Assign(const TStringList& Source);
    std::vector<std::string> Items() const;

    void BeginUpdate();
    void EndUpdate();

private:
    friend class TMemo;
    explicit TMemoStrings(TMemo* Memo) : memo_(Memo) {}
    void Sync() const;
    void Changed();

    TMemo* memo_;
    mutable std::vector<std::string> lines_;
    mutable bool trailingBreak_ = false;
    int updateCount_ = 0;
    bool widgetStale_ = false;
};

// A multi-line text field.
class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    TMemoStrings* Lines() const { return lines_.get(); }
    // The lines as a value (for form files).
    std::vector<std::string> LinesValue() const { return lines_->Items(); }
    void SetLinesValue(const std::vector<std::string>& Value);

    // Text() is Lines()->Text(); SetText() replaces the lines.
    std::string GetText() const override;
    void Clear() { lines_->Clear(); }
    // Brings the widget up to date with the lines, then repaints.
    void Update() override;
    // Shows the first line; the view otherwise follows the lines added to the end.
    void ScrollToTop();

    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle Value);
    // Breaks long lines at the widget's width (no horizontal scrolling then).
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool Value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool Value);

protected:
    void TextChanged() override;

private:
    friend class TMemoStrings;
    void WidgetAppend(const std::string& Line);
    // Writes the pending appends to the widget; inside an update only when Force.
    void FlushAppends(bool Force = false);
    void WidgetReplaceAll();
    void WidgetEdited();
    void ApplyWrapAndBars();

    std::unique_ptr<TMemoStrings> lines_;
    TScrollStyle scrollBars_ = ssNone;
    bool wordWrap_ = true;
    bool readOnly_ = false;
    bool writingWidget_ = false;
    bool modelStale_ = false;
    std::string pendingAppends_;  // text still to add at the widget's end
    bool flushQueued_ = false;
    // How the widget's text (with the pending appends) ends: nothing at all,
    // a line without a break, or a break (after the user typed one).
    enum class WidgetEnd { Empty, Line, Break } widgetEnd_ = WidgetEnd::Empty;
};

// A push button. A click (or Enter while it is the form's default button, or
// Escape while it is a cancel button) first sets the parent form's ModalResult
// to the button's ModalResult when that is not mrNone, then fires OnClick.
class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    ~TButton() override;

    // Enter on the form presses the default button (unless another button has
    // the focus, which then is pressed).
    bool Default() const { return default_; }
    void SetDefault(bool Value);
    // Escape on the form presses the cancel button.
    bool Cancel() const { return cancel_; }
    void SetCancel(bool Value) { cancel_ = Value; }
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult Value) { modalResult_ = Value; }

    void Click() override;
    bool TakesFocusedEnter() const override { return true; }
    bool TakesDialogKey(bool Escape) const override { return Escape ? cancel_ : default_; }

protected:
    void TextChanged() override;

private:
    bool default_ = false;
    bool cancel_ = false;
    TModalResult modalResult_ = mrNone;
};

// A check box; OnClick fires whenever Checked changes (by the user or the program).
class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* AOwner);
    ~TCheckBox() override;

    bool Checked() const { return checked_; }
    void SetChecked(bool Value);

protected:
    void TextChanged() override;

private:
    bool checked_ = false;
    bool settingChecked_ = false;
};

namespace vcl::stdctrls {
// Registers TLabel, TEdit, TMemo, TButton and TCheckBox (and the control
// classes) for form files.
void RegisterClasses();
}  // namespace vcl::stdctrls
