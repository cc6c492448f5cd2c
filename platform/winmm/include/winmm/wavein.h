// Wave-in devices: enumeration, capabilities, format query, open, buffer
// queueing, start/stop/reset/close and position. A device reports through
// messages posted to a callback window (MM_WIM_OPEN, MM_WIM_DATA, MM_WIM_CLOSE).
//
// Threads: every function here is meant for the GUI thread, the thread whose
// event loop runs the callback window. A driver's own thread (a sound card's
// real-time callback, the test signal's clock) never touches a header: it
// hands its frames over through a lock-free queue and wakes the GUI thread,
// which fills the queued buffers, returns them done and posts MM_WIM_DATA
// (winmm/driver.h, FrameQueue and Capture). So a buffer comes back only while
// the GUI thread's event loop runs, or inside waveInStop, waveInReset and
// waveInGetPosition, which first take what has arrived.
//
// Samples: 8-bit samples are unsigned (silence 128), 16-bit samples signed
// little-endian; the channels of one sample frame are interleaved.
#pragma once

#include "winmm/mmtypes.h"

// --- functions ---
UINT waveInGetNumDevs();
// uDeviceID: 0 to waveInGetNumDevs() - 1, or WAVE_MAPPER (the mapped device's
// capabilities). cbwic may be smaller than the record; only that much is written.
MMRESULT waveInGetDevCapsA(UINT uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic);
// With WAVE_FORMAT_QUERY only asks whether the device accepts the format
// (phwi may be null). Otherwise opens the device; with CALLBACK_WINDOW,
// dwCallback is the HWND that receives the device's messages.
MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
// Stops recording; the partly filled current buffer (if it holds any bytes)
// comes back done; empty buffers stay queued.
MMRESULT waveInStop(HWAVEIN hwi);
// Stops recording and returns every queued buffer done; the position restarts at 0.
MMRESULT waveInReset(HWAVEIN hwi);
// Fails with WAVERR_STILLPLAYING while buffers are queued. Stops the driver's
// threads before returning.
MMRESULT waveInClose(HWAVEIN hwi);
// Samples (or bytes, or milliseconds) recorded since the open or the last reset.
MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt);
