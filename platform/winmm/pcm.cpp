/*
 * Encodes float samples as PCM bytes and refits a stream of frames to another channel count and
 * rate. Both writers size the output first, then encode sample by sample through Put. Process maps
 * each input frame to the output channels, then interpolates between the last two mapped frames,
 * which carry over between calls.
 */
#include "winmm/pcm.h"

#include <algorithm>
#include <cmath>

namespace winmm {

void PcmWriter::Put(float v, BYTE* at) const {
    // Clipping first keeps the rounded results in range: 1 to 255 around 128, or -32767 to 32767.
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

FrameConverter::FrameConverter(int InChannels, double InRate, int OutChannels, double OutRate)
    : inChannels_(InChannels),
      outChannels_(OutChannels),
      step_(InRate / OutRate),
      prev_(static_cast<std::size_t>(OutChannels)),
      cur_(static_cast<std::size_t>(OutChannels)) {}

void FrameConverter::Map(const float* in, float* out) const {
    if (outChannels_ == 1 && inChannels_ > 1) {
        float sum = 0;
        for (int c = 0; c < inChannels_; ++c) sum += in[c];
        out[0] = sum / static_cast<float>(inChannels_);
        return;
    }
    // Two inputs feed three outputs as channels 0, 1, 0.
    for (int c = 0; c < outChannels_; ++c) out[c] = in[c % inChannels_];
}

void FrameConverter::Process(const float* In, std::size_t Frames, std::vector<float>& Out) {
    const auto och = static_cast<std::size_t>(outChannels_);
    for (std::size_t f = 0; f < Frames; ++f) {
        Map(In + f * static_cast<std::size_t>(inChannels_), cur_.data());
        // The first frame has no predecessor to interpolate from, so it yields no output.
        if (!primed_) {
            prev_ = cur_;
            primed_ = true;
            continue;
        }
        // Output frames that fall between prev_ (at 0) and cur_ (at 1).
        while (t_ < 1.0) {
            const auto w = static_cast<float>(t_);
            for (std::size_t c = 0; c < och; ++c)
                Out.push_back(prev_[c] + (cur_[c] - prev_[c]) * w);
            t_ += step_;
        }
        // Makes the position relative to cur_, the next prev_. With step_ 2, t_ goes 0, 2, 1: the
        // next pair outputs nothing and leaves 0.
        t_ -= 1.0;
        std::swap(prev_, cur_);
    }
}

}  // namespace winmm
