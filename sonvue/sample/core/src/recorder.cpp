#include "sample/recorder.h"

#include <climits>
#include <cstring>
#include <new>

#include "rtl/exceptions.h"
#include "vcl/published.h"

// Device and Quality are nested objects: a form file sets their values in place.
// A generic write copies the given object's values (it stays its owner's);
// only SetDevice/SetQuality adopt.
void TRecorder::RegisterClass() {
    static const vcl::Published<TRecorder, TComponent> published(
        "TRecorder", [](vcl::ClassDecl<TRecorder>& c) {
            c.Property("Device", &TRecorder::Device, [](TRecorder& r, TWaveInDeviceID* v) {
                if (v != nullptr) r.Device()->Assign(v);
            });
            c.Property("Quality", &TRecorder::Quality, [](TRecorder& r, TAudioLineParameters* v) {
                if (v != nullptr) r.Quality()->Assign(v);
            });
            c.Property("BufSize", &TRecorder::BufSize, &TRecorder::SetBufSize, 256);
            c.Property("OnSample", &TRecorder::OnSample, &TRecorder::SetOnSample);
            // Reading the position opens the device: not for an inspector to show.
            c.Property("SamplePos", &TRecorder::SamplePos).Hidden();
            c.Property("AutoStart", &TRecorder::AutoStart, &TRecorder::SetAutoStart, false);
        });
}

TRecorder::TRecorder(TComponent* AOwner) : TComponent(AOwner) {
    FWnd = AllocateHWnd(TWndMethod(this, &TRecorder::WndProc));
    FDevice = std::make_unique<TWaveInDeviceID>();
    FQuality = std::make_unique<TAudioLineParameters>();
    // Handled once the message loop runs, after the owner has loaded the
    // streamed properties (AutoStart among them).
    PostMessage(FWnd, WM_USER, 0, 0);
}

TRecorder::~TRecorder() {
    FListeners.Notify(this, seDestroying);
    if (FWaveIn != nullptr) Stop();
    Close();
    DeallocateHWnd(FWnd);
    FDevice.reset();
    FQuality.reset();
}

void TRecorder::WndProc(TMessage& Msg) {
    switch (Msg.Msg) {
        case WM_USER:
            if (FAutoStart && !ComponentState().Contains(csDesigning)) Start();
            break;
        case MM_WIM_OPEN:
            FListeners.Notify(this, seOpened);
            break;
        case MM_WIM_CLOSE:
            FListeners.Notify(this, seClosed);
            break;
        case MM_WIM_DATA:
            // Buffers of a device that was closed (and perhaps reopened since)
            // are no longer ours to read.
            if (FWaveIn == nullptr || reinterpret_cast<HWAVEIN>(Msg.WParam) != FWaveIn) break;
            BufferDone();
            FListeners.Notify(this, seData);
            if (FOnSample) FOnSample(this);
            break;
        default:
            break;
    }
}

void TRecorder::FillFormat(WAVEFORMATEX& Format) const {
    Format = winmm::PcmFormat(static_cast<DWORD>(FQuality->Frequency()),
                              static_cast<WORD>(FQuality->Channels()),
                              static_cast<WORD>(FQuality->BitsPerSample()));
}

HWAVEIN TRecorder::Handle() {
    if (FWaveIn == nullptr) Open();
    return FWaveIn;
}

