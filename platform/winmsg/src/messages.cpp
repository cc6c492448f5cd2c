/*
 * Carries messages from any thread to window methods through Qt's event queue. A window is just a
 * number mapped to a method in one registry, whose mutex guards the map. PostMessage wraps the
 * message in an event for a single shared dispatcher object, and Qt delivers it on that object's
 * thread, where the window is looked up again and its method called. AllocateHWnd has to come
 * first, since it creates the dispatcher.
 */
#include "winmsg/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <mutex>
#include <unordered_map>

namespace {

const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x4D5);

struct PostedMessage : QEvent {
    PostedMessage(HWND w, TMessage m) : QEvent(kPostedMessage), wnd(w), msg(m) {}
    HWND wnd;
    TMessage msg;
};

class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, TWndMethod> windows;
    std::uintptr_t next = 1;
    Dispatcher* dispatcher = nullptr;                // lives on the GUI thread
    TMessageExceptionHandler onException = nullptr;  // GUI thread only
};

Registry& registry() {
    static Registry r;
    return r;
}

bool Dispatcher::event(QEvent* e) {
    bool posted = false, found = false;
    TWndMethod method;
    TMessage msg{};
    {
        // PostMessage builds the event under this lock, so taking it before
        // reading the event orders the two for the thread checker too (the
        // lock of Qt's event queue is invisible to it).
        std::lock_guard lock(registry().mutex);
        posted = e->type() == kPostedMessage;
        if (posted) {
            auto* pm = static_cast<PostedMessage*>(e);
            msg = pm->msg;
            auto it = registry().windows.find(reinterpret_cast<std::uintptr_t>(pm->wnd));
            found = it != registry().windows.end();
            // Copied so that the call below runs without the lock; a window method may then post
            // messages or allocate and free windows without deadlock.
            if (found) method = it->second;
        }
    }
    if (!posted) return QObject::event(e);
    if (!found) return true;  // window gone: drop
    TMessageExceptionHandler handler = registry().onException;
    if (handler == nullptr) {
        method(msg);
        return true;
    }
    try {
        method(msg);
    } catch (...) {
        handler(std::current_exception());
    }
    return true;
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Made once, with the first window, and kept for all later ones, so PostMessage can use the
    // pointer after releasing the lock.
    if (r.dispatcher == nullptr) {
        r.dispatcher = new Dispatcher;
        if (QCoreApplication::instance() != nullptr)
            r.dispatcher->moveToThread(QCoreApplication::instance()->thread());
    }
    std::uintptr_t id = r.next++;
    r.windows.emplace(id, Method);
    return reinterpret_cast<HWND>(id);
}

void DeallocateHWnd(HWND Wnd) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(reinterpret_cast<std::uintptr_t>(Wnd));
}

bool PostMessage(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto& r = registry();
    Dispatcher* target = nullptr;
    PostedMessage* event = nullptr;
    {
        std::lock_guard lock(r.mutex);
        if (r.windows.count(reinterpret_cast<std::uintptr_t>(Wnd)) == 0) return false;
        target = r.dispatcher;
        event = new PostedMessage(Wnd, TMessage{Msg, wParam, lParam, 0});
    }
    // Qt takes ownership of the event and deletes it after delivery.
    QCoreApplication::postEvent(target, event);
    return true;
}

void SetMessageExceptionHandler(TMessageExceptionHandler Handler) {
    registry().onException = Handler;
}
