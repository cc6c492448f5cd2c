#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <boost/lockfree/spsc_queue.hpp>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "winmm/driver.h"
#include "winmm/pcm.h"

namespace winmm {

bool ValidPcm(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nChannels == 0 || f.nSamplesPerSec == 0) return false;
    const unsigned align = unsigned{f.nChannels} * f.wBitsPerSample / 8;
    return f.nBlockAlign == align &&
           std::uint64_t{f.nAvgBytesPerSec} == std::uint64_t{align} * f.nSamplesPerSec;
}

// --- FrameQueue ---

struct FrameQueue::Ring {
    explicit Ring(std::size_t values) : queue(values) {}
    boost::lockfree::spsc_queue<float> queue;
};

FrameQueue::FrameQueue(int Channels, double Rate, std::size_t CapacityFrames)
    : channels_(Channels),
      rate_(Rate),
      ring_(std::make_unique<Ring>(CapacityFrames * static_cast<std::size_t>(Channels))) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::runtime_error("no eventfd for the capture's wake-up");
}

FrameQueue::~FrameQueue() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::size_t FrameQueue::Push(const float* Samples, std::size_t Frames) {
    const auto ch = static_cast<std::size_t>(channels_);
    // Only this thread adds: the room can only grow until the push.
    const std::size_t n = std::min(Frames, ring_->queue.write_available() / ch);
    if (n > 0) ring_->queue.push(Samples, n * ch);
    if (n < Frames) dropped_.fetch_add(Frames - n, std::memory_order_relaxed);
    // One wake-up until the GUI thread has taken it (TakeWake): a write to an
    // eventfd neither blocks (the counter cannot fill) nor allocates.
    if (n > 0 && !wakePending_.exchange(true, std::memory_order_acq_rel)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(wakeFd_, &one, sizeof one);
    }
    return n;
}

std::size_t FrameQueue::Pop(float* Out, std::size_t MaxFrames) {
    const auto ch = static_cast<std::size_t>(channels_);
    // Pushes are whole frames, so whatever is there is too.
    return ring_->queue.pop(Out, MaxFrames * ch) / ch;
}

bool FrameQueue::TakeWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
    // An exchange, not a store: it reads the producer's flag and so sees
    // everything pushed before it; what is pushed after it wakes us again.
    return wakePending_.exchange(false, std::memory_order_acq_rel);
}

// --- Capture ---

namespace {
constexpr std::size_t kDrainFrames = 4096;  // taken from the queue at a time
}  // namespace

struct Capture::Input {
    Input(int channels, double rate, const WAVEFORMATEX& f)
        : converter(channels, rate, f.nChannels, f.nSamplesPerSec),
          writer(f.nChannels, f.wBitsPerSample) {
        // About a second, and room for a large callback at low rates.
        const auto capacity =
            std::max<std::size_t>(4 * kDrainFrames, static_cast<std::size_t>(std::lround(rate)));
        queue.reset(new FrameQueue(channels, rate, capacity));
        frames.resize(kDrainFrames * static_cast<std::size_t>(channels));
    }
    std::unique_ptr<FrameQueue> queue;
    FrameConverter converter;
    PcmWriter writer;
    std::vector<float> frames, converted;
    std::vector<BYTE> bytes;
    // Declared last: goes before the queue's eventfd is closed.
    std::unique_ptr<QSocketNotifier> notifier;
};

Capture::Capture(HWAVEIN Handle, const WAVEFORMATEX& Format, HWND Callback)
    : handle_(Handle), format_(Format), callback_(Callback) {}

Capture::~Capture() {
    // Without the application object (at exit) the event dispatcher is gone
    // and the notifier must not reach for it.
    if (input_ != nullptr && QCoreApplication::instance() == nullptr)
        (void)input_->notifier.release();
}

FrameQueue* Capture::OpenInput(int Channels, double Rate) {
    if (input_ != nullptr || Channels <= 0 || !(Rate > 0)) return nullptr;
    try {
        input_ = std::make_unique<Input>(Channels, Rate, format_);
    } catch (const std::exception&) {
        return nullptr;
    }
    // The wake-up reaches the event loop of the thread that opens the device
    // (the GUI thread); without one, frames move only in Stop, Reset and a
    // position query.
    if (QCoreApplication::instance() != nullptr) {
        input_->notifier =
            std::make_unique<QSocketNotifier>(input_->queue->wakeFd_, QSocketNotifier::Read);
        QObject::connect(input_->notifier.get(), &QSocketNotifier::activated, [this] {
            input_->queue->TakeWake();
            Drain();
        });
    }
    return input_->queue.get();
}

