// TRecorder: records PCM sound from a wave-in device continuously into a ring
// of eight buffers and hands each completed buffer (the current block) to up to
// four listeners, then to OnSample.
//
// Thread: everything runs on the GUI thread; the device reports through
// messages posted to the recorder's hidden window.
//
// Consumers: AddListener once, RemoveListener with the same listener when done.
// On seData read BlockLength() and SampleAt(i) for 0 <= i < BlockLength(),
// inside the notification only: the block's memory is reused afterwards. On
// seDestroying forget the recorder.
#pragma once

#include <memory>

#include "rtl/method.h"
#include "sample/params.h"
#include "sample/source.h"
#include "vcl/component.h"
#include "winmm/wavein.h"
#include "winmsg/messages.h"

class TRecorder : public TComponent {
public:
    // Posts WM_USER to its own window: once the message loop runs, the
    // recorder starts itself when AutoStart is set (never in design mode).
    explicit TRecorder(TComponent* AOwner);
    // Tells the listeners seDestroying first, then stops and closes the device.
    ~TRecorder() override;

    // Starts the device (opening it when closed). The ring index stays where
    // it is: the buffers queued before a Stop come back after the start, in
    // queue order, and each is taken once.
    virtual void Start();
    virtual void Stop();
    virtual void Reset();
    // Takes the completed header at the ring index, if it is done, as the
    // current block and queues the previous one again.
    virtual void BufferDone();
    // Takes the highest free of the four entries; a full table drops the
    // listener silently. Adding one listener twice fills two entries.
    virtual void AddListener(const TSourceListener& Listener);
    // Empties every entry equal to Listener.
    virtual void RemoveListener(const TSourceListener& Listener);
    virtual UINT DeviceCount();
    // FormatSupported with Quality's Frequency, Channels, BitsPerSample.
    virtual bool QualitySupported();
    // Asks the Device whether it accepts the format; opens nothing.
    virtual bool FormatSupported(int Frequency, int Channels, int Bits);

    // The open device; opens it first when closed. Throws EInOutError
    // ("Format not supported", "Error opening wavein"); the recorder is then
    // left closed with no buffer memory.
    HWAVEIN Handle();
    // Opens the device with seven of the eight buffers queued, not started;
    // the ring index starts at header 0.
    void Open();
    // Resets and closes the device and releases the buffer memory; the current
    // block becomes empty. Listeners hear seClosed when the close message arrives.
    void Close();

    // Samples in the current block (0 when there is none).
    int BlockLength() const;
    // Sample Index of the current block, scaled by format: mono 8-bit
    // -8192..8128; stereo 8-bit -32768..32512; 16-bit as signed words (stereo:
    // the mean of both channels). REQUIRES: 0 <= Index < BlockLength().
    int SampleAt(int Index) const;
    // The amplitude of a full-scale sine in SampleAt's units for the current
    // Quality: 8192 for mono 8-bit, else 32768.
    int FullScale() const;

    // --- published properties ---
    // Owned. SetDevice/SetQuality adopt the given object (freeing the old one);
    // the object already held, or nullptr, changes nothing.
    TWaveInDeviceID* Device() const { return FDevice.get(); }
    void SetDevice(TWaveInDeviceID* Value);
    TAudioLineParameters* Quality() const { return FQuality.get(); }
    void SetQuality(TAudioLineParameters* Value);
    // Samples (frames) per buffer. Writing closes the device; the next Start reopens.
    int BufSize() const { return FBufSize; }
    void SetBufSize(int Value);
    // Called after the listeners for every buffer-done message.
    TNotifyEvent OnSample() const { return FOnSample; }
    void SetOnSample(TNotifyEvent Value) { FOnSample = Value; }
    // The device's input position in samples; opens a closed device.
    DWORD SamplePos();
    bool AutoStart() const { return FAutoStart; }
    void SetAutoStart(bool Value) { FAutoStart = Value; }

    // The recorder's hidden notification window.
    HWND WindowHandle() const { return FWnd; }

private:
    void WndProc(TMessage& Msg);
    void FillFormat(WAVEFORMATEX& Format) const;
    void QueueHeader(int Index);
    void ReleaseBuffers();

    static constexpr int kBufferCount = 8;

    HWND FWnd = nullptr;
    std::unique_ptr<TWaveInDeviceID> FDevice;
    std::unique_ptr<TAudioLineParameters> FQuality;
    bool FAutoStart = false;
    int FBufSize = 256;
    TNotifyEvent FOnSample;
    HWAVEIN FWaveIn = nullptr;
    int FRingIndex = 0;
    int FBlockBytes = 0;
    int FBufferCount = kBufferCount;
    std::unique_ptr<BYTE[]> FBuffers;
    WAVEHDR FHeaders[kBufferCount]{};
    const BYTE* FBlockData = nullptr;
    int FBlockByteCount = 0;
    int FBlockLength = 0;
    TListenerTable FListeners;

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};
