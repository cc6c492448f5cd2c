/*
 * Implements label, edit, memo, button and check box controls and publishes their properties. The
 * label measures and paints its own text on a canvas; the others each drive a Qt widget, whose
 * signals come back through lambdas that update the control's fields. Changes made by the program
 * travel the other way, and blockers or flags keep them from being taken for user input. The memo
 * holds its text twice, as a list of lines and in the widget, and brings the two together lazily.
 */
#include "vcl/stdctrls.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "rtl/exceptions.h"
#include "vcl/forms.h"
#include "vcl/published.h"
#include "widgethost.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A caption without its accelerator marks: "&&" is one '&', a single '&' vanishes.
std::string StripAccelerators(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            // Looking one character ahead pairs the marks from the left: "a&&&b" gives "a&b", the
            // first two making one '&' and the third vanishing. A lone '&' at the very end is
            // dropped too.
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

[[noreturn]] void IndexError(int i) {
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

}  // namespace

// ---- TLabel ----------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetParentColor(true);
    SetBounds(0, 0, 65, 17);
}

void TLabel::SetAlignment(TAlignment Value) {
    if (Value == alignment_) return;
    alignment_ = Value;
    Invalidate();
}

void TLabel::SetAutoSize(bool Value) {
    if (Value == autoSize_) return;
    autoSize_ = Value;
    // Switching AutoSize off keeps the current bounds, because AdjustBounds then returns at once.
    AdjustBounds();
}

void TLabel::SetTransparent(bool Value) {
    if (Value == transparent_) return;
    transparent_ = Value;
    Invalidate();
}

void TLabel::SetLayout(TTextLayout Value) {
    if (Value == layout_) return;
    layout_ = Value;
    Invalidate();
}

void TLabel::SetWordWrap(bool Value) {
    if (Value == wordWrap_) return;
    wordWrap_ = Value;
    AdjustBounds();
    // AdjustBounds does nothing when AutoSize is off, yet the line breaks have changed, so the
    // repaint is asked for separately.
    Invalidate();
}

void TLabel::Loaded() {
    TGraphicControl::Loaded();
    // AdjustBounds skips its work while csLoading is set, so the label is measured here, after the
    // base class has finished its part of loading.
    AdjustBounds();
}

void TLabel::TextChanged() {
    AdjustBounds();
    Invalidate();
}

void TLabel::FontChanged() {
    AdjustBounds();
    Invalidate();
}

