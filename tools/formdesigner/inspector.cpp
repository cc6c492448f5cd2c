/*
 * Shows the properties of an object as a tree of rows, each with a name and a widget for its
 * value, and writes edits back through property editors. Inspect drops the old rows and lets
 * AddRow build new ones, sub-properties included; each tree item stores its index in rows_, by
 * which RowOf finds the row again. Edited text passes through Apply, which names the step through
 * OnStep, sets the value and rereads the whole tree. applying_ turns away an edit that starts
 * during another one, and clearing_ silences the widgets while their items are being removed.
 */
#include "inspector.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <exception>

#include "rtl/sysutils.h"
#include "vcl/dialogs.h"

namespace designer {

// Ties a property editor, which the row owns, to its tree item. The tree owns the item and its
// widget, and just one of combo, line and label is set.
struct Inspector::Row {
    std::unique_ptr<TPropertyEditor> editor;
    QTreeWidgetItem* item = nullptr;
    std::string path;
    // The text last read from the editor; a field whose text still equals it has nothing to apply.
    std::string shown;
    QComboBox* combo = nullptr;
    QLineEdit* line = nullptr;
    QLabel* label = nullptr;
};

namespace {

// AddRow builds sub-rows at once and not on expanding, so this limit ends the recursion when
// properties lead back to an object already shown.
constexpr int kMaxDepth = 8;

// An editor whose object went missing shows nothing rather than failing the view.
std::string ValueOf(TPropertyEditor& editor) {
    try {
        return editor.GetValue();
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

Inspector::Inspector(QWidget* Parent) : QTreeWidget(Parent) {
    setColumnCount(2);
    setHeaderLabels({"Property", "Value"});
    setAlternatingRowColors(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        Row* row = RowOf(item);
        if (!row || applying_) return;
        // Edit() may open a dialog, and the focus it takes can finish a text field's editing; the
        // flag makes Apply turn that edit away.
        applying_ = true;
        if (OnStep) OnStep("Set " + row->path);
        try {
            row->editor->Edit();
        } catch (const std::exception& e) {
            vcl::Dialogs().MessageBox(e.what(), "Form Designer", MB_OK | MB_ICONERROR);
        }
        RefreshValues();
        applying_ = false;
    });
}

// Clears while the members still exist; the base class would otherwise delete the items and
// widgets after rows_ is gone.
Inspector::~Inspector() { ClearRows(); }

void Inspector::ClearRows() {
    // Items (and their widgets) go before the editors they show. Hiding a
    // focused value box finishes its editing, after its item is gone.
    clearing_ = true;
    clear();
    rows_.clear();
    clearing_ = false;
}

void Inspector::Inspect(TPersistent* Object, IDesigner* Designer) {
    ClearRows();
    object_ = Object;
    if (!Object) return;
    GetComponentProperties({Object}, Designer, [&](std::unique_ptr<TPropertyEditor> e) {
        AddRow(nullptr, std::move(e), 0);
    });
}

void Inspector::AddRow(QTreeWidgetItem* Parent, std::unique_ptr<TPropertyEditor> Editor,
                       int Depth) {
    auto row = std::make_unique<Row>();
    Row& r = *row;
    r.editor = std::move(Editor);
    r.item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(this);
    const std::string name = r.editor->GetName();
    r.path = Parent ? RowOf(Parent)->path + "." + name : name;
    r.item->setText(0, QString::fromStdString(name));
    // The index is the slot that push_back fills next, and it stays right because rows are only
    // appended until ClearRows empties the list.
    r.item->setData(0, Qt::UserRole, static_cast<qulonglong>(rows_.size()));
    rows_.push_back(std::move(row));

    const TPropertyAttributes attrs = r.editor->GetAttributes();
    QTreeWidgetItem* item = r.item;
    if (attrs.Contains(paValueList)) {
        r.combo = new QComboBox();
        r.combo->setEditable(!attrs.Contains(paReadOnly));
        r.combo->setInsertPolicy(QComboBox::NoInsert);
        // Typed text is taken as typed: a completer would turn a prefix of a
        // list entry ("11025Hz, mono") into the whole entry behind the user's back.
        if (r.combo->isEditable()) r.combo->setCompleter(nullptr);
        std::vector<std::string> values;
        try {
            r.editor->GetValues([&](const std::string& s) { values.push_back(s); });
        } catch (const std::exception&) {
            values.clear();
        }
        if (attrs.Contains(paSortList))
            std::stable_sort(values.begin(), values.end(),
                             [](const std::string& a, const std::string& b) {
                                 return AnsiLowerCase(a) < AnsiLowerCase(b);
                             });
        for (const auto& v : values) r.combo->addItem(QString::fromStdString(v));
        QComboBox* combo = r.combo;
        // The activated signal comes only from the user's choice, so Show can set the index
        // without causing an Apply.
        connect(combo, &QComboBox::activated, this, [this, item, combo](int index) {
            if (clearing_) return;
            Apply(item, combo->itemText(index).toStdString());
        });
        if (combo->isEditable()) {
            // The signal also comes when the field merely loses focus; comparing with shown keeps
            // that from counting as a step.
            connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this, item, combo] {
                if (clearing_) return;
                Row* row = RowOf(item);
                const std::string text = combo->currentText().toStdString();
                if (row && text != row->shown) Apply(item, text);
            });
        }
        setItemWidget(item, 1, combo);
    } else if (!attrs.Contains(paReadOnly)) {
        r.line = new QLineEdit();
        r.line->setMaxLength(std::max(1, r.editor->GetEditLimit()));
        r.line->setFrame(false);
        QLineEdit* line = r.line;
        connect(line, &QLineEdit::editingFinished, this, [this, item, line] {
            if (clearing_) return;
            Row* row = RowOf(item);
            const std::string text = line->text().toStdString();
            if (row && text != row->shown) Apply(item, text);
        });
        setItemWidget(item, 1, line);
    } else {
        r.label = new QLabel();
        r.label->setIndent(3);
        setItemWidget(item, 1, r.label);
    }
    Show(r);

