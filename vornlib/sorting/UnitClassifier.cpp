/*
 * Supplies the shared steps around a spike-sorting run. Raw spike bytes are split into views, one
 * per event, and the views are turned into scaled feature coordinates. Seeding, centre refinement,
 * clique search and special functions work on plain numbers, and the resulting unit numbers are
 * written back through the same views. The views point into the caller's buffer, so it must
 * outlive the block. Centres and labels pass between seeding and refinement in a scratch object,
 * and seeding has to come first because it sets the centre count.
 */
#include "vornlib/sorting/UnitClassifier.h"

#include "vornlib/features/SpikeEvent.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/OsLog.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

bool UnitClassifier::Classify(int, std::span<std::uint8_t>, int, const SeedPoint*, int) { return true; }

namespace unit_classifier {

// Each event's own size gives the start of the next. On failure out may already hold the events
// accepted so far, so use it only after true.
bool SplitSpikes(int nSpikes, std::span<std::uint8_t> spikes, SpikeBlock& out) {
  out.events.clear();
  if (nSpikes < 1 || spikes.data() == nullptr) return false;
  out.events.reserve(std::size_t(nSpikes));
  std::size_t at = 0;
  for (int i = 0; i < nSpikes; ++i) {
    const SpikeEvent event(spikes.subspan(at));
    if (!event.ok()) return false;
    out.events.push_back(spikes.subspan(at, event.sizeBytes()));
    at += event.sizeBytes();
  }
  // Source and channel come from the first spike alone; later spikes are not compared with it.
  out.sourceId = spikes[vdp_layout::kSourceId];
  out.channel = byteorder::loadLe16(spikes.data() + vdp_layout::kChannel);
  return true;
}

Points ComputePoints(const FeatureSpace& fs, const SpikeBlock& block, bool threeD, double scale) {
  Points p;
  const std::size_t n = block.events.size();
  p.x.resize(n);
  p.y.resize(n);
  if (threeD) p.z.resize(n);
  const FeatureDefinition* d0 = fs.GetFeature(0);
  const FeatureDefinition* d1 = fs.GetFeature(1);
  const FeatureDefinition* d2 = threeD ? fs.GetFeature(2) : nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<const std::uint8_t> e = block.events[i];
    // A missing definition reads as 0 rather than through a null pointer.
    p.x[i] = d0 ? scale * fs.CalcFeatureValue(d0, e) : 0.0;
    p.y[i] = d1 ? scale * fs.CalcFeatureValue(d1, e) : 0.0;
    if (threeD) p.z[i] = d2 ? scale * fs.CalcFeatureValue(d2, e) : 0.0;
  }
  return p;
}

namespace {

std::size_t VdpBytes(const std::uint8_t* vdp) {
  return VDPUnits(byteorder::loadLe16(vdp + vdp_layout::kLengthWords)) * vdp_layout::kUnitBytes;
}

void AddUnits(UnitClassifier& owner, const SpikeBlock& block, int nUnits) {
  for (int u = 1; u <= nUnits; ++u) {
    if (!owner.AddUnit(UnitInfo(block.sourceId, block.channel, std::uint8_t(u))))
      os::debugOutput("  AddUnit failed!\n");
  }
}

}  // namespace

// Units are added before the loop so that GetUnit can find their records. Every VDP of an n-trode
// event gets the same unit byte and its own entry in the record. Unit 0 is still written to the
// bytes but is entered in no record.
void Publish(UnitClassifier& owner, const SpikeBlock& block, std::span<const std::uint8_t> units, int nUnits) {
  assert(units.size() == block.events.size() && "one unit per spike");
  assert(nUnits <= UnitClassifier::kMaxUnits && "unit numbers are bytes below the invalid mark");
  AddUnits(owner, block, nUnits);
  for (std::size_t i = 0; i < block.events.size(); ++i) {
    const std::span<std::uint8_t> e = block.events[i];
    UnitInfo* unit = units[i] ? owner.GetUnit(block.channel, units[i]) : nullptr;
    for (std::size_t at = 0; at < e.size();) {
      const std::size_t bytes = VdpBytes(e.data() + at);
      e[at + vdp_layout::kUnit] = units[i];
      if (unit) unit->m_spikes.emplace_back(e.data() + at, bytes);
      at += bytes;
    }
  }
}

void LogRefusal(int line, const char* text) {
  if (VornLog* log = GetVornLog()) log->LogAt("unitclassifier", line, 0, "%s", text);
}

// The null test must come first, since the later checks dereference the feature space. The first
// failing check logs its reason and ends the call.
bool FeaturesReady(const UnitClassifier& c, std::uint16_t channel, const char* name, bool checkDims) {
  char text[128];
  if (!c.m_pFeatureSpace) {
    std::snprintf(text, sizeof text, "No feature space defined for %s Sorting", name);
    LogRefusal(__LINE__, text);
    return false;
  }
  if (checkDims && c.m_bUse3D && c.m_pFeatureSpace->GetNumFeatures() < 3) {
    std::snprintf(text, sizeof text, "Not enough dimensions in the Feature Space for %s Sorting", name);
    LogRefusal(__LINE__, text);
    return false;
  }
  if (!c.m_pFeatureSpace->CanCalcFeatures(channel)) {
    std::snprintf(text, sizeof text, "Feature space cannot calculate features for %s Sorting", name);
    LogRefusal(__LINE__, text);
    return false;
  }
  return true;
}

