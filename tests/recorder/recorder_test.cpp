/*
 * Drives a recorder against a scripted wave-in device, so a test decides exactly when a buffer
 * fills, when the device refuses, and when messages are handled. Bytes given to the device
 * complete queued buffers; the recorder hears of that through posted messages, and Pump delivers
 * them to the listeners. Between a device call and the next Pump the recorder is therefore in an
 * intermediate state, which several tests examine on purpose. The fixture installs the scripted
 * driver before it creates the recorder, and frees the recorder before it restores the default
 * drivers.
 */
#include "sample/recorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "winmm/scripted.h"

namespace {

// Delivers the posted messages without running an event loop, so nothing is handled between two
// calls of Pump unless the code under test does so itself.
void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}

// A consumer: records every event and, on seData, the block it could read.
struct Consumer {
    std::vector<TSourceEvent> events;
    std::vector<std::vector<int>> blocks;
    // Has to be set before the first event: each event is checked against it, and the block is
    // read through it.
    TRecorder* source = nullptr;
    std::function<void()> onEvent;

    void On(TObject* Sender, TSourceEvent Event) {
        EXPECT_EQ(Sender, source);
        events.push_back(Event);
        // The samples are copied during the event because the block belongs to the recorder and is
        // replaced by the next completion.
        if (Event == seData) {
            std::vector<int> block;
            for (int i = 0; i < source->BlockLength(); ++i) block.push_back(source->SampleAt(i));
            blocks.push_back(block);
        }
        // Runs after the event has been stored, so a hook can look at events.back() to learn which
        // one it is handling.
        if (onEvent) onEvent();
    }
    TSourceListener Listener() { return TSourceListener(this, &Consumer::On); }
};

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        // The device is shared between driver and test, so the test can still inspect it after the
        // recorder has gone.
        dev = std::make_shared<winmm::ScriptedDevice>();
        std::vector<std::unique_ptr<winmm::Driver>> drivers;
        drivers.push_back(winmm::MakeScriptedDriver(dev));
        ASSERT_TRUE(winmm::SetDrivers(std::move(drivers)));
        rec = new TRecorder(nullptr);
        consumer.source = rec;
        rec->AddListener(consumer.Listener());
    }
    void TearDown() override {
        consumer.onEvent = nullptr;  // it may refer to the test's locals
        // Tests that free the recorder themselves set rec to null, which prevents a second Free
        // here.
        if (rec != nullptr) rec->Free();
        // Messages posted while the recorder was being freed are delivered now and do not leak
        // into the next test.
        Pump();
        EXPECT_FALSE(dev->IsOpen());
        EXPECT_TRUE(winmm::UseDefaultDrivers());
    }
    void SetFormat(int channels, int bits) {
        rec->Quality()->SetChannels(channels);
        rec->Quality()->SetBitsPerSample(bits);
    }
    // The header of the ring with that index, located from the first one.
    const WAVEHDR* Header(int i) const { return first + i; }
    // Right after opening, the front of the device's queue is header 0. Its address is the base
    // from which Header finds the others, so this must run before any buffer completes.
    void StartAndNoteHeaders() {
        rec->Start();
        Pump();
        ASSERT_EQ(dev->Queued().size(), 7u);
        first = dev->Queued()[0];
    }
    static std::vector<BYTE> Fill(std::size_t n, BYTE value) { return std::vector<BYTE>(n, value); }

    std::shared_ptr<winmm::ScriptedDevice> dev;
    TRecorder* rec = nullptr;
    Consumer consumer;
    const WAVEHDR* first = nullptr;
};