    if (attrs.Contains(paSubProperties) && Depth < kMaxDepth) {
        std::vector<std::unique_ptr<TPropertyEditor>> subs;
        r.editor->GetProperties(
            [&](std::unique_ptr<TPropertyEditor> e) { subs.push_back(std::move(e)); });
        for (auto& sub : subs) AddRow(item, std::move(sub), Depth + 1);
    }
}

Inspector::Row* Inspector::RowOf(const QTreeWidgetItem* Item) const {
    if (!Item) return nullptr;
    bool ok = false;
    const qulonglong index = Item->data(0, Qt::UserRole).toULongLong(&ok);
    if (!ok || index >= rows_.size()) return nullptr;
    Row* row = rows_[index].get();
    return row->item == Item ? row : nullptr;
}

void Inspector::Show(Row& row) {
    row.shown = ValueOf(*row.editor);
    const QString text = QString::fromStdString(row.shown);
    if (row.combo) {
        const QSignalBlocker block(row.combo);
        const int index = row.combo->findText(text, Qt::MatchExactly);
        // An index of -1, for a value not in the list, clears the choice. The text is set after
        // this because setCurrentIndex also replaces the edit text; a fixed list shows such a
        // value as its placeholder, where ShownValue looks for it.
        row.combo->setCurrentIndex(index);
        if (row.combo->isEditable()) {
            row.combo->setEditText(text);
            row.combo->lineEdit()->setCursorPosition(0);
        } else if (index < 0) {
            row.combo->setPlaceholderText(text);
        }
    } else if (row.line) {
        const QSignalBlocker block(row.line);
        row.line->setText(text);
        row.line->setCursorPosition(0);
    } else if (row.label) {
        row.label->setText(text);
    }
}

// Rereads all rows, since setting one property can change others. Rows are neither added nor
// removed here; that takes a new Inspect.
void Inspector::RefreshValues() {
    for (auto& row : rows_) Show(*row);
}

// Path is the full dotted name, such as Font.Size, and case does not matter.
QTreeWidgetItem* Inspector::FindRow(const std::string& Path) const {
    for (const auto& row : rows_)
        if (SameText(row->path, Path)) return row->item;
    return nullptr;
}

// The editor stays owned by its row, so the pointer is good only until the next Inspect.
TPropertyEditor* Inspector::EditorOf(const QTreeWidgetItem* Row) const {
    Inspector::Row* row = RowOf(Row);
    return row ? row->editor.get() : nullptr;
}

std::string Inspector::ShownValue(const QTreeWidgetItem* Row) const {
    Inspector::Row* row = RowOf(Row);
    if (!row) return "";
    if (row->combo)
        return row->combo->currentIndex() < 0 && !row->combo->isEditable()
                   ? row->combo->placeholderText().toStdString()
                   : row->combo->currentText().toStdString();
    if (row->line) return row->line->text().toStdString();
    return row->label ? row->label->text().toStdString() : "";
}

bool Inspector::Apply(QTreeWidgetItem* Item, const std::string& Text) {
    Row* row = RowOf(Item);
    // A message box below lets focus move, which finishes other edits: those
    // wait until this one is done.
    if (!row || applying_) return false;
    applying_ = true;
    bool taken = true;
    if (OnStep) OnStep("Set " + row->path);
    try {
        row->editor->SetValue(Text);
    } catch (const std::exception& e) {
        taken = false;
        if (OnStep) OnStep("");
        // The old value goes back into the field before the message box opens, so the focus change
        // finds nothing left to apply.
        Show(*row);
        vcl::Dialogs().MessageBox(e.what(), "Form Designer", MB_OK | MB_ICONERROR);
    }
    RefreshValues();
    applying_ = false;
    return taken;
}

// Opens top-level rows only; objects nested further down stay as they are.
void Inspector::ExpandObjects() {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->childCount() > 0) topLevelItem(i)->setExpanded(true);
}

}  // namespace designer
