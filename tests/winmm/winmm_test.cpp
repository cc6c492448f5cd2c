#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "spectrum.h"
#include "vcl/messages.h"
#include "winmm/driver.h"
#include "winmm/pcm.h"
#include "winmm/scripted.h"
#include "winmm/wavein.h"

namespace {

void Pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}

struct Inbox {
    std::vector<TMessage> got;
    void On(TMessage& m) { got.push_back(m); }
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

WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
    const WORD align = static_cast<WORD>(channels * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

// A header over the first `length` bytes of its own storage; the rest holds a
// sentinel that the device must never touch.
struct Buffer {
    explicit Buffer(DWORD length) : bytes(length + 8, 0xEE) {
        hdr.lpData = reinterpret_cast<LPSTR>(bytes.data());
        hdr.dwBufferLength = length;
    }
    bool SentinelIntact() const {
        for (std::size_t i = hdr.dwBufferLength; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
    std::vector<BYTE> Recorded() const {
        return {bytes.begin(), bytes.begin() + hdr.dwBytesRecorded};
    }
    std::vector<BYTE> bytes;
    WAVEHDR hdr{};
};

std::vector<std::unique_ptr<winmm::Driver>> Drivers(std::unique_ptr<winmm::Driver> a,
                                                    std::unique_ptr<winmm::Driver> b = nullptr) {
    std::vector<std::unique_ptr<winmm::Driver>> v;
    v.push_back(std::move(a));
    if (b) v.push_back(std::move(b));
    return v;
}

class WaveIn : public ::testing::Test {
protected:
    void SetUp() override {
        dev = std::make_shared<winmm::ScriptedDevice>();
        ASSERT_TRUE(winmm::SetDrivers(Drivers(winmm::MakeScriptedDriver(dev))));
        wnd = AllocateHWnd(TWndMethod(&inbox, &Inbox::On));
    }
    void TearDown() override {
        if (h != nullptr) {
            waveInReset(h);
            waveInClose(h);
        }
        DeallocateHWnd(wnd);
        Pump();
        EXPECT_TRUE(winmm::UseDefaultDrivers());
    }
    void Open(const WAVEFORMATEX& f = Pcm(11025, 1, 8)) {
        ASSERT_EQ(waveInOpen(&h, 0, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
    }
    void Queue(Buffer& b) {
        ASSERT_EQ(waveInPrepareHeader(h, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(h, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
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
    HWAVEIN h = nullptr;
};

TEST_F(WaveIn, BuffersComeBackInQueueOrderFullThenPartlyFilledOnStop) {
    Open(Pcm(11025, 2, 16));  // 4 bytes a sample
    Pump();
    ASSERT_EQ(inbox.got.size(), 1u);
    EXPECT_EQ(inbox.got[0].Msg, MM_WIM_OPEN);
    EXPECT_EQ(inbox.got[0].WParam, reinterpret_cast<WPARAM>(h));

    Buffer b[3] = {Buffer(8), Buffer(8), Buffer(8)};
    for (auto& x : b) Queue(x);
    dev->Feed({9, 9, 9, 9});  // not started: lost
    Pump();
    EXPECT_TRUE(inbox.Data().empty());

    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    std::vector<BYTE> bytes(20);
    for (int i = 0; i < 20; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<BYTE>(i + 1);
    dev->Feed(bytes);
    Pump();
    ASSERT_EQ(inbox.Data(), (std::vector<const WAVEHDR*>{&b[0].hdr, &b[1].hdr}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b[i].hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(b[i].hdr.dwBytesRecorded, 8u);
        EXPECT_TRUE(b[i].SentinelIntact());
    }
    EXPECT_EQ(b[1].Recorded(), (std::vector<BYTE>{9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(b[2].hdr.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(Position(TIME_SAMPLES), 5u);
    EXPECT_EQ(Position(TIME_BYTES), 20u);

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
    EXPECT_EQ(dev->Queued().size(), 3u);

    waveInStart(h);
    dev->Feed({1, 2});
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    Pump();
    ASSERT_EQ(inbox.Data(), (std::vector<const WAVEHDR*>{&b[0].hdr, &b[1].hdr, &b[2].hdr}));
    EXPECT_EQ(b[0].Recorded(), (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(b[1].hdr.dwBytesRecorded, 0u);
    for (auto& x : b) EXPECT_NE(x.hdr.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(Position(TIME_SAMPLES), 0u);
    EXPECT_FALSE(dev->Started());

    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    Pump();
    EXPECT_EQ(inbox.got.back().Msg, MM_WIM_CLOSE);
    EXPECT_FALSE(dev->IsOpen());
    EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
    h = nullptr;
}

TEST_F(WaveIn, HeaderRulesProtectTheQueue) {
    Open();
    Buffer a(4), b(4);
    EXPECT_EQ(waveInAddBuffer(h, &a.hdr, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    Queue(a);
    EXPECT_EQ(waveInUnprepareHeader(h, &a.hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // A caller that rewrites the flags of a queued header cannot queue it twice.
    a.hdr.dwFlags = WHDR_PREPARED;
    EXPECT_EQ(waveInAddBuffer(h, &a.hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(dev->Queued().size(), 1u);
    EXPECT_EQ(waveInAddBuffer(h, &b.hdr, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    EXPECT_TRUE(dev->IsOpen());

    waveInReset(h);
    EXPECT_EQ(waveInUnprepareHeader(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(a.hdr.dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(waveInPrepareHeader(nullptr, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveIn, ScriptedCompletionHandsBackChosenBytes) {
    Open();
    Buffer a(4), b(4);
    Queue(a);
    Queue(b);
    EXPECT_TRUE(dev->Complete({7, 7, 7, 7, 7, 7}));  // cut to the buffer
    EXPECT_TRUE(dev->Complete({5}));
    EXPECT_FALSE(dev->Complete({1}));
    Pump();
    EXPECT_EQ(a.Recorded(), (std::vector<BYTE>{7, 7, 7, 7}));
    EXPECT_TRUE(a.SentinelIntact());
    EXPECT_EQ(b.Recorded(), (std::vector<BYTE>{5}));
    EXPECT_EQ(inbox.Count(MM_WIM_DATA), 2);
}

struct FormatCase {
    const char* what;
    WAVEFORMATEX format;
    UINT device;
    MMRESULT expected;
};

TEST_F(WaveIn, FormatQueriesCheckTheRecordAndTheDevice) {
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
    for (const auto& c : cases)
        EXPECT_EQ(waveInOpen(nullptr, c.device, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected)
            << c.what;

    dev->accepts = [](const WAVEFORMATEX& f) { return f.nChannels == 1; };
    WAVEFORMATEX stereo = Pcm(11025, 2, 8);
    EXPECT_EQ(waveInOpen(nullptr, 0, &stereo, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(&h, 0, &stereo, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(dev->IsOpen());

    WAVEFORMATEX mono = Pcm(11025, 1, 8);
    EXPECT_EQ(waveInOpen(nullptr, 0, &mono, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(&h, 0, &mono, 0, 0, 0x30000), MMSYSERR_INVALFLAG);
    dev->openResult = MMSYSERR_ALLOCATED;
    EXPECT_EQ(waveInOpen(&h, 0, &mono, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
}

TEST_F(WaveIn, CapabilitiesNameTheDeviceAndItsStandardFormats) {
    dev->name = "A capture device with a very long product name";
    dev->accepts = [](const WAVEFORMATEX& f) {
        return f.nSamplesPerSec == 11025 && f.nChannels == 1;
    };
    WAVEINCAPSA caps;
    std::memset(&caps, 0x55, sizeof caps);
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), std::string(dev->name, 0, 31));
    EXPECT_EQ(caps.dwFormats, WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16);

    WAVEINCAPSA mapped{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &mapped, sizeof mapped), MMSYSERR_NOERROR);
    EXPECT_STREQ(mapped.szPname, caps.szPname);

    // Only as many bytes as the caller says are written.
    std::memset(&caps, 0x55, sizeof caps);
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
    int DefaultDevice() override { return -1; }
    MMRESULT Query(int, const WAVEFORMATEX&) override { return MMSYSERR_NOERROR; }
    MMRESULT Open(int, winmm::Capture&, std::unique_ptr<winmm::Stream>&) override {
        return MMSYSERR_NODRIVER;
    }
};

TEST(WaveInDevices, NumberedAcrossDriversWithTheMapperFallingBackToTheTestSignal) {
    ASSERT_TRUE(winmm::SetDrivers(
        Drivers(std::make_unique<NoDefaultDriver>(), winmm::MakeTestSignalDriver())));
    ASSERT_EQ(waveInGetNumDevs(), 3u);
    WAVEINCAPSA caps{};
    const char* names[] = {"Line 0", "Line 1", "Test signal"};
    for (UINT i = 0; i < 3; ++i) {
        ASSERT_EQ(waveInGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, names[i]);
    }
    EXPECT_EQ(caps.dwFormats, 0x0FFFu);
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Test signal");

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
    EXPECT_FALSE(winmm::UseDefaultDrivers());
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(winmm::UseDefaultDrivers());
}

// Runs the event loop until `n` buffers came back or a few seconds passed.
void WaitForBuffers(const Inbox& inbox, int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (inbox.Count(MM_WIM_DATA) < n && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
}

TEST(TestSignal, RecordsAnyFormatWithTheSameSignalOnEveryChannel) {
    ASSERT_TRUE(winmm::SetDrivers(Drivers(winmm::MakeTestSignalDriver())));
    const WAVEFORMATEX formats[] = {Pcm(8000, 3, 8), Pcm(44100, 2, 16)};
    for (const auto& f : formats) {
        Inbox inbox;
        HWND wnd = AllocateHWnd(TWndMethod(&inbox, &Inbox::On));
        HWAVEIN h = nullptr;
        ASSERT_EQ(
            waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(wnd), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
        const std::size_t frames = 512;
        Buffer b(static_cast<DWORD>(frames * f.nBlockAlign));
        waveInPrepareHeader(h, &b.hdr, sizeof(WAVEHDR));
        waveInAddBuffer(h, &b.hdr, sizeof(WAVEHDR));
        waveInStart(h);
        WaitForBuffers(inbox, 1);
        waveInReset(h);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        DeallocateHWnd(wnd);
        Pump();
        ASSERT_EQ(b.hdr.dwBytesRecorded, b.hdr.dwBufferLength) << f.nSamplesPerSec;
        EXPECT_TRUE(b.SentinelIntact());

        std::vector<double> first;
        for (std::size_t i = 0; i < frames; ++i) {
            const BYTE* frame = b.bytes.data() + i * f.nBlockAlign;
            const std::size_t width = f.wBitsPerSample / 8u;
            auto value = [&](std::size_t c) {
                const BYTE* s = frame + c * width;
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
    const float in[] = {-2.0f, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f};
    std::vector<BYTE> out;
    winmm::PcmWriter(1, 8).Write(in, 6, out);
    EXPECT_EQ(out, (std::vector<BYTE>{1, 1, 128, 192, 255, 255}));
    winmm::PcmWriter(1, 16).Write(in, 6, out);
    EXPECT_EQ(
        out, (std::vector<BYTE>{0x01, 0x80, 0x01, 0x80, 0, 0, 0x00, 0x40, 0xFF, 0x7F, 0xFF, 0x7F}));
    winmm::PcmWriter(2, 8).WriteMono(in + 4, 1, out);
    EXPECT_EQ(out, (std::vector<BYTE>{255, 255}));
}

TEST(Pcm, ConverterResamplesAndMixesDown) {
    // One second of a 1 kHz tone at 48 kHz, left and right in phase.
    const double rate = 48000;
    std::vector<float> stereo;
    for (int i = 0; i < 48000; ++i) {
        const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / rate));
        stereo.push_back(v);
        stereo.push_back(v);
    }
    winmm::FrameConverter conv(2, rate, 1, 11025);
    std::vector<float> mono;
    // In uneven pieces, as a device hands them over.
    for (std::size_t at = 0, piece = 1; at < 48000; at += piece, piece = piece * 3 % 1000 + 1)
        conv.Process(stereo.data() + 2 * at, std::min<std::size_t>(piece, 48000 - at), mono);
    EXPECT_NEAR(static_cast<double>(mono.size()), 11025, 2);
    std::vector<double> x(mono.begin(), mono.begin() + 2048);
    EXPECT_NEAR(testing_audio::PeakHz(x, 11025), 1000, 11025 / 2048.0);
    EXPECT_NEAR(*std::max_element(mono.begin(), mono.end()), 0.5, 0.01);

    winmm::FrameConverter up(1, 8000, 2, 8000);
    const float ramp[] = {0.1f, 0.2f, 0.3f};
    std::vector<float> two;
    up.Process(ramp, 3, two);
    EXPECT_EQ(two, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
