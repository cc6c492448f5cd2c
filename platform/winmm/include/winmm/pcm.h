// Sample conversions for drivers: float frames to PCM bytes, and frames of one
// rate and channel count to another.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "winmm/mmtypes.h"

namespace winmm {

// Encodes float samples (full scale -1 to 1, clipped) as 8-bit unsigned or
// 16-bit signed little-endian PCM.
class PcmWriter {
public:
    PcmWriter(int Channels, int Bits) : channels_(Channels), bits_(Bits) {}
    // Samples holds Frames × Channels interleaved values; Out is replaced.
    void Write(const float* Samples, std::size_t Frames, std::vector<BYTE>& Out) const;
    // One value per frame, the same on every channel; Out is replaced.
    void WriteMono(const float* Values, std::size_t Frames, std::vector<BYTE>& Out) const;

private:
    void Put(float v, BYTE* at) const;
    int channels_;
    int bits_;
};

// Converts a continuous stream of interleaved frames between channel counts
// (copying channels round-robin, or mixing down to mono) and sample rates. The
// rate conversion is a band-limited resampler (libsoxr, its "high quality"
// setting): what lies above the lower rate's Nyquist frequency is filtered out
// instead of folding back into the band; up to about 91 % of that frequency
// passes flat. Its state (filter history, position between samples) carries
// over from one call to the next, so the pieces may have any length. The
// filter delays the output by a few milliseconds. Equal rates are only mapped.
class FrameConverter {
public:
    // Throws std::runtime_error when the resampler cannot be made.
    FrameConverter(int InChannels, double InRate, int OutChannels, double OutRate);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Appends the converted frames to Out.
    void Process(const float* In, std::size_t Frames, std::vector<float>& Out);
    // Forgets the signal so far: the next frames start a new one.
    void Clear();

private:
    struct Resampler;
    void Map(const float* in, float* out) const;
    int inChannels_, outChannels_;
    double ratio_;                          // output frames per input frame
    std::unique_ptr<Resampler> resampler_;  // none when the rates are equal
    std::vector<float> mapped_;
};

}  // namespace winmm