// Each further centre is a point drawn with probability proportional to its squared distance from
// the nearest centre so far. Clamping k to n leaves an unchosen point for every draw.
void SeedCentresPlusPlus(ClassifierScratch& s, const double* x, const double* y, const double* z, int n, int k,
                         bool threeD) {
  k = std::min({k, n, ClassifierScratch::kMaxCentres});
  s.centreCount = 0;
  if (k < 1) return;
  SeedRandom rand;
  std::vector<char> chosen(std::size_t(n), 0);
  std::vector<double> dist(static_cast<std::size_t>(n));
  auto take = [&](int i, int c) {
    chosen[std::size_t(i)] = 1;
    s.centres[std::size_t(c)] = {x[i], y[i], threeD ? z[i] : 0.0};
  };
  take(rand.Next() % n, 0);
  for (int c = 1; c < k; ++c) {
    double sum = 0.0;
    int last = -1;
    for (int i = 0; i < n; ++i) {
      if (chosen[std::size_t(i)]) continue;
      // Also a ceiling: points more than 10000 from every centre all weigh the same.
      double d = 1e8;
      for (int j = 0; j < c; ++j) {
        const auto& m = s.centres[std::size_t(j)];
        const double dx = x[i] - m[0], dy = y[i] - m[1], dz = threeD ? z[i] - m[2] : 0.0;
        d = std::min(d, dx * dx + dy * dy + dz * dz);
      }
      dist[std::size_t(i)] = d;
      sum += d;
      last = i;
    }
    // With weights 1, 3 and 6 the sum is 10; a draw of 16383 gives r = 5, which falls to 4, then
    // 1, then -5, so the third point is taken. If all weights are 0, as with duplicate points, the
    // first unchosen one is.
    double r = rand.Next() * (1.0 / 32766.0) * sum;
    // Only a draw of 32767 walks off the end: the last unchosen point then.
    int pick = last;
    for (int i = 0; i < n; ++i) {
      if (chosen[std::size_t(i)]) continue;
      r -= dist[std::size_t(i)];
      if (r <= 0) {
        pick = i;
        break;
      }
    }
    take(pick, c);
  }
  s.centreCount = k;
}

// Alternates labelling and averaging. With x = 0, 2, 10 and centres 0 and 10, the first pass moves
// the centres to 1 and 10, and the second moves nothing and ends. Equal distances go to the lower
// centre index; without centres every label stays -1.
bool AssignNearestCentres(ClassifierScratch& s, const double* x, const double* y, const double* z, bool threeD,
                          int maxIterations, int n, int* labels) {
  if (n > ClassifierScratch::kMaxLabelled) return false;
  if (!labels) {
    s.labels.assign(std::size_t(std::max(n, 0)), -1);
    labels = s.labels.data();
  }
  std::fill(labels, labels + std::max(n, 0), -1);
  const int k = s.centreCount;
  for (int pass = 1;; ++pass) {
    for (int i = 0; i < n; ++i) {
      double best = 1e300;
      for (int c = 0; c < k; ++c) {
        const auto& m = s.centres[std::size_t(c)];
        const double dx = x[i] - m[0], dy = y[i] - m[1], dz = threeD ? z[i] - m[2] : 0.0;
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < best) {
          best = d;
          labels[i] = c;
        }
      }
    }
    std::array<std::array<double, 4>, ClassifierScratch::kMaxCentres> sums{};
    for (int i = 0; i < n; ++i) {
      if (labels[i] < 0) continue;
      auto& a = sums[std::size_t(labels[i])];
      a[0] += x[i];
      a[1] += y[i];
      a[2] += threeD ? z[i] : 0.0;
      a[3] += 1.0;
    }
    bool moved = false;
    for (int c = 0; c < k; ++c) {
      const auto& a = sums[std::size_t(c)];
      // A centre that attracted no points stays where it is; averaging would divide by zero.
      if (a[3] == 0.0) continue;
      auto& m = s.centres[std::size_t(c)];
      const std::array<double, 3> next = {a[0] / a[3], a[1] / a[3], threeD ? a[2] / a[3] : m[2]};
      if (next != m) moved = true;
      m = next;
    }
    // A limit of 0 or less means running until no centre changes at all. When the limit stops the
    // run, the labels date from before the last centre update.
    if (!moved || (maxIterations > 0 && pass >= maxIterations)) return true;
  }
}