TEST_F(Recorder, OpenQueuesSevenOfEightHeadersAndTheRingFollowsCompletions) {
    StartAndNoteHeaders();
    EXPECT_TRUE(dev->Started());
    EXPECT_EQ(consumer.events, std::vector<TSourceEvent>{seOpened});
    const auto queued = dev->Queued();
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(queued[static_cast<std::size_t>(i)], Header(i));
        // The blocks lie one after another in a single allocation, each 256 bytes for 256 samples
        // of mono 8-bit.
        EXPECT_EQ(Header(i)->lpData, first->lpData + i * 256);
        EXPECT_EQ(Header(i)->dwBufferLength, 256u);
    }

    ASSERT_TRUE(dev->Complete(Fill(256, 130)));
    Pump();
    // Header 0 is the current block; header 7 is queued for the first time.
    EXPECT_EQ(dev->Queued().back(), Header(7));
    EXPECT_EQ(Header(7)->lpData, first->lpData + 7 * 256);
    EXPECT_EQ(dev->Queued().size(), 7u);
    ASSERT_EQ(consumer.blocks.size(), 1u);
    // An 8-bit mono byte is centred on 128 and scaled by 64: (130 - 128) * 64 = 128.
    EXPECT_EQ(consumer.blocks[0], std::vector<int>(256, 2 * 64));

    // The ring index moved to 1: the next completion is header 1's data, and
    // header 0 goes back to the device.
    ASSERT_TRUE(dev->Complete(Fill(256, 126)));
    Pump();
    EXPECT_EQ(dev->Queued().back(), Header(0));
    ASSERT_EQ(consumer.blocks.size(), 2u);
    EXPECT_EQ(consumer.blocks[1], std::vector<int>(256, -2 * 64));

    // Eight more completions go once round the ring and on.
    for (int k = 0; k < 8; ++k) {
        // Each completion has its own byte value, so a block read from the wrong header would
        // show. For k = 0 the sample is (0 - 128) * 64 = -8192.
        ASSERT_TRUE(dev->Complete(Fill(256, static_cast<BYTE>(k))));
        Pump();
        EXPECT_EQ(consumer.blocks.back().front(), (k - 128) * 64);
        EXPECT_EQ(dev->Queued().size(), 7u);
    }
}

struct BlockCase {
    int channels, bits;
    // Bytes in one full buffer: 256 samples times channels times bytes per sample, so stereo
    // 16-bit needs 256 * 2 * 2 = 1024.
    DWORD bytes;
};