void TRecorder::Open() {
    if (FWaveIn != nullptr) return;
    const long long blockBytes =
        static_cast<long long>(FQuality->Channels()) * FBufSize * FQuality->BitsPerSample() / 8;
    WAVEFORMATEX format;
    FillFormat(format);
    const UINT device = static_cast<UINT>(FDevice->id());
    if (waveInOpen(nullptr, device, &format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
        throw EInOutError("Format not supported");
    // A negative or oversized buffer cannot be allocated: refuse before opening.
    if (blockBytes < 0 || blockBytes > INT_MAX) throw EInOutError("Error opening wavein");
    HWAVEIN handle = nullptr;
    if (waveInOpen(&handle, device, &format, reinterpret_cast<DWORD_PTR>(FWnd), 0,
                   CALLBACK_WINDOW) != MMSYSERR_NOERROR)
        throw EInOutError("Error opening wavein");
    FBlockBytes = static_cast<int>(blockBytes);
    try {
        FBuffers.reset(new BYTE[static_cast<std::size_t>(FBufferCount) *
                                static_cast<std::size_t>(FBlockBytes)]);
    } catch (const std::bad_alloc&) {
        waveInClose(handle);
        throw EInOutError("Error opening wavein");
    }
    FWaveIn = handle;
    // The device returns the headers in the order they are queued: 0 first.
    FRingIndex = 0;
    // Header 7 may still carry a done flag and a pointer into the buffers of an
    // earlier open; it must not be taken before it is queued again.
    std::memset(FHeaders, 0, sizeof FHeaders);
    for (int i = 0; i < FBufferCount - 1; ++i) QueueHeader(i);
}

void TRecorder::QueueHeader(int Index) {
    WAVEHDR& h = FHeaders[Index];
    h.lpData =
        reinterpret_cast<LPSTR>(FBuffers.get() + static_cast<std::size_t>(Index) * FBlockBytes);
    h.dwBufferLength = static_cast<DWORD>(FBlockBytes);
    h.dwFlags = 0;
    h.dwLoops = 0;
    waveInPrepareHeader(FWaveIn, &h, sizeof(WAVEHDR));
    waveInAddBuffer(FWaveIn, &h, sizeof(WAVEHDR));
}

void TRecorder::Close() {
    if (FWaveIn == nullptr) return;
    waveInReset(FWaveIn);
    waveInClose(FWaveIn);
    FWaveIn = nullptr;
    ReleaseBuffers();
}

void TRecorder::ReleaseBuffers() {
    FBuffers.reset();
    FBlockData = nullptr;
    FBlockByteCount = 0;
}

// The ring index is left alone: a device that was stopped still holds the
// headers queued before, and returns them, in queue order, after the start.
// Only an open, with nothing queued before it, begins again at header 0.
void TRecorder::Start() { waveInStart(Handle()); }

void TRecorder::Stop() { waveInStop(Handle()); }

void TRecorder::Reset() { waveInReset(Handle()); }

void TRecorder::BufferDone() {
    if (FWaveIn == nullptr) return;  // headers point into released memory
    const int cur = FRingIndex;
    if ((FHeaders[cur].dwFlags & WHDR_DONE) == 0) return;
    const int prev = (cur + FBufferCount - 1) % FBufferCount;
    FRingIndex = (cur + 1) % FBufferCount;
    waveInUnprepareHeader(FWaveIn, &FHeaders[cur], sizeof(WAVEHDR));
    QueueHeader(prev);
    FBlockData = reinterpret_cast<const BYTE*>(FHeaders[cur].lpData);
    FBlockByteCount = static_cast<int>(FHeaders[cur].dwBytesRecorded);
}

int TRecorder::BlockLength() const {
    if (FBlockData == nullptr) return 0;
    const long long frame =
        static_cast<long long>(FQuality->Channels()) * FQuality->BitsPerSample();
    if (frame == 0) return 0;
    const long long samples = static_cast<long long>(FBlockByteCount) * 8 / frame;
    return static_cast<int>(samples < FBlockByteCount ? samples : FBlockByteCount);
}

int TRecorder::SampleAt(int Index) const {
    if (FBlockData == nullptr) return 0;
    const BYTE* b = FBlockData;
    const auto i = static_cast<std::size_t>(Index);
    auto word = [b](std::size_t k) {
        return static_cast<int>(static_cast<std::int16_t>(b[2 * k] | (b[2 * k + 1] << 8)));
    };
    const int channels = FQuality->Channels();
    const int bits = FQuality->BitsPerSample();
    if (channels == 1 && bits == 8) return (b[i] - 128) * 64;
    if (channels == 1 && bits == 16) return word(i);
    if (channels == 2 && bits == 8) return (b[2 * i] + b[2 * i + 1] - 256) * 128;
    if (channels == 2 && bits == 16) return (word(2 * i) + word(2 * i + 1)) / 2;
    return b[i];
}

int TRecorder::FullScale() const {
    return FQuality->Channels() == 1 && FQuality->BitsPerSample() == 8 ? 8192 : 32768;
}

void TRecorder::AddListener(const TSourceListener& Listener) {
    if (!FListeners.Add(Listener)) ReportListenerTableFull(ClassName(), Name());
}

void TRecorder::RemoveListener(const TSourceListener& Listener) { FListeners.Remove(Listener); }

UINT TRecorder::DeviceCount() { return waveInGetNumDevs(); }

bool TRecorder::QualitySupported() {
    return FormatSupported(FQuality->Frequency(), FQuality->Channels(), FQuality->BitsPerSample());
}

bool TRecorder::FormatSupported(int Frequency, int Channels, int Bits) {
    const WAVEFORMATEX format = winmm::PcmFormat(
        static_cast<DWORD>(Frequency), static_cast<WORD>(Channels), static_cast<WORD>(Bits));
    return waveInOpen(nullptr, static_cast<UINT>(FDevice->id()), &format, 0, 0,
                      WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
}

DWORD TRecorder::SamplePos() {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    waveInGetPosition(Handle(), &time, sizeof(MMTIME));
    return time.u.sample;
}

void TRecorder::SetDevice(TWaveInDeviceID* Value) {
    if (Value == nullptr || Value == FDevice.get()) return;
    FDevice.reset(Value);
}

void TRecorder::SetQuality(TAudioLineParameters* Value) {
    if (Value == nullptr || Value == FQuality.get()) return;
    FQuality.reset(Value);
}

void TRecorder::SetBufSize(int Value) {
    if (Value == FBufSize) return;
    FBufSize = Value;
    Close();
}
