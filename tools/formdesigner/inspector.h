// The object inspector: the published properties of the selected component,
// one row each, shown and changed through the property editors that the
// design-time lookup gives (registered ones first). Rows with sub-properties
// (nested objects, sets) hold their sub-properties as child rows.
#pragma once

#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/designintf.h"

class QWidget;

namespace designer {

class Inspector : public QTreeWidget {
public:
    explicit Inspector(QWidget* Parent = nullptr);
    ~Inspector() override;

    // Shows the properties of Object (nullptr: nothing). Object and Designer
    // must outlive the rows, or be let go first with Inspect(nullptr, ...).
    void Inspect(TPersistent* Object, IDesigner* Designer);
    TPersistent* Inspected() const { return object_; }
    // Rereads the value of every row.
    void RefreshValues();

    // The row of a property path such as "Quality.Frequency" (ASCII case
    // ignored), or nullptr.
    QTreeWidgetItem* FindRow(const std::string& Path) const;
    // The editor behind a row, or nullptr.
    TPropertyEditor* EditorOf(const QTreeWidgetItem* Row) const;
    // The value text a row shows.
    std::string ShownValue(const QTreeWidgetItem* Row) const;
    // Sets a row's property from text as the user's typing or choice does:
    // an error is shown in a message box (through the dialog seam) and the row
    // shows the unchanged value again. Returns whether the value was taken.
    bool Apply(QTreeWidgetItem* Row, const std::string& Text);
    // Expands every top-level row that has sub-properties.
    void ExpandObjects();

    // Called before a row's editor changes its property, with the name of
    // that step ("Set BufSize", "Set Quality.Frequency").
    std::function<void(const std::string& Step)> OnStep;

private:
    struct Row;
    void AddRow(QTreeWidgetItem* Parent, std::unique_ptr<TPropertyEditor> Editor, int Depth);
    Row* RowOf(const QTreeWidgetItem* Item) const;
    void Show(Row& row);

    TPersistent* object_ = nullptr;
    std::vector<std::unique_ptr<Row>> rows_;
    bool applying_ = false;
    // True while the rows are taken down: a value box that loses the focus
    // then must not reach for its row.
    bool clearing_ = false;
    void ClearRows();
};

}  // namespace designer
