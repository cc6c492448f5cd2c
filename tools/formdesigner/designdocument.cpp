/*
 * Keeps one form under design and treats its form file text as the state that counts.
 * ReadDesignForm reads text into a fresh TForm in design mode and Replace swaps it in, so text
 * that cannot be read leaves the current form alone. A change is made to the live form first;
 * Record then writes the form out, compares the text with recorded_ and pushes a step holding both
 * texts. Undo and redo read such a text back and free the old form, so component pointers do not
 * survive them. restoring_ tells Replace whether to keep the undo stack or clear it.
 */
#include "designdocument.h"

#include <QWidget>
#include <cctype>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "vcl/formfile.h"
#include "win/replacefile.h"

namespace designer {

namespace {

// The cast is needed because isalnum is undefined for negative values, which bytes above 127 have
// where char is signed.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Null when c has no class information or its class has no such property, so callers test the
// result first.
const vcl::PropertyInfo* PropertyOf(TComponent* c, const char* name) {
    const vcl::ClassInfo* cls = vcl::ClassOf(c);
    return cls ? cls->FindProperty(name) : nullptr;
}

// Does nothing for a property that is missing or read-only, so it can be tried on a component of
// any class.
void SetOrdProperty(TComponent* c, const char* name, std::int64_t value) {
    if (const vcl::PropertyInfo* p = PropertyOf(c, name); p && !p->ReadOnly()) p->SetOrd(c, value);
}

}  // namespace

// Offsets count from the start of Text, byte order mark included. "object Form1: TForm1" gives the
// name Form1, the class TForm1 and classOffset 14, so callers can replace the class name in place.
std::optional<FormHeader> ParseFormHeader(std::string_view Text) {
    std::size_t i = 0;
    if (Text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < Text.size() && IsBlank(Text[i])) ++i;
    const std::string_view keyword = "object";
    if (Text.size() - i < keyword.size() ||
        !SameText(std::string(Text.substr(i, keyword.size())), "object"))
        return std::nullopt;
    i += keyword.size();
    // A blank must follow the keyword, or a word such as "objects" would pass for it.
    if (i >= Text.size() || !IsBlank(Text[i])) return std::nullopt;
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    FormHeader h;
    const std::size_t nameStart = i;
    while (i < Text.size() && IsIdentChar(Text[i])) ++i;
    h.name = std::string(Text.substr(nameStart, i - nameStart));
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    if (h.name.empty() || i >= Text.size() || Text[i] != ':') return std::nullopt;
    ++i;
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t')) ++i;
    h.classOffset = i;
    while (i < Text.size() && IsIdentChar(Text[i])) ++i;
    h.className = std::string(Text.substr(h.classOffset, i - h.classOffset));
    if (h.className.empty()) return std::nullopt;
    return h;
}

// One step of the undo stack: the form file text before and after it. The
// change itself is made before the step is pushed, so its first redo does
// nothing.
class DesignDocument::Step : public QUndoCommand {
public:
    Step(DesignDocument& Document, std::string Before, std::string After, const std::string& Name)
        : document_(Document), before_(std::move(Before)), after_(std::move(After)) {
        setText(QString::fromStdString(Name));
    }
    void undo() override { document_.Restore(before_); }
    void redo() override {
        // QUndoStack::push calls redo at once. Restoring there would free the live form, and with
        // it the component that AddComponent is about to return.
        if (done_) document_.Restore(after_);
        done_ = true;
    }

private:
    DesignDocument& document_;
    std::string before_;
    std::string after_;
    bool done_ = false;
};

DesignDocument::DesignDocument() {
    // Undo and redo move the stack without passing through Record; this signal is what updates
    // modified_ for them.
    QObject::connect(&undo_, &QUndoStack::cleanChanged, [this](bool clean) {
        modified_ = !clean;
        if (OnChange) OnChange(false);
    });
    New();
}

DesignDocument::~DesignDocument() = default;

DesignDocument::FormPtr DesignDocument::NewDesignForm() {
    // Qt needs its application object before the first widget is created.
    vcl::EnsureQtApplication();
    FormPtr form(new TForm(nullptr));
    // The form is drawn into the designer's own window; should a form file
    // make it visible, it still never appears as a window of its own.
    form->Widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
    // Set while the form is still empty, so whatever is read or added later comes into a form
    // already in design mode.
    form->SetDesigning(true);
    return form;
}

void DesignDocument::New() {
    FormPtr form = NewDesignForm();
    form->SetName("Form1");
    if (const vcl::PropertyInfo* caption = PropertyOf(form.get(), "Caption"))
        caption->SetText(form.get(), "Form1");
    SetOrdProperty(form.get(), "Width", 480);
    SetOrdProperty(form.get(), "Height", 360);
    // The empty file name marks a form that has no file yet.
    Replace(std::move(form), "TForm1", "");
}

void DesignDocument::Open(const std::string& FileName) {
    std::string text;
    std::string error;
    if (!win::ReadInputFile(FileName, text, error))
        throw EInOutError("Cannot open form file: " + error);
    Load(text, FileName, FileName);
}

void DesignDocument::OpenText(std::string_view Text, const std::string& SourceName) {
    Load(Text, SourceName, "");
}

DesignDocument::FormPtr DesignDocument::ReadDesignForm(std::string_view Text,
                                                       const std::string& SourceName,
                                                       std::string& ClassName) const {
    std::string text(Text);
    // Stays the answer when the text has no header that can be parsed; ReadForm then gets the text
    // unaltered.
    ClassName = "TForm";
    if (const auto header = ParseFormHeader(Text)) {
        ClassName = header->className;
        const vcl::ClassInfo* named = vcl::FindClass(ClassName);
        // A class that is not registered passes, as the designed class need not be known here.
        // Only a registered class that does not descend from TForm is refused.
        if (named && !named->InheritsFrom(*vcl::FindClass(std::type_index(typeid(TForm)))))
            throw EReadError(SourceName + ": " + ClassName + " is not a form");
        // Read as the TForm it is here; the file's class name comes back on saving.
        text.replace(header->classOffset, ClassName.size(), "TForm");
    }
    // Reading goes into a separate form: if ReadForm throws, FormPtr frees it and root_ has not
    // been touched.
    FormPtr form = NewDesignForm();
    vcl::ReadForm(form.get(), text, SourceName);
    return form;
}

void DesignDocument::Load(std::string_view Text, const std::string& SourceName,
                          const std::string& FileName) {
    std::string className;
    FormPtr form = ReadDesignForm(Text, SourceName, className);
    Replace(std::move(form), className, FileName);
}

// The text is read before any state changes, so a failure there leaves the form and restoring_ as
// they were. The file name is carried over, since a step changes the form and not the file it
// belongs to.
void DesignDocument::Restore(const std::string& Text) {
    std::string className;
    FormPtr form = ReadDesignForm(Text, "the form", className);
    const std::string fileName = fileName_;
    // Without this Replace would clear the undo stack and so delete the very step whose undo or
    // redo is running.
    restoring_ = true;
    try {
        Replace(std::move(form), className, fileName);
    } catch (...) {
        restoring_ = false;
        throw;
    }
    restoring_ = false;
}

void DesignDocument::Record(const std::string& Name) {
    std::string now = Text();
    // The whole text is compared, so setting a property to the value it already has leaves no
    // step.
    if (now == recorded_) return;
    // recorded_ moves on to the new text before the push, so it is up to date when the stack's
    // signals reach a listener.
    std::string before = std::exchange(recorded_, now);
    // The stack owns the step from here on and drops any undone steps that lay ahead of it.
    undo_.push(new Step(*this, std::move(before), std::move(now), Name));
    modified_ = !undo_.isClean();
    // cleanChanged comes only when the clean state flips; a further step on a modified form
    // reaches the listener through this call.
    if (OnChange) OnChange(false);
}

void DesignDocument::ChangeText(const std::string& Text, const std::string& Name) {
    std::string className;
    FormPtr form = ReadDesignForm(Text, "the form", className);
    // Copied now because Replace overwrites recorded_ with the text of the new form.
    std::string before = recorded_;
    // Keeps Replace from clearing the undo stack, to which this change is added below.
    restoring_ = true;
    Replace(std::move(form), className, fileName_);
    restoring_ = false;
    // Text that differs only in layout reads back to the same form. The form object has been
    // replaced even so, but there is nothing to undo.
    if (recorded_ == before) return;
    // The step holds the text as written out from the new form, not as it was passed in, so it
    // compares equal with later calls of Text.
    undo_.push(new Step(*this, std::move(before), recorded_, Name));
    modified_ = !undo_.isClean();
    if (OnChange) OnChange(false);
}

std::string DesignDocument::Text() const {
    // The live form is a TForm, so the class name from the file is put back here, undoing the
    // substitution made in ReadDesignForm.
    std::string text = vcl::WriteForm(root_.get());
    if (const auto header = ParseFormHeader(text))
        text.replace(header->classOffset, header->className.size(), className_);
    return text;
}

void DesignDocument::Save(const std::string& FileName) {
    const std::string text = Text();
    std::string error;
    if (!win::ReplaceFileContents(FileName, text.data(), text.size(), error))
        throw EInOutError("Cannot write " + FileName + ": " + error);
    // Reached only after the write succeeded: a failed save keeps the old file name and the
    // modified mark.
    fileName_ = FileName;
    recorded_ = text;
    // Undoing or redoing to this point in the stack later counts as unmodified again.
    undo_.setClean();
    modified_ = false;
    if (OnChange) OnChange(false);
}

TComponent* DesignDocument::AddComponent(const vcl::ClassInfo& Class, int X, int Y) {
    std::string base = Class.Name();
    // TRecorder gives Recorder; a name of a single letter is kept, as nothing would be left of it.
    if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
    std::string name;
    // Takes the lowest free number: with Recorder1 and Recorder2 on the form the new one is
    // Recorder3. The form's own name is checked as well.
    for (int n = 1;; ++n) {
        name = base + IntToStr(n);
        if (!SameText(name, root_->Name()) && root_->FindComponent(name) == nullptr) break;
    }
    TComponent* c = Class.Create(root_.get());
    try {
        c->SetName(name);
        if (const auto& place = vcl::GetFormTreeHooks().setParent) place(c, root_.get());
        SetOrdProperty(c, "Left", X);
        SetOrdProperty(c, "Top", Y);
        // A component that starts without a size gets one: a width of 0 becomes 120, a width of 75
        // stays.
        if (const vcl::PropertyInfo* w = PropertyOf(c, "Width"); w && w->GetOrd(c) <= 0)
            SetOrdProperty(c, "Width", 120);
        if (const vcl::PropertyInfo* h = PropertyOf(c, "Height"); h && h->GetOrd(c) <= 0)
            SetOrdProperty(c, "Height", 80);
    } catch (...) {
        // Nothing has been recorded yet, so freeing the component is enough to bring the form back
        // to its last step.
        c->Free();
        throw;
    }
    // Recorded once the name, place and size are set, so a single undo takes back all of them.
    Record("Add " + name);
    return c;
}

void DesignDocument::DeleteComponent(TComponent* Component) {
    // Only components that the form itself owns can be deleted; null, the form and components of
    // another owner are ignored.
    if (Component == nullptr || Component == root_.get() || Component->Owner() != root_.get())
        return;
    // Copied because the component is gone by the time the step is named.
    const std::string name = Component->Name();
    Component->Free();
    const std::string step = nextStep_.empty() ? "Delete " + name : nextStep_;
    nextStep_.clear();
    Record(step);
}

namespace {

// The first word of a form file line and where it ends.
std::string_view FirstWord(std::string_view line, std::size_t& end) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && IsIdentChar(line[i])) ++i;
    end = i;
    return line.substr(start, i - start);
}

