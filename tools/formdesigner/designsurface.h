// The design surface: the form drawn as it looks (views draw their design-time
// previews), its non-visual components as small labelled boxes at their
// designer positions, and the selected component marked with handles. A click
// selects the component under the mouse; dragging it moves it, dragging a
// handle resizes it, both snapped to the grid (Alt held: freely). The arrow
// keys move the selection by a pixel, with Shift by the grid.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class TComponent;

namespace designer {

class DesignDocument;

class DesignSurface : public QWidget {
public:
    // Document outlives the surface.
    explicit DesignSurface(DesignDocument& Document, QWidget* Parent = nullptr);

    TComponent* Selected() const { return selected_; }
    // nullptr selects the form.
    void Select(TComponent* Component);
    // Called when a click selects a component.
    std::function<void(TComponent*)> OnSelect;

    // Where a component lies on the surface (the form: its client area).
    QRect BoundsOf(TComponent* Component) const;
    // The component a click at Point selects: a non-visual component, else
    // the innermost control, else the form.
    TComponent* ComponentAt(QPoint Point) const;
    // The form's size changed: the surface asks for the room it needs.
    void FormResized();

    // The grid that moving and resizing snap to, in pixels (1: none).
    int Grid() const { return grid_; }
    void SetGrid(int Pixels);
    // Called once a move or resize is done, with the step's name ("Move
    // WaveView1"): the component's position and size are set already.
    std::function<void(const std::string& Step)> OnChanged;

    // The eight handles of the selection, clockwise from the top left corner
    // (empty when the form is selected).
    std::vector<QRect> Handles() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    QPoint ClientOrigin() const;
    QRect FrameRect() const;
    // The component's position and size in its parent's coordinates.
    QRect Placement(TComponent* Component) const;
    void Place(TComponent* Component, const QRect& Rect);
    int Snap(int Value, bool Free) const;

    DesignDocument& document_;
    TComponent* selected_ = nullptr;
    int grid_ = 8;
    // A drag under way: -1 moves, 0 to 7 resize by that handle.
    bool dragging_ = false;
    int handle_ = -1;
    QPoint pressedAt_;
    QRect startPlacement_;
};

}  // namespace designer
