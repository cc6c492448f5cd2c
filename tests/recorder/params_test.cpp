/*
 * Exercises the change events and copy rules of the audio format and device id objects, then the
 * metadata through which forms read and write them. The event tests attach a ChangeLog as the
 * handler, write or assign values, and compare the logged snapshots with the expected ones, so
 * both the number and the order of notifications are checked. The last test goes through a
 * recorder's class information instead, which works only once the classes have been registered at
 * program start.
 */
#include "sample/params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sample/recorder.h"
#include "vcl/published.h"

namespace {

// Records the values an object holds at each OnChange.
struct ChangeLog {
    // One entry for each event: "channels/frequency/bits" from a format object, such as
    // "1/11025/12", or the bare id from a device object.
    std::vector<std::string> seen;
    // Stays null until the first event arrives.
    TObject* lastSender = nullptr;
    // The values are read while the event is being delivered, so a copy of several values shows
    // each intermediate state and not just the final one.
    void On(TObject* Sender) {
        lastSender = Sender;
        if (auto* q = dynamic_cast<TAudioLineParameters*>(Sender))
            seen.push_back(std::to_string(q->Channels()) + "/" + std::to_string(q->Frequency()) +
                           "/" + std::to_string(q->BitsPerSample()));
        else if (auto* d = dynamic_cast<TWaveInDeviceID*>(Sender))
            seen.push_back(std::to_string(d->id()));
    }
};

TEST(AudioParameters, StartWithTheirDefaults) {
    TAudioLineParameters q;
    EXPECT_EQ(q.Channels(), 1);
    EXPECT_EQ(q.Frequency(), 11025);
    EXPECT_EQ(q.BitsPerSample(), 8);
    EXPECT_FALSE(q.OnChange().Assigned());
    TWaveInDeviceID d;
    EXPECT_EQ(d.id(), -1);
}

struct WriteCase {
    const char* what;
    std::function<void(TAudioLineParameters&, TWaveInDeviceID&)> write;
    // Expected log entries; an empty list means the write must not notify at all.
    std::vector<std::string> events;
};

TEST(AudioParameters, WritesStoreAnyValueAndNotifyOnlyOnChange) {
    const WriteCase cases[] = {
        {"same channels", [](auto& q, auto&) { q.SetChannels(1); }, {}},
        {"same frequency", [](auto& q, auto&) { q.SetFrequency(11025); }, {}},
        {"same bits", [](auto& q, auto&) { q.SetBitsPerSample(8); }, {}},
        {"same id", [](auto&, auto& d) { d.SetId(-1); }, {}},
        {"zero channels", [](auto& q, auto&) { q.SetChannels(0); }, {"0/11025/8"}},
        {"negative frequency", [](auto& q, auto&) { q.SetFrequency(-5); }, {"1/-5/8"}},
        {"12 bits", [](auto& q, auto&) { q.SetBitsPerSample(12); }, {"1/11025/12"}},
        {"device 3", [](auto&, auto& d) { d.SetId(3); }, {"3"}},
        {"twice the same",
         [](auto& q, auto&) {
             // The first write changes 11025 to 8000 and is logged. The second finds 8000 already
             // there, so the log keeps a single entry.
             q.SetFrequency(8000);
             q.SetFrequency(8000);
         },
         {"1/8000/8"}},
    };
    for (const auto& c : cases) {
        // New objects for each case, so each write starts from 1/11025/8 and id -1.
        TAudioLineParameters q;
        TWaveInDeviceID d;
        ChangeLog log;
        q.SetOnChange(TNotifyEvent(&log, &ChangeLog::On));
        d.SetOnChange(TNotifyEvent(&log, &ChangeLog::On));
        c.write(q, d);
        EXPECT_EQ(log.seen, c.events) << c.what;
        if (!c.events.empty()) {
            // Both objects share one log, so the sender only has to be one of the two; the text of
            // the entry tells which kind it was.
            EXPECT_TRUE(log.lastSender == &q || log.lastSender == &d) << c.what;
        }
    }
}

TEST(AudioParameters, AssignWritesInOrderAndNotifiesPerChangedValue) {
    TAudioLineParameters source;
    // Channels and bits differ from the target's defaults while the frequency stays equal, so the
    // copy should give two events and not three.
    source.SetChannels(2);
    source.SetBitsPerSample(16);
    ChangeLog sourceLog;
    // The source has a log of its own: had Assign copied the handler as well, later events of the
    // target would land there.
    source.SetOnChange(TNotifyEvent(&sourceLog, &ChangeLog::On));

    TAudioLineParameters target;
    ChangeLog log;
    target.SetOnChange(TNotifyEvent(&log, &ChangeLog::On));
    target.Assign(&source);
    // The first entry still shows 8 bits, which proves that channels are stored and announced
    // before the bits are written.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"2/11025/8", "2/11025/16"}));
    EXPECT_EQ(log.lastSender, &target);
    // The handler is not copied.
    EXPECT_TRUE(target.OnChange() == TNotifyEvent(&log, &ChangeLog::On));

    TWaveInDeviceID a, b;
    b.SetId(4);
    ChangeLog idLog;
    a.SetOnChange(TNotifyEvent(&idLog, &ChangeLog::On));
    a.Assign(&b);
    // The second Assign finds id 4 already in place and must stay silent.
    a.Assign(&b);
    EXPECT_EQ(idLog.seen, (std::vector<std::string>{"4"}));
    EXPECT_FALSE(b.OnChange().Assigned());
}

TEST(AudioParameters, AssignFromAnotherClassOrNothingIsIgnored) {
    TAudioLineParameters q;
    TWaveInDeviceID d;
    // Set before the handler is attached, so the log can stay empty, and different from -1, so an
    // overwritten id would show.
    d.SetId(2);
    ChangeLog log;
    q.SetOnChange(TNotifyEvent(&log, &ChangeLog::On));
    d.SetOnChange(TNotifyEvent(&log, &ChangeLog::On));
    TPersistent plain;
    // A persistent object of the wrong class, one of the plain base class, and null: none may
    // throw, change a value or notify.
    for (TPersistent* source : std::initializer_list<TPersistent*>{&d, &plain, nullptr}) {
        EXPECT_NO_THROW(q.Assign(source));
    }
    for (TPersistent* source : std::initializer_list<TPersistent*>{&q, &plain, nullptr}) {
        EXPECT_NO_THROW(d.Assign(source));
    }
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(q.Frequency(), 11025);
    EXPECT_EQ(d.id(), 2);
}

TEST(AudioParameters, PublishTheirValuesWithDefaults) {
    TRecorder recorder(nullptr);
    const vcl::ClassInfo* info = vcl::ClassOf(&recorder);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name(), "TRecorder");
    EXPECT_EQ(vcl::FindClass("TRecorder"), info);

