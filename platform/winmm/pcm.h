// Sample conversions for drivers: float frames to PCM bytes, and frames of one
// rate and channel count to another.
#pragma once

#include <cstddef>
#include <vector>

#include "winmm/wavein.h"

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
// (copying channels round-robin, or mixing down to mono) and sample rates
// (linear interpolation), keeping its state between calls.
class FrameConverter {
public:
    FrameConverter(int InChannels, double InRate, int OutChannels, double OutRate);
    // Appends the converted frames to Out.
    void Process(const float* In, std::size_t Frames, std::vector<float>& Out);

private:
    void Map(const float* in, float* out) const;
    int inChannels_, outChannels_;
    double step_;   // input frames per output frame
    double t_ = 0;  // position of the next output frame after prev_
    bool primed_ = false;
    std::vector<float> prev_, cur_;
};

}  // namespace winmm