std::vector<std::string> TLabel::DisplayLines() const {
    // Paragraphs end at '\n', and one '\r' before it is dropped. The last paragraph is pushed even
    // when empty, so the result has at least one line and an empty caption still gets the height
    // of one.
    const std::string text = StripAccelerators(GetText());
    std::vector<std::string> paragraphs;
    std::string current;
    for (char ch : text) {
        if (ch == '\n') {
            if (!current.empty() && current.back() == '\r') current.pop_back();
            paragraphs.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    paragraphs.push_back(current);
    if (!wordWrap_) return paragraphs;

    TCanvas* canvas = Canvas();
    // Widths depend on the font, so the canvas must carry the label's font before words are
    // measured.
    canvas->Font()->Assign(Font());
    std::vector<std::string> lines;
    for (const std::string& p : paragraphs) {
        std::string line;
        std::size_t i = 0;
        // The test is <= so that an empty paragraph still makes one pass and yields a blank line.
        // For "ab cd" the words start at 0 and 3, and i = 6 ends the loop.
        while (i <= p.size()) {
            std::size_t end = p.find(' ', i);
            if (end == std::string::npos) end = p.size();
            const std::string word = p.substr(i, end - i);
            const std::string candidate = line.empty() ? word : line + " " + word;
            // A line is broken only when it already holds something. A single word wider than the
            // label therefore stays whole on its own line, with no blank line pushed before it.
            // Leading spaces of a paragraph are lost here, since empty words leave the line empty.
            if (!line.empty() && canvas->TextWidth(candidate) > Width()) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            i = end + 1;
        }
        lines.push_back(line);
    }
    return lines;
}

void TLabel::AdjustBounds() {
    // Sizing waits while properties are still being loaded, as font, text and width may not be
    // final; Loaded makes up for it.
    if (!autoSize_ || ComponentState().Contains(csLoading) ||
        ComponentState().Contains(csDestroying))
        return;
    TCanvas* canvas = Canvas();
    canvas->Font()->Assign(Font());
    const std::vector<std::string> lines = DisplayLines();
    int w = 0;
    for (const auto& l : lines) w = std::max(w, canvas->TextWidth(l));
    const int h = canvas->TextHeight("Ag") * static_cast<int>(lines.size());
    // Wrapped lines were broken to fit the present width, so that width is kept and only the
    // height follows the text.
    if (wordWrap_) w = Width();
    int left = Left();
    // A right-justified label keeps its right edge. With Left 100, Width 60 and new text 45 wide,
    // Left becomes 115 and the edge stays at 160.
    if (alignment_ == taRightJustify) left += Width() - w;
    SetBounds(left, Top(), w, h);
}

void TLabel::Paint() {
    TCanvas* canvas = Canvas();
    canvas->Font()->Assign(Font());
    const TRect client = ClientRect();
    if (!transparent_) {
        canvas->Brush()->SetColor(Color());
        canvas->FillRect(client);
    }
    // The text is drawn with a clear brush so that it does not fill its own background; the style
    // goes back to solid at the end for later fills on this canvas.
    canvas->Brush()->SetStyle(bsClear);
    const std::vector<std::string> lines = DisplayLines();
    const int lineHeight = canvas->TextHeight("Ag");
    const int total = lineHeight * static_cast<int>(lines.size());
    int y = 0;
    // Two lines of 15 in a height of 40 start at y = 5. When the text is taller than the label, y
    // turns negative for centre and bottom layout, and the first lines begin above the client
    // area.
    if (layout_ == tlCenter) y = (client.Height() - total) / 2;
    if (layout_ == tlBottom) y = client.Height() - total;
    for (const auto& line : lines) {
        const int w = canvas->TextWidth(line);
        int x = 0;
        if (alignment_ == taCenter) x = (client.Width() - w) / 2;
        if (alignment_ == taRightJustify) x = client.Width() - w;
        canvas->TextRect(client, x, y, line);
        y += lineHeight;
    }
    canvas->Brush()->SetStyle(bsSolid);
}

// ---- TEdit -----------------------------------------------------------------------

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, vcl::detail::NewWidget<QLineEdit>()) {
    SetBounds(0, 0, 121, 21);
    SetTabStop(true);
    auto* edit = static_cast<QLineEdit*>(Widget());
    // Qt emits textEdited for the user's input but not for setText, so this path handles typing
    // only. The text is stored before OnChange runs, so the handler reads the new value.
    QObject::connect(edit, &QLineEdit::textEdited, SignalContext(), [this](const QString& text) {
        StoreText(text.toStdString());
        vcl::Guarded(this, [this] {
            if (OnChange) OnChange(this);
        });
    });
}

// The connected lambdas capture this, so they are detached here while the object's own members
// still exist. The other widget controls do the same.
TEdit::~TEdit() { DetachSignals(); }

void TEdit::SetReadOnly(bool Value) {
    readOnly_ = Value;
    static_cast<QLineEdit*>(Widget())->setReadOnly(Value);
}

void TEdit::SetMaxLength(int Value) {
    // Zero means no limit of its own and negative values count as zero. The widget then gets
    // 32767, Qt's default maximum, while the property still reads 0.
    maxLength_ = std::max(Value, 0);
    static_cast<QLineEdit*>(Widget())->setMaxLength(maxLength_ == 0 ? 32767 : maxLength_);
}

void TEdit::TextChanged() {
    {
        // The inner scope ends the blocking before OnChange is called: the widget stays silent
        // while it takes the program's text, and the handler runs with signals working again.
        QSignalBlocker block(Widget());
        static_cast<QLineEdit*>(Widget())->setText(Q(GetText()));
    }
    if (OnChange) OnChange(this);
}

// ---- TMemo and its lines ----------------------------------------------------------

int TMemoStrings::Count() const {
    // Methods that read or edit single lines call Sync first, so that lines_ includes what the
    // user has typed and indexes are checked against the current text.
    Sync();
    return static_cast<int>(lines_.size());
}

const std::string& TMemoStrings::operator[](int Index) const {
    Sync();
    if (Index < 0 || Index >= static_cast<int>(lines_.size())) IndexError(Index);
    return lines_[static_cast<std::size_t>(Index)];
}

void TMemoStrings::Put(int Index, const std::string& S) {
    Sync();
    if (Index < 0 || Index >= static_cast<int>(lines_.size())) IndexError(Index);
    lines_[static_cast<std::size_t>(Index)] = S;
    // Changing a line in place rewrites the whole widget text, unlike Add, which appends only the
    // new line.
    Changed();
}

int TMemoStrings::Add(const std::string& S) {
    Sync();
    // Text that does not end with a line break gets one before the new line
    // and keeps having none after it; otherwise the new line ends with one.
    if (lines_.empty()) trailingBreak_ = true;
    lines_.push_back(S);
    // Inside an update the append waits for EndUpdate (unless the whole
    // text is rewritten then anyway).
    if (!widgetStale_) memo_->WidgetAppend(S);
    return static_cast<int>(lines_.size()) - 1;
}

void TMemoStrings::Insert(int Index, const std::string& S) {
    Sync();
    // An index equal to the count is valid and takes the cheaper append path. Beyond that, a
    // negative or larger index throws EListError.
    if (Index == static_cast<int>(lines_.size())) {
        Add(S);
        return;
    }
    if (Index < 0 || Index > static_cast<int>(lines_.size())) IndexError(Index);
    lines_.insert(lines_.begin() + Index, S);
    Changed();
}

void TMemoStrings::Delete(int Index) {
    Sync();
    if (Index < 0 || Index >= static_cast<int>(lines_.size())) IndexError(Index);
    lines_.erase(lines_.begin() + Index);
    // Without lines there is nothing for a final break to follow, so the flag is reset to match an
    // empty text.
    if (lines_.empty()) trailingBreak_ = false;
    Changed();
}

void TMemoStrings::Clear() {
    Sync();
    lines_.clear();
    trailingBreak_ = false;
    Changed();
}

int TMemoStrings::IndexOf(const std::string& S) const {
    Sync();
    // The comparison is exact, including case. The first match wins, and -1 means not found.
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i] == S) return static_cast<int>(i);
    return -1;
}

