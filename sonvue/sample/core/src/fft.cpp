#include "sample/fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sample/recorder.h"
#include "vcl/published.h"

// Vectors never cross a call in this file (all helpers are always inlined),
// so GCC's note that passing one by value depends on the instruction set does
// not apply. (Some of these notes come at the end of the file.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// The largest power of two a signed 32-bit size can hold.
constexpr int kMaxSize = 1 << 30;

// Doubles between the real and the imaginary half of the work array.
constexpr std::size_t kWorkGap = 40;

}  // namespace

// Everything built for one transform size. The tables exist together or not
// at all, so they live in one object that the analyser owns or does not.
struct TFFT::Tables {
    explicit Tables(int n);

    int n;
    std::vector<double> history;            // the last n samples, oldest first
    double normaliser;                      // sqrt(n)
    int stages;                             // halvings that bring n - 1 to 0
    std::vector<std::int32_t> bitReversal;  // work position of each history element
    // The work array's complex numbers are kept as separate real and imaginary
    // halves, so that neighbouring butterflies run side by side in vector
    // registers. Both halves share one allocation, the imaginary one starting a little
    // past the end of the real one: loads of one half then never look like
    // stores to the other at the same 4 KiB offset, which would stall them.
    std::vector<double> workStore;
    double* workRe;
    double* workIm;
    // Stage s (index s - 1), entry l: (cos(2 pi l / 2^s), -sin(2 pi l / 2^s)).
    // Every stage holds n entries although stage s reads only its first 2^(s - 1).
    std::vector<std::vector<double>> twiddleRe, twiddleIm;
};

TFFT::Tables::Tables(int size)
    : n(size), history(static_cast<std::size_t>(size), 0.0), normaliser(std::sqrt(size)) {
    stages = 0;
    for (unsigned v = static_cast<unsigned>(n - 1); v != 0; v >>= 1) ++stages;

    bitReversal.resize(static_cast<std::size_t>(n));
    workStore.resize(2 * static_cast<std::size_t>(n) + kWorkGap);
    workRe = workStore.data();
    workIm = workRe + n + kWorkGap;

    twiddleRe.resize(static_cast<std::size_t>(stages));
    twiddleIm.resize(static_cast<std::size_t>(stages));
    double m = 2;
    for (std::size_t s = 0; s < twiddleRe.size(); ++s) {
        twiddleRe[s].resize(static_cast<std::size_t>(n));
        twiddleIm[s].resize(static_cast<std::size_t>(n));
        for (int l = 0; l < n; ++l) {
            double angle = (static_cast<double>(l) * 6.283185307179586) / m;
            twiddleRe[s][static_cast<std::size_t>(l)] = std::cos(angle);
            twiddleIm[s][static_cast<std::size_t>(l)] = -std::sin(angle);
        }
        m *= 2;
    }

    int j = 0;
    int half = n / 2;
    for (int k = 0; k <= n - 2; ++k) {
        bitReversal[static_cast<std::size_t>(k)] = j;
        int t = half;
        while (j >= t) {
            j -= t;
            t /= 2;
        }
        j += t;
    }
    bitReversal[static_cast<std::size_t>(n - 1)] = n - 1;
}

void TFFT::RegisterClass() {
    static const vcl::Published<TFFT, TComponent> published("TFFT", [](vcl::ClassDecl<TFFT>& c) {
        c.Property("Source", &TFFT::Source, &TFFT::SetSource);
        c.Property("BufSize", &TFFT::BufSize, &TFFT::SetBufSize, 1024);
    });
}

TFFT::TFFT(TComponent* AOwner) : TComponent(AOwner) {}

TFFT::~TFFT() {
    Detach();
    FListeners.Notify(this, seDestroying);
    FreeTables();
}

void TFFT::Detach() {
    if (FAttached && FSource != nullptr)
        FSource->RemoveListener(TSourceListener(this, &TFFT::SourceEvent));
    FAttached = false;
}

void TFFT::SetSource(TRecorder* Value) {
    if (Value == FSource) return;
    Detach();
    FSource = Value;
    if (Value == nullptr) return;
    FSampleRate = Value->Quality()->Frequency();
    if (!FAttached) {
        Value->AddListener(TSourceListener(this, &TFFT::SourceEvent));
        FAttached = true;
    }
    AdjustSize();
    Value->FreeNotification(this);
}

void TFFT::SetBufSize(int Value) {
    // A write that would leave the size as it is does nothing: the tables and
    // the history stay, and the listeners hear nothing.
    if (RoundedSize(Value) == FBufSize) return;
    FBufSize = Value;
    bool existed = HasTables();
    FreeTables();
    // Without a source BuildTables builds nothing, and would leave the size
    // unrounded; round it in that case too.
    if (existed && FSource != nullptr)
        BuildTables();
    else
        AdjustSize();
}

