// The designer's main window: the palette pages of the loaded component units
// at the top, the design surface on the left, and on the right the list of
// the form's components above the inspector.
#pragma once

#include <QMainWindow>
#include <string>

#include "designdocument.h"

class QComboBox;
class QLabel;
class QTabWidget;

namespace designer {

class DesignSurface;
class Inspector;

class DesignerWindow : public QMainWindow {
public:
    explicit DesignerWindow(QWidget* Parent = nullptr);
    ~DesignerWindow() override;

    DesignDocument& Document() { return document_; }
    Inspector& PropertyInspector() { return *inspector_; }
    DesignSurface& Surface() { return *surface_; }

    // Opens a form file; errors are shown in a message box. Returns whether
    // the form was opened.
    bool OpenFile(const std::string& FileName);
    // Saves to FileName (empty: the document's file, or ask); errors are
    // shown. Returns whether the form was saved.
    bool SaveFile(const std::string& FileName = "");
    // Selects a component of the form (nullptr: the form itself) in the
    // surface, the component list and the inspector.
    void SelectComponent(TComponent* Component);
    // Rebuilds the palette from the registered pages.
    void RefreshPalette();
    // The palette's button for a class name, as the user would press it:
    // adds a component of that class to the form. Returns it (nullptr when
    // no palette page offers the class).
    TComponent* AddFromPalette(const std::string& ClassName);
    // The selected component (nullptr: the form).
    TComponent* Selected() const { return selected_; }

    // Edit menu: the selected component onto the clipboard as form file text
    // (Cut also deletes it), and form file text from the clipboard added to
    // the form. Errors are shown. Paste returns whether anything was added.
    void CopySelected();
    void CutSelected();
    // Edit > Delete Component.
    void DeleteSelected();
    bool PasteFromClipboard();
    // Asks for the grid size and keeps it for later runs.
    void GridDialog();

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildMenus();
    void DocumentChanged(bool Replaced);
    void RefreshComponentList();
    void UpdateTitle();
    bool AskToSave();
    void OpenDialog();
    void LoadUnitDialog();

    DesignDocument document_;
    QTabWidget* palette_ = nullptr;
    DesignSurface* surface_ = nullptr;
    QComboBox* components_ = nullptr;
    Inspector* inspector_ = nullptr;
    TComponent* selected_ = nullptr;  // nullptr: the form
    std::string selectedName_;        // kept across an undo or redo
    bool refreshingList_ = false;
};

}  // namespace designer
