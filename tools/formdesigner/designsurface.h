// The design surface: the form drawn as it looks (views draw their design-time
// previews), its non-visual components as small labelled boxes at their
// designer positions, and the selected component marked with handles. A click
// selects the component under the mouse.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    QPoint ClientOrigin() const;
    QRect FrameRect() const;

    DesignDocument& document_;
    TComponent* selected_ = nullptr;
};

}  // namespace designer
