#include "sample/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_feeder.h"
#include "sample/recorder.h"
#include "vcl/published.h"

namespace {

using Spectrum = std::vector<std::complex<double>>;

// Everything the analyser tells its own listeners.
struct Listener {
    std::vector<TSourceEvent> events;
    std::vector<TObject*> senders;
    std::function<void(TSourceEvent)> onEvent;

    void On(TObject* Sender, TSourceEvent Event) {
        events.push_back(Event);
        senders.push_back(Sender);
        if (onEvent) onEvent(Event);
    }
    TSourceListener Method() { return TSourceListener(this, &Listener::On); }
    int Count(TSourceEvent e) const {
        int n = 0;
        for (auto x : events) n += x == e;
        return n;
    }
};

std::vector<double> HistoryOf(const TFFT& fft) {
    std::vector<double> h;
    for (int i = 0; i < fft.BufSize(); ++i) h.push_back(fft.History(i));
    return h;
}

Spectrum WorkOf(const TFFT& fft) {
    Spectrum w;
    for (int i = 0; i < fft.BufSize(); ++i) w.push_back(fft.Work(i));
    return w;
}

// The defining sum, in long double, with the angle reduced exactly.
Spectrum DirectDft(const std::vector<double>& x) {
    const auto n = static_cast<long>(x.size());
    Spectrum out;
    for (long k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (long j = 0; j < n; ++j) {
            const long double a = -2.0L * 3.14159265358979323846264338327950288L *
                                  static_cast<long double>((k * j) % n) / n;
            re += x[static_cast<std::size_t>(j)] * std::cos(a);
            im += x[static_cast<std::size_t>(j)] * std::sin(a);
        }
        out.emplace_back(static_cast<double>(re), static_cast<double>(im));
    }
    return out;
}

// The plain radix-2 transform in its textbook order: tables as the analyser
// documents them, twiddle by twiddle, pair by pair, the complex product
// written out. The analyser may visit butterflies in another order but must
// produce exactly these numbers.
Spectrum PlainRadix2(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    int stages = 0;
    for (unsigned v = static_cast<unsigned>(n - 1); v != 0; v >>= 1) ++stages;
    std::vector<int> rev(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        int r = 0;
        for (int b = 0; b < stages; ++b) r |= ((k >> b) & 1) << (stages - 1 - b);
        rev[static_cast<std::size_t>(k)] = r;
    }
    std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        re[static_cast<std::size_t>(rev[static_cast<std::size_t>(j)])] =
            x[static_cast<std::size_t>(j)];
        im[static_cast<std::size_t>(rev[static_cast<std::size_t>(j)])] = 0;
    }
    int half = 1;
    double m = 2;
    for (int s = 1; s <= stages; ++s, m *= 2) {
        const int step = 2 * half;
        for (int j = 0; j < half; ++j) {
            const double angle = (static_cast<double>(j) * 6.283185307179586) / m;
            const double wr = std::cos(angle), wi = -std::sin(angle);
            for (int k = j; k < n; k += step) {
                const auto lo = static_cast<std::size_t>(k),
                           hi = static_cast<std::size_t>(k + half);
                const double tr = wr * re[hi] - wi * im[hi];
                const double ti = wr * im[hi] + wi * re[hi];
                re[hi] = re[lo] - tr;
                im[hi] = im[lo] - ti;
                re[lo] = re[lo] + tr;
                im[lo] = im[lo] + ti;
            }
        }
        half = step;
    }
    Spectrum out;
    for (int k = 0; k < n; ++k)
        out.emplace_back(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]);
    return out;
}

std::vector<int> RandomBlock(std::mt19937& rng, int n) {
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int> b(static_cast<std::size_t>(n));
    for (int& s : b) s = d(rng);
    return b;
}