TEST_F(Recorder, BlockBytesFollowTheFormatAndAFullBlockHoldsBufSizeSamples) {
    const BlockCase cases[] = {{1, 8, 256}, {2, 16, 1024}, {1, 16, 512}, {2, 8, 512}};
    for (const auto& c : cases) {
        SetFormat(c.channels, c.bits);
        // The step to 128 makes the following write of 256 a real change of value, whatever size
        // the previous case left.
        rec->SetBufSize(128);
        rec->SetBufSize(256);  // closes the device: the next Start opens with this format
        rec->Start();
        ASSERT_EQ(dev->Queued().size(), 7u);
        EXPECT_EQ(dev->Queued()[0]->dwBufferLength, c.bytes) << c.channels << "x" << c.bits;
        ASSERT_TRUE(dev->Complete(Fill(c.bytes, 128)));
        Pump();
        // The length counts samples across all channels together, so 1024 bytes of stereo 16-bit
        // are still 256.
        EXPECT_EQ(rec->BlockLength(), 256);
        EXPECT_EQ(dev->lastFormat.nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(dev->lastFormat.nAvgBytesPerSec, 11025u * c.channels * c.bits / 8);
    }
}

TEST_F(Recorder, StopReturnsThePartlyFilledBuffer) {
    struct {
        int channels, bits, samples;
    } const cases[] = {{1, 8, 100}, {2, 16, 25}};  // from 100 recorded bytes
    for (const auto& c : cases) {
        SetFormat(c.channels, c.bits);
        // The format is read when the device opens, so a device left open by the previous case
        // would keep the old one.
        rec->Close();
        rec->Start();
        dev->Feed(Fill(100, 128));
        Pump();
        // 100 bytes do not fill the first buffer, so no completion has been posted and there is no
        // current block yet.
        EXPECT_EQ(rec->BlockLength(), 0);
        rec->Stop();
        Pump();
        EXPECT_EQ(rec->BlockLength(), c.samples);
        ASSERT_FALSE(consumer.blocks.empty());
        EXPECT_EQ(consumer.blocks.back().size(), static_cast<std::size_t>(c.samples));
        EXPECT_FALSE(dev->Started());
    }
}

struct SampleCase {
    int channels, bits;
    std::vector<BYTE> bytes;
    std::vector<int> samples;
};

// The block is decoded with the format Quality holds when it is read.
TEST_F(Recorder, SampleAtDecodesEachFormat) {
    // Mono 8-bit is (byte - 128) * 64. Stereo 8-bit sums both channels and scales by 128, so 255
    // and 255 give 254 * 128 = 32512. Mono 16-bit is taken as stored, low byte first. Stereo
    // 16-bit is the average rounded towards zero: -3 and 0 give -1, 3 and 0 give 1. In the other
    // formats the length still follows the bit count: three bytes hold two 12-bit samples, and
    // with zero channels there are none.
    const SampleCase cases[] = {
        {1, 8, {0, 128, 255}, {-8192, 0, 8128}},
        {2, 8, {0, 0, 255, 255, 128, 128}, {-32768, 32512, 0}},
        {1, 16, {0xD4, 0xFE, 0xFF, 0x7F, 0x00, 0x80}, {-300, 32767, -32768}},
        {2,
         16,
         {0xFD, 0xFF, 0x00, 0x00, 0xFF, 0x7F, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x00},
         {-1, 32767, 1}},
        {3, 8, {7, 200, 9}, {7}},  // other formats: the raw bytes
        {1, 12, {7, 200, 9}, {7, 200}},
        {0, 8, {7, 200, 9}, {}},
    };
    rec->Start();
    for (const auto& c : cases) {
        // The data arrives while Quality is mono 8-bit. The format changes only after the message
        // is handled, so the same block is then read again under the case's format without
        // reopening the device.
        SetFormat(1, 8);
        ASSERT_TRUE(dev->Complete(c.bytes));
        Pump();
        SetFormat(c.channels, c.bits);
        std::vector<int> samples;
        for (int i = 0; i < rec->BlockLength(); ++i) samples.push_back(rec->SampleAt(i));
        EXPECT_EQ(samples, c.samples) << c.channels << "x" << c.bits;
    }
}

TEST_F(Recorder, ListenersFillTheTableFromTheTopAndAreCalledInEntryOrder) {
    Consumer c[5];
    std::vector<int> order;
    // Frees the entry taken by the fixture's consumer, so all four are available to the listeners
    // below.
    rec->RemoveListener(consumer.Listener());
    rec->SetName("Recorder1");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        c[i].source = rec;
        c[i].onEvent = [&order, i] { order.push_back(i); };
        rec->AddListener(c[i].Listener());
    }
    // Only the fifth found no entry, and that is said.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TRecorder Recorder1: all 4 listener entries are taken; a further listener is not "
              "added\n");
    rec->Start();
    Pump();
    // Entries 3, 2, 1, 0 hold listeners 0 to 3; the fifth was dropped.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));

    // Added twice and removed once: no entry keeps it.
    order.clear();
    // Listeners 1 and 2 sat in entries 2 and 1. Adding listener 4 twice fills both gaps, so from
    // entry 0 upwards the calls go to 3, 4, 4 and 0.
    rec->RemoveListener(c[1].Listener());
    rec->RemoveListener(c[2].Listener());
    rec->AddListener(c[4].Listener());
    rec->AddListener(c[4].Listener());
    EXPECT_TRUE(dev->Complete(Fill(256, 128)));
    Pump();
    EXPECT_EQ(order, (std::vector<int>{3, 4, 4, 0}));
    order.clear();
    // A single removal clears every entry that holds this listener, leaving 3 and 0.
    rec->RemoveListener(c[4].Listener());
    EXPECT_TRUE(dev->Complete(Fill(256, 128)));
    Pump();
    EXPECT_EQ(order, (std::vector<int>{3, 0}));
    rec->Free();  // while the consumers still exist
    rec = nullptr;
}

