// Shared fixtures of the control layer's tests.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <functional>

#include "vcl/forms.h"

namespace testing_vcl {

// Lets the event loop run until cond holds or ms pass; returns cond().
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return cond();
}

inline void Pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents();
}

// What the screen shows of the window now: the window system's copy, which
// changes only through the paints that the widgets asked for (unlike
// QWidget::grab, which paints everything afresh).
inline QImage Shot(QWidget* window) {
    QScreen* screen = window->screen();
    return screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A clean application object for one test: forms created through it are freed
// and its state (Terminated, MainForm) reset at the end.
class AppScope {
public:
    AppScope() : scope_(argc_, argv_) {}

private:
    static inline int argc_ = 1;
    static inline char name_[] = "vcl_test";
    static inline char* argv_[] = {name_, nullptr};
    vcl::ApplicationScope scope_;
};

}  // namespace testing_vcl