// An analyser on a scripted recorder (mono 16-bit, 256-sample blocks).
class Analyser : public ::testing::Test {
protected:
    void SetUp() override {
        fft = new TFFT(nullptr);
        fft->AddListener(views.Method());
    }
    void TearDown() override {
        if (fft != nullptr) fft->Free();
    }
    // Attaches to the recorder and opens it, so the tables get built.
    void AttachAndOpen(int fftSize = 1024) {
        fft->SetBufSize(fftSize);
        fft->SetSource(feeder.rec);
        feeder.Start();
    }

    BlockFeeder feeder;
    TFFT* fft = nullptr;
    Listener views;
};

TEST_F(Analyser, TablesFor1024) {
    AttachAndOpen();
    ASSERT_TRUE(fft->HasTables());
    EXPECT_EQ(fft->BufSize(), 1024);
    EXPECT_EQ(fft->StageCount(), 10);
    EXPECT_EQ(fft->BitReversal(0), 0);
    EXPECT_EQ(fft->BitReversal(1), 512);
    EXPECT_EQ(fft->BitReversal(2), 256);
    EXPECT_EQ(fft->BitReversal(1022), 511);
    EXPECT_EQ(fft->BitReversal(1023), 1023);
    // A permutation that is its own inverse (the loading relies on it).
    for (int k = 0; k < 1024; ++k) EXPECT_EQ(fft->BitReversal(fft->BitReversal(k)), k) << k;
    EXPECT_EQ(views.events, std::vector<TSourceEvent>{seOpened});
    EXPECT_EQ(views.senders, std::vector<TObject*>{fft});
}

TEST_F(Analyser, BinFrequencyTruncates) {
    feeder.rec->Quality()->SetFrequency(11025);
    AttachAndOpen();
    struct Case {
        int bin, hz;
    };
    for (auto c : {Case{0, 0}, Case{1, 10}, Case{30, 322}, Case{512, 5512}, Case{1023, 11014}})
        EXPECT_EQ(fft->BinFrequency(c.bin), c.hz) << c.bin;
}

TEST_F(Analyser, BinFrequencyDoesNotOverflowForLargeSizesAndRates) {
    feeder.rec->Quality()->SetFrequency(96000);
    fft->SetSource(feeder.rec);
    fft->SetBufSize(65536);
    // 32767 * 96000 exceeds 32 bits; the quotient does not.
    EXPECT_EQ(fft->BinFrequency(32767), 47998);
}

TEST_F(Analyser, SampleRateIsTakenOnlyWhenSourceIsWritten) {
    fft->SetSource(feeder.rec);
    EXPECT_EQ(fft->SampleRate(), 11025);
    feeder.rec->Quality()->SetFrequency(22050);
    EXPECT_EQ(fft->SampleRate(), 11025);
    fft->SetSource(nullptr);
    fft->SetSource(feeder.rec);
    EXPECT_EQ(fft->SampleRate(), 22050);
}

TEST(AnalyserSize, RoundsUpToAPowerOfTwoNotBelowTheSource) {
    struct Case {
        int sourceBufSize;  // 0: no source
        int written, expected;
    };
    const Case cases[] = {
        {0, 1000, 1024}, {256, 100, 256}, {0, 0, 1},       {0, -5, 1},    {0, 1, 1},
        {0, 1024, 1024}, {0, 1025, 2048}, {512, 300, 512}, {300, 1, 512}, {256, 4096, 4096},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BlockFeeder> feeder;
        TFFT fft(nullptr);
        if (c.sourceBufSize > 0) {
            feeder = std::make_unique<BlockFeeder>(1, 16, c.sourceBufSize);
            fft.SetSource(feeder->rec);
        }
        fft.SetBufSize(c.written);
        EXPECT_EQ(fft.BufSize(), c.expected) << c.sourceBufSize << " " << c.written;
        EXPECT_FALSE(fft.HasTables());
        fft.SetSource(nullptr);
    }
}

