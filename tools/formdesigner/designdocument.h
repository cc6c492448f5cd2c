// The form being designed: a form in design mode read from a form file, with
// the class name that the file gives it, and the changes made to it since it
// was opened or saved.
#pragma once

#include <QUndoStack>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // Whether the form differs from the one last opened or saved: undoing
    // back to that state clears the mark again.
    bool IsModified() const { return modified_; }

    // Every change of the form is a step here, named for the Edit menu
    // ("Set BufSize", "Move WaveView1"). A step holds the form file text
    // before and after it: undoing it gives that text back exactly.
    QUndoStack& UndoStack() { return undo_; }
    // Names the step that the next change (Modified) records.
    void NameNextStep(const std::string& Name) { nextStep_ = Name; }
    // Records the change made to the form since the last step as a step of
    // that name; nothing when the form file text did not change.
    void Record(const std::string& Name);
    // Replaces the form by the one Text holds as a step of that name, as a
    // paste does. Throws EReadError (the form stays as it was).
    void ChangeText(const std::string& Text, const std::string& Name);
    // True while an undo or redo replaces the form: a listener of OnChange
    // may keep its selection by name then.
    bool Restoring() const { return restoring_; }

    // A new component of Class, owned by the form and named after its class
    // (TRecorder: Recorder1, Recorder2, ...); a control is placed on the form.
    // Left and Top are X and Y. Throws EComponentError when the class cannot
    // be created.
    TComponent* AddComponent(const vcl::ClassInfo& Class, int X, int Y);
    // Frees a component of the form (references to it are cleared), as a step
    // "Delete NAME" (or the name given with NameNextStep).
    void DeleteComponent(TComponent* Component);

    // The form file text of Components (each with what it holds), as the
    // clipboard carries them.
    std::string CopyText(const std::vector<TComponent*>& Components) const;
    // Adds the objects that Text (form file text, one or more objects) holds
    // to the form as one step "Paste": a name the form has already is
    // replaced by a new one (FFT1 becomes FFT2, ...), and references between
    // the pasted objects follow the new names. Returns the pasted top-level
    // components. Throws EReadError for text that is not form file objects
    // (the form stays as it was).
    std::vector<TComponent*> Paste(const std::string& Text);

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
    // Reads Text as the form's new state (for undo and redo).
    void Restore(const std::string& Text);
    FormPtr ReadDesignForm(std::string_view Text, const std::string& SourceName,
                           std::string& ClassName) const;
    class Step;

    FormPtr root_;
    std::string className_;
    std::string fileName_;
    bool modified_ = false;
    bool restoring_ = false;
    QUndoStack undo_;
    std::string recorded_;  // the form file text after the last step
    std::string nextStep_;
};

}  // namespace designer
