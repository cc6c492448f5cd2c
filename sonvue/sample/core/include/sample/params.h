// The recorder's persistent parameter objects: which wave-in device, and which
// PCM format. Any value is stored as given; whether a device or format works is
// decided only when the recorder opens or queries the device.
#pragma once

#include "rtl/method.h"
#include "vcl/component.h"

// A wave-in device number: 0 to waveInGetNumDevs() - 1, or -1 for WAVE_MAPPER.
class TWaveInDeviceID : public TPersistent {
public:
    TWaveInDeviceID() = default;

    int id() const { return FId; }
    // Stores the value; OnChange (Sender = this) only when it differs.
    void SetId(int Value);

    TNotifyEvent OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent Value) { FOnChange = Value; }

    // Copies id from another TWaveInDeviceID through SetId; any other source
    // (or none) is ignored without error. OnChange is not copied.
    void Assign(TPersistent* Source) override;

private:
    int FId = -1;
    TNotifyEvent FOnChange;

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};

// A PCM format: channel count, sample rate (Hz), bits per sample of one channel.
class TAudioLineParameters : public TPersistent {
public:
    TAudioLineParameters() = default;

    int Channels() const { return FChannels; }
    int Frequency() const { return FFrequency; }
    int BitsPerSample() const { return FBitsPerSample; }
    // Each stores its value; OnChange (Sender = this) only when it differs.
    void SetChannels(int Value);
    void SetFrequency(int Value);
    void SetBitsPerSample(int Value);

    TNotifyEvent OnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent Value) { FOnChange = Value; }

    // Writes Channels, Frequency, BitsPerSample from another
    // TAudioLineParameters, in that order, each through its setter (so up to
    // three OnChange calls). Any other source (or none) is ignored without
    // error. OnChange is not copied.
    void Assign(TPersistent* Source) override;

private:
    void Write(int& Field, int Value);

    int FChannels = 1;
    int FFrequency = 11025;
    int FBitsPerSample = 8;
    TNotifyEvent FOnChange;

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};
