/*
 * Exercises the waveIn recording calls, the PCM conversion behind them and several capture
 * drivers, from a scripted device to one that reads a sound file. The device tests install a
 * driver list, open a device, prepare and queue buffers, start, supply data, and then compare what
 * came back. Where a window is the callback, messages land in an Inbox once the event loop
 * delivers them, so Pump or WaitForBuffers has to run between the device's action and the check.
 * The driver list is shared by the whole process and cannot be replaced while a device is open, so
 * a test resets and closes its handle before it restores the default drivers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "spectrum.h"
#include "wav_file.h"
#include "winmm/driver.h"
#include "winmm/pcm.h"
#include "winmm/scripted.h"
#include "winmm/wavein.h"
#include "winmsg/messages.h"

namespace {

// Delivers events that are already posted, without waiting for timers or for other threads. The
// repeated passes also pick up what handlers of an earlier pass have posted.
void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}

// Keeps the window's messages in order of arrival. The window holds this object's address through
// TWndMethod, so an Inbox must stay where it is and outlive its window.
struct Inbox {
    std::vector<TMessage> got;
    void On(TMessage& m) { got.push_back(m); }
    // MM_WIM_DATA carries the address of the returned header in LParam. Comparing these addresses
    // with those of the test's own headers shows which buffers came back and in which order. A
    // header that was queued again appears once for every return.
    std::vector<const WAVEHDR*> Data() const {
        std::vector<const WAVEHDR*> r;
        for (const auto& m : got)
            if (m.Msg == MM_WIM_DATA) r.push_back(reinterpret_cast<const WAVEHDR*>(m.LParam));
        return r;
    }
    int Count(UINT msg) const {
        int n = 0;
        for (const auto& m : got) n += m.Msg == msg;
        return n;
    }
};

// Also builds records that an open must refuse, such as 12 bits or 0 channels, so the result is
// not necessarily a usable format.
WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
    return winmm::PcmFormat(rate, channels, bits);
}

// A header over the first `length` bytes of its own storage; the rest holds a
// sentinel that the device must never touch.
struct Buffer {
    // lpData points into this object's own vector and the device keeps the address of hdr. A copy
    // would still point at the storage of its source, so a Buffer has to stay in place while it is
    // queued.
    explicit Buffer(DWORD length) : bytes(length + 8, 0xEE) {
        hdr.lpData = reinterpret_cast<LPSTR>(bytes.data());
        hdr.dwBufferLength = length;
    }
    // Covers the 8 bytes past the stated length: for Buffer(4) these are the indices 4 to 11. A
    // single byte written too far turns the result false.
    bool SentinelIntact() const {
        for (std::size_t i = hdr.dwBufferLength; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
    // Trusts dwBytesRecorded, which must not exceed the size of the storage. A header that came
    // back empty gives an empty vector.
    std::vector<BYTE> Recorded() const {
        return {bytes.begin(), bytes.begin() + hdr.dwBytesRecorded};
    }
    std::vector<BYTE> bytes;
    // Zeroed, so a new header is neither prepared nor queued until the waveIn calls set its flags.
    WAVEHDR hdr{};
};

// The pointers are move-only and an initializer list would have to copy them, hence the single
// pushes. The order counts: devices of the first driver get the lower numbers.
std::vector<std::unique_ptr<winmm::Driver>> Drivers(std::unique_ptr<winmm::Driver> a,
                                                    std::unique_ptr<winmm::Driver> b = nullptr) {
    std::vector<std::unique_ptr<winmm::Driver>> v;
    v.push_back(std::move(a));
    if (b) v.push_back(std::move(b));
    return v;
}

// Gives each test one scripted device, shared between the test, which feeds and inspects it, and
// the driver that presents it as device 0. A window forwards the device's messages to the inbox.
class WaveIn : public ::testing::Test {
protected:
    void SetUp() override {
        dev = std::make_shared<winmm::ScriptedDevice>();
        ASSERT_TRUE(winmm::SetDrivers(Drivers(winmm::MakeScriptedDriver(dev))));
        wnd = AllocateHWnd(TWndMethod(&inbox, &Inbox::On));
    }
    // Close is refused while headers are queued, so the reset comes first, and the drivers can be
    // swapped only after the close. Buffers local to a test body are destroyed before this runs,
    // so a test must have its headers back by the time it ends.
    void TearDown() override {
        if (h != nullptr) {
            waveInReset(h);
            waveInClose(h);
        }
        DeallocateHWnd(wnd);
        Pump();
        EXPECT_TRUE(winmm::UseDefaultDrivers());
    }
    // A failed ASSERT leaves just this helper, not the test that called it. The window handle
    // travels as the callback value, which CALLBACK_WINDOW tells the device to use as the target
    // of its messages.
    void Open(const WAVEFORMATEX& f = Pcm(11025, 1, 8)) {
        ASSERT_EQ(waveInOpen(&h, 0, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
    }
    // Preparing has to come first: adding an unprepared header fails with WAVERR_UNPREPARED.
    void Queue(Buffer& b) {
        ASSERT_EQ(waveInPrepareHeader(h, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(h, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // A waveIn device may answer in another unit than the one asked for and says so by changing
    // wType, hence the second check. The members of the union share their storage, so reading
    // sample also gives the byte count for TIME_BYTES.
    DWORD Position(UINT type) {
        MMTIME t{};
        t.wType = type;
        EXPECT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
        EXPECT_EQ(t.wType, type);
        return t.u.sample;
    }

    std::shared_ptr<winmm::ScriptedDevice> dev;
    Inbox inbox;
    HWND wnd = nullptr;
    // Null tells TearDown that there is nothing to close. A test that closes the device itself has
    // to set it back to null.
    HWAVEIN h = nullptr;
};

TEST_F(WaveIn, BuffersComeBackInQueueOrderFullThenPartlyFilledOnStop) {
    Open(Pcm(11025, 2, 16));  // 4 bytes a sample
    Pump();
    ASSERT_EQ(inbox.got.size(), 1u);
    EXPECT_EQ(inbox.got[0].Msg, MM_WIM_OPEN);
    EXPECT_EQ(inbox.got[0].WParam, reinterpret_cast<WPARAM>(h));

    // Each buffer holds two frames of 4 bytes, so the 20 bytes fed below fill two buffers and half
    // of the third.
    Buffer b[3] = {Buffer(8), Buffer(8), Buffer(8)};
    for (auto& x : b) Queue(x);
    dev->Feed({9, 9, 9, 9});  // not started: lost
    Pump();
    EXPECT_TRUE(inbox.Data().empty());

    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    std::vector<BYTE> bytes(20);
    // The values 1 to 20 are all different, so a lost, doubled or misplaced byte would show in the
    // comparisons.
    for (int i = 0; i < 20; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<BYTE>(i + 1);
    dev->Feed(bytes);
    Pump();
    ASSERT_EQ(inbox.Data(), (std::vector<const WAVEHDR*>{&b[0].hdr, &b[1].hdr}));
    for (int i = 0; i < 2; ++i) {
        // Looks at both flags together: a returned header must have gained DONE and lost INQUEUE.
        EXPECT_EQ(b[i].hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(b[i].hdr.dwBytesRecorded, 8u);
        EXPECT_TRUE(b[i].SentinelIntact());
    }
    EXPECT_EQ(b[1].Recorded(), (std::vector<BYTE>{9, 10, 11, 12, 13, 14, 15, 16}));
    // The third buffer already holds 4 bytes, but the device keeps it until it is full or
    // recording stops.
    EXPECT_EQ(b[2].hdr.dwFlags & WHDR_DONE, 0u);
    // 20 bytes at 4 bytes a frame make 5 samples. The 4 bytes fed before the start are not
    // counted.
    EXPECT_EQ(Position(TIME_SAMPLES), 5u);
    EXPECT_EQ(Position(TIME_BYTES), 20u);

    // Stop hands back the partly filled buffer with dwBytesRecorded at 4, and the position stays
    // where it was.
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    Pump();
    ASSERT_EQ(inbox.Data().size(), 3u);
    EXPECT_EQ(inbox.Data()[2], &b[2].hdr);
    EXPECT_EQ(b[2].Recorded(), (std::vector<BYTE>{17, 18, 19, 20}));
    EXPECT_TRUE(b[2].SentinelIntact());
    dev->Feed(bytes);  // stopped: lost
    EXPECT_EQ(Position(TIME_SAMPLES), 5u);
}

TEST_F(WaveIn, StopKeepsEmptyBuffersQueuedAndResetReturnsThemAll) {
    Open();
    Buffer b[3] = {Buffer(4), Buffer(4), Buffer(4)};
    for (auto& x : b) Queue(x);
    waveInStart(h);
    waveInStop(h);  // nothing recorded yet: nothing comes back
    Pump();
    EXPECT_TRUE(inbox.Data().empty());
    // A stop without data leaves the queue as it was, so recording can start again with no header
    // added anew.
    EXPECT_EQ(dev->Queued().size(), 3u);

    waveInStart(h);
    dev->Feed({1, 2});
    // Unlike stop, reset returns the untouched buffers as well: the first with 2 of its 4 bytes,
    // the other two with a count of 0, still in queue order.
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    Pump();
    ASSERT_EQ(inbox.Data(), (std::vector<const WAVEHDR*>{&b[0].hdr, &b[1].hdr, &b[2].hdr}));
    EXPECT_EQ(b[0].Recorded(), (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(b[1].hdr.dwBytesRecorded, 0u);
    for (auto& x : b) EXPECT_NE(x.hdr.dwFlags & WHDR_DONE, 0u);
    // Two samples were recorded, yet the position reads 0, because reset also sets the count back.
    EXPECT_EQ(Position(TIME_SAMPLES), 0u);
    EXPECT_FALSE(dev->Started());

    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    Pump();
    EXPECT_EQ(inbox.got.back().Msg, MM_WIM_CLOSE);
    EXPECT_FALSE(dev->IsOpen());
    // The value of h is still the old one here, and the closed handle must be recognised and
    // refused.
    EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
    // Keeps TearDown from resetting and closing the handle a second time.
    h = nullptr;
}

TEST_F(WaveIn, HeaderRulesProtectTheQueue) {
    Open();
    Buffer a(4), b(4);
    // The header was never prepared, so it must not reach the queue.
    EXPECT_EQ(waveInAddBuffer(h, &a.hdr, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    Queue(a);
    // While the device may still write to the buffer, its header cannot be unprepared.
    EXPECT_EQ(waveInUnprepareHeader(h, &a.hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // A caller that rewrites the flags of a queued header cannot queue it twice.
    a.hdr.dwFlags = WHDR_PREPARED;
    EXPECT_EQ(waveInAddBuffer(h, &a.hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(dev->Queued().size(), 1u);
    // b has not been prepared either, so the answer also shows that a structure size that is too
    // small is reported before the missing preparation.
    EXPECT_EQ(waveInAddBuffer(h, &b.hdr, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    // The refused close must leave the device open with its queue, so that the reset below can
    // still return the header.
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    EXPECT_TRUE(dev->IsOpen());

    waveInReset(h);
    // The header can be unprepared directly after the reset, before its MM_WIM_DATA message has
    // been delivered.
    EXPECT_EQ(waveInUnprepareHeader(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(a.hdr.dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(waveInPrepareHeader(nullptr, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveIn, ScriptedCompletionHandsBackChosenBytes) {
    Open();
    Buffer a(4), b(4);
    Queue(a);
    Queue(b);
    // Complete finishes the buffer at the head of the queue with the given bytes, and works here
    // without a waveInStart. Of the six bytes, four fit and the rest are dropped, not carried into
    // the next buffer.
    EXPECT_TRUE(dev->Complete({7, 7, 7, 7, 7, 7}));  // cut to the buffer
    EXPECT_TRUE(dev->Complete({5}));
    // Both buffers are gone by now, and an empty queue is reported as false.
    EXPECT_FALSE(dev->Complete({1}));
    Pump();
    EXPECT_EQ(a.Recorded(), (std::vector<BYTE>{7, 7, 7, 7}));
    EXPECT_TRUE(a.SentinelIntact());
    EXPECT_EQ(b.Recorded(), (std::vector<BYTE>{5}));
    EXPECT_EQ(inbox.Count(MM_WIM_DATA), 2);
}

// One format query: the record, the device number it goes to and the result expected. The text
// names the case when a check fails.
struct FormatCase {
    const char* what;
    WAVEFORMATEX format;
    UINT device;
    MMRESULT expected;
};

TEST_F(WaveIn, FormatQueriesCheckTheRecordAndTheDevice) {
    // Starts from a consistent record and spoils one field, so a refusal can come from that field
    // alone. Mono 8-bit has a block size of 1, for instance, and the case below sets it to 2.
    auto bad = [](auto edit) {
        WAVEFORMATEX f = Pcm(11025, 1, 8);
        edit(f);
        return f;
    };
    const FormatCase cases[] = {
        {"mono 8-bit", Pcm(11025, 1, 8), 0, MMSYSERR_NOERROR},
        {"stereo 16-bit 44.1 kHz", Pcm(44100, 2, 16), 0, MMSYSERR_NOERROR},
        {"default device", Pcm(22050, 1, 16), WAVE_MAPPER, MMSYSERR_NOERROR},
        {"no such device", Pcm(11025, 1, 8), 1, MMSYSERR_BADDEVICEID},
        {"12 bits", Pcm(11025, 1, 12), 0, WAVERR_BADFORMAT},
        {"no channels", Pcm(11025, 0, 8), 0, WAVERR_BADFORMAT},
        {"rate 0", Pcm(0, 1, 8), 0, WAVERR_BADFORMAT},
        {"not PCM", bad([](WAVEFORMATEX& f) { f.wFormatTag = 3; }), 0, WAVERR_BADFORMAT},
        {"block align", bad([](WAVEFORMATEX& f) { f.nBlockAlign = 2; }), 0, WAVERR_BADFORMAT},
        {"byte rate", bad([](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1; }), 0, WAVERR_BADFORMAT},
    };
    // A query opens nothing, so it may pass a null pointer in place of the handle.
    for (const auto& c : cases)
        EXPECT_EQ(waveInOpen(nullptr, c.device, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected)
            << c.what;

    // Now the record is valid and the device itself says no. Query and real open must give the
    // same answer, and the failed open must leave h null, on which TearDown relies.
    dev->accepts = [](const WAVEFORMATEX& f) { return f.nChannels == 1; };
    WAVEFORMATEX stereo = Pcm(11025, 2, 8);
    EXPECT_EQ(waveInOpen(nullptr, 0, &stereo, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(&h, 0, &stereo, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(dev->IsOpen());

    WAVEFORMATEX mono = Pcm(11025, 1, 8);
    // Without the query flag there has to be somewhere to store the handle.
    EXPECT_EQ(waveInOpen(nullptr, 0, &mono, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&h, 0, &mono, 0, 0, 0x30000), MMSYSERR_INVALFLAG);
    // An error from the device's own open reaches the caller unchanged, again with no handle.
    dev->openResult = MMSYSERR_ALLOCATED;
    EXPECT_EQ(waveInOpen(&h, 0, &mono, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
}

TEST_F(WaveIn, CapabilitiesNameTheDeviceAndItsStandardFormats) {
    // Longer than the 32 characters of szPname, so the name has to be cut to 31 plus the
    // terminator.
    dev->name = "A capture device with a very long product name";
    dev->accepts = [](const WAVEFORMATEX& f) {
        return f.nSamplesPerSec == 11025 && f.nChannels == 1;
    };
    WAVEINCAPSA caps;
    // Filled with a non-zero pattern, so a missing terminator cannot be hidden by bytes that
    // happened to be zero.
    std::memset(&caps, 0x55, sizeof caps);
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), std::string(dev->name, 0, 31));
    // The device accepts 11025 Hz mono and does not look at the sample size, so the 8-bit and the
    // 16-bit variant both have to be listed.
    EXPECT_EQ(caps.dwFormats, WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16);

    WAVEINCAPSA mapped{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &mapped, sizeof mapped), MMSYSERR_NOERROR);
    EXPECT_STREQ(mapped.szPname, caps.szPname);

    // Only as many bytes as the caller says are written.
    std::memset(&caps, 0x55, sizeof caps);
    // The fields before the name take 8 bytes, two words and a double word, so 10 bytes leave room
    // for two characters of it. The third must still hold the fill pattern.
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, 10), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname, 2), "A ");
    EXPECT_EQ(static_cast<unsigned char>(caps.szPname[2]), 0x55);
    EXPECT_EQ(waveInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

// A driver with devices but no default input, as a machine with capture
// devices and no configured default.
class NoDefaultDriver : public winmm::Driver {
public:
    int DeviceCount() override { return 2; }
    winmm::DeviceCaps Caps(int d) override { return {"Line " + std::to_string(d), 0, 1}; }
    // A negative number says that this driver has no default input, so the mapper has to look
    // further.
    int DefaultDevice() override { return -1; }
    MMRESULT Query(int, const WAVEFORMATEX&) override { return MMSYSERR_NOERROR; }
    // Refuses without touching the capture or the stream. The devices of this driver are listed in
    // the test, not opened.
    MMRESULT Open(int, winmm::Capture&, std::unique_ptr<winmm::Stream>&) override {
        return MMSYSERR_NODRIVER;
    }
};

TEST(WaveInDevices, NumberedAcrossDriversWithTheMapperFallingBackToTheTestSignal) {
    ASSERT_TRUE(winmm::SetDrivers(
        Drivers(std::make_unique<NoDefaultDriver>(), winmm::MakeTestSignalDriver())));
    // Two devices from the first driver and one from the second: numbers 0 and 1, then 2.
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    WAVEINCAPSA caps{};
    const char* names[] = {"Line 0", "Line 1", "Test signal"};
    for (UINT i = 0; i < 3; ++i) {
        ASSERT_EQ(waveInGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, names[i]);
    }
    // caps still describes the last device of the loop, the test signal, which reports twelve
    // standard formats.
    EXPECT_EQ(caps.dwFormats, 0x0FFFu);
    // The first driver offers no default, so the mapper goes on to the test signal, although that
    // is device 2.
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Test signal");

    // This time the first driver has a default, and the mapper prefers it to the test signal.
    auto dev = std::make_shared<winmm::ScriptedDevice>();
    ASSERT_TRUE(
        winmm::SetDrivers(Drivers(winmm::MakeScriptedDriver(dev), winmm::MakeTestSignalDriver())));
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Scripted input");
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

TEST(WaveInDevices, DriversCannotBeReplacedWhileADeviceIsOpen) {
    auto dev = std::make_shared<winmm::ScriptedDevice>();
    ASSERT_TRUE(winmm::SetDrivers(Drivers(winmm::MakeScriptedDriver(dev))));
    HWAVEIN h = nullptr;
    WAVEFORMATEX f = Pcm(11025, 1, 8);
    ASSERT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The refusal must also leave the present list in place: there is still one device, and its
    // handle closes normally afterwards.
    EXPECT_FALSE(winmm::UseDefaultDrivers());
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

// Runs the event loop until `n` buffers came back or a few seconds passed.
void WaitForBuffers(const Inbox& inbox, int n) {
    // A steady clock keeps the limit right even if the system time is changed. A timeout is not
    // reported, so callers check the count or the buffers themselves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (inbox.Count(MM_WIM_DATA) < n && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Gives up the processor between rounds, so a driver's own thread gets time to deliver.
        usleep(2000);
    }
}

TEST(TestSignal, RecordsAnyFormatWithTheSameSignalOnEveryChannel) {
    ASSERT_TRUE(winmm::SetDrivers(Drivers(winmm::MakeTestSignalDriver())));
    // Three channels at 8 bits is an unusual layout with 3 bytes a frame. The other case has 4
    // bytes a frame and signed samples.
    const WAVEFORMATEX formats[] = {Pcm(8000, 3, 8), Pcm(44100, 2, 16)};
    for (const auto& f : formats) {
        Inbox inbox;
        HWND wnd = AllocateHWnd(TWndMethod(&inbox, &Inbox::On));
        HWAVEIN h = nullptr;
        ASSERT_EQ(
            waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
        // With 512 frames a frequency bin is 15.6 Hz wide at 8000 Hz and 86.1 Hz at 44100 Hz. The
        // check below allows 1.5 bins, about 23 and 129 Hz.
        const std::size_t frames = 512;
        Buffer b(static_cast<DWORD>(frames * f.nBlockAlign));
        waveInPrepareHeader(h, &b.hdr, sizeof(WAVEHDR));
        waveInAddBuffer(h, &b.hdr, sizeof(WAVEHDR));
        waveInStart(h);
        WaitForBuffers(inbox, 1);
        // Returns the buffer if the wait timed out, since the close would be refused with a header
        // still queued.
        waveInReset(h);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        DeallocateHWnd(wnd);
        Pump();
        // Has to hold before the samples are decoded: a shorter recording would leave filler bytes
        // in the part that is analysed.
        ASSERT_EQ(b.hdr.dwBytesRecorded, b.hdr.dwBufferLength) << f.nSamplesPerSec;
        EXPECT_TRUE(b.SentinelIntact());

        std::vector<double> first;
        for (std::size_t i = 0; i < frames; ++i) {
            const BYTE* frame = b.bytes.data() + i * f.nBlockAlign;
            const std::size_t width = f.wBitsPerSample / 8u;
            auto value = [&](std::size_t c) {
                const BYTE* s = frame + c * width;
                // Brings both sample sizes to one scale around zero. The byte 192 gives 192 - 128
                // = 64, and the word 16384 gives 16384 / 256 = 64.
                return width == 1 ? s[0] - 128.0
                                  : static_cast<std::int16_t>(s[0] | s[1] << 8) / 256.0;
            };
            for (std::size_t c = 1; c < f.nChannels; ++c) ASSERT_EQ(value(c), value(0));
            first.push_back(value(0));
        }
        // The glide starts at 300 Hz and dwarfs the steady 200 Hz tone.
        EXPECT_NEAR(testing_audio::PeakHz(first, f.nSamplesPerSec), 300,
                    f.nSamplesPerSec / 512.0 * 1.5);
    }
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

TEST(Pcm, WriterEncodesUnsignedBytesAndSignedLittleEndianWords) {
    // The values beyond -1 and 1 must be clipped, not wrapped round.
    const float in[] = {-2.0f, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f};
    std::vector<BYTE> out;
    // Full scale is 127 steps either side of 128: -1 becomes 1, 0.5 becomes 191.5 and rounds to
    // 192, 1 becomes 255. The byte 0 does not occur.
    winmm::PcmWriter(1, 8).Write(in, 6, out);
    EXPECT_EQ(out, (std::vector<BYTE>{1, 1, 128, 192, 255, 255}));
    // Full scale is 32767 here, so -1 is 0x8001, stored low byte first as 01 80. The vector still
    // holds the six bytes from before, and the expected 12 show that Write replaces its contents.
    winmm::PcmWriter(1, 16).Write(in, 6, out);
    EXPECT_EQ(
        out, (std::vector<BYTE>{0x01, 0x80, 0x01, 0x80, 0, 0, 0x00, 0x40, 0xFF, 0x7F, 0xFF, 0x7F}));
    // A single mono sample of 1.0 goes to both channels of the frame.
    winmm::PcmWriter(2, 8).WriteMono(in + 4, 1, out);
    EXPECT_EQ(out, (std::vector<BYTE>{255, 255}));
}

// Amplitude of the component at Hz in x (Hann window; x holds many periods).
double Level(const std::vector<double>& x, double hz, double rate) {
    // Correlates the windowed signal with one complex tone. That tone need not lie on a bin of a
    // transform, so the level of a frequency between two bins is measured correctly as well.
    std::complex<double> sum;
    double weights = 0;
    const auto n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n);
        weights += w;
        sum +=
            w * x[i] * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    }
    // A real tone puts half its amplitude at hz and half at -hz, hence the factor 2. For 2048
    // samples the weights add up to 1024, so a full-scale tone gives a sum near 512 and a result
    // of 1.
    return 2 * std::abs(sum) / weights;
}

// The floor keeps the logarithm finite for silence, which comes out as -240 dB. An amplitude of 1
// is 0 dB and 0.001 is -60 dB.
double Decibels(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-12)); }

struct ToneCase {
    int inChannels;
    double inRate;
    int outChannels;
    double outRate;
    double hz;
    bool inBand;  // below 90 % of the lower rate's Nyquist frequency
};

// A full-scale tone through the converter, in uneven pieces as a device hands
// them over. In band: the same frequency at the same level (within 0.1 dB).
// Out of band (above the output's Nyquist frequency): nothing folds back;
// whatever comes out is at least 60 dB below full scale.
TEST(Pcm, ConverterKeepsTonesInBandAndRejectsWhatWouldFoldBack) {
    // Output at 11025 Hz can carry up to 5512.5 Hz, so 4900 Hz must survive and 5700 Hz must not.
    // Without filtering, 5700 Hz would reappear at 11025 - 5700 = 5325 Hz.
    const ToneCase cases[] = {
        {1, 44100, 1, 11025, 1000, true},   {1, 44100, 1, 11025, 4500, true},
        {1, 44100, 1, 11025, 4900, true},   {1, 44100, 1, 11025, 5700, false},
        {1, 44100, 1, 11025, 7000, false},  {1, 44100, 1, 11025, 10000, false},
        {1, 44100, 1, 11025, 20000, false}, {2, 48000, 1, 11025, 1000, true},
        {2, 48000, 1, 11025, 3300, true},   {2, 48000, 1, 11025, 10000, false},
        {2, 48000, 1, 11025, 23000, false}, {1, 48000, 2, 22050, 9000, true},
        {1, 48000, 2, 22050, 12000, false}, {2, 44100, 2, 8000, 3000, true},
        {2, 44100, 2, 8000, 4100, false},   {1, 8000, 1, 11025, 3000, true},
        {1, 11025, 1, 44100, 5000, true},   {1, 11025, 1, 11025, 5000, true},
    };
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.inChannels) + "x" + std::to_string(c.inRate) + " -> " +
                     std::to_string(c.outChannels) + "x" + std::to_string(c.outRate) + ", " +
                     std::to_string(c.hz) + " Hz");
        // At 0.6 seconds even the 8000 Hz output has about 4800 frames, enough for the 3072 used
        // below.
        const auto frames = static_cast<std::size_t>(c.inRate * 0.6);
        std::vector<float> in;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto v = static_cast<float>(
                std::sin(2 * std::numbers::pi * c.hz * static_cast<double>(i) / c.inRate));
            for (int ch = 0; ch < c.inChannels; ++ch) in.push_back(v);
        }
        winmm::FrameConverter conv(c.inChannels, c.inRate, c.outChannels, c.outRate);
        std::vector<float> out;
        const auto ich = static_cast<std::size_t>(c.inChannels);
        // Piece sizes run 1, 8, 57, 400, 1301, 108 and so on, and the last is cut to what is left.
        // The position moves on by the old size before the next one is computed. Process appends
        // to out, so the pieces join up there.
        for (std::size_t at = 0, piece = 1; at < frames; at += piece, piece = piece * 7 % 1500 + 1)
            conv.Process(in.data() + ich * at, std::min(piece, frames - at), out);
        const auto och = static_cast<std::size_t>(c.outChannels);
        const std::size_t made = out.size() / och;
        // Everything but the filter's delay has come out.
        EXPECT_LE(static_cast<double>(made), 0.6 * c.outRate + 1);
        // Nothing flushes the converter here, so up to 30 ms of output may still be inside the
        // filter, some 330 frames at 11025 Hz.
        EXPECT_GE(static_cast<double>(made), 0.6 * c.outRate - 0.03 * c.outRate);

        // 2048 frames after the filter has settled; every channel alike.
        const std::size_t first = 1024, n = 2048;
        // Guards the loop below, which would otherwise read past the end of out.
        ASSERT_GE(made, first + n);
        std::vector<double> x;
        for (std::size_t f = first; f < first + n; ++f) {
            for (std::size_t ch = 1; ch < och; ++ch) ASSERT_EQ(out[f * och + ch], out[f * och]);
            x.push_back(out[f * och]);
        }
        if (c.inBand) {
            // The tolerance is one bin: 5.4 Hz at an output rate of 11025 Hz.
            EXPECT_NEAR(testing_audio::PeakHz(x, c.outRate), c.hz, c.outRate / n);
            EXPECT_NEAR(Decibels(Level(x, c.hz, c.outRate)), 0.0, 0.1);
        } else {
            // A folded tone could land anywhere, so the loudest of all bins is judged, not the one
            // at the tone's own frequency.
            const auto mags = testing_audio::Magnitudes(x);
            const double loudest = *std::max_element(mags.begin(), mags.end());
            // A full-scale tone on a bin gives n / 4 through the window.
            EXPECT_LT(Decibels(loudest / (n / 4.0)), -60.0);
        }
    }
}

TEST(Pcm, ConverterCopiesOrMixesChannelsAndStartsAfreshWhenCleared) {
    winmm::FrameConverter up(1, 8000, 2, 8000);
    const float ramp[] = {0.1f, 0.2f, 0.3f};
    std::vector<float> two;
    // With equal rates the samples come out at once and unchanged, which is why exact equality can
    // be asked for.
    up.Process(ramp, 3, two);
    EXPECT_EQ(two, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}));
    // Mixing down takes the average of the channels: 0.1 and 0.3 give 0.2, and -1 and 1 cancel to
    // 0.
    winmm::FrameConverter down(2, 8000, 1, 8000);
    const float pairs[] = {0.1f, 0.3f, -1.0f, 1.0f};
    std::vector<float> one;
    down.Process(pairs, 2, one);
    EXPECT_EQ(one, (std::vector<float>{0.2f, 0.0f}));

    // After Clear the resampler has no memory of the loud signal before.
    winmm::FrameConverter conv(1, 44100, 1, 11025);
    const std::vector<float> loud(4410, 1.0f), quiet(44100, 0.0f);
    std::vector<float> out;
    conv.Process(loud.data(), loud.size(), out);
    // Resets the converter's inner state. Clearing out on the next line merely discards samples
    // already produced, so both steps are needed.
    conv.Clear();
    out.clear();
    conv.Process(quiet.data(), quiet.size(), out);
    // Without this, an empty result would let the loop below succeed with nothing compared.
    ASSERT_FALSE(out.empty());
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

// A driver whose thread the test plays: frames go through the capture's
// queue, as from a sound card's callback.
class PushDriver : public winmm::Driver {
public:
    PushDriver(int channels, double rate) : channels_(channels), rate_(rate) {}
    int DeviceCount() override { return 1; }
    winmm::DeviceCaps Caps(int) override { return {"Pushed", 0, 2}; }
    int DefaultDevice() override { return 0; }
    MMRESULT Query(int, const WAVEFORMATEX&) override { return MMSYSERR_NOERROR; }
    // Asks the capture for a queue in this driver's own channel count and rate, not those of the
    // requested format, so any conversion happens behind the queue. The stream is a plain base
    // object, since the test itself supplies the frames.
    MMRESULT Open(int, winmm::Capture& target, std::unique_ptr<winmm::Stream>& result) override {
        queue = target.OpenInput(channels_, rate_);
        result = std::make_unique<winmm::Stream>();
        return queue != nullptr ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
    }
    // Borrowed from the capture by Open. The tests use it between opening and closing the device.
    winmm::FrameQueue* queue = nullptr;

private:
    int channels_;
    double rate_;
};

// The counterpart of the fixture's method for tests that hold a handle of their own.
DWORD Position(HWAVEIN h, UINT type) {
    MMTIME t{};
    t.wType = type;
    EXPECT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    return t.u.sample;
}

// Values that 16-bit PCM gives back exactly: k / 32767 becomes k.
std::vector<float> Counting(int from, int count) {
    std::vector<float> v;
    for (int k = from; k < from + count; ++k) v.push_back(static_cast<float>(k) / 32767.0f);
    return v;
}

// Joins the low and the high byte and restores the sign through the 16-bit cast: 0C FE becomes
// 0xFE0C, which is -500. A single byte left at the end is ignored.
std::vector<int> Words(const Buffer& b) {
    std::vector<int> v;
    for (std::size_t i = 0; i + 1 < b.hdr.dwBytesRecorded; i += 2)
        v.push_back(static_cast<std::int16_t>(b.bytes[i] | b.bytes[i + 1] << 8));
    return v;
}

// The integers that a recording of Counting with the same arguments should decode to.
std::vector<int> Range(int from, int count) {
    std::vector<int> v;
    for (int k = from; k < from + count; ++k) v.push_back(k);
    return v;
}

TEST(FrameQueue, FramesFromADriverThreadFillTheBuffersOnTheGuiThread) {
    auto owned = std::make_unique<PushDriver>(1, 11025);
    // Taken before the ownership moves into the driver list. It stays valid until the list is
    // replaced at the end of the test.
    PushDriver* driver = owned.get();
    ASSERT_TRUE(winmm::SetDrivers(Drivers(std::move(owned))));
    Inbox inbox;
    HWND wnd = AllocateHWnd(TWndMethod(&inbox, &Inbox::On));
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f = Pcm(11025, 1, 16);
    ASSERT_EQ(waveInOpen(&h, 0, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    ASSERT_NE(driver->queue, nullptr);
    // 200 bytes are 100 frames of mono 16-bit sound.
    Buffer b[3] = {Buffer(200), Buffer(200), Buffer(200)};
    for (auto& x : b) {
        waveInPrepareHeader(h, &x.hdr, sizeof(WAVEHDR));
        waveInAddBuffer(h, &x.hdr, sizeof(WAVEHDR));
    }
    // Pushed while stopped: lost.
    std::thread([&] { driver->queue->Push(Counting(-500, 50).data(), 50); }).join();
    waveInStart(h);
    // Ten pushes of 25 frames make 250: two full buffers and 50 frames in the third. The pieces do
    // not depend on the buffer size, but their order must be kept.
    std::thread producer([&] {
        for (int k = 0; k < 250; k += 25) driver->queue->Push(Counting(k, 25).data(), 25);
    });
    producer.join();
    // The wake-up brings them in through the event loop.
    WaitForBuffers(inbox, 2);
    ASSERT_EQ(inbox.Data(), (std::vector<const WAVEHDR*>{&b[0].hdr, &b[1].hdr}));
    EXPECT_EQ(Words(b[0]), Range(0, 100));
    EXPECT_EQ(Words(b[1]), Range(100, 100));
    EXPECT_TRUE(b[0].SentinelIntact());

    // Stop takes what came before it, even with the event loop not run since.
    std::thread([&] { driver->queue->Push(Counting(250, 30).data(), 30); }).join();
    // The 30 frames just pushed are still in the queue, and stop has to take them before it
    // returns the third buffer: 50 + 30 = 80 frames, the values 200 to 279.
    waveInStop(h);
    std::thread([&] { driver->queue->Push(Counting(900, 10).data(), 10); }).join();
    Pump();
    ASSERT_EQ(inbox.Count(MM_WIM_DATA), 3);
    EXPECT_EQ(Words(b[2]), Range(200, 80));
    // 250 + 30 frames. What was pushed before the start and after the stop does not count.
    EXPECT_EQ(Position(h, TIME_SAMPLES), 280u);
    // Frames pushed while the device is stopped are ignored, not counted as dropped: that count is
    // for frames that found the queue full.
    EXPECT_EQ(driver->queue->Dropped(), 0u);

    waveInReset(h);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    DeallocateHWnd(wnd);
    Pump();
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

TEST(FrameQueue, AFullQueueDropsWholeFramesAndCountsThem) {
    auto owned = std::make_unique<PushDriver>(2, 8000);
    PushDriver* driver = owned.get();
    ASSERT_TRUE(winmm::SetDrivers(Drivers(std::move(owned))));
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f = Pcm(8000, 2, 16);
    ASSERT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // No buffer is queued, but recording has to run, because a stopped device ignores what is
    // pushed.
    waveInStart(h);
    // Far more than the queue holds, with nobody taking: the rest is dropped.
    const std::vector<float> second(2 * 8000 * 10, 0.25f);
    std::size_t taken = 0;
    // Push counts in frames, not samples: 80000 frames are 160000 floats here. It returns how many
    // it accepted.
    std::thread([&] { taken = driver->queue->Push(second.data(), 8000 * 10); }).join();
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, 8000u * 10);
    // Accepted and dropped frames must add up to what was pushed.
    EXPECT_EQ(driver->queue->Dropped(), 8000u * 10 - taken);
    waveInReset(h);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

}  // namespace

// --- the sound-file device ---

namespace {

// Records the whole file as the recorder does: Count buffers of Frames frames
// queued, each queued again as soon as it comes back, until the device has
// read the file and no buffer has come back for a while; then a stop returns
// the partly filled one. Returns the recorded bytes in order.
std::vector<BYTE> RecordFile(const WAVEFORMATEX& f, int count, std::size_t frames,
                             const winmm::SoundFileProgress& progress) {
    // The inbox, the window and the buffers belong to this call, so the device must be closed
    // before it returns.
    Inbox inbox;
    HWND wnd = AllocateHWnd(TWndMethod(&inbox, &Inbox::On));
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 0, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    std::vector<BYTE> recorded;
    // A fatal assertion cannot be used in a function that returns a value, so a failed open ends
    // here with an empty result.
    if (h == nullptr) return recorded;
    // Held by pointer so that no Buffer moves when the vector grows: the device keeps the
    // addresses of headers queued earlier.
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < count; ++i) {
        buffers.push_back(std::make_unique<Buffer>(static_cast<DWORD>(frames * f.nBlockAlign)));
        waveInPrepareHeader(h, &buffers.back()->hdr, sizeof(WAVEHDR));
        waveInAddBuffer(h, &buffers.back()->hdr, sizeof(WAVEHDR));
    }
    waveInStart(h);
    std::size_t taken = 0;
    // Handles the returns that are new since the last call; taken is the index of the first one
    // not yet seen. The bytes must be copied before the header is queued again, because the device
    // then reuses the same storage and byte count.
    auto take = [&] {
        const auto data = inbox.Data();
        for (; taken < data.size(); ++taken) {
            auto* hdr = const_cast<WAVEHDR*>(data[taken]);
            recorded.insert(recorded.end(), hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
            waveInAddBuffer(h, hdr, sizeof(WAVEHDR));
        }
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int idle = 0;
    while (idle < 20 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const std::size_t before = taken;
        take();
        // Counts quiet rounds in a row. A returned buffer, or a file not yet read to its end, sets
        // the count back to 0, so buffers still on their way are not missed.
        idle = progress.ended && taken == before ? idle + 1 : 0;
    }
    // Stop posts the partly filled buffer, Pump delivers it and take copies it. The order matters,
    // as a reset would lose nothing of the data but leave later returns uncopied.
    waveInStop(h);
    Pump();
    take();
    // The last take queued its buffer again, so the queue must be emptied before the close can
    // succeed.
    waveInReset(h);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    DeallocateHWnd(wnd);
    Pump();
    for (const auto& b : buffers) EXPECT_TRUE(b->SentinelIntact());
    return recorded;
}

// The same decoding for bytes joined from many buffers.
std::vector<int> Words(const std::vector<BYTE>& bytes) {
    std::vector<int> v;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        v.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    return v;
}

}  // namespace

TEST(SoundFile, ProbeReadsTheHeaderAndNamesWhatItCannotRead) {
    scratch::Dir dir;
    testing_audio::WriteWav(dir / "mono16.wav", 11025, 1, 16, std::vector<int>(500, 7));
    // The samples are interleaved, so 200 of them in two channels are 100 frames.
    testing_audio::WriteWav(dir / "stereo8.wav", 8000, 2, 8, std::vector<int>(200, -3));
    testing_audio::WriteWav(dir / "wide24.wav", 48000, 1, 24, std::vector<int>(100, 1 << 20));
    {
        // The name promises a sound but the content has no header, so the probe has to go by the
        // content. Closing the file writes out the buffered text before the probe reads it.
        FILE* f = std::fopen((dir / "text.wav").c_str(), "w");
        std::fputs("not a sound\n", f);
        std::fclose(f);
    }
    // Opening a FIFO for reading normally blocks until a writer appears, so a probe that simply
    // opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    // What the probe should report for one file. For a failure, error is a fragment that the
    // message must contain, and the numbers are not looked at.
    struct Case {
        std::string file;
        bool ok;
        int rate, channels, bits;
        std::int64_t frames;
        std::string error;
    };
    const Case cases[] = {
        {"mono16.wav", true, 11025, 1, 16, 500, ""},
        {"stereo8.wav", true, 8000, 2, 8, 100, ""},
        {"wide24.wav", true, 48000, 1, 16, 100, ""},  // wider than 16 bits: 16
        {"missing.wav", false, 0, 0, 0, 0, "does not exist"},
        {"text.wav", false, 0, 0, 0, 0, "is no sound file that can be read"},
        {"fifo.wav", false, 0, 0, 0, 0, "not a regular file"},  // and no wait for a writer
        {"", false, 0, 0, 0, 0, "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        winmm::SoundFileInfo info;
        std::string error;
        ASSERT_EQ(winmm::ProbeSoundFile(dir / c.file, info, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.bits, c.bits);
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_NE(info.format.find("WAV"), std::string::npos) << info.format;
    }
}

// In its own format the file comes back sample for sample, block after block,
// and the last, partial block on the stop; nothing is lost however few buffers
// are queued, since the device reads only what they can hold.
TEST(SoundFile, FillsTheBuffersWithTheWholeFileInOrder) {
    scratch::Dir dir;
    std::vector<int> samples;
    // The values run from -10000 to 9999 in steps of 37 and wrap round. None repeats within 5000
    // samples, so a lost or swapped block cannot go unnoticed.
    for (int i = 0; i < 5000; ++i) samples.push_back((i * 37) % 20000 - 10000);
    testing_audio::WriteWav(dir / "ramp.wav", 11025, 1, 16, samples);
    // 5000 frames make 19 blocks of 256 and a rest of 136, which comes back on the stop. With two
    // buffers the device must keep waiting for one to be queued again.
    for (int count : {2, 8}) {
        SCOPED_TRACE(count);
        auto progress = std::make_shared<winmm::SoundFileProgress>();
        ASSERT_TRUE(winmm::SetDrivers(
            Drivers(winmm::MakeSoundFileDriver(dir / "ramp.wav", false, progress))));
        const auto words = Words(RecordFile(Pcm(11025, 1, 16), count, 256, *progress));
        EXPECT_TRUE(progress->ended);
        EXPECT_EQ(progress->error, "");
        EXPECT_EQ(progress->framesRead, 5000);
        // Checked first, so the loop below indexes both vectors within their bounds.
        ASSERT_EQ(words.size(), samples.size());
        for (std::size_t i = 0; i < words.size(); ++i)
            ASSERT_NEAR(words[i], samples[i], 1) << "frame " << i;
    }
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

// A file at another rate and channel count goes through the resampler: a tone
// stays at its frequency, on every channel, and the length follows the rate.
TEST(SoundFile, ConvertsRateAndChannels) {
    scratch::Dir dir;
    std::vector<int> samples;
    const int rate = 8000, frames = 8000;
    for (int i = 0; i < frames; ++i) {
        // A period of 8 samples, the same in both channels, so mixing to mono leaves the tone as
        // it is.
        const int v = static_cast<int>(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
        samples.push_back(v);
        samples.push_back(v);
    }
    testing_audio::WriteWav(dir / "tone.wav", rate, 2, 16, samples);
    auto progress = std::make_shared<winmm::SoundFileProgress>();
    ASSERT_TRUE(
        winmm::SetDrivers(Drivers(winmm::MakeSoundFileDriver(dir / "tone.wav", false, progress))));
    const auto words = Words(RecordFile(Pcm(44100, 1, 16), 8, 1024, *progress));
    EXPECT_TRUE(progress->ended);
    // What the resampler holds back comes out at the end: exactly a second.
    EXPECT_EQ(words.size(), 44100u);
    // 4096 samples from well inside the recording, clear of the start and the end of the resampled
    // signal.
    const std::vector<double> middle(words.begin() + 20000, words.begin() + 20000 + 4096);
    // A bin is about 10.8 Hz wide here, so the tone may be off by some 16 Hz.
    EXPECT_NEAR(testing_audio::PeakHz(middle, 44100), 1000, 44100.0 / 4096 * 1.5);
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

// Paced, the file is read as a microphone would hear it: a tenth of a second
// of a ten-second file after a tenth of a second.
TEST(SoundFile, PacedReadingKeepsToRealTime) {
    scratch::Dir dir;
    // 110250 samples at 11025 Hz last ten seconds.
    testing_audio::WriteWav(dir / "long.wav", 11025, 1, 8, std::vector<int>(110250, 0));
    auto progress = std::make_shared<winmm::SoundFileProgress>();
    ASSERT_TRUE(
        winmm::SetDrivers(Drivers(winmm::MakeSoundFileDriver(dir / "long.wav", true, progress))));
    Inbox inbox;
    HWND wnd = AllocateHWnd(TWndMethod(&inbox, &Inbox::On));
    HWAVEIN h = nullptr;
    const WAVEFORMATEX f = Pcm(11025, 1, 8);
    ASSERT_EQ(waveInOpen(&h, 0, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    // Room for 20 seconds, twice the file, so buffer space cannot be what holds the reading back.
    Buffer b(11025 * 20);
    waveInPrepareHeader(h, &b.hdr, sizeof(WAVEHDR));
    waveInAddBuffer(h, &b.hdr, sizeof(WAVEHDR));
    waveInStart(h);
    // In 300 ms about 3300 frames are due. The limits of 1102 and 33075 leave wide room for a slow
    // machine, yet a file read at full speed would reach 110250.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GT(progress->framesRead, 11025 / 10);
    EXPECT_LT(progress->framesRead, 11025 * 3);
    EXPECT_FALSE(progress->ended);
    // The large buffer is still being filled, so it has to be taken back before the close.
    waveInReset(h);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    DeallocateHWnd(wnd);
    Pump();
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}
