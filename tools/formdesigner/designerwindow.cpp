/*
 * Builds the designer's main window and links its parts to one document. The palette, surface,
 * inspector and menus act on the document, which reports back through OnChange; DocumentChanged
 * then refreshes the views, the component list and the title. selected_ is the selected component,
 * or null when the form itself is selected. Since undo, redo, paste and opening replace the whole
 * form, BeforeReplace drops the pointers into the old one and keeps only the selected name. Errors
 * from the document are caught here and shown in a message box.
 */
#include "designerwindow.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "designsurface.h"
#include "inspector.h"
#include "rtl/sysutils.h"
#include "unitlibrary.h"
#include "vcl/controls.h"
#include "vcl/dialogs.h"

namespace designer {

namespace {

const char* const kTitle = "Form Designer";

void ShowError(const std::exception& e) {
    vcl::Dialogs().MessageBox(e.what(), kTitle, MB_OK | MB_ICONERROR);
}

const QFileDialog::Options kFileDialogOptions = QFileDialog::DontUseNativeDialog;

}  // namespace

// Creates the widgets first, then sets the callbacks that use them, and fills the views last.
DesignerWindow::DesignerWindow(QWidget* Parent) : QMainWindow(Parent) {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);

    palette_ = new QTabWidget(central);
    palette_->setMaximumHeight(72);
    layout->addWidget(palette_);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    auto* scroll = new QScrollArea(splitter);
    surface_ = new DesignSurface(document_);
    scroll->setWidget(surface_);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(300);

    auto* side = new QWidget(splitter);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    components_ = new QComboBox(side);
    inspector_ = new Inspector(side);
    sideLayout->addWidget(components_);
    sideLayout->addWidget(inspector_);
    // Both widgets are already children of the splitter; adding them again in this order puts the
    // surface at index 0 and the side panel at 1, which the stretch factors rely on.
    splitter->addWidget(scroll);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({620, 480});
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    surface_->OnSelect = [this](TComponent* c) { SelectComponent(c); };
    // The surface reports a change after making it, so the step can be recorded straight away.
    surface_->OnChanged = [this](const std::string& step) { document_.Record(step); };
    surface_->SetGrid(QSettings().value("grid", 8).toInt());
    // The inspector only names the step here; the document records it when Modified is called.
    inspector_->OnStep = [this](const std::string& step) { document_.NameNextStep(step); };
    connect(components_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The signal also fires while RefreshComponentList rebuilds the list, and with index -1
        // when the list is emptied; neither is a choice by the user.
        if (refreshingList_ || index < 0) return;
        // Each entry carries its component's address. DocumentChanged rebuilds the list after a
        // change, so the entries match the components of the current form.
        SelectComponent(
            reinterpret_cast<TComponent*>(components_->itemData(index).value<quintptr>()));
    });
    document_.BeforeReplace = [this] {
        // Only the name outlasts the old form; DocumentChanged uses it to find the component again
        // after an undo or redo. It is empty when the form itself was selected.
        selectedName_ = selected_ ? selected_->Name() : "";
        inspector_->Inspect(nullptr, nullptr);
        selected_ = nullptr;
        surface_->Select(nullptr);
    };
    document_.OnChange = [this](bool replaced) { DocumentChanged(replaced); };

    BuildMenus();
    RefreshPalette();
    // The document made its first form before OnChange was set, so the window has to show that
    // form itself.
    DocumentChanged(true);
    resize(1180, 760);
}

DesignerWindow::~DesignerWindow() {
    // The inspector's editors point into the form, which the document frees.
    inspector_->Inspect(nullptr, nullptr);
    // Both callbacks capture this window and use its widgets, so they are cut off before the
    // window is taken apart.
    document_.OnChange = nullptr;
    document_.BeforeReplace = nullptr;
}

void DesignerWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&New", QKeySequence::New, this, [this] {
        // A cancelled question or a failed save keeps the current form.
        if (AskToSave()) document_.New();
    });
    file->addAction("&Open...", QKeySequence::Open, this, [this] { OpenDialog(); });
    file->addAction("&Save", QKeySequence::Save, this, [this] { SaveFile(); });
    file->addAction("Save &As...", QKeySequence::SaveAs, this, [this] {
        const QString name = QFileDialog::getSaveFileName(
            this, "Save Form As", QString::fromStdString(document_.FileName()),
            "Form files (*.dfm);;All files (*)", nullptr, kFileDialogOptions);
        // An empty name means that the dialog was cancelled. It must not reach SaveFile, which
        // would take it as the document's own file.
        if (!name.isEmpty()) SaveFile(name.toStdString());
    });
    file->addSeparator();
    file->addAction("Load Component &Unit...", this, [this] { LoadUnitDialog(); });
    file->addSeparator();
    file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });

    QMenu* edit = menuBar()->addMenu("&Edit");
    // Actions made by the stack enable themselves and show the name of the step that they would
    // undo or redo.
    QAction* undo = document_.UndoStack().createUndoAction(this, "&Undo");
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = document_.UndoStack().createRedoAction(this, "&Redo");
    redo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();
    edit->addAction("Cu&t", QKeySequence::Cut, this, [this] { CutSelected(); });
    edit->addAction("&Copy", QKeySequence::Copy, this, [this] { CopySelected(); });
    edit->addAction("&Paste", QKeySequence::Paste, this, [this] { PasteFromClipboard(); });
    edit->addAction("&Delete Component", QKeySequence::Delete, this, [this] { DeleteSelected(); });
    edit->addSeparator();
    edit->addAction("&Grid Size...", this, [this] { GridDialog(); });
}

void DesignerWindow::CopySelected() {
    // Also the case when the form itself is selected, as it cannot be copied, cut or deleted.
    if (!selected_) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(document_.CopyText({selected_})));
}

void DesignerWindow::CutSelected() {
    if (!selected_) return;
    CopySelected();
    // Kept in a local because SelectComponent(nullptr) clears selected_. Deselecting first makes
    // the surface and inspector let go of the component before it is freed.
    TComponent* c = selected_;
    SelectComponent(nullptr);
    // Makes the step read "Cut FFT1" where DeleteComponent would call it "Delete FFT1".
    document_.NameNextStep("Cut " + c->Name());
    document_.DeleteComponent(c);
}

bool DesignerWindow::PasteFromClipboard() {
    try {
        const std::vector<TComponent*> pasted =
            document_.Paste(QGuiApplication::clipboard()->text().toStdString());
        // The pasted components belong to the form that Paste has just built. The window has
        // already switched to that form through OnChange, so the selection can be set directly.
        if (!pasted.empty()) SelectComponent(pasted.front());
        return !pasted.empty();
    } catch (const std::exception& e) {
        ShowError(e);
        return false;
    }
}

void DesignerWindow::GridDialog() {
    bool ok = false;
    const int size = QInputDialog::getInt(
        this, kTitle, "Grid size in pixels (1: no grid):", surface_->Grid(), 1, 64, 1, &ok);
    if (!ok) return;
    surface_->SetGrid(size);
    // The constructor reads this value at the next start and uses 8 when there is none.
    QSettings().setValue("grid", size);
}

void DesignerWindow::RefreshPalette() {
    while (palette_->count() > 0) {
        QWidget* page = palette_->widget(0);
        palette_->removeTab(0);
        // removeTab only takes the page out of the tab widget without deleting it.
        delete page;
    }
    for (const auto& page : vcl::design::Packages().Pages()) {
        auto* tab = new QWidget();
        auto* row = new QHBoxLayout(tab);
        row->setContentsMargins(4, 2, 4, 2);
        for (TComponentClass cls : page.Classes) {
            auto* button = new QToolButton(tab);
            button->setText(QString::fromStdString(cls->Name()));
            button->setToolTip("Add a " + QString::fromStdString(cls->Name()) + " to the form");
            // The button keeps the class name, not the class pointer; AddFromPalette looks the
            // class up again when it is clicked.
            const std::string name = cls->Name();
            connect(button, &QToolButton::clicked, this, [this, name] { AddFromPalette(name); });
            row->addWidget(button);
        }
        row->addStretch(1);
        palette_->addTab(tab, QString::fromStdString(page.Name));
    }
    // The placeholder is a tab like the others, so the next refresh removes it.
    if (palette_->count() == 0)
        palette_->addTab(new QLabel("  No component unit is loaded."), "(none)");

    QStringList units;
    for (const auto& u : LoadedUnits()) units << QFileInfo(QString::fromStdString(u)).fileName();
    statusBar()->showMessage(units.isEmpty() ? QString("No component units")
                                             : "Component units: " + units.join(", "));
}

