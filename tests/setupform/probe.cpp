// Linked into the program entry for tests: answers every message box (and
// prints it), and prints every top-level window that is shown.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>

#include "vcl/dialogs.h"

namespace {

class ShowWatcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            std::printf("shown: %s\n",
                        static_cast<QWidget*>(watched)->windowTitle().toLocal8Bit().constData());
            std::fflush(stdout);
        }
        return false;
    }
};

void InstallProbe() {
    static vcl::ScriptedDialogs dialogs;
    dialogs.onMessage = [](const vcl::ScriptedDialogs::Message& m) {
        std::printf("box: %s | %s | %u\n", m.caption.c_str(), m.text.c_str(), m.flags);
        std::fflush(stdout);
    };
    static ShowWatcher watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
