// The form being designed: a form in design mode read from a form file, with
// the class name that the file gives it, and the changes made to it since it
// was opened or saved.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vcl/component.h"
#include "vcl/designintf.h"
#include "vcl/forms.h"
#include "vcl/published.h"

namespace designer {

// The first object of a form file: "object Name: TClass".
struct FormHeader {
    std::string name;
    std::string className;
    std::size_t classOffset = 0;  // where className starts in the text
};
// nullopt when the text does not start (after blanks and a byte order mark)
// with an object header.
std::optional<FormHeader> ParseFormHeader(std::string_view Text);

// The designer's view of one form. The form is a TForm whatever class the file
// names: the designer has no code of the designed class, only its published
// properties as TForm declares them. Everything it owns is csDesigning, so
// components do nothing at run-time (a recorder never starts capturing).
//
// Thread: the GUI thread.
class DesignDocument : public IDesigner {
public:
    DesignDocument();
    ~DesignDocument() override;
    DesignDocument(const DesignDocument&) = delete;
    DesignDocument& operator=(const DesignDocument&) = delete;

    // A new, empty form "Form1: TForm1".
    void New();
    // Replaces the form by the one the file holds. Throws EInOutError or
    // EReadError naming the file (and line); the current form stays then.
    void Open(const std::string& FileName);
    // As Open, from text; SourceName names it in errors.
    void OpenText(std::string_view Text, const std::string& SourceName);
    // The form file text of the form as it is now.
    std::string Text() const;
    // Writes the form file; the old file is replaced only once the new one is
    // complete. Throws EInOutError naming the file. Becomes the document's file.
    void Save(const std::string& FileName);

    TForm* Form() const { return root_.get(); }
    const std::string& FileName() const { return fileName_; }
    const std::string& FormClassName() const { return className_; }
    bool IsModified() const { return modified_; }

    // A new component of Class, owned by the form and named after its class
    // (TRecorder: Recorder1, Recorder2, ...); a control is placed on the form.
    // Left and Top are X and Y. Throws EComponentError when the class cannot
    // be created.
    TComponent* AddComponent(const vcl::ClassInfo& Class, int X, int Y);
    // Frees a component of the form (references to it are cleared).
    void DeleteComponent(TComponent* Component);

    // IDesigner: a property changed through an editor.
    void Modified() override;
    TComponent* GetRoot() override { return root_.get(); }

    // Called after every change of the form, and after a new form replaced it
    // (Replaced is true then).
    std::function<void(bool Replaced)> OnChange;
    // Called before the form is replaced and freed: whatever points into it
    // must let go now.
    std::function<void()> BeforeReplace;

private:
    struct FreeComponent {
        void operator()(TComponent* c) const { c->Free(); }
    };
    using FormPtr = std::unique_ptr<TForm, FreeComponent>;
    static FormPtr NewDesignForm();
    void Load(std::string_view Text, const std::string& SourceName, const std::string& FileName);
    void Replace(FormPtr Form, std::string ClassName, std::string FileName);

    FormPtr root_;
    std::string className_;
    std::string fileName_;
    bool modified_ = false;
};

}  // namespace designer