// Takes the first class of that name, ignoring case, and returns null when no page has it or when
// creating it failed.
TComponent* DesignerWindow::AddFromPalette(const std::string& ClassName) {
    for (const auto& page : vcl::design::Packages().Pages()) {
        for (TComponentClass cls : page.Classes) {
            if (!SameText(cls->Name(), ClassName)) continue;
            try {
                // Non-visual components go in a row along the top, controls at a fixed spot.
                int x = 16, y = 16;
                if (!cls->InheritsFrom(*vcl::FindClass(std::type_index(typeid(TControl))))) {
                    int count = 0;
                    for (int i = 0; i < document_.Form()->ComponentCount(); ++i)
                        if (!dynamic_cast<TControl*>(document_.Form()->Components(i))) ++count;
                    // Each non-visual component already on the form moves the new one 32 pixels to
                    // the right: the first goes to x = 8, the third to 8 + 32 * 2 = 72.
                    x = 8 + 32 * count;
                    y = 8;
                }
                TComponent* c = document_.AddComponent(*cls, x, y);
                // AddComponent has already recorded the step and refreshed the window; selecting
                // afterwards marks the new entry in the list.
                SelectComponent(c);
                return c;
            } catch (const std::exception& e) {
                ShowError(e);
                return nullptr;
            }
        }
    }
    return nullptr;
}

// With Replaced, whatever pointed into the old form is set anew; otherwise the same components
// remain and only their values are read again. selected_ must be right before the list is rebuilt,
// as that picks the current entry by it.
void DesignerWindow::DocumentChanged(bool Replaced) {
    if (Replaced) {
        selected_ = nullptr;
        surface_->Select(nullptr);
        inspector_->Inspect(document_.Form(), &document_);
        // An undone or redone step keeps the selection where it can.
        if (document_.Restoring() && !selectedName_.empty())
            if (TComponent* c = document_.Form()->FindComponent(selectedName_)) {
                selected_ = c;
                surface_->Select(c);
                inspector_->Inspect(c, &document_);
            }
    } else {
        // The inspector keeps its component here, which is why a component has to be deselected
        // before it is deleted.
        inspector_->RefreshValues();
    }
    surface_->FormResized();
    RefreshComponentList();
    UpdateTitle();
}

void DesignerWindow::RefreshComponentList() {
    // Clearing and filling the list changes the current index. Without this flag the handler would
    // call SelectComponent, which calls this method again.
    refreshingList_ = true;
    components_->clear();
    TForm* form = document_.Form();
    // The form is a TForm in memory, so its class name comes from the document, as the file gives
    // it.
    components_->addItem(QString::fromStdString(form->Name() + ": " + document_.FormClassName()),
                         QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(form)));
    int current = 0;
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent* c = form->Components(i);
        const vcl::ClassInfo* cls = vcl::ClassOf(c);
        components_->addItem(
            QString::fromStdString(c->Name() + ": " + (cls ? cls->Name() : c->ClassName())),
            QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(c)));
        // Entry 0 is the form, so component i stands at i + 1. With nothing selected, current
        // stays 0 and the form is shown.
        if (c == selected_) current = i + 1;
    }
    components_->setCurrentIndex(current);
    refreshingList_ = false;
}

