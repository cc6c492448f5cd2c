// Inside the control layer: the widget that backs container controls and
// forms, and helpers for code that runs inside Qt's event handlers. Not for
// programs.
#pragma once

#include <QWidget>
#include <functional>
#include <utility>

#include "vcl/eventloop.h"

class TWinControl;

namespace vcl::detail {

// Paints the control's face and its windowless children, and reports window
// events (resize, close, Enter and Escape) to the control.
class HostWidget : public QWidget {
public:
    explicit HostWidget(bool window);
    // Cleared when the control goes away before the widget.
    TWinControl* control = nullptr;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// A new widget, after making sure that the Qt application exists.
template <class W, class... A>
W* NewWidget(A&&... args) {
    EnsureQtApplication();
    return new W(std::forward<A>(args)...);
}

// Brings a widget to the front (where the platform can).
void Raise(QWidget* w);

// Runs fn inside a paint; an exception is reported once the paint is over.
void PaintGuarded(const std::function<void()>& fn);

}  // namespace vcl::detail