TEST_F(Analyser, AttachingRaisesTheSizeToTheSourceBlock) {
    feeder.rec->SetBufSize(3000);
    fft->SetBufSize(1);
    fft->SetSource(feeder.rec);
    EXPECT_EQ(fft->BufSize(), 4096);
    EXPECT_FALSE(fft->HasTables());  // built only when the recorder opens
}

TEST_F(Analyser, WritingBufSizeRebuildsExistingTables) {
    AttachAndOpen(1024);
    views.events.clear();
    fft->SetBufSize(2000);
    EXPECT_EQ(fft->BufSize(), 2048);
    ASSERT_TRUE(fft->HasTables());
    EXPECT_EQ(fft->StageCount(), 11);
    EXPECT_EQ(views.events, std::vector<TSourceEvent>{seOpened});
}

// A write that leaves the size as it is (the same value, or one that rounds
// to it) keeps the tables and the history and tells the views nothing.
TEST_F(Analyser, WritingTheSizeItHoldsChangesNothing) {
    AttachAndOpen(1024);
    for (int b = 0; b < 3; ++b) feeder.Push(std::vector<int>(256, 100 * (b + 1)));
    const std::vector<double> history = HistoryOf(*fft);
    views.events.clear();
    for (int same : {1024, 1000, 513}) {
        fft->SetBufSize(same);
        EXPECT_EQ(fft->BufSize(), 1024) << same;
        ASSERT_TRUE(fft->HasTables());
        EXPECT_EQ(HistoryOf(*fft), history) << same;
    }
    EXPECT_TRUE(views.events.empty());
    // Below the recorder's block it rounds up to the block: 256, not held.
    fft->SetBufSize(100);
    EXPECT_EQ(fft->BufSize(), 256);
    EXPECT_EQ(views.events, std::vector<TSourceEvent>{seOpened});
}

TEST_F(Analyser, ConstantGivesOnlyBinZero) {
    AttachAndOpen(1024);
    for (int b = 0; b < 4; ++b) feeder.Push(std::vector<int>(256, -300));
    EXPECT_EQ(fft->Work(0), std::complex<double>(1024.0 * -300, 0));
    EXPECT_DOUBLE_EQ(fft->Magnitude(0), 32.0 * 300);
    for (int k = 1; k < 1024; ++k) EXPECT_LT(fft->Magnitude(k), 1e-9) << k;
}

TEST_F(Analyser, CosineWithWholePeriodsGivesHalfItsAmplitudeTimesRootN) {
    AttachAndOpen(1024);
    const double pi = std::acos(-1.0);
    for (int periods : {1, 7, 100, 256, 511}) {
        const int amplitude = 20000;
        std::vector<int> all;
        for (int n = 0; n < 1024; ++n)
            all.push_back(
                static_cast<int>(std::lround(amplitude * std::cos(2 * pi * periods * n / 1024))));
        for (int b = 0; b < 4; ++b)
            feeder.Push(std::vector<int>(all.begin() + 256 * b, all.begin() + 256 * (b + 1)));
        // The samples are rounded to integers, which leaves a little noise.
        const double want = amplitude * 32.0 / 2;  // A * sqrt(N) / 2
        EXPECT_NEAR(fft->Magnitude(periods), want, want * 1e-5) << periods;
        EXPECT_NEAR(fft->Magnitude(1024 - periods), want, want * 1e-5) << periods;
        for (int k = 0; k < 512; ++k) {
            if (k == periods) continue;
            EXPECT_LT(fft->Magnitude(k), 2.0) << periods << " " << k;
        }
    }
}

TEST_F(Analyser, RandomInputAgreesWithTheDirectTransform) {
    AttachAndOpen(1024);
    std::mt19937 rng(12345);
    for (int b = 0; b < 5; ++b) feeder.Push(RandomBlock(rng, 256));
    const Spectrum want = DirectDft(HistoryOf(*fft));
    const Spectrum got = WorkOf(*fft);
    double maxError = 0, maxValue = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        maxError = std::max(maxError, std::abs(got[k] - want[k]));
        maxValue = std::max(maxValue, std::abs(want[k]));
    }
    EXPECT_LT(maxError / maxValue, 1e-12);
    for (int k = 0; k < 1024; ++k)
        EXPECT_NEAR(fft->Magnitude(k), std::abs(want[static_cast<std::size_t>(k)]) / 32.0,
                    1e-12 * maxValue);
}