TEST_F(Recorder, OnSampleFollowsTheListenersForEveryBufferMessage) {
    std::vector<std::string> calls;
    struct Sink {
        std::vector<std::string>* calls;
        TRecorder* rec;
        void On(TObject* Sender) {
            EXPECT_EQ(Sender, rec);
            calls->push_back("OnSample");
        }
    } sink{&calls, rec};
    consumer.onEvent = [&] { calls.push_back("listener"); };
    rec->SetOnSample(TNotifyEvent(&sink, &Sink::On));
    rec->Start();
    Pump();
    // Drops the calls made for opening, so that only those for the completed buffer are compared.
    calls.clear();
    ASSERT_TRUE(dev->Complete(Fill(256, 128)));
    Pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"listener", "OnSample"}));
}

TEST_F(Recorder, BufSizeWriteWhileRecordingClosesAndStartReopens) {
    rec->Start();
    ASSERT_TRUE(dev->Complete(Fill(256, 128)));
    Pump();
    consumer.events.clear();
    rec->SetBufSize(100);
    // The device closes within the property write itself, and the block is emptied with it; just
    // the notification waits for the message loop.
    EXPECT_FALSE(dev->IsOpen());
    EXPECT_EQ(rec->BlockLength(), 0);
    EXPECT_TRUE(consumer.events.empty());  // seClosed comes with the message
    Pump();
    EXPECT_EQ(consumer.events, std::vector<TSourceEvent>{seClosed});

    rec->Start();
    Pump();
    EXPECT_EQ(consumer.events, (std::vector<TSourceEvent>{seClosed, seOpened}));
    EXPECT_TRUE(dev->Started());
    EXPECT_EQ(dev->Queued()[0]->dwBufferLength, 100u);
}

TEST_F(Recorder, BuffersOfAClosedDeviceAreNotReadAfterItReopens) {
    StartAndNoteHeaders();
    // Both completions stay unhandled, so their messages are pending when the new block size
    // closes the device and Start opens it again with other buffers.
    ASSERT_TRUE(dev->Complete(Fill(256, 1)));
    ASSERT_TRUE(dev->Complete(Fill(256, 2)));
    rec->SetBufSize(64);  // the two messages are still on their way
    rec->Start();
    consumer.blocks.clear();
    Pump();
    // No seData event at all may come from the old messages, not even one with an empty block.
    EXPECT_TRUE(consumer.blocks.empty());
    EXPECT_EQ(rec->BlockLength(), 0);
}

TEST_F(Recorder, ReopeningWithoutStartNeverTakesAStaleHeader) {
    StartAndNoteHeaders();
    // Seven completions: header 7 is queued and the ring index stands at 7.
    for (int k = 0; k < 7; ++k) ASSERT_TRUE(dev->Complete(Fill(256, 200)));
    Pump();
    dev->Feed(Fill(10, 200));  // into header 7
    rec->Close();              // header 7 comes back done, pointing into released memory
    Pump();
    rec->SamplePos();  // reopens without Start: the ring starts at header 0
    // Makes the device hand back its unfilled buffers, so the ring is walked from its starting
    // index without Start having run.
    rec->Reset();
    consumer.blocks.clear();
    Pump();
    // Guards the loop below: without any returned buffer it would pass without checking anything.
    ASSERT_FALSE(consumer.blocks.empty());
    for (const auto& b : consumer.blocks) EXPECT_TRUE(b.empty());
}

// One step of a recording session on the scripted device.
struct Step {
    // Record handles its messages after each block. The other kinds leave theirs pending, so
    // whether a Pump step stands between Stop and Start decides which order of events a case
    // tests.
    enum Kind { Record, Partial, Stop, Start, Reset, Pump, BufSize, Frequency } kind;
    int n = 0;  // Record: blocks; Partial: bytes; BufSize, Frequency: the new value
};

struct SessionCase {
    const char* what;
    std::vector<Step> steps;
};

