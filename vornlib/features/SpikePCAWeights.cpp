// SpikePCA::WeightSamples: how far each sample position's distribution is
// from a normal one. Positions where the spikes of different units part have
// multi-modal, non-normal values; those carry the separation.

#include "vornlib/features/SpikePCA.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kMinBins = 11;
constexpr int kMaxBins = 51;

// Stirling's series with ten Bernoulli terms after raising x to at least 7.
// Own code: std::lgamma writes the process-wide signgam, and several client
// threads compute at once.
double LogGamma(double x) {
  if (x <= 0.0) return 1e308;
  if (x == 1.0 || x == 2.0) return 0.0;
  static constexpr std::array<double, 10> kTerms = {
      1.0 / 12, -1.0 / 360, 1.0 / 1260, -1.0 / 1680, 1.0 / 1188,
      -691.0 / 360360, 1.0 / 156, -3617.0 / 122400, 43867.0 / 244188, -174611.0 / 125400};
  double shift = 0.0;
  while (x < 7.0) {
    shift += std::log(x);
    x += 1.0;
  }
  const double inv2 = 1.0 / (x * x);
  double series = 0.0, power = 1.0 / x;
  for (double term : kTerms) {
    series += term * power;
    power *= inv2;
  }
  return (x - 0.5) * std::log(x) - x + 0.9189385332046728 + series - shift;
}

double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

// Robust standardisation: (x - median) / (1.4825797 MAD).
void Standardise(std::vector<double>& x) {
  std::vector<double> work = x;
  const double m = Median(work);
  for (std::size_t i = 0; i < x.size(); ++i) work[i] = std::fabs(x[i] - m);
  const double r = 1.4825797 * Median(work);
  for (double& v : x) v = std::fabs(r) <= 1e-5 ? v - m : (v - m) / r;
}

// Counts in b equal bins over [lo, hi); values at hi fall outside.
void CountBins(const std::vector<double>& x, double lo, double width, int b, std::vector<int>& counts) {
  counts.assign(std::size_t(b), 0);
  for (double v : x) {
    const int bin = int((v - lo) / width);
    if (bin >= 0 && bin < b) ++counts[bin];
  }
}

// Knuth's optimal-binning rule over 11..51 bins, limited and made odd.
int BinCount(const std::vector<double>& x, double lo, double hi) {
  const double n = double(x.size());
  double best = 0.0;
  int bestBins = 0;
  std::vector<int> counts;
  for (int b = kMinBins; b <= kMaxBins; ++b) {
    CountBins(x, lo, (hi - lo) / b, b, counts);
    double logp = n * std::log(double(b)) + LogGamma(b / 2.0) - LogGamma(n + b / 2.0) - b * LogGamma(0.5);
    for (int c : counts) logp += LogGamma(c + 0.5);
    if (logp > best) best = logp, bestBins = b;
  }
  bestBins = std::min(bestBins, kMaxBins);
  return bestBins % 2 == 0 ? bestBins + 1 : bestBins;
}

// Sum of |normal fit - histogram| times the histogram's total rise and fall.
double Score(std::vector<double>& x) {
  Standardise(x);
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  const double min = *lo, max = *hi;
  // All values equal: no spread to score.
  if (!(max > min)) return 0.0;
  const int b = BinCount(x, min, max);
  const double width = (max - min) / b;
  std::vector<int> counts(std::size_t(b), 0);
  for (double v : x) ++counts[std::min(b - 1, int((v - min) / width))];
  double mean = 0.0, var = 0.0;
  for (double v : x) mean += v;
  mean /= double(x.size());
  for (double v : x) var += (v - mean) * (v - mean);
  const double sigma = std::sqrt(var / double(x.size()));
  if (!(sigma > 0.0)) return 0.0;
  std::vector<double> g(static_cast<std::size_t>(b));
  double gsum = 0.0;
  for (int k = 0; k < b; ++k) {
    const double z = ((k + 0.5) * width + min - mean) / sigma;
    gsum += g[k] = 0.39894226 / sigma * std::exp(-0.5 * z * z);
  }
  double d = 0.0;
  for (int k = 0; k < b; ++k)
    d += std::fabs((gsum > 0.0 ? g[k] / gsum : 0.0) - double(counts[k]) / double(x.size()));
  if (b < 2) return 0.0;
  const double top = *std::max_element(counts.begin(), counts.end());
  double p = 0.0;
  for (int k = 1; k < b; ++k) p += std::fabs(counts[k] - counts[k - 1]) / top;
  return 0.5 * p * d;
}

}  // namespace

std::vector<double> SpikePCA::WeightSamples(std::span<const float> table, int rows, int positions) {
  std::vector<double> weights(std::size_t(positions), 1.0);
  if (rows <= 0) return weights;
  std::vector<double> column(static_cast<std::size_t>(rows));
  double largest = 0.0;
  for (int s = 0; s < positions; ++s) {
    for (int r = 0; r < rows; ++r) column[r] = table[std::size_t(r) * positions + s];
    weights[s] = Score(column);
    largest = std::max(largest, weights[s]);
  }
  // Every score 0: no position stands out, all count alike.
  for (double& w : weights) w = largest > 0.0 ? w / largest : 1.0;
  return weights;
}