std::string TMemoStrings::Text() const {
    Sync();
    return JoinLines(lines_, trailingBreak_);
}

void TMemoStrings::SetText(const std::string& Value) {
    // The whole content is replaced, so pending user edits are discarded instead of read back. If
    // the flag stayed set, the next Sync would overwrite the new lines from the widget, which
    // inside an update still shows the old text.
    memo_->modelStale_ = false;
    trailingBreak_ = SplitLines(Value, lines_);
    Changed();
}

void TMemoStrings::Assign(const TStringList& Source) {
    memo_->modelStale_ = false;
    lines_ = Source.Items();
    // A list of lines carries no word on a final break, so a non-empty one is taken to end with
    // one.
    trailingBreak_ = !lines_.empty();
    Changed();
}

std::vector<std::string> TMemoStrings::Items() const {
    Sync();
    return lines_;
}

// Updates nest: the widget is written again only when the outermost EndUpdate brings the count
// back to zero.
void TMemoStrings::BeginUpdate() { ++updateCount_; }

void TMemoStrings::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored, which keeps the count from going
    // negative.
    if (updateCount_ == 0) return;
    if (--updateCount_ > 0) return;
    // A full rewrite already includes lines added during the update, so the waiting appends are
    // flushed only when no rewrite is due.
    if (widgetStale_) {
        widgetStale_ = false;
        memo_->WidgetReplaceAll();
    } else {
        memo_->FlushAppends();
    }
}

void TMemoStrings::Changed() {
    if (updateCount_ > 0)
        widgetStale_ = true;
    else
        memo_->WidgetReplaceAll();
}

