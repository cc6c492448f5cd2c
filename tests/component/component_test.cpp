#include "vcl/component.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vcl/published.h"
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

// One log for a whole family of components: who heard what, in order.
struct Heard {
    TComponent* receiver;
    TComponent* subject;
    TOperation op;
    bool operator==(const Heard&) const = default;
};

// Logs its notifications; the first one it hears about Victim (if set) frees
// Victim, and about Spawn (if set) inserts a new sibling.
class Logger : public TComponent {
public:
    Logger(TComponent* owner, std::vector<Heard>& log) : TComponent(owner), log_(log) {}
    TComponent* victim = nullptr;
    TComponent* trigger = nullptr;
    TComponent* spawned = nullptr;

protected:
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        log_.push_back({this, c, op});
        if (c == trigger && op == opInsert) {
            trigger = nullptr;
            if (victim) {
                victim->Free();
                victim = nullptr;
            } else {
                spawned = new TComponent(Owner());
            }
        }
    }

private:
    std::vector<Heard>& log_;
};

}  // namespace

// Many siblings: every one present hears every insertion and removal, in the
// owner's order (a component still being made is not yet itself a listener);
// one freed during a round is skipped, one inserted during it is not told.
TEST(Component, ManySiblingsHearEveryChangeInOrder) {
    constexpr int kCount = 300;
    std::vector<Heard> log;
    auto* owner = new TComponent(nullptr);
    std::vector<Logger*> loggers;
    std::vector<Heard> expected;
    // Plain components made by the class registry sit between the loggers:
    // they are skipped while they have nothing to hear, which changes nothing.
    const vcl::ClassInfo* registered = vcl::FindClass("TComponent");
    ASSERT_NE(registered, nullptr);
    for (int i = 0; i < kCount; ++i) {
        loggers.push_back(new Logger(owner, log));
        for (int j = 0; j < i; ++j) expected.push_back({loggers[j], loggers[i], opInsert});
        loggers[i]->SetName("L" + std::to_string(i));
        TComponent* between = registered->Create(owner);
        for (int j = 0; j <= i; ++j) expected.push_back({loggers[j], between, opInsert});
        between->SetName("P" + std::to_string(i));
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(owner->FindComponent("l299"), loggers[299]);
    EXPECT_EQ(owner->FindComponent("L150"), loggers[150]);

    // Freeing one from the middle.
    log.clear();
    expected.clear();
    loggers[100]->Free();
    for (int j = 0; j < kCount; ++j)
        if (j != 100) expected.push_back({loggers[j], loggers[100], opRemove});
    EXPECT_EQ(log, expected);
    EXPECT_EQ(owner->FindComponent("L100"), nullptr);
    EXPECT_EQ(owner->ComponentCount(), 2 * kCount - 1);

    // A plain component with a free-notification link hears a removal (and
    // drops the link to what left), so freeing it later tells nobody gone.
    TComponent* linked = owner->FindComponent("P10");
    std::vector<Heard> outside;
    auto* leaving = new Logger(owner, outside);
    leaving->FreeNotification(linked);
    owner->RemoveComponent(leaving);
    outside.clear();
    linked->Free();
    EXPECT_TRUE(outside.empty());
    leaving->Free();

    // Logger 5 frees logger 200 when it hears of the next insertion.
    log.clear();
    loggers[5]->victim = loggers[200];
    auto* plain = new TComponent(nullptr);
    loggers[5]->trigger = plain;
    owner->InsertComponent(plain);
    std::vector<TComponent*> heardInsert;
    for (const Heard& h : log)
        if (h.subject == plain) heardInsert.push_back(h.receiver);
    std::vector<TComponent*> want;
    for (int j = 0; j < kCount; ++j)
        if (j != 100 && j != 200) want.push_back(loggers[j]);
    EXPECT_EQ(heardInsert, want);
    EXPECT_EQ(owner->FindComponent("L200"), nullptr);

    // Logger 7 inserts a sibling when it hears of the next one: the sibling
    // is not told of the insertion under way, and every earlier one is.
    log.clear();
    auto* second = new TComponent(nullptr);
    loggers[7]->trigger = second;
    owner->InsertComponent(second);
    ASSERT_NE(loggers[7]->spawned, nullptr);
    std::size_t toldOfSecond = 0;
    for (const Heard& h : log) {
        if (h.subject == second) ++toldOfSecond;
        EXPECT_NE(h.receiver, loggers[7]->spawned);
    }
    EXPECT_EQ(toldOfSecond, static_cast<std::size_t>(kCount - 2));
    EXPECT_EQ(owner->Components(owner->ComponentCount() - 1), loggers[7]->spawned);

    // A renamed component is found by its new name only; the old one is free.
    loggers[3]->SetName("Renamed");
    EXPECT_EQ(owner->FindComponent("renamed"), loggers[3]);
    EXPECT_EQ(owner->FindComponent("L3"), nullptr);
    loggers[4]->SetName("l3");
    EXPECT_THROW(loggers[5]->SetName("RENAMED"), std::exception);
    // Moved to another owner, its name leaves with it.
    TComponent other(nullptr);
    other.InsertComponent(loggers[4]);
    EXPECT_EQ(owner->FindComponent("l3"), nullptr);
    EXPECT_EQ(other.FindComponent("L3"), loggers[4]);
    other.RemoveComponent(loggers[4]);
    owner->InsertComponent(loggers[4]);
    owner->Free();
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
