#include "vcl/component.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "winmsg/messages.h"

namespace {

// Records every notification it receives.
class Watcher : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<std::pair<TComponent*, TOperation>> seen;

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        seen.emplace_back(c, op);
    }
};

}  // namespace

TEST(Component, OwnerFreesWhatItOwnsAndTellsTheOthers) {
    auto* owner = new TComponent(nullptr);
    auto* a = new Watcher(owner);
    auto* b = new TComponent(owner);
    EXPECT_EQ(owner->ComponentCount(), 2);
    b->Free();
    EXPECT_EQ(owner->ComponentCount(), 1);
    ASSERT_FALSE(a->seen.empty());
    EXPECT_EQ(a->seen.back(), std::make_pair(b, opRemove));
    owner->Free();  // frees a; ASan reports any use after free
}

TEST(Component, FreeNotificationAcrossOwners) {
    auto* w = new Watcher(nullptr);
    auto* source = new TComponent(nullptr);
    w->FreeNotification(source);
    source->Free();
    ASSERT_EQ(w->seen.size(), 1u);
    EXPECT_EQ(w->seen[0], std::make_pair(source, opRemove));
    w->Free();
}

TEST(Component, NamesAreUniqueAmongSiblings) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    a->SetName("Recorder1");
    auto* b = new TComponent(&owner);
    EXPECT_THROW(b->SetName("recorder1"), std::exception);
    EXPECT_EQ(owner.FindComponent("RECORDER1"), a);
}

namespace {
struct Sink {
    std::vector<UINT> got;
    std::thread::id thread;
    void Handle(TMessage& m) {
        got.push_back(m.Msg);
        thread = std::this_thread::get_id();
    }
};
}  // namespace

TEST(Messages, PostedFromAnotherThreadArriveInOrderOnGuiThread) {
    Sink sink;
    HWND w = AllocateHWnd(TWndMethod(&sink, &Sink::Handle));
    std::thread t([&] {
        for (UINT i = 0; i < 100; ++i) PostMessage(w, WM_USER + i, 0, 0);
    });
    t.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(sink.got.size(), 100u);
    for (UINT i = 0; i < 100; ++i) EXPECT_EQ(sink.got[i], WM_USER + i);
    EXPECT_EQ(sink.thread, std::this_thread::get_id());
    DeallocateHWnd(w);
}

// The GUI thread dispatches (and makes and drops other windows) while another
// thread posts: nothing is lost or reordered, and the message arrives whole.
TEST(Messages, PostedWhileTheGuiThreadDispatchesArriveWholeAndInOrder) {
    struct Counter {
        std::vector<LPARAM> got;
        void Handle(TMessage& m) {
            if (m.Msg == WM_USER && m.WParam == 7) got.push_back(m.LParam);
        }
    } sink;
    HWND w = AllocateHWnd(TWndMethod(&sink, &Counter::Handle));
    constexpr int kCount = 2000;
    std::thread t([&] {
        for (int i = 0; i < kCount; ++i) PostMessage(w, WM_USER, 7, i);
    });
    Sink other;
    for (int round = 0; sink.got.size() < kCount && round < 100000; ++round) {
        HWND passing = AllocateHWnd(TWndMethod(&other, &Sink::Handle));
        QCoreApplication::processEvents();
        DeallocateHWnd(passing);
    }
    t.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(sink.got.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(sink.got[static_cast<std::size_t>(i)], i);
    DeallocateHWnd(w);
}

TEST(Messages, DroppedForDeallocatedWindow) {
    Sink sink;
    HWND w = AllocateHWnd(TWndMethod(&sink, &Sink::Handle));
    PostMessage(w, WM_USER, 0, 0);
    DeallocateHWnd(w);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.got.empty());
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
}
