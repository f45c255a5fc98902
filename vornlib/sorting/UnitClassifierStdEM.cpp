/*
 * Gives each spike the unit of the best-fitting Gaussian in a single pass, without iterating.
 * Classify scales points and seeds alike, labels each spike with its nearest seed, and Statistics
 * turns those labels into a mean and covariance per seed. UnitOf then scores each spike against
 * these components, so a spike can end up in another unit than its nearest seed.
 */
#include "vornlib/sorting/UnitClassifierStdEM.h"

#include <cmath>

using namespace unit_classifier;

namespace {

constexpr double kScale = 2000.0;

struct Component {
  int count = 0;
  double mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0, det = 0, norm = 0;
};

// Labels are shifted by one: entry 0 collects spikes labelled -1 and is not scored, and entry j
// belongs to seed j - 1 and unit j.
std::vector<Component> Statistics(const Points& p, const std::vector<int>& labels, int k) {
  std::vector<Component> comp(std::size_t(k) + 1);
  const std::size_t n = labels.size();
  for (std::size_t i = 0; i < n; ++i) {
    Component& c = comp[std::size_t(labels[i] + 1)];
    ++c.count;
    c.mx += p.x[i];
    c.my += p.y[i];
  }
  for (Component& c : comp) {
    if (c.count == 0) continue;
    c.mx /= c.count;
    c.my /= c.count;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Component& c = comp[std::size_t(labels[i] + 1)];
    const double dx = p.x[i] - c.mx, dy = p.y[i] - c.my;
    c.sxx += dx * dx;
    c.syy += dy * dy;
    c.sxy += dx * dy;
  }
  for (Component& c : comp) {
    // Sample covariance, divided by count - 1. A single spike gets zeros, so its determinant is 0
    // and the component cannot win on density.
    const double div = c.count >= 2 ? c.count - 1.0 : 0.0;
    c.sxx = div > 0 ? c.sxx / div : 0.0;
    c.syy = div > 0 ? c.syy / div : 0.0;
    c.sxy = div > 0 ? c.sxy / div : 0.0;
    c.det = c.sxx * c.syy - c.sxy * c.sxy;
    // The constant is 1 / (2 pi), the normaliser of a two-dimensional Gaussian.
    c.norm = c.det > 0 ? 0.15915494307111402 / std::sqrt(c.det) : 0.0;
  }
  return comp;
}

// The seeded component of highest responsibility; 0 when none is above 0.
std::uint8_t UnitOf(const std::vector<Component>& comp, double x, double y, std::vector<double>& r) {
  const int k = int(comp.size()) - 1;
  // The same weight for each component, so it cancels in the ratio below.
  const double weight = 1.0 / (k + 1);
  double g = 0.0;
  for (int j = 1; j <= k; ++j) {
    const Component& c = comp[std::size_t(j)];
    r[std::size_t(j)] = 0.0;
    if (c.det == 0.0) continue;
    const double dx = x - c.mx, dy = y - c.my;
    const double q = (c.syy * dx * dx + c.sxx * dy * dy - 2 * c.sxy * dx * dy) / c.det;
    r[std::size_t(j)] = weight * c.norm * std::exp(-0.5 * q);
    g += r[std::size_t(j)];
  }
  int best = 0;
  double bestR = 0.0;
  for (int j = 1; j <= k; ++j) {
    const double rj = g != 0.0 ? r[std::size_t(j)] / g : 1.0;
    if (rj > bestR) {
      bestR = rj;
      best = j;
    }
  }
  return std::uint8_t(best);
}

}  // namespace

bool UnitClassifierStdEM::Classify(int nSpikes, std::span<std::uint8_t> spikes, int nSeeds, const SeedPoint* seeds,
                                   int) {
  if (nSpikes > ClassifierScratch::kMaxLabelled) return false;
  SpikeBlock block;
  if (!SplitSpikes(nSpikes, spikes, block)) return false;
  if (!FeaturesReady(*this, block.channel, "Standard EM", false)) return false;
  // A negative count or missing seeds mean no seeds; UnitOf then has nothing to score and returns
  // 0 for each spike.
  const int k = nSeeds < 0 || !seeds ? 0 : nSeeds;
  if (k > kMaxSeeds) return false;
  const Points p = ComputePoints(*m_pFeatureSpace, block, false, kScale);
  ClassifierScratch scratch;
  // Seeds need the same scale as the points, or the nearest-centre distances would compare
  // different units.
  for (int j = 0; j < k; ++j) scratch.centres[std::size_t(j)] = {kScale * seeds[j].x, kScale * seeds[j].y, 0.0};
  scratch.centreCount = k;
  std::vector<int> labels(static_cast<std::size_t>(nSpikes));
  AssignNearestCentres(scratch, p.x.data(), p.y.data(), nullptr, false, 1, nSpikes, labels.data());
  const std::vector<Component> comp = Statistics(p, labels, k);
  std::vector<std::uint8_t> units(static_cast<std::size_t>(nSpikes));
  // Scratch space shared by the calls to UnitOf, which overwrites entries 1..k each time.
  std::vector<double> r(std::size_t(k) + 1);
  for (int i = 0; i < nSpikes; ++i) units[std::size_t(i)] = UnitOf(comp, p.x[std::size_t(i)], p.y[std::size_t(i)], r);
  Publish(*this, block, units, k);
  return true;
}
