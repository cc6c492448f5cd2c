#include "designdocument.h"

#include <QWidget>
#include <cctype>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "vcl/formfile.h"
#include "win/replacefile.h"

namespace designer {

namespace {

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const vcl::PropertyInfo* PropertyOf(TComponent* c, const char* name) {
    const vcl::ClassInfo* cls = vcl::ClassOf(c);
    return cls ? cls->FindProperty(name) : nullptr;
}

void SetOrdProperty(TComponent* c, const char* name, std::int64_t value) {
    if (const vcl::PropertyInfo* p = PropertyOf(c, name); p && !p->ReadOnly()) p->SetOrd(c, value);
}

}  // namespace

std::optional<FormHeader> ParseFormHeader(std::string_view Text) {
    std::size_t i = 0;
    if (Text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < Text.size() && IsBlank(Text[i])) ++i;
    const std::string_view keyword = "object";
    if (Text.size() - i < keyword.size() ||
        !SameText(std::string(Text.substr(i, keyword.size())), "object"))
        return std::nullopt;
    i += keyword.size();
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

DesignDocument::DesignDocument() { New(); }

DesignDocument::~DesignDocument() = default;

DesignDocument::FormPtr DesignDocument::NewDesignForm() {
    vcl::EnsureQtApplication();
    FormPtr form(new TForm(nullptr));
    // The form is drawn into the designer's own window; should a form file
    // make it visible, it still never appears as a window of its own.
    form->Widget()->setAttribute(Qt::WA_DontShowOnScreen, true);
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

void DesignDocument::Load(std::string_view Text, const std::string& SourceName,
                          const std::string& FileName) {
    std::string text(Text);
    std::string className = "TForm";
    if (const auto header = ParseFormHeader(Text)) {
        className = header->className;
        const vcl::ClassInfo* named = vcl::FindClass(className);
        if (named && !named->InheritsFrom(*vcl::FindClass(std::type_index(typeid(TForm)))))
            throw EReadError(SourceName + ": " + className + " is not a form");
        // Read as the TForm it is here; the file's class name comes back on saving.
        text.replace(header->classOffset, className.size(), "TForm");
    }
    FormPtr form = NewDesignForm();
    vcl::ReadForm(form.get(), text, SourceName);
    Replace(std::move(form), className, FileName);
}

std::string DesignDocument::Text() const {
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
    fileName_ = FileName;
    modified_ = false;
    if (OnChange) OnChange(false);
}

TComponent* DesignDocument::AddComponent(const vcl::ClassInfo& Class, int X, int Y) {
    std::string base = Class.Name();
    if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
    std::string name;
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
        if (const vcl::PropertyInfo* w = PropertyOf(c, "Width"); w && w->GetOrd(c) <= 0)
            SetOrdProperty(c, "Width", 120);
        if (const vcl::PropertyInfo* h = PropertyOf(c, "Height"); h && h->GetOrd(c) <= 0)
            SetOrdProperty(c, "Height", 80);
    } catch (...) {
        c->Free();
        throw;
    }
    Modified();
    return c;
}

void DesignDocument::DeleteComponent(TComponent* Component) {
    if (Component == nullptr || Component == root_.get() || Component->Owner() != root_.get())
        return;
    Component->Free();
    Modified();
}

void DesignDocument::Modified() {
    modified_ = true;
    if (OnChange) OnChange(false);
}

void DesignDocument::Replace(FormPtr Form, std::string ClassName, std::string FileName) {
    if (BeforeReplace && root_) BeforeReplace();
    FormPtr old = std::move(root_);
    root_ = std::move(Form);
    old.reset();
    className_ = std::move(ClassName);
    fileName_ = std::move(FileName);
    modified_ = false;
    if (OnChange) OnChange(true);
}

}  // namespace designer