void TMemoStrings::Sync() const {
    if (!memo_->modelStale_) return;
    // The user edited the widget: it becomes the truth, after it has received
    // the lines still waiting to be appended.
    memo_->FlushAppends(true);
    memo_->modelStale_ = false;
    const std::string text =
        static_cast<QPlainTextEdit*>(memo_->Widget())->toPlainText().toStdString();
    lines_.clear();
    std::string line;
    // "a\nb\n" gives the lines a and b with trailingBreak_ set. For "a\nb" the loop ends with b
    // still in line, and it is pushed afterwards with the flag clear.
    for (char c : text) {
        if (c == '\n') {
            lines_.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    trailingBreak_ = !text.empty() && text.back() == '\n';
    if (!text.empty() && !trailingBreak_) lines_.push_back(line);
    // Records how the widget's text ends, so that the next WidgetAppend knows whether a line break
    // must come before its line.
    memo_->widgetEnd_ = text.empty()     ? TMemo::WidgetEnd::Empty
                        : trailingBreak_ ? TMemo::WidgetEnd::Break
                                         : TMemo::WidgetEnd::Line;
}

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, vcl::detail::NewWidget<QPlainTextEdit>()),
      lines_(new TMemoStrings(this)) {
    SetBounds(0, 0, 185, 89);
    SetTabStop(true);
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    // With undo enabled, the lines the program appends would be recorded in the widget's undo
    // history as well.
    edit->setUndoRedoEnabled(false);
    // Tab moves to the next control, as in every memo that does not ask for
    // tab characters.
    edit->setTabChangesFocus(true);
    // Unlike QLineEdit's textEdited, this signal also fires for the program's own writes, so
    // WidgetEdited has to tell the two apart.
    QObject::connect(edit, &QPlainTextEdit::textChanged, SignalContext(),
                     [this] { WidgetEdited(); });
    ApplyWrapAndBars();
}

TMemo::~TMemo() { DetachSignals(); }

void TMemo::WidgetEdited() {
    // Only a flag is set here. The text is read back by Sync when someone next asks for it, so a
    // keystroke does not cost a pass over the whole text.
    if (!writingWidget_) modelStale_ = true;
}

void TMemo::WidgetAppend(const std::string& Line) {
    // One insertion per pass of the event loop: the widget's cost is mostly
    // per insertion, not per line.
    if (widgetEnd_ == WidgetEnd::Line) pendingAppends_ += '\n';
    pendingAppends_ += Line;
    widgetEnd_ = WidgetEnd::Line;
    if (flushQueued_) return;
    flushQueued_ = true;
    // SignalContext() is the receiver, so Qt drops the queued call if that object is destroyed
    // first.
    QMetaObject::invokeMethod(
        SignalContext(), [this] { FlushAppends(); }, Qt::QueuedConnection);
}

void TMemo::FlushAppends(bool Force) {
    // The flag is cleared even when the text is held back below, so that a later append can queue
    // a new flush. Text held back by an open update stays in pendingAppends_ until EndUpdate, or
    // until Sync or ScrollToTop forces it out.
    flushQueued_ = false;
    if (pendingAppends_.empty() || (lines_->updateCount_ > 0 && !Force)) return;
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    // A cursor of its own on the document inserts at the end wherever the user's cursor or
    // selection is.
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    // insertText emits textChanged before it returns, so the flag must surround it; otherwise the
    // memo would take its own append for a user edit.
    writingWidget_ = true;
    cursor.insertText(Q(pendingAppends_));
    writingWidget_ = false;
    pendingAppends_.clear();
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

void TMemo::Update() {
    // Lines added in a long loop become visible through Update without waiting for the event loop,
    // unless an update is open.
    FlushAppends();
    TWinControl::Update();
}

void TMemo::WidgetReplaceAll() {
    // lines_ already contains the lines waiting to be appended, so keeping them would show them
    // twice.
    pendingAppends_.clear();
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    QString text;
    const auto& lines = lines_->lines_;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += Q(lines[i]);
    }
    writingWidget_ = true;
    edit->setPlainText(text);
    writingWidget_ = false;
    // No break is written after the last line, even if trailingBreak_ is set, so the widget ends
    // in a line and the next append supplies the '\n'.
    widgetEnd_ = lines.empty() ? WidgetEnd::Empty : WidgetEnd::Line;
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

void TMemo::ScrollToTop() {
    // Waiting lines go in first, because a flush scrolls to the bottom and would undo the move to
    // the top if it came later.
    FlushAppends(true);
    static_cast<QPlainTextEdit*>(Widget())->verticalScrollBar()->setValue(0);
}

void TMemo::SetLinesValue(const std::vector<std::string>& Value) {
    TStringList list;
    for (const auto& s : Value) list.Add(s);
    lines_->Assign(list);
}

std::string TMemo::GetText() const { return lines_->Text(); }

// The base class is named on purpose: it holds the text just assigned, while this class's GetText
// would return the old lines.
void TMemo::TextChanged() { lines_->SetText(TControl::GetText()); }

void TMemo::SetScrollBars(TScrollStyle Value) {
    scrollBars_ = Value;
    ApplyWrapAndBars();
}

void TMemo::SetWordWrap(bool Value) {
    wordWrap_ = Value;
    ApplyWrapAndBars();
}

void TMemo::SetReadOnly(bool Value) {
    readOnly_ = Value;
    static_cast<QPlainTextEdit*>(Widget())->setReadOnly(Value);
}

void TMemo::ApplyWrapAndBars() {
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    // Each bar is either permanently shown or permanently hidden; none appears on demand when the
    // text outgrows the widget.
    const bool v = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
    const bool h = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    edit->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(wordWrap_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

// ---- TButton -----------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, vcl::detail::NewWidget<QPushButton>()) {
    SetBounds(0, 0, 75, 25);
    SetTabStop(true);
    auto* button = static_cast<QPushButton*>(Widget());
    // Enter and Escape are the form's business (see TForm::DialogKey).
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, SignalContext(),
                     [this] { vcl::Guarded(this, [this] { Click(); }); });
}

TButton::~TButton() { DetachSignals(); }

void TButton::SetDefault(bool Value) {
    default_ = Value;
    static_cast<QPushButton*>(Widget())->setDefault(Value);
}

void TButton::Click() {
    // The form receives its result before the base class handles the click, so code run from there
    // can still change it. A button with mrNone, or without a parent form, leaves this step out.
    if (modalResult_ != mrNone)
        if (TForm* form = GetParentForm(this)) form->SetModalResult(modalResult_);
    TWinControl::Click();
}

// The '&' marks are passed on untouched, since Qt buttons read them as accelerators themselves.
void TButton::TextChanged() { static_cast<QPushButton*>(Widget())->setText(Q(GetText())); }

// ---- TCheckBox -------------------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* AOwner)
    : TWinControl(AOwner, vcl::detail::NewWidget<QCheckBox>()) {
    SetBounds(0, 0, 97, 17);
    SetTabStop(true);
    auto* box = static_cast<QCheckBox*>(Widget());
    QObject::connect(box, &QCheckBox::toggled, SignalContext(), [this](bool on) {
        // SetChecked calls Click itself, so a toggle it caused is ignored here; otherwise one
        // change would click twice.
        if (settingChecked_) return;
        checked_ = on;
        vcl::Guarded(this, [this] { Click(); });
    });
}

TCheckBox::~TCheckBox() { DetachSignals(); }

void TCheckBox::SetChecked(bool Value) {
    // Setting the value it already has does nothing, so Click runs only on a real change, whether
    // by the user or the program.
    if (Value == checked_) return;
    checked_ = Value;
    settingChecked_ = true;
    static_cast<QCheckBox*>(Widget())->setChecked(Value);
    settingChecked_ = false;
    Click();
}

void TCheckBox::TextChanged() { static_cast<QCheckBox*>(Widget())->setText(Q(GetText())); }

// ---- Published properties ----------------------------------------------------------------

namespace {

template <class T>
void CommonControl(vcl::ClassDecl<T>& c) {
    c.Property("Align", &T::Align, &T::SetAlign, alNone);
    c.Property("Enabled", &T::Enabled, &T::SetEnabled, true);
    // The font is stored only when the control does not take it from its parent.
    c.Property("Font", &T::Font, &T::SetFont).StoredWhen([](const T& x) {
        return !x.ParentFont();
    });
    c.Property("ParentFont", &T::ParentFont, &T::SetParentFont, true);
    c.Property("Visible", &T::Visible, &T::SetVisible, true);
}

template <class T>
void WindowedControl(vcl::ClassDecl<T>& c) {
    CommonControl(c);
    c.Property("TabOrder", &T::TabOrder, &T::SetTabOrder).NotStored();
    // The last argument is the default value and has to agree with the constructors, which call
    // SetTabStop(true) in each windowed control here.
    c.Property("TabStop", &T::TabStop, &T::SetTabStop, true);
}

}  // namespace

namespace vcl::stdctrls {

void RegisterClasses() {
    // The classes below name TGraphicControl and TWinControl as bases, so the general controls are
    // registered first. The static locals are built on the first call only, and later calls do not
    // declare the classes again.
    controls::RegisterClasses();
    static const Published<TLabel, TGraphicControl> labelClass("TLabel", [](ClassDecl<TLabel>& c) {
        CommonControl(c);
        c.Property("Alignment", &TLabel::Alignment, &TLabel::SetAlignment, taLeftJustify);
        c.Property("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize, true);
        c.Property("Caption", &TLabel::Caption, &TLabel::SetCaption, std::string());
        c.Property("Color", &TLabel::Color, &TLabel::SetColor, clBtnFace);
        c.Property("Layout", &TLabel::Layout, &TLabel::SetLayout, tlTop);
        c.Property("ParentColor", &TLabel::ParentColor, &TLabel::SetParentColor, true);
        c.Property("Transparent", &TLabel::Transparent, &TLabel::SetTransparent, false);
        c.Property("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap, false);
        // An event has no getter and setter pair, so the same member is given for both reading and
        // writing.
        c.Property("OnClick", &TLabel::OnClick, &TLabel::OnClick);
    });
    static const Published<TEdit, TWinControl> editClass("TEdit", [](ClassDecl<TEdit>& c) {
        WindowedControl(c);
        c.Property("Color", &TEdit::Color, &TEdit::SetColor, clWindow);
        c.Property("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength, 0);
        c.Property("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly, false);
        c.Property("Text", &TEdit::Text, &TEdit::SetText, std::string());
        c.Property("OnChange", &TEdit::OnChange, &TEdit::OnChange);
    });
    static const Published<TMemo, TWinControl> memoClass("TMemo", [](ClassDecl<TMemo>& c) {
        WindowedControl(c);
        c.Property("Color", &TMemo::Color, &TMemo::SetColor, clWindow);
        // Lines are exchanged as a plain vector of strings. Writing them goes through
        // SetLinesValue and Assign, which replace the memo's whole content.
        c.Property("Lines", &TMemo::LinesValue, &TMemo::SetLinesValue);
        c.Property("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly, false);
        c.Property("ScrollBars", &TMemo::ScrollBars, &TMemo::SetScrollBars, ssNone);
        c.Property("WordWrap", &TMemo::WordWrap, &TMemo::SetWordWrap, true);
    });
    static const Published<TButton, TWinControl> buttonClass("TButton", [](ClassDecl<TButton>& c) {
        WindowedControl(c);
        c.Property("Cancel", &TButton::Cancel, &TButton::SetCancel, false);
        c.Property("Caption", &TButton::Caption, &TButton::SetCaption, std::string());
        c.Property("Default", &TButton::Default, &TButton::SetDefault, false);
        c.Property("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, mrNone);
        c.Property("OnClick", &TButton::OnClick, &TButton::OnClick);
    });
    static const Published<TCheckBox, TWinControl> checkBoxClass(
        "TCheckBox", [](ClassDecl<TCheckBox>& c) {
            WindowedControl(c);
            c.Property("Caption", &TCheckBox::Caption, &TCheckBox::SetCaption, std::string());
            c.Property("Checked", &TCheckBox::Checked, &TCheckBox::SetChecked, false);
            c.Property("OnClick", &TCheckBox::OnClick, &TCheckBox::OnClick);
        });
}

}  // namespace vcl::stdctrls