// Accepts both line endings, and a final line break adds no empty line: "a\r\nb\n" gives "a" and
// "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    return lines;
}

// Where the name of an object header line starts and ends ("  object NAME: TClass").
bool HeaderName(const std::string& line, std::size_t& start, std::size_t& end) {
    std::size_t i = 0;
    const std::string_view word = FirstWord(line, i);
    if (!SameText(std::string(word), "object") && !SameText(std::string(word), "inherited") &&
        !SameText(std::string(word), "inline"))
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    start = i;
    while (i < line.size() && IsIdentChar(line[i])) ++i;
    end = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return end > start && i < line.size() && line[i] == ':';
}

// The name without its trailing digits: FFT1 gives FFT.
std::string NameBase(const std::string& name) {
    std::size_t end = name.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
    // A name made of digits alone is returned whole, so the base is empty only for an empty name.
    return end == 0 ? name : name.substr(0, end);
}

}  // namespace

std::string DesignDocument::CopyText(const std::vector<TComponent*>& Components) const {
    // Each object's lines as the form's own text has them (references to
    // components outside it included), moved to the left margin.
    const std::vector<std::string> lines = SplitLines(Text());
    std::string text;
    for (TComponent* c : Components) {
        if (c == nullptr || c == root_.get()) continue;
        // Names are unique in the form, at whatever depth of controls.
        int depth = -1;
        std::size_t indent = 0;
        for (const std::string& line : lines) {
            std::size_t end = 0;
            const std::string word(FirstWord(line, end));
            std::size_t nameStart = 0, nameEnd = 0;
            if (depth < 0) {
                // The first line is the header of the form itself and is passed over.
                if (&line == &lines.front() || !HeaderName(line, nameStart, nameEnd) ||
                    !SameText(line.substr(nameStart, nameEnd - nameStart), c->Name()))
                    continue;
                depth = 0;
                indent = line.find_first_not_of(" \t");
            }
            // Collection items close with an end of their own, so they must be counted like
            // objects or the copy would stop too early.
            if (HeaderName(line, nameStart, nameEnd) || SameText(word, "item"))
                ++depth;
            else if (SameText(word, "end"))
                --depth;
            // Removes at most the header's indent: under a header indented by 2, "    Left = 8"
            // becomes "  Left = 8". A blank line gives npos here, which the two min calls cut down
            // to a valid length.
            const std::size_t blanks = std::min(indent, line.find_first_not_of(" \t"));
            text += line.substr(std::min(blanks, line.size())) + "\n";
            if (depth == 0) break;
        }
    }
    return text;
}