// Whatever the order of Stop, Start and Reset (with or without their messages
// handled in between), every recorded buffer reaches the listeners once, in
// the order recorded, and the device holds seven buffers again afterwards.
TEST_F(Recorder, StopStartAndResetKeepTheRingInStepWithTheDevice) {
    using S = Step;
    // In these cases a Partial step is followed by Stop or Reset before the next Record. Otherwise
    // the next full feed would spill over into a second buffer, and the expected lengths would no
    // longer match.
    const SessionCase cases[] = {
        {"record 3, stop, start, record 12",
         {{S::Record, 3}, {S::Stop}, {S::Start}, {S::Record, 12}}},
        {"the stop's partly filled buffer",
         {{S::Record, 3}, {S::Partial, 100}, {S::Stop}, {S::Pump}, {S::Start}, {S::Record, 12}}},
        {"start before the stop's buffer is handled",
         {{S::Record, 5}, {S::Partial, 40}, {S::Stop}, {S::Start}, {S::Record, 10}}},
        {"reset, then start",
         {{S::Record, 5}, {S::Partial, 60}, {S::Reset}, {S::Pump}, {S::Start}, {S::Record, 12}}},
        {"start before the reset's buffers are handled",
         {{S::Record, 2}, {S::Reset}, {S::Start}, {S::Pump}, {S::Record, 12}}},
        {"stop twice, start twice",
         {{S::Record, 2}, {S::Stop}, {S::Stop}, {S::Start}, {S::Start}, {S::Record, 10}}},
        {"many short sessions",
         {{S::Record, 2},
          {S::Stop},
          {S::Start},
          {S::Record, 3},
          {S::Partial, 9},
          {S::Stop},
          {S::Start},
          {S::Record, 1},
          {S::Reset},
          {S::Pump},
          {S::Start},
          {S::Record, 4},
          {S::Stop},
          {S::Pump},
          {S::Start},
          {S::Record, 9}}},
        {"a new block size reopens at header 0",
         {{S::Record, 3}, {S::Stop}, {S::BufSize, 128}, {S::Pump}, {S::Start}, {S::Record, 12}}},
        {"a format change waits for the next open",
         {{S::Record, 3}, {S::Frequency, 22050}, {S::Stop}, {S::Start}, {S::Record, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the shared recorder back to a known state: the previous case may have left
        // another block size or frequency, and the closing message has to be handled before the
        // new session starts.
        rec->Close();
        rec->SetBufSize(256);
        rec->Quality()->SetFrequency(11025);
        Pump();
        rec->Start();
        Pump();
        consumer.blocks.clear();
        // Each buffer gets bytes of its own value; the listeners should see
        // exactly these, in this order. A block reads as "sample x length".
        auto name = [](int sample, std::size_t length) {
            return std::to_string(sample) + "x" + std::to_string(length);
        };
        std::vector<std::string> recorded;
        // Raised before each feed, so neighbouring buffers differ. The first buffer has value 1
        // and reads as (1 - 128) * 64 = -8128, noted as "-8128x256".
        BYTE value = 0;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case S::Record:
                    for (int k = 0; k < step.n; ++k) {
                        ++value;
                        // Uses the present block size, so a Record after a BufSize step of 128
                        // still fills exactly one buffer.
                        dev->Feed(Fill(static_cast<std::size_t>(rec->BufSize()), value));
                        recorded.push_back(
                            name((value - 128) * 64, static_cast<std::size_t>(rec->BufSize())));
                        // Handling the message puts another buffer into the queue. Without it a
                        // run of 12 blocks would use up the seven that are queued.
                        Pump();
                    }
                    break;
                case S::Partial:
                    ++value;
                    dev->Feed(Fill(static_cast<std::size_t>(step.n), value));
                    recorded.push_back(name((value - 128) * 64, static_cast<std::size_t>(step.n)));
                    break;
                case S::Stop:
                    rec->Stop();
                    break;
                case S::Start:
                    rec->Start();
                    break;
                case S::Reset:
                    rec->Reset();
                    break;
                case S::Pump:
                    Pump();
                    break;
                case S::BufSize:
                    rec->SetBufSize(step.n);
                    break;
                case S::Frequency:
                    rec->Quality()->SetFrequency(step.n);
                    break;
            }
        }
        Pump();
        std::vector<std::string> heard;
        for (const auto& b : consumer.blocks) {
            if (b.empty()) continue;  // a reset returns empty buffers too
            // A buffer was filled with one value only, so differing samples mean that data of two
            // recordings ended up in one block; "mixed" never equals a recorded name.
            const bool even = std::all_of(b.begin(), b.end(), [&](int v) { return v == b[0]; });
            heard.push_back(even ? name(b[0], b.size()) : "mixed");
        }
        EXPECT_EQ(heard, recorded);
        // If the ring had lost step with the device, a header would be missing from the queue even
        // though the blocks heard so far were right.
        EXPECT_EQ(dev->Queued().size(), 7u);
        EXPECT_TRUE(dev->Started());
    }
}

TEST_F(Recorder, SamplePosOpensWithoutStartingAndCountsSamples) {
    // Asking for the position is enough to open the device and queue the buffers, but recording
    // does not begin.
    EXPECT_EQ(rec->SamplePos(), 0u);
    EXPECT_TRUE(dev->IsOpen());
    EXPECT_FALSE(dev->Started());
    EXPECT_EQ(dev->Queued().size(), 7u);
    SetFormat(2, 16);  // read at the next open only
    rec->Start();
    dev->Feed(Fill(300, 128));
    // The device was opened as mono 8-bit above, so 300 bytes are 300 samples. Counted as stereo
    // 16-bit they would be 75.
    EXPECT_EQ(rec->SamplePos(), 300u);
}

TEST_F(Recorder, ClosingEmptiesTheBlock) {
    rec->Start();
    ASSERT_TRUE(dev->Complete(Fill(256, 128)));
    Pump();
    EXPECT_EQ(rec->BlockLength(), 256);
    rec->Close();
    EXPECT_FALSE(dev->IsOpen());
    EXPECT_EQ(rec->BlockLength(), 0);
    rec->Close();  // closing a closed device does nothing
    EXPECT_EQ(dev->closes, 1);
}

struct OpenErrorCase {
    const char* message;
    std::function<void(winmm::ScriptedDevice&, TRecorder&)> arrange;
    // Format queries the device sees for each failed attempt. Device 5 does not exist, so nothing
    // is asked there.
    int queries;
};

TEST_F(Recorder, OpenErrorsLeaveTheDeviceClosed) {
    const OpenErrorCase cases[] = {
        {"Format not supported",
         [](auto& d, auto&) { d.accepts = [](const WAVEFORMATEX&) { return false; }; }, 1},
        {"Format not supported", [](auto&, auto& r) { r.Device()->SetId(5); }, 0},
        {"Error opening wavein", [](auto& d, auto&) { d.openResult = MMSYSERR_ALLOCATED; }, 2},
        {"Error opening wavein", [](auto&, auto& r) { r.SetBufSize(-1); }, 1},
    };
    for (const auto& c : cases) {
        // A new device for each case starts its counters at zero. It also replaces the fixture's
        // pointer, so TearDown looks at the last one.
        dev = std::make_shared<winmm::ScriptedDevice>();
        std::vector<std::unique_ptr<winmm::Driver>> drivers;
        drivers.push_back(winmm::MakeScriptedDriver(dev));
        ASSERT_TRUE(winmm::SetDrivers(std::move(drivers)));
        auto* r = new TRecorder(nullptr);
        c.arrange(*dev, *r);
        // Each of these calls opens the device when it is closed, so each must report the same
        // error; a failed attempt may not leave the recorder half open for the next.
        for (auto op : {&TRecorder::Start, &TRecorder::Stop, &TRecorder::Reset}) {
            try {
                (r->*op)();
                ADD_FAILURE() << "no error for " << c.message;
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.Message(), c.message);
            }
        }
        EXPECT_THROW(r->SamplePos(), EInOutError);
        // Three calls in the loop and SamplePos make four attempts, and each one starts over: two
        // queries per attempt add up to eight.
        EXPECT_EQ(dev->queries, 4 * c.queries) << c.message;
        EXPECT_EQ(dev->opens, 0);
        EXPECT_EQ(r->BlockLength(), 0);
        r->Free();
        Pump();
    }
}

