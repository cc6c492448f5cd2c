#include "winmm/pcm.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace winmm {

void PcmWriter::Put(float v, BYTE* at) const {
    v = std::clamp(v, -1.0f, 1.0f);
    if (bits_ == 8) {
        *at = static_cast<BYTE>(std::lround(v * 127.0f) + 128);
    } else {
        auto s = static_cast<std::int16_t>(std::lround(v * 32767.0f));
        auto u = static_cast<std::uint16_t>(s);
        at[0] = static_cast<BYTE>(u & 0xFF);
        at[1] = static_cast<BYTE>(u >> 8);
    }
}

void PcmWriter::Write(const float* Samples, std::size_t Frames, std::vector<BYTE>& Out) const {
    const std::size_t width = static_cast<std::size_t>(bits_ / 8);
    const std::size_t n = Frames * static_cast<std::size_t>(channels_);
    Out.resize(n * width);
    for (std::size_t i = 0; i < n; ++i) Put(Samples[i], &Out[i * width]);
}

void PcmWriter::WriteMono(const float* Values, std::size_t Frames, std::vector<BYTE>& Out) const {
    const std::size_t width = static_cast<std::size_t>(bits_ / 8);
    const std::size_t ch = static_cast<std::size_t>(channels_);
    Out.resize(Frames * ch * width);
    for (std::size_t f = 0; f < Frames; ++f)
        for (std::size_t c = 0; c < ch; ++c) Put(Values[f], &Out[(f * ch + c) * width]);
}

struct FrameConverter::Resampler {
    soxr_t soxr = nullptr;
    ~Resampler() { soxr_delete(soxr); }
};

FrameConverter::FrameConverter(int InChannels, double InRate, int OutChannels, double OutRate)
    : inChannels_(InChannels), outChannels_(OutChannels), ratio_(OutRate / InRate) {
    if (InRate == OutRate) return;
    // One thread: the conversion runs inside the caller's time slice. DFTs of
    // at most 1024 points: the output then follows the input piece by piece
    // (the default sizes hold it back for about 75 ms and release it in bursts
    // of three 256-sample blocks), at a delay of 14 to 22 ms from 44.1 or 48 kHz
    // down to 11025 Hz.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_large_dft_size = 10;
    soxr_error_t error = nullptr;
    resampler_ = std::make_unique<Resampler>();
    resampler_->soxr = soxr_create(InRate, OutRate, static_cast<unsigned>(OutChannels), &error,
                                   nullptr, &quality, &runtime);
    if (resampler_->soxr == nullptr || error != nullptr)
        throw std::runtime_error(std::string("cannot convert the sample rate: ") +
                                 soxr_strerror(error));
}

FrameConverter::~FrameConverter() = default;

void FrameConverter::Map(const float* in, float* out) const {
    if (outChannels_ == 1 && inChannels_ > 1) {
        float sum = 0;
        for (int c = 0; c < inChannels_; ++c) sum += in[c];
        out[0] = sum / static_cast<float>(inChannels_);
        return;
    }
    for (int c = 0; c < outChannels_; ++c) out[c] = in[c % inChannels_];
}

void FrameConverter::Process(const float* In, std::size_t Frames, std::vector<float>& Out) {
    const auto ich = static_cast<std::size_t>(inChannels_);
    const auto och = static_cast<std::size_t>(outChannels_);
    const std::size_t start = Out.size();
    if (Frames == 0) return;  // (a null input would tell the resampler to flush)
    // Mapped first, so that the resampler works on the output's channels.
    float* mapped;
    if (resampler_ == nullptr) {
        Out.resize(start + Frames * och);
        mapped = Out.data() + start;
    } else {
        mapped_.resize(Frames * och);
        mapped = mapped_.data();
    }
    for (std::size_t f = 0; f < Frames; ++f) Map(In + f * ich, mapped + f * och);
    if (resampler_ == nullptr) return;

    // The resampler may hold output back; ask until it gives less than there
    // is room for and has taken all the input.
    std::size_t taken = 0;
    for (;;) {
        const std::size_t at = Out.size();
        const auto room =
            static_cast<std::size_t>(static_cast<double>(Frames - taken) * ratio_) + 64;
        Out.resize(at + room * och);
        std::size_t used = 0, made = 0;
        const soxr_error_t error =
            soxr_process(resampler_->soxr, mapped + taken * och, Frames - taken, &used,
                         Out.data() + at, room, &made);
        Out.resize(at + made * och);
        taken += used;
        if (error != nullptr || (used == 0 && made == 0)) break;
        if (taken == Frames && made < room) break;
    }
}

void FrameConverter::Clear() {
    if (resampler_ != nullptr) soxr_clear(resampler_->soxr);
}

}  // namespace winmm