// Works in passes over the lines: check the nesting and collect names, choose new names, rewrite
// headers and references, then insert the result into the form's text. The form is not touched
// before ChangeText.
std::vector<TComponent*> DesignDocument::Paste(const std::string& Clip) {
    std::vector<std::string> lines = SplitLines(Clip);
    // The objects' names, the top-level ones apart, and the nesting checked.
    std::vector<std::string> names;
    std::vector<std::size_t> topLevel;
    int depth = 0;
    bool any = false;
    for (const std::string& line : lines) {
        std::size_t end = 0;
        const std::string word(FirstWord(line, end));
        std::size_t nameStart = 0, nameEnd = 0;
        if (HeaderName(line, nameStart, nameEnd)) {
            // Holds positions in names, which are also valid in renamed, as both lists follow the
            // order of the headers.
            if (depth == 0) topLevel.push_back(names.size());
            names.push_back(line.substr(nameStart, nameEnd - nameStart));
            ++depth;
            any = true;
        } else if (SameText(word, "item")) {
            ++depth;
        } else if (SameText(word, "end")) {
            // An end without an opening line leaves depth at -1, which the check below rejects.
            if (--depth < 0) break;
        } else if (depth == 0 && !Trim(line).empty()) {
            // Text outside any object means that this is not form file text; blank lines are
            // allowed there.
            depth = -1;
            break;
        }
    }
    if (!any || depth != 0) throw EReadError("The clipboard holds no form file objects");

    // New names where the form (or an earlier pasted object) has the name.
    std::vector<std::string> renamed;
    auto taken = [&](const std::string& name) {
        if (SameText(name, root_->Name()) || root_->FindComponent(name) != nullptr) return true;
        for (const std::string& r : renamed)
            if (SameText(r, name)) return true;
        return false;
    };
    for (const std::string& name : names) {
        std::string fresh = name;
        // With FFT1 and FFT2 on the form, a pasted FFT1 tries FFT1 and FFT2 again and becomes
        // FFT3. A name that is free is kept.
        for (int n = 1; taken(fresh); ++n) fresh = NameBase(name) + IntToStr(n);
        renamed.push_back(fresh);
    }
    auto newName = [&](const std::string& name) -> const std::string* {
        // Looks up by the old name. If FFT1 became FFT2 and a pasted FFT2 became FFT3, a reference
        // to FFT2 correctly turns into FFT3.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (SameText(names[i], name)) return &renamed[i];
        return nullptr;
    };

    std::string pasted;
    std::size_t next = 0;
    for (std::string line : lines) {
        std::size_t nameStart = 0, nameEnd = 0;
        if (HeaderName(line, nameStart, nameEnd)) {
            // Headers come in the same order as in the first pass, so the next new name belongs to
            // this line.
            line.replace(nameStart, nameEnd - nameStart, renamed[next++]);
        } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
            // A reference: "Source = FFT1", the value one name.
            const std::string value = Trim(line.substr(eq + 1));
            bool ident = !value.empty() && !std::isdigit(static_cast<unsigned char>(value[0]));
            for (char ch : value) ident = ident && IsIdentChar(ch);
            // Numbers, quoted strings and names not among the pasted objects stay as they are, so
            // a reference to a component already on the form is kept.
            if (ident)
                if (const std::string* to = newName(value))
                    line = line.substr(0, eq + 1) + " " + *to;
        }
        pasted += "  " + line + "\n";
    }

    // The form's text with the objects before its final end.
    std::string text = Text();
    // The form's closing end is the last one in its text, so the objects land inside the form,
    // after its present content.
    std::size_t last = text.rfind("end");
    if (last == std::string::npos) throw EReadError("The form has no end");
    text.insert(last, pasted);
    ChangeText(text, "Paste");
    std::vector<TComponent*> result;
    // ChangeText has built a new form, so the components are looked up in it by their new names.
    for (std::size_t i : topLevel)
        if (TComponent* c = root_->FindComponent(renamed[i])) result.push_back(c);
    return result;
}