int TFFT::RoundedSize(int Value) const {
    int m = Value;
    if (FSource != nullptr && FSource->BufSize() > m) m = FSource->BufSize();
    int n = 1;
    // Stops at the largest representable power of two rather than overflow.
    while (n < m && n < kMaxSize) n *= 2;
    return n;
}

void TFFT::AdjustSize() { FBufSize = RoundedSize(FBufSize); }

void TFFT::BuildTables() {
    if (FSource == nullptr) return;
    FreeTables();
    AdjustSize();
    FTables = std::make_unique<Tables>(FBufSize);
    FListeners.Notify(this, seOpened);
}

void TFFT::FreeTables() { FTables.reset(); }

bool TFFT::LoadSamples() {
    if (FTables == nullptr || FSource == nullptr) return false;
    const int n = FTables->n;
    const int a = FSource->BlockLength();
    if (a > n || a < 0) return false;

    double* history = FTables->history.data();
    std::memmove(history, history + a, static_cast<std::size_t>(n - a) * sizeof(double));
    for (int i = 0; i < a; ++i) history[n - a + i] = static_cast<double>(FSource->SampleAt(i));

    double* re = FTables->workRe;
    double* im = FTables->workIm;
    const std::int32_t* rev = FTables->bitReversal.data();
    std::fill(im, im + n, 0.0);
    // The bit-reversal table is its own inverse, so work[table[j]] := history[j]
    // is work[k] := history[table[k]]: writing in order and reading scattered
    // is the cheaper way round.
    for (int k = 0; k < n; ++k) re[k] = history[rev[k]];
    return true;
}