TEST(AnalyserExactness, SameNumbersAsThePlainRadix2Loop) {
    // Sizes below, at and above the block that the early stages share.
    for (int size : {1, 2, 4, 8, 16, 64, 1024, 4096, 8192}) {
        BlockFeeder feeder(1, 16, std::min(size, 256));
        TFFT fft(nullptr);
        fft.SetBufSize(size);
        fft.SetSource(feeder.rec);
        feeder.Start();
        ASSERT_EQ(fft.BufSize(), size);
        std::mt19937 rng(static_cast<unsigned>(size));
        for (int filled = 0; filled < size + 256; filled += std::min(size, 256))
            feeder.Push(RandomBlock(rng, std::min(size, 256)));
        const Spectrum want = PlainRadix2(HistoryOf(fft));
        const Spectrum got = WorkOf(fft);
        for (int k = 0; k < size; ++k) {
            // Exact: same butterflies, same operands, same operations.
            ASSERT_EQ(got[static_cast<std::size_t>(k)].real(),
                      want[static_cast<std::size_t>(k)].real())
                << size << " " << k;
            ASSERT_EQ(got[static_cast<std::size_t>(k)].imag(),
                      want[static_cast<std::size_t>(k)].imag())
                << size << " " << k;
        }
        fft.SetSource(nullptr);
    }
}

TEST_F(Analyser, HistorySlidesOldestFirstAndStartsAtZero) {
    AttachAndOpen(1024);
    for (int b = 1; b <= 5; ++b) {
        feeder.Push(std::vector<int>(256, b));
        const auto h = HistoryOf(*fft);
        // Block b sits at the end; the first three analyses still hold zeros.
        for (int i = 0; i < 1024; ++i) {
            const int age = (1023 - i) / 256;  // 0 for the newest block
            const int want = b - age > 0 ? b - age : 0;
            ASSERT_EQ(h[static_cast<std::size_t>(i)], want) << "block " << b << " index " << i;
        }
    }
    EXPECT_EQ(views.Count(seData), 5);
    for (TObject* s : views.senders) EXPECT_EQ(s, fft);
}

TEST_F(Analyser, BlocksThatCannotBeAnalysedAreSkipped) {
    // Attached after the recorder opened: no tables until the next open.
    fft->SetBufSize(1);
    feeder.Start();
    fft->SetSource(feeder.rec);
    ASSERT_EQ(fft->BufSize(), 256);
    feeder.Push(std::vector<int>(256, 5));
    EXPECT_FALSE(fft->HasTables());
    EXPECT_EQ(views.Count(seData), 0);

    fft->BuildTables();  // as the next seOpened would
    feeder.Push(std::vector<int>(256, 7));
    ASSERT_EQ(views.Count(seData), 1);
    // A block longer than the transform: the 512 bytes of 256 words read as
    // 512 samples after the format changed without a new open.
    feeder.rec->Quality()->SetBitsPerSample(8);
    feeder.Push(std::vector<int>(256, 9));
    ASSERT_EQ(feeder.rec->BlockLength(), 512);
    EXPECT_EQ(views.Count(seData), 1);
    EXPECT_EQ(fft->History(255), 7.0);  // untouched
}

TEST_F(Analyser, WritingTheSameSourceTwiceRegistersOnce) {
    AttachAndOpen();
    fft->SetSource(feeder.rec);
    feeder.Push(std::vector<int>(256, 1));
    EXPECT_EQ(views.Count(seData), 1);
}