TEST_F(Recorder, FormatQueriesOpenNothing) {
    // The device judges by sample rate alone, so a refusal at 22050 Hz below can only come from
    // the recorder.
    dev->accepts = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 22050; };
    EXPECT_TRUE(rec->FormatSupported(22050, 2, 16));
    EXPECT_EQ(dev->lastFormat.nChannels, 2);
    EXPECT_EQ(dev->lastFormat.wBitsPerSample, 16);
    EXPECT_EQ(dev->lastFormat.nBlockAlign, 4);
    // Four bytes for each stereo 16-bit sample at 22050 Hz give 88200 bytes per second.
    EXPECT_EQ(dev->lastFormat.nAvgBytesPerSec, 88200u);
    EXPECT_FALSE(rec->QualitySupported());
    rec->Quality()->SetFrequency(22050);
    EXPECT_TRUE(rec->QualitySupported());
    EXPECT_FALSE(rec->FormatSupported(22050, 1, 12));  // refused before the device is asked
    EXPECT_EQ(dev->opens, 0);
    EXPECT_EQ(rec->DeviceCount(), 1u);
}

TEST_F(Recorder, AdoptsDeviceAndQualityObjects) {
    auto* q = new TAudioLineParameters;
    q->SetChannels(2);
    rec->SetQuality(q);
    EXPECT_EQ(rec->Quality(), q);
    // Writing null must neither clear nor free the object, as it is handed over again on the next
    // line; writing the object already held must not free it either.
    rec->SetQuality(nullptr);
    rec->SetQuality(q);
    EXPECT_EQ(rec->Quality(), q);
    auto* d = new TWaveInDeviceID;
    d->SetId(7);
    // Here the recorder takes the pointer itself, unlike a write through the published property,
    // which copies the values.
    rec->SetDevice(d);
    EXPECT_EQ(rec->Device(), d);
    EXPECT_THROW(rec->Start(), EInOutError);  // no device 7
    // Both are freed with the recorder (ASan reports a leak or a double free).
}