    // A form that changes only Quality.Frequency leaves the rest at the defaults.
    const vcl::PropertyInfo* quality = info->FindProperty("Quality");
    ASSERT_NE(quality, nullptr);
    ASSERT_EQ(quality->Kind(), vcl::PropKind::Object);
    TObject* nested = quality->GetObject(&recorder);
    // The property hands out the recorder's own object and not a copy, so the text written through
    // it below reaches the recorder.
    ASSERT_EQ(nested, recorder.Quality());
    const vcl::ClassInfo* q = vcl::ClassOf(nested);
    ASSERT_NE(q, nullptr);
    q->FindProperty("Frequency")->SetText(nested, "22050");
    EXPECT_EQ(recorder.Quality()->Frequency(), 22050);
    EXPECT_EQ(recorder.Quality()->Channels(), 1);
    EXPECT_EQ(recorder.Quality()->BitsPerSample(), 8);

    struct Expect {
        TObject* object;
        const char* name;
        // Defaults are compared as ordinals, so a boolean property that is off by default, such as
        // AutoStart, is expected as 0.
        std::int64_t def;
    };
    const Expect defaults[] = {
        {recorder.Quality(), "Channels", 1},
        {recorder.Quality(), "Frequency", 11025},
        {recorder.Quality(), "BitsPerSample", 8},
        {recorder.Device(), "id", -1},
        {&recorder, "BufSize", 256},
        {&recorder, "AutoStart", 0},
    };
    for (const auto& e : defaults) {
        const vcl::PropertyInfo* p = vcl::ClassOf(e.object)->FindProperty(e.name);
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_TRUE(p->HasDefault()) << e.name;
        EXPECT_EQ(p->OrdDefault(), e.def) << e.name;
    }
    // Frequency now holds 22050 against its default of 11025, while Channels was left alone and
    // still counts as default.
    EXPECT_FALSE(q->FindProperty("Frequency")->IsDefault(nested));
    EXPECT_TRUE(q->FindProperty("Channels")->IsDefault(nested));
    for (const char* event : {"OnSample"})
        EXPECT_EQ(info->FindProperty(event)->Kind(), vcl::PropKind::Event);
    EXPECT_EQ(q->FindProperty("OnChange")->Kind(), vcl::PropKind::Event);
    EXPECT_TRUE(info->FindProperty("SamplePos")->ReadOnly());

    // Writing a nested object copies its values; the recorder keeps its own.
    TAudioLineParameters other;
    other.SetChannels(2);
    // Only the values of the other object are taken over, so it can stay a local variable: the
    // recorder keeps no pointer to it.
    quality->SetObject(&recorder, &other);
    EXPECT_EQ(recorder.Quality(), nested);
    EXPECT_EQ(recorder.Quality()->Channels(), 2);
}

}  // namespace