TEST_F(Analyser, WritingNoSourceOnlyDetaches) {
    AttachAndOpen();
    fft->SetSource(nullptr);
    EXPECT_FALSE(fft->Attached());
    EXPECT_TRUE(fft->HasTables());
    feeder.Push(std::vector<int>(256, 1));
    EXPECT_EQ(views.Count(seData), 0);
    EXPECT_FALSE(fft->LoadSamples());  // nothing to read from
}

TEST_F(Analyser, ClosedChangesNothingAndOpenedRebuilds) {
    AttachAndOpen();
    feeder.Push(std::vector<int>(256, 3));
    const auto history = HistoryOf(*fft);
    views.events.clear();

    fft->SourceEvent(feeder.rec, seClosed);
    EXPECT_TRUE(fft->HasTables());
    EXPECT_EQ(HistoryOf(*fft), history);
    EXPECT_TRUE(views.events.empty());

    // A real close and reopen with a larger block: the tables follow.
    feeder.rec->SetBufSize(2048);
    BlockFeeder::Pump();
    feeder.Start();
    EXPECT_EQ(views.events, std::vector<TSourceEvent>{seOpened});
    EXPECT_EQ(fft->BufSize(), 2048);
    EXPECT_EQ(HistoryOf(*fft), std::vector<double>(2048, 0.0));
}

TEST_F(Analyser, RecorderDestroyedFirst) {
    AttachAndOpen();
    feeder.Push(std::vector<int>(256, 3));
    bool attachedAtDestroying = true;
    // The analyser hears seDestroying while the recorder is still whole.
    Listener onRecorder;
    onRecorder.onEvent = [&](TSourceEvent e) {
        if (e == seDestroying) attachedAtDestroying = fft->Attached();
    };
    feeder.rec->AddListener(onRecorder.Method());  // called before the analyser's entry
    feeder.DestroyRecorder();
    EXPECT_TRUE(attachedAtDestroying);
    EXPECT_FALSE(fft->Attached());
    EXPECT_EQ(fft->Source(), nullptr);
    EXPECT_FALSE(fft->HasTables());
    EXPECT_FALSE(fft->LoadSamples());
    fft->Analyze();  // nothing to read, nothing happens
}

TEST_F(Analyser, AnalyserDestroyedFirstLeavesTheRecorderAndTellsItsListeners) {
    AttachAndOpen();
    fft->Free();
    fft = nullptr;
    EXPECT_EQ(views.events.back(), seDestroying);
    feeder.Push(std::vector<int>(256, 3));  // ASan: the recorder must not call the freed analyser
}

TEST(AnalyserOwnership, OwnerFreesRecorderAndAnalyserInEitherOrder) {
    // An owner frees the last created first, telling the siblings of each
    // removal before the component is destroyed.
    for (bool recorderFirst : {true, false}) {
        auto* owner = new TComponent(nullptr);
        TFFT* fft = nullptr;
        if (!recorderFirst) fft = new TFFT(owner);
        BlockFeeder feeder(1, 16, 256, owner);
        if (recorderFirst) fft = new TFFT(owner);
        Listener views;
        fft->AddListener(views.Method());
        fft->SetSource(feeder.rec);
        feeder.Start();
        feeder.Push(std::vector<int>(256, 1));
        EXPECT_EQ(views.Count(seData), 1);
        fft->RemoveListener(views.Method());
        owner->Free();  // ASan reports any use of a freed one
        feeder.Forget();
    }
}

TEST(AnalyserOwnership, RecorderTakenFromItsOwnerIsLetGo) {
    TComponent owner(nullptr);
    BlockFeeder feeder(1, 16, 256, &owner);
    auto* fft = new TFFT(&owner);
    Listener views;
    fft->AddListener(views.Method());
    fft->SetSource(feeder.rec);
    feeder.Start();
    // The owner tells every component it owns that the recorder leaves.
    owner.RemoveComponent(feeder.rec);
    EXPECT_EQ(fft->Source(), nullptr);
    EXPECT_FALSE(fft->Attached());
    fft->Free();
    feeder.Push(std::vector<int>(256, 1));  // the analyser is gone from the recorder's table
    EXPECT_EQ(views.Count(seData), 0);
    feeder.DestroyRecorder();
}

