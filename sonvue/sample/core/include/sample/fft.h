// TFFT: turns each block of a recorder into a magnitude spectrum and tells its
// own listeners (the spectrum views) that a new one is ready.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>

#include "sample/source.h"
#include "vcl/component.h"

class TRecorder;

// Keeps a sliding history of the last BufSize samples of its source and, after
// every block, runs an unwindowed radix-2 transform over the whole history
// (oldest sample first). BufSize is always a power of two, never below the
// source's BufSize.
//
// Lifetime: the analyser registers with its source when Source is written and
// forgets it when the source reports seDestroying or is removed. Its own
// listeners must remove themselves (or be told seDestroying) before it goes.
// Thread: the GUI thread only; everything runs inside the recorder's
// notification.
class TFFT : public TComponent {
public:
    explicit TFFT(TComponent* AOwner);
    ~TFFT() override;

    // LoadSamples, Transform, then seData to the listeners. A block that cannot
    // be analysed (no tables yet, or longer than BufSize) is skipped entirely:
    // nothing is loaded, transformed or notified.
    virtual void Analyze();
    // The listener registered with the source recorder.
    virtual void SourceEvent(TObject* Sender, TSourceEvent Event);
    virtual void AddListener(const TSourceListener& Listener);
    virtual void RemoveListener(const TSourceListener& Listener);

    TRecorder* Source() const { return FSource; }
    // Registers with the recorder and takes its sample rate; builds no tables
    // (they are built when the recorder reports seOpened). Writing the current
    // source does nothing; writing nullptr only detaches.
    void SetSource(TRecorder* Value);

    int BufSize() const { return FBufSize; }
    // Rounds up to a power of two not below the source's BufSize; rebuilds the
    // tables when they exist. A write that rounds to the size already held
    // does nothing.
    void SetBufSize(int Value);

    // Hz of a bin: Bin * sample rate / BufSize, truncated.
    int BinFrequency(int Bin) const;
    // |work[Bin]| / sqrt(BufSize). Valid for 0 <= Bin < BufSize while the
    // tables exist; 0 otherwise.
    double Magnitude(int Bin) const;
    // Magnitude(Bin) in dB relative to a full-scale sine centred on a bin (which
    // reads 0 dBFS there); FullScale is the source's (8192 without a source).
    // A magnitude of 0 reads kSilenceDb.
    double MagnitudeDb(int Bin) const;
    // The magnitude that reads 0 dBFS: FullScale * sqrt(BufSize) / 2.
    double FullScaleMagnitude() const;
    // What a magnitude of 0 reads in dBFS: below anything 16-bit samples hold.
    static constexpr double kSilenceDb = -200.0;
    // Converts a magnitude to dBFS as MagnitudeDb does.
    double ToDb(double Magnitude) const;

    // Makes every table for the current size (history zeroed), then seOpened to
    // the listeners. Does nothing without a source.
    void BuildTables();
    // Releases every table; afterwards none exists.
    void FreeTables();
    // BufSize := the smallest power of two not below BufSize and the source's
    // BufSize (at least 1).
    void AdjustSize();
    // Shifts the source's current block into the history and loads the work
    // array in bit-reversed order. Returns false, touching nothing, when there
    // are no tables, no source, or the block is longer than BufSize.
    bool LoadSamples();
    // In-place forward transform of the work array; no scaling. No-op without
    // tables.
    void Transform();

    // Observers of the internal state, for inspection and tests.
    bool Attached() const { return FAttached; }
    int SampleRate() const { return FSampleRate; }
    bool HasTables() const { return FTables != nullptr; }
    // REQUIRES: HasTables().
    int StageCount() const;
    // REQUIRES: HasTables(), 0 <= k < BufSize.
    int BitReversal(int k) const;
    std::complex<double> Work(int k) const;
    double History(int k) const;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    struct Tables;

    void Detach();
    // The smallest power of two not below Value and the source's BufSize.
    int RoundedSize(int Value) const;

    bool FAttached = false;
    TRecorder* FSource = nullptr;
    int FBufSize = 1024;
    int FSampleRate = 0;
    TListenerTable FListeners;
    std::unique_ptr<Tables> FTables;

public:
    // Declares the published properties for form files; registering twice
    // does nothing.
    static void RegisterClass();
};
