/*
 * Derives a PCM format's block size and byte rate: 44100 Hz, 2 channels and 16 bits give 4 and
 * 176400.
 */
#include "winmm/mmtypes.h"

namespace winmm {

WAVEFORMATEX PcmFormat(DWORD SamplesPerSec, WORD Channels, WORD BitsPerSample) {
    const auto align = static_cast<WORD>(Channels * BitsPerSample / 8);
    const DWORD bytesPerSec = DWORD{align} * SamplesPerSec;
    return WAVEFORMATEX{WAVE_FORMAT_PCM, Channels, SamplesPerSec, bytesPerSec, align,
                        BitsPerSample,   0};
}

}  // namespace winmm