void DesignerWindow::SelectComponent(TComponent* Component) {
    TForm* form = document_.Form();
    // The form is stored as null, so that copy, cut and delete need only one test; the inspector
    // still shows the form's properties.
    if (Component == form) Component = nullptr;
    selected_ = Component;
    surface_->Select(Component);
    inspector_->Inspect(Component ? static_cast<TPersistent*>(Component) : form, &document_);
    RefreshComponentList();
}

void DesignerWindow::UpdateTitle() {
    const std::string& file = document_.FileName();
    // Qt replaces "[*]" with an asterisk while the window is marked as modified and hides it
    // otherwise, so the mark set below needs this placeholder in the title.
    setWindowTitle(
        QString(kTitle) + " - " +
        (file.empty() ? QString("Untitled") : QFileInfo(QString::fromStdString(file)).fileName()) +
        "[*]");
    setWindowModified(document_.IsModified());
}

// Replaces the form without asking about unsaved changes; OpenDialog does that before calling it.
bool DesignerWindow::OpenFile(const std::string& FileName) {
    try {
        document_.Open(FileName);
        return true;
    } catch (const std::exception& e) {
        ShowError(e);
        return false;
    }
}

bool DesignerWindow::SaveFile(const std::string& FileName) {
    // An empty FileName stands for the document's own file; a form without one makes the user
    // choose.
    std::string name = FileName.empty() ? document_.FileName() : FileName;
    if (name.empty()) {
        const QString chosen = QFileDialog::getSaveFileName(this, "Save Form", QString(),
                                                            "Form files (*.dfm);;All files (*)",
                                                            nullptr, kFileDialogOptions);
        // Cancelling counts as not saved. AskToSave passes this on, so the action that led here
        // stops and the changes are kept.
        if (chosen.isEmpty()) return false;
        name = chosen.toStdString();
    }
    try {
        document_.Save(name);
        return true;
    } catch (const std::exception& e) {
        ShowError(e);
        return false;
    }
}

// True means that the caller may discard the current form: nothing was modified, the save
// succeeded, or the user declined to save.
bool DesignerWindow::AskToSave() {
    if (!document_.IsModified()) return true;
    const std::string name = document_.FileName().empty() ? "the new form" : document_.FileName();
    switch (vcl::Dialogs().MessageBox("Save changes to " + name + "?", kTitle,
                                      MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES:
            return SaveFile();
        case IDNO:
            return true;
        // Covers Cancel as well as any other answer, so the form is given up only on a clear Yes
        // or No.
        default:
            return false;
    }
}

void DesignerWindow::OpenDialog() {
    if (!AskToSave()) return;
    const QString name = QFileDialog::getOpenFileName(this, "Open Form", QString(),
                                                      "Form files (*.dfm);;All files (*)", nullptr,
                                                      kFileDialogOptions);
    if (!name.isEmpty()) OpenFile(name.toStdString());
}

void DesignerWindow::LoadUnitDialog() {
    const QString name = QFileDialog::getOpenFileName(this, "Load Component Unit", QString(),
                                                      "Component units (*.so);;All files (*)",
                                                      nullptr, kFileDialogOptions);
    if (name.isEmpty()) return;
    try {
        LoadComponentUnit(name.toStdString());
    } catch (const std::exception& e) {
        ShowError(e);
    }
    // Runs after a failure too, so the palette and status bar show what is registered at that
    // point.
    RefreshPalette();
}

void DesignerWindow::DeleteSelected() {
    TComponent* c = selected_;
    if (!c) return;
    // Deselects first, as CutSelected does, because deleting makes the inspector refresh its
    // values at once.
    SelectComponent(nullptr);
    document_.DeleteComponent(c);
}

void DesignerWindow::closeEvent(QCloseEvent* Event) {
    // Quit in the menu goes through close() and so ends up here as well; ignoring the event keeps
    // the window open.
    if (AskToSave())
        Event->accept();
    else
        Event->ignore();
}

}  // namespace designer