void DesignDocument::Modified() {
    // NameNextStep is called before the change. The name is dropped afterwards even if nothing was
    // recorded, so it cannot end up on a later, unrelated step.
    Record(nextStep_.empty() ? std::string("Change") : nextStep_);
    nextStep_.clear();
}

void DesignDocument::Replace(FormPtr Form, std::string ClassName, std::string FileName) {
    // Called while the old form still exists, so a listener can read from it, such as the selected
    // component's name, before letting go.
    if (BeforeReplace && root_) BeforeReplace();
    FormPtr old = std::move(root_);
    root_ = std::move(Form);
    // The old form is freed only after root_ points to the new one, so GetRoot does not return a
    // form that is being destroyed.
    old.reset();
    // Must be set before the calls of Text below, which write this class name into the header.
    className_ = std::move(ClassName);
    fileName_ = std::move(FileName);
    if (restoring_) {
        // An undone or redone step: the stack tells whether this is the saved
        // state once it has moved (cleanChanged).
        recorded_ = Text();
    } else {
        // Another form: its steps start afresh.
        undo_.clear();
        // The text is written out afresh instead of taken from the file, so a file with another
        // layout does not look like a change at the next Record.
        recorded_ = Text();
        modified_ = false;
    }
    if (OnChange) OnChange(true);
}

}  // namespace designer