TEST(AnalyserPublished, PropertiesAndDefaults) {
    const vcl::ClassInfo* info = vcl::FindClass("TFFT");
    ASSERT_NE(info, nullptr);
    const vcl::PropertyInfo* bufSize = info->FindProperty("BufSize");
    ASSERT_NE(bufSize, nullptr);
    EXPECT_TRUE(bufSize->HasDefault());
    EXPECT_EQ(bufSize->OrdDefault(), 1024);
    const vcl::PropertyInfo* source = info->FindProperty("Source");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Kind(), vcl::PropKind::Component);

    TComponent owner(nullptr);
    TComponent* made = info->Create(&owner);
    auto* fft = dynamic_cast<TFFT*>(made);
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(fft->BufSize(), 1024);
    EXPECT_TRUE(bufSize->IsDefault(fft));
    EXPECT_FALSE(source->Accepts(&owner));  // only a recorder
}

}  // namespace

// One of three listeners removes a listener (itself, one called before it or
// one still to come, possibly freeing it) during seData. A removed listener
// must not be called afterwards, in the same notification or a later one; the
// recorder's table and the analyser's table behave alike.
TEST(ListenerTables, AListenerRemovedDuringANotificationIsNotCalledAfterwards) {
    // Listeners 0, 1, 2 are added in that order, so they take entries 3, 2, 1
    // and are called 2, 1, 0.
    struct Case {
        const char* what;
        int remover;
        int removed;
        bool freeIt;
        std::vector<int> firstBlock, secondBlock;
    };
    const Case cases[] = {
        {"a later one", 2, 0, false, {2, 1}, {2, 1}},
        {"a later one, freed", 2, 1, true, {2, 0}, {2, 0}},
        {"itself", 1, 1, false, {2, 1, 0}, {2, 0}},
        {"an earlier one", 0, 2, false, {2, 1, 0}, {1, 0}},
    };
    struct Counted {
        int index;
        std::vector<int>* calls;
        std::function<void()> onData;
        void On(TObject*, TSourceEvent Event) {
            if (Event != seData) return;
            calls->push_back(index);
            if (onData) onData();
        }
        TSourceListener Method() { return TSourceListener(this, &Counted::On); }
    };
    for (bool onAnalyser : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(onAnalyser ? "analyser, " : "recorder, ") + c.what);
            BlockFeeder feeder;
            TFFT* fft = nullptr;
            if (onAnalyser) {
                fft = new TFFT(nullptr);
                fft->SetSource(feeder.rec);
            }
            const auto add = [&](const TSourceListener& l) {
                onAnalyser ? fft->AddListener(l) : feeder.rec->AddListener(l);
            };
            const auto remove = [&](const TSourceListener& l) {
                onAnalyser ? fft->RemoveListener(l) : feeder.rec->RemoveListener(l);
            };
            std::vector<int> calls;
            std::unique_ptr<Counted> listeners[3];
            for (int i = 0; i < 3; ++i) {
                listeners[i] = std::make_unique<Counted>(Counted{i, &calls, nullptr});
                add(listeners[i]->Method());
            }
            bool done = false;
            listeners[c.remover]->onData = [&] {
                if (done) return;
                done = true;
                remove(listeners[c.removed]->Method());
                if (c.freeIt) listeners[c.removed].reset();  // ASan: never called again
            };
            feeder.Start();
            feeder.Push(std::vector<int>(256, 1));
            EXPECT_EQ(calls, c.firstBlock);
            calls.clear();
            feeder.Push(std::vector<int>(256, 1));
            EXPECT_EQ(calls, c.secondBlock);
            for (auto& l : listeners)
                if (l) remove(l->Method());
            if (fft != nullptr) fft->Free();
        }
    }
}
