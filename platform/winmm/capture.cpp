/*
 * Copies recorded PCM bytes into a first-in, first-out queue of the caller's WAVEHDR buffers and
 * gives each back with MM_WIM_DATA. Add queues a header and Deliver fills from the front while
 * started; CompleteNext, Stop and Reset can give back headers that are not full. One mutex guards
 * the queue, the started flag and the position.
 */
#include <algorithm>
#include <cstring>

#include "winmm/driver.h"

namespace winmm {

bool ValidPcm(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nChannels == 0 || f.nSamplesPerSec == 0) return false;
    // For 16-bit stereo at 44100 samples a second, align is 2 * 16 / 8 = 4 and the byte rate
    // 176400. The 64-bit product keeps a wrapped value from matching.
    const unsigned align = unsigned{f.nChannels} * f.wBitsPerSample / 8;
    return f.nBlockAlign == align &&
           std::uint64_t{f.nAvgBytesPerSec} == std::uint64_t{align} * f.nSamplesPerSec;
}

Capture::Capture(HWAVEIN Handle, const WAVEFORMATEX& Format, HWND Callback)
    : handle_(Handle), format_(Format), callback_(Callback) {}

// PostMessage does not wait for the window, which matters because CompleteFront runs with mutex_
// held.
void Capture::Post(UINT Msg, LPARAM LParam) const {
    if (callback_ != nullptr)
        PostMessage(callback_, Msg, reinterpret_cast<WPARAM>(handle_), LParam);
}

// Needs mutex_ held and a queue that is not empty. The header is finished before the message goes
// out, since its owner may reuse it from then on.
void Capture::CompleteFront() {
    Entry e = queue_.front();
    queue_.pop_front();
    e.header->dwBytesRecorded = e.recorded;
    e.header->dwFlags = (e.header->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE;
    Post(MM_WIM_DATA, reinterpret_cast<LPARAM>(e.header));
}

// With buffers of 4 bytes, 10 bytes complete two and leave 2 in the third. Bytes that find no
// buffer are dropped and not counted in position_.
void Capture::Deliver(const BYTE* Data, std::size_t Bytes) {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    while (!queue_.empty()) {
        Entry& e = queue_.front();
        const std::size_t n = std::min<std::size_t>(Bytes, e.length - e.recorded);
        // Add accepts a null buffer of length 0, which must not reach memcpy.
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

// Works without Start. Writes from the beginning of the buffer, drops what does not fit and gives
// the header back even when partly filled.
bool Capture::CompleteNext(const BYTE* Data, std::size_t Bytes) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    Entry& e = queue_.front();
    const std::size_t n = std::min<std::size_t>(Bytes, e.length);
    if (n > 0) std::memcpy(e.data, Data, n);
    e.recorded = static_cast<DWORD>(n);
    position_ += n;
    CompleteFront();
    return true;
}

bool Capture::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

MMRESULT Capture::Add(WAVEHDR* h) {
    std::lock_guard lock(mutex_);
    if ((h->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    // The flags may have been rewritten by the caller; the queue is the truth.
    for (const Entry& e : queue_)
        if (e.header == h) return WAVERR_STILLPLAYING;
    if (h->lpData == nullptr && h->dwBufferLength > 0) return MMSYSERR_INVALPARAM;
    // The header is changed only after the checks, so a refused one stays as it was.
    h->dwBytesRecorded = 0;
    h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    // Address and length are copied, so later edits to the header do not change where Deliver
    // writes.
    queue_.push_back(Entry{h, reinterpret_cast<BYTE*>(h->lpData), h->dwBufferLength, 0});
    return MMSYSERR_NOERROR;
}

bool Capture::Queued(const WAVEHDR* h) const {
    std::lock_guard lock(mutex_);
    return std::any_of(queue_.begin(), queue_.end(), [h](const Entry& e) { return e.header == h; });
}

std::vector<const WAVEHDR*> Capture::QueuedHeaders() const {
    std::lock_guard lock(mutex_);
    std::vector<const WAVEHDR*> result;
    for (const Entry& e : queue_) result.push_back(e.header);
    return result;
}

bool Capture::Empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

void Capture::Start() {
    std::lock_guard lock(mutex_);
    started_ = true;
}

// Only a partly filled front buffer goes back; untouched ones wait for the next Start, and the
// position is kept.
void Capture::Stop() {
    std::lock_guard lock(mutex_);
    started_ = false;
    if (!queue_.empty() && queue_.front().recorded > 0) CompleteFront();
}

// Unlike Stop, gives back each queued header, even with 0 bytes recorded.
void Capture::Reset() {
    std::lock_guard lock(mutex_);
    started_ = false;
    while (!queue_.empty()) CompleteFront();
    position_ = 0;
}

std::uint64_t Capture::PositionBytes() const {
    std::lock_guard lock(mutex_);
    return position_;
}

}  // namespace winmm