namespace {

// One butterfly of the radix-2 step: t := w * hi; hi := lo - t; lo := lo + t.
// On vectors, side by side butterflies.
template <typename T>
[[gnu::always_inline]] inline void Butterfly(T wr, T wi, T& loRe, T& loIm, T& hiRe, T& hiIm) {
    const T tr = wr * hiRe - wi * hiIm;
    const T ti = wr * hiIm + wi * hiRe;
    hiRe = loRe - tr;
    hiIm = loIm - ti;
    loRe = loRe + tr;
    loIm = loIm + ti;
}

// Four doubles side by side. The operations are element-wise IEEE arithmetic
// (never fused), so four butterflies give exactly the scalar results.
typedef double V4 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V4 LoadV4(const double* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void StoreV4(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline V4 Broadcast(double x) { return V4{x, x, x, x}; }

// Rows a, b, c, d of a 4 x 4 block become its columns w, x, y, z.
[[gnu::always_inline]] inline void Transpose(V4 a, V4 b, V4 c, V4 d, V4& w, V4& x, V4& y, V4& z) {
    const V4 ab0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    const V4 ab1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const V4 cd0 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
    const V4 cd1 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    w = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    x = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    y = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    z = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// Stages from..to (1-based) of the transform over count entries of re/im,
// stage s using the twiddle tables twRe[s - 1], twIm[s - 1]; count is a
// multiple of 2^to.
//
// The butterflies of one stage touch disjoint pairs, so visiting them group
// by group (rather than twiddle by twiddle) gives the same results while
// walking memory in order. The first two stages have groups too small for an
// inner loop: they run together in registers, on sixteen entries at a time
// where there are that many. Built
// twice, for the baseline instruction set and for AVX2; the loader picks the
// one the processor runs. Under ThreadSanitizer the loader's call of the
// chooser is instrumented and runs before the sanitizer's runtime is up (the
// program dies before main), so that build has the baseline alone.
#if defined(__SANITIZE_THREAD__)
#define SAMPLE_FFT_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SAMPLE_FFT_CLONES
#endif
#endif
#ifndef SAMPLE_FFT_CLONES
#define SAMPLE_FFT_CLONES __attribute__((target_clones("avx2", "default")))
#endif
SAMPLE_FFT_CLONES void RunStages(double* __restrict re, double* __restrict im,
                                 const std::vector<double>* twRe, const std::vector<double>* twIm,
                                 int count, int from, int to) {
    int s = from;
    if (s == 1 && to >= 4) {
        // Sixteen entries at a time, turned so that each vector holds the
        // same position of four neighbouring groups of four.
        const V4 a0 = Broadcast(twRe[0][0]), b0 = Broadcast(twIm[0][0]);
        const V4 c0 = Broadcast(twRe[1][0]), d0 = Broadcast(twIm[1][0]);
        const V4 c1 = Broadcast(twRe[1][1]), d1 = Broadcast(twIm[1][1]);
        for (int k = 0; k < count; k += 16) {
            V4 r0, r1, r2, r3, i0, i1, i2, i3;
            Transpose(LoadV4(re + k), LoadV4(re + k + 4), LoadV4(re + k + 8), LoadV4(re + k + 12),
                      r0, r1, r2, r3);
            Transpose(LoadV4(im + k), LoadV4(im + k + 4), LoadV4(im + k + 8), LoadV4(im + k + 12),
                      i0, i1, i2, i3);
            Butterfly(a0, b0, r0, i0, r1, i1);
            Butterfly(a0, b0, r2, i2, r3, i3);
            Butterfly(c0, d0, r0, i0, r2, i2);
            Butterfly(c1, d1, r1, i1, r3, i3);
            V4 o0, o1, o2, o3;
            Transpose(r0, r1, r2, r3, o0, o1, o2, o3);
            StoreV4(re + k, o0);
            StoreV4(re + k + 4, o1);
            StoreV4(re + k + 8, o2);
            StoreV4(re + k + 12, o3);
            Transpose(i0, i1, i2, i3, o0, o1, o2, o3);
            StoreV4(im + k, o0);
            StoreV4(im + k + 4, o1);
            StoreV4(im + k + 8, o2);
            StoreV4(im + k + 12, o3);
        }
        s = 3;
    } else if (s == 1 && to >= 2) {
        const double a0 = twRe[0][0], b0 = twIm[0][0];
        const double c0 = twRe[1][0], d0 = twIm[1][0], c1 = twRe[1][1], d1 = twIm[1][1];
        for (int k = 0; k < count; k += 4) {
            double r0 = re[k], r1 = re[k + 1], r2 = re[k + 2], r3 = re[k + 3];
            double i0 = im[k], i1 = im[k + 1], i2 = im[k + 2], i3 = im[k + 3];
            Butterfly(a0, b0, r0, i0, r1, i1);
            Butterfly(a0, b0, r2, i2, r3, i3);
            Butterfly(c0, d0, r0, i0, r2, i2);
            Butterfly(c1, d1, r1, i1, r3, i3);
            re[k] = r0, re[k + 1] = r1, re[k + 2] = r2, re[k + 3] = r3;
            im[k] = i0, im[k + 1] = i1, im[k + 2] = i2, im[k + 3] = i3;
        }
        s = 3;
    } else if (s == 1 && to == 1) {
        for (int k = 0; k < count; k += 2)
            Butterfly(twRe[0][0], twIm[0][0], re[k], im[k], re[k + 1], im[k + 1]);
        s = 2;
    }
    // From the third stage on, half is a power of two of at least 4. Two
    // stages run in one pass where they can: the four quarters of a group of
    // 4 * half entries pass through both in registers.
    for (; s + 1 <= to; s += 2) {
        const int half = 1 << (s - 1);
        const double* w1r = twRe[s - 1].data();
        const double* w1i = twIm[s - 1].data();
        const double* w2r = twRe[s].data();
        const double* w2i = twIm[s].data();
        for (int k0 = 0; k0 < count; k0 += 4 * half) {
            double* r0 = re + k0;
            double* i0 = im + k0;
            double* r1 = r0 + half;
            double* i1 = i0 + half;
            double* r2 = r1 + half;
            double* i2 = i1 + half;
            double* r3 = r2 + half;
            double* i3 = i2 + half;
            for (int j = 0; j < half; j += 4) {
                V4 ar = LoadV4(r0 + j), ai = LoadV4(i0 + j);
                V4 br = LoadV4(r1 + j), bi = LoadV4(i1 + j);
                V4 cr = LoadV4(r2 + j), ci = LoadV4(i2 + j);
                V4 dr = LoadV4(r3 + j), di = LoadV4(i3 + j);
                const V4 ur = LoadV4(w1r + j), ui = LoadV4(w1i + j);
                Butterfly(ur, ui, ar, ai, br, bi);
                Butterfly(ur, ui, cr, ci, dr, di);
                Butterfly(LoadV4(w2r + j), LoadV4(w2i + j), ar, ai, cr, ci);
                Butterfly(LoadV4(w2r + j + half), LoadV4(w2i + j + half), br, bi, dr, di);
                StoreV4(r0 + j, ar);
                StoreV4(i0 + j, ai);
                StoreV4(r1 + j, br);
                StoreV4(i1 + j, bi);
                StoreV4(r2 + j, cr);
                StoreV4(i2 + j, ci);
                StoreV4(r3 + j, dr);
                StoreV4(i3 + j, di);
            }
        }
    }
    if (s == to) {
        const int half = 1 << (s - 1);
        const double* wr = twRe[s - 1].data();
        const double* wi = twIm[s - 1].data();
        for (int k0 = 0; k0 < count; k0 += 2 * half) {
            double* lr = re + k0;
            double* li = im + k0;
            double* hr = lr + half;
            double* hi = li + half;
            for (int j = 0; j < half; j += 4) {
                V4 ar = LoadV4(lr + j), ai = LoadV4(li + j);
                V4 br = LoadV4(hr + j), bi = LoadV4(hi + j);
                Butterfly(LoadV4(wr + j), LoadV4(wi + j), ar, ai, br, bi);
                StoreV4(lr + j, ar);
                StoreV4(li + j, ai);
                StoreV4(hr + j, br);
                StoreV4(hi + j, bi);
            }
        }
    }
}

// Entries (a power of two) whose early stages run together while they sit in
// the processor's cache: 2 x 16 KiB.
constexpr int kBlockStages = 11;

}  // namespace

void TFFT::Transform() {
    if (FTables == nullptr) return;
    Tables& t = *FTables;
    // A butterfly of stage s reads only results of earlier stages within its
    // own block of 2^s entries, so the early stages can finish one block
    // before the next starts: same operations, far fewer trips to memory.
    const int inBlock = std::min(t.stages, kBlockStages);
    const int block = 1 << inBlock;
    for (int k0 = 0; k0 < t.n; k0 += block)
        RunStages(t.workRe + k0, t.workIm + k0, t.twiddleRe.data(), t.twiddleIm.data(), block, 1,
                  inBlock);
    RunStages(t.workRe, t.workIm, t.twiddleRe.data(), t.twiddleIm.data(), t.n, inBlock + 1,
              t.stages);
}

void TFFT::Analyze() {
    if (!LoadSamples()) return;
    Transform();
    FListeners.Notify(this, seData);
}

void TFFT::SourceEvent(TObject* /*Sender*/, TSourceEvent Event) {
    switch (Event) {
        case seData:
            Analyze();
            break;
        case seDestroying:
            // The recorder is going away and empties its table itself.
            FAttached = false;
            break;
        case seClosed:
            break;
        case seOpened:
            // The recorder's format or block size may have changed.
            BuildTables();
            break;
    }
}

void TFFT::AddListener(const TSourceListener& Listener) {
    if (!FListeners.Add(Listener)) ReportListenerTableFull(ClassName(), Name());
}

void TFFT::RemoveListener(const TSourceListener& Listener) { FListeners.Remove(Listener); }

double TFFT::FullScaleMagnitude() const {
    const int fullScale = FSource != nullptr ? FSource->FullScale() : 8192;
    return fullScale * std::sqrt(static_cast<double>(FBufSize)) / 2.0;
}

double TFFT::ToDb(double Magnitude) const {
    if (!(Magnitude > 0)) return kSilenceDb;
    return std::max(kSilenceDb, 20.0 * std::log10(Magnitude / FullScaleMagnitude()));
}

double TFFT::MagnitudeDb(int Bin) const { return ToDb(Magnitude(Bin)); }

int TFFT::BinFrequency(int Bin) const {
    // 64-bit intermediate: Bin * rate overflows 32 bits for large sizes and
    // rates, while the quotient always fits.
    return static_cast<int>(static_cast<std::int64_t>(Bin) * FSampleRate / FBufSize);
}

double TFFT::Magnitude(int Bin) const {
    if (FTables == nullptr || Bin < 0 || Bin >= FTables->n) return 0.0;
    const double re = FTables->workRe[Bin];
    const double im = FTables->workIm[Bin];
    return std::sqrt(re * re + im * im) / FTables->normaliser;
}

int TFFT::StageCount() const { return FTables->stages; }

int TFFT::BitReversal(int k) const { return FTables->bitReversal.at(static_cast<std::size_t>(k)); }

std::complex<double> TFFT::Work(int k) const {
    if (k < 0 || k >= FTables->n) throw std::out_of_range("TFFT::Work");
    return {FTables->workRe[k], FTables->workIm[k]};
}

double TFFT::History(int k) const { return FTables->history.at(static_cast<std::size_t>(k)); }

void TFFT::Notification(TComponent* AComponent, TOperation Operation) {
    // The layer's bookkeeping of mutual free notifications lives in the
    // inherited handler.
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || FSource == nullptr ||
        AComponent != static_cast<TComponent*>(FSource))
        return;
    // The source may be removed from its owner before it is destroyed (an
    // owner tearing down its components tells all of them). It is still whole
    // then and still holds our listener, so unregister; a destroyed source has
    // already sent seDestroying and cleared the attached flag.
    Detach();
    FSource = nullptr;
    FreeTables();
}