struct AutoStartCase {
    const char* what;
    bool autoStart;
    bool designing;
    bool started;
};

TEST_F(Recorder, AutoStartWaitsForTheMessageLoopAndNeverRunsInDesignMode) {
    const AutoStartCase cases[] = {
        {"auto start", true, false, true},
        {"designing", true, true, false},
        {"no auto start", false, false, false},
    };
    for (const auto& c : cases) {
        auto* r = new TRecorder(nullptr);
        r->SetAutoStart(c.autoStart);
        // Set after AutoStart and before any message is handled, so design mode has to be
        // respected when the message arrives.
        r->SetDesigning(c.designing);
        EXPECT_FALSE(dev->IsOpen()) << c.what;
        Pump();
        EXPECT_EQ(dev->Started(), c.started) << c.what;
        EXPECT_EQ(dev->IsOpen(), c.started) << c.what;
        // The cases share one device, so it has to be closed again before the next case checks
        // that it is not open.
        r->Free();
        Pump();
    }
}

TEST_F(Recorder, DestructionTellsListenersFirstWhileTheBlockIsIntact) {
    rec->Start();
    ASSERT_TRUE(dev->Complete(Fill(256, 255)));
    Pump();
    int lengthSeen = -1;
    bool openSeen = false;
    consumer.onEvent = [&] {
        // Other events are ignored, so the two values describe the recorder at the moment it
        // announces its destruction.
        if (consumer.events.back() != seDestroying) return;
        lengthSeen = rec->BlockLength();
        openSeen = dev->IsOpen();
    };
    rec->Free();
    rec = nullptr;
    // Checked before any Pump: the listeners are told directly from within Free and not by a
    // posted message.
    EXPECT_EQ(lengthSeen, 256);
    EXPECT_TRUE(openSeen);
    EXPECT_FALSE(dev->IsOpen());
    Pump();  // the close message finds no window
    EXPECT_EQ(consumer.events.back(), seDestroying);
}

TEST_F(Recorder, DestroyingANeverOpenedRecorderOpensNothing) {
    rec->Free();
    rec = nullptr;
    Pump();
    EXPECT_EQ(dev->queries, 0);
    EXPECT_EQ(dev->opens, 0);
    // Listeners hear of the destruction even when there was never a device to close, and no
    // seClosed comes with it.
    EXPECT_EQ(consumer.events, std::vector<TSourceEvent>{seDestroying});
}

}  // namespace