void Capture::Post(UINT Msg, LPARAM LParam) const {
    if (callback_ != nullptr)
        PostMessage(callback_, Msg, reinterpret_cast<WPARAM>(handle_), LParam);
}

void Capture::CompleteFront() {
    Entry e = queue_.front();
    queue_.pop_front();
    e.header->dwBytesRecorded = e.recorded;
    e.header->dwFlags = (e.header->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
    Post(MM_WIM_DATA, reinterpret_cast<LPARAM>(e.header));
}

void Capture::Drain() {
    if (input_ == nullptr) return;
    Input& in = *input_;
    while (const std::size_t n = in.queue->Pop(in.frames.data(), kDrainFrames)) {
        if (!Recording()) continue;  // recorded while stopped: lost
        in.converted.clear();
        in.converter.Process(in.frames.data(), n, in.converted);
        in.writer.Write(in.converted.data(), in.converted.size() / format_.nChannels, in.bytes);
        Deliver(in.bytes.data(), in.bytes.size());
    }
}

void Capture::Deliver(const BYTE* Data, std::size_t Bytes) {
    if (!Recording()) return;
    while (!queue_.empty()) {
        Entry& e = queue_.front();
        const std::size_t n = std::min<std::size_t>(Bytes, e.length - e.recorded);
        if (n > 0) std::memcpy(e.data + e.recorded, Data, n);
        e.recorded += static_cast<DWORD>(n);
        position_ += n;
        Data += n;
        Bytes -= n;
        if (e.recorded < e.length) break;  // all bytes placed
        CompleteFront();
        if (Bytes == 0) break;
    }
}

bool Capture::CompleteNext(const BYTE* Data, std::size_t Bytes) {
    if (queue_.empty()) return false;
    Entry& e = queue_.front();
    const std::size_t n = std::min<std::size_t>(Bytes, e.length);
    if (n > 0) std::memcpy(e.data, Data, n);
    e.recorded = static_cast<DWORD>(n);
    position_ += n;
    CompleteFront();
    return true;
}

MMRESULT Capture::Add(WAVEHDR* h) {
    if ((h->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    // The flags may have been rewritten by the caller; the queue is the truth.
    if (Queued(h)) return WAVERR_STILLPLAYING;
    if (h->lpData == nullptr && h->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
    h->dwBytesRecorded = 0;
    h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    queue_.push_back(Entry{h, reinterpret_cast<BYTE*>(h->lpData), h->dwBufferLength, 0});
    return MMSYSERR_NOERROR;
}

std::size_t Capture::QueuedRoom() const {
    std::size_t room = 0;
    for (const Entry& e : queue_) room += e.length - e.recorded;
    return room;
}

bool Capture::Queued(const WAVEHDR* h) const {
    return std::any_of(queue_.begin(), queue_.end(), [h](const Entry& e) { return e.header == h; });
}

std::vector<const WAVEHDR*> Capture::QueuedHeaders() const {
    std::vector<const WAVEHDR*> result;
    for (const Entry& e : queue_) result.push_back(e.header);
    return result;
}

void Capture::Start() {
    if (Recording()) return;
    // Frames that came while stopped are not part of the new recording; nor
    // is the converter's memory of the old one.
    Drain();
    if (input_ != nullptr) input_->converter.Clear();
    started_.store(true, std::memory_order_release);
}

void Capture::Stop() {
    Drain();  // what was recorded before the stop belongs to the buffers
    started_.store(false, std::memory_order_release);
    if (!queue_.empty() && queue_.front().recorded > 0) CompleteFront();
}

void Capture::Reset() {
    Drain();
    started_.store(false, std::memory_order_release);
    while (!queue_.empty()) CompleteFront();
    position_ = 0;
}

std::uint64_t Capture::PositionBytes() {
    Drain();
    return position_;
}

}  // namespace winmm