// R is the clique so far, P the vertices that can still extend it, X those already handled.
// Adjacency must be symmetric with no vertex its own neighbour.
void FindMaximalCliques(CliqueSearch& search, VertexMask R, VertexMask P, VertexMask X) {
  const VertexMask PX = P | X;
  if (PX.none()) {
    search.cliques.push_back(R);
    return;
  }
  std::size_t pivot = 0;
  while (!PX.test(pivot)) ++pivot;
  // Neighbours of the pivot are skipped, because a clique made only of them could still take the
  // pivot. For the path 0-1-2 the pivot is 0 and the candidates 0 and 2, which yield {0,1} and
  // {1,2}.
  const VertexMask candidates = P & ~search.adjacency[pivot];
  for (std::size_t v = 0; v < candidates.size(); ++v) {
    if (!candidates.test(v)) continue;
    VertexMask Rv = R;
    Rv.set(v);
    FindMaximalCliques(search, Rv, P & search.adjacency[v], X & search.adjacency[v]);
    // Moving v from P to X keeps later branches from reporting its cliques again.
    P.reset(v);
    X.set(v);
  }
}

// Steps x above 10 by psi(x) = psi(x + 1) - 1/x, collecting the subtractions in shift, because the
// asymptotic series is accurate only for large x.
double Digamma(double x) {
  double shift = 0.0;
  while (x <= 10.0) {
    if (x < 1e-8) return shift - 1.0 / x - 0.57721566490153;
    shift -= 1.0 / x;
    x += 1.0;
  }
  const double r = 1.0 / (x * x);
  return shift + std::log(x) - 0.5 / x - r * (1.0 / 12 - r * (1.0 / 120 - r / 252));
}

namespace {

// Stirling's series; at x > 8 the first omitted term is below 1e-15.
double LogGammaStirling(double x) {
  const double r = 1.0 / (x * x);
  const double series =
      (1.0 / 12 - r * (1.0 / 360 - r * (1.0 / 1260 - r * (1.0 / 1680 - r * (1.0 / 1188 -
                                                                            r * (691.0 / 360360 - r / 156)))))) /
      x;
  return (x - 0.5) * std::log(x) - x + 0.9189385332046728 + series;
}

}  // namespace

double LogGamma(double x, int* sign) {
  if (sign) *sign = 1;
  if (x <= 0.0) {
    // Poles; sin(pi x) is not exactly 0 there in floating point.
    if (x == std::floor(x)) return std::numeric_limits<double>::infinity();
    // Reflection for negative x; 1 - x exceeds 1, so the recursion goes one level deep. For x =
    // -0.5 the sine is -1, giving log(3.5449) = 1.2655 and sign -1.
    const double s = std::sin(std::numbers::pi * x);
    int inner = 1;
    const double value = std::log(std::numbers::pi / std::fabs(s)) - LogGamma(1.0 - x, &inner);
    if (sign) *sign = s < 0 ? -inner : inner;
    return value;
  }
  // Gamma(x) = Gamma(x + k) / (x (x + 1) ... (x + k - 1)), all factors positive.
  double product = 1.0;
  // For x = 3 the product is 3·4·5·6·7·8 = 20160 and x ends at 9; Gamma(9) = 40320, and the
  // quotient is 2.
  while (x <= 8.0) {
    product *= x;
    x += 1.0;
  }
  return LogGammaStirling(x) - std::log(product);
}

namespace {

// erfc by its continued fraction (modified Lentz), for x >= 2.5.
double ErfcContinuedFraction(double x) {
  constexpr double kTiny = 1e-300;
  double f = x, c = x, d = 0.0;
  for (int k = 1; k < 500; ++k) {
    const double a = 0.5 * k;
    d = x + a * d;
    c = x + a / c;
    if (d == 0.0) d = kTiny;
    if (c == 0.0) c = kTiny;
    d = 1.0 / d;
    const double delta = c * d;
    f *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) break;
  }
  return std::exp(-x * x) / (f * std::sqrt(std::numbers::pi));
}

// erf = 2/sqrt(pi) exp(-x^2) sum 2^k x^(2k+1) / (1 3 ... (2k+1)): positive terms, no cancellation.
double ErfSeries(double x) {
  // At x = 0 the loop condition fails at once and the result is 0.
  double term = x, sum = x;
  for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
    term *= 2.0 * x * x / (2.0 * k + 1.0);
    sum += term;
  }
  return 2.0 / std::sqrt(std::numbers::pi) * std::exp(-x * x) * sum;
}

}  // namespace

// Computed for |x| and mirrored, as erf is odd. From 6 upwards erfc is too small to change 1.0 in
// a double, so the value stays 1.
double Erf(double x) {
  if (std::isnan(x)) return x;
  const double a = std::fabs(x);
  double value = 1.0;
  if (a < 2.5) value = ErfSeries(a);
  else if (a < 6.0) value = 1.0 - ErfcContinuedFraction(a);
  return x < 0 ? -value : value;
}

// Comparing instead of subtracting avoids overflow for operands far apart.
int CompareInts(const void* a, const void* b) {
  const int ia = *static_cast<const int*>(a), ib = *static_cast<const int*>(b);
  return (ia > ib) - (ia < ib);
}

}  // namespace unit_classifier
