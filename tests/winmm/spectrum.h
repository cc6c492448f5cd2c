// A direct DFT for tests: the independent answer to "which frequency is this".
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace testing_audio {

// Magnitudes of bins 0 .. n/2 of the Hann-windowed signal.
inline std::vector<double> Magnitudes(const std::vector<double>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> twiddle(n);
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        twiddle[i] = std::polar(1.0, -a);
        windowed[i] = (0.5 - 0.5 * std::cos(a)) * x[i];
    }
    std::vector<double> mags(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum;
        for (std::size_t i = 0; i < n; ++i) sum += windowed[i] * twiddle[(k * i) % n];
        mags[k] = std::abs(sum);
    }
    return mags;
}

// The frequency of the strongest bin above DC between MinHz and MaxHz.
inline double PeakHz(const std::vector<double>& x, double rate, double minHz = 1,
                     double maxHz = 1e9) {
    const auto mags = Magnitudes(x);
    const double bin = rate / static_cast<double>(x.size());
    std::size_t best = 0;
    for (std::size_t k = 1; k < mags.size(); ++k) {
        const double hz = static_cast<double>(k) * bin;
        if (hz < minHz || hz > maxHz) continue;
        if (best == 0 || mags[k] > mags[best]) best = k;
    }
    return static_cast<double>(best) * bin;
}

}  // namespace testing_audio
