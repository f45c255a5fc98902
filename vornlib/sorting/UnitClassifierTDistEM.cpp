/*
 * Fits a mixture of t-distributions by expectation maximisation and turns the best model into
 * units. Classify loads the points into a Model, Seed places the starting slots, and Fit repeats
 * Expectation, UpdateWeights, Maximisation, NextNu and Densities in that order, since each step
 * reads what the earlier ones left in the Model. After each converged fit the weakest slot is
 * removed and the rest refitted, while Best holds a copy of the best result so far. The spikes are
 * labelled from that copy.
 */
#include "vornlib/sorting/UnitClassifierTDistEM.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

using namespace unit_classifier;

namespace {

constexpr int K = 8;
constexpr int kMaxIterations = 500;
constexpr int kMaxSweeps = 500;
constexpr double kScale = 2000.0;

using Vec = std::array<double, 3>;
using Mat = std::array<std::array<double, 3>, 3>;

// One mixture component. A weight of 0 marks it dead; inv and norm are derived from cov by
// Densities and are stale after cov changes until that runs again.
struct Slot {
  double weight = 0.0;
  Vec mean{};
  Mat cov{};
  Mat inv{};
  double norm = 0.0;
};

struct Model {
  int n = 0, d = 2;
  std::vector<Vec> x;
  std::array<Slot, K> slots;
  // Per point and slot, point-major.
  std::vector<double> r, u, delta, f;
  double nu = 50.0;
  // Must equal the number of slots with positive weight; the weight rule and the message length
  // both depend on it.
  int live = 0;
  double& at(std::vector<double>& a, int i, int j) { return a[std::size_t(i) * K + std::size_t(j)]; }
  bool alive(int j) const { return slots[std::size_t(j)].weight > 0.0; }
  // Call it once per slot still counted in live, because the count drops on each call.
  void kill(int j) {
    slots[std::size_t(j)].weight = 0.0;
    --live;
  }
};

// Starts at the lowest double, so the first finite length is accepted. Covariances are not kept,
// as labelling needs only the weights, r and u.
struct Best {
  double length = -std::numeric_limits<double>::max();
  std::array<double, K> weights{};
  std::array<Vec, K> means{};
  std::vector<double> r, u;
  bool found = false;
};

// Determinant and inverse of the upper-left d x d block; false when not positive definite enough to invert.
bool Invert(const Mat& a, int d, Mat& inv, double& det) {
  inv = Mat{};
  if (d == 2) {
    det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    // Written as a negation so that a NaN determinant is rejected too.
    if (!(det > 0.0)) return false;
    inv[0][0] = a[1][1] / det;
    inv[1][1] = a[0][0] / det;
    inv[0][1] = -a[0][1] / det;
    inv[1][0] = -a[1][0] / det;
    return true;
  }
  // Cofactors of the first row give the determinant and are reused as the first column of the
  // inverse.
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
               c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (!(det > 0.0)) return false;
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  return true;
}

// The squared distance; no root is taken because the density formula uses the square.
double Mahalanobis(const Slot& s, const Vec& x, int d) {
  double q = 0.0;
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b)
      q += (x[std::size_t(a)] - s.mean[std::size_t(a)]) * s.inv[std::size_t(a)][std::size_t(b)] *
           (x[std::size_t(b)] - s.mean[std::size_t(b)]);
  return q;
}

// Normalisers, distances and densities for the current parameters. A slot
// whose covariance is singular has no density: it dies.
void Densities(Model& m) {
  const double nu = m.nu, d = m.d;
  // The part of the t density's constant that all slots share, kept as a logarithm; each slot adds
  // its own 1 / sqrt(det).
  const double logNorm0 = LogGamma((nu + d) / 2) - LogGamma(nu / 2) - d / 2 * std::log(nu * std::numbers::pi);
  for (int j = 0; j < K; ++j) {
    if (!m.alive(j)) continue;
    Slot& s = m.slots[std::size_t(j)];
    double det = 0.0;
    if (!Invert(s.cov, m.d, s.inv, det)) {
      m.kill(j);
      continue;
    }
    s.norm = std::exp(logNorm0) / std::sqrt(det);
    for (int i = 0; i < m.n; ++i) {
      const double q = Mahalanobis(s, m.x[std::size_t(i)], m.d);
      // Stored because Expectation and Maximisation both need the distance again.
      m.at(m.delta, i, j) = q;
      m.at(m.f, i, j) = s.norm * std::pow(1.0 + q / nu, -(nu + d) / 2);
    }
  }
}

double Mixture(Model& m, int i) {
  double g = 0.0;
  for (int j = 0; j < K; ++j)
    if (m.alive(j)) g += m.slots[std::size_t(j)].weight * m.at(m.f, i, j);
  return g;
}

void Expectation(Model& m) {
  for (int i = 0; i < m.n; ++i) {
    const double g = Mixture(m, i);
    for (int j = 0; j < K; ++j) {
      if (!m.alive(j)) continue;
      // r is the slot's share of the point's density.
      m.at(m.r, i, j) = g != 0.0 ? m.slots[std::size_t(j)].weight * m.at(m.f, i, j) / g : 1.0;
      const double den = m.nu + m.at(m.delta, i, j);
      // u shrinks with distance, so outliers pull less on the fit: with nu 50 and d 2 it is 1.04
      // at the mean and 0.01 at a squared distance of 5150.
      m.at(m.u, i, j) = den != 0.0 ? (m.nu + m.d) / den : 1.0;
    }
  }
}

// The minimum-message-length weight rule, by sweeps until the weights sum to 1.
void UpdateWeights(Model& m, int N) {
  for (int sweep = 0; sweep < kMaxSweeps && m.live > 0; ++sweep) {
    // Each live slot pays N / 2 points. With n 1000, N 25 and 8 slots, F is 1000 - 100 = 900; a
    // slot explaining 120 points gets (120 - 12.5) / 900, about 0.119, and one explaining 12.5 or
    // fewer dies. F is recomputed in each sweep as slots die.
    double F = m.n - double(N) * m.live / 2;
    if (F == 0.0) F = 1e-5;
    for (int j = 0; j < K; ++j) {
      if (!m.alive(j)) continue;
      double S = 0.0;
      for (int i = 0; i < m.n; ++i) {
        // Recomputed for each slot, so later slots already see the new weights of earlier ones in
        // the same sweep.
        const double g = Mixture(m, i);
        // A point no slot explains adds nothing rather than a NaN.
        if (g > 0.0) S += m.slots[std::size_t(j)].weight * m.at(m.f, i, j) / g;
      }
      m.slots[std::size_t(j)].weight = std::max(0.0, S - N / 2.0) / F;
      if (!(m.slots[std::size_t(j)].weight > 0.0)) m.kill(j);
    }
    double sum = 0.0;
    for (const Slot& s : m.slots) sum += s.weight;
    if (std::fabs(sum - 1.0) <= 0.0001) return;
  }
}

// New means and covariances from the scale-weighted responsibilities; returns y of the nu update.
double Maximisation(Model& m) {
  const double psi = Digamma((m.nu + m.d) / 2);
  double y = 0.0;
  for (int j = 0; j < K; ++j) {
    if (!m.alive(j)) continue;
    Slot& s = m.slots[std::size_t(j)];
    double sumH = 0.0;
    Vec sumX{};
    Mat sumC{};
    for (int i = 0; i < m.n; ++i) {
      const double r = m.at(m.r, i, j), u = m.at(m.u, i, j), h = r * u;
      const Vec& x = m.x[std::size_t(i)];
      sumH += h;
      // Deviations are taken from the old mean, which must therefore stay unchanged until the loop
      // over the points is done.
      for (int a = 0; a < m.d; ++a) {
        sumX[std::size_t(a)] += h * x[std::size_t(a)];
        for (int b = 0; b < m.d; ++b)
          sumC[std::size_t(a)][std::size_t(b)] +=
              h * (x[std::size_t(a)] - s.mean[std::size_t(a)]) * (x[std::size_t(b)] - s.mean[std::size_t(b)]);
      }
      // The sum over slots and points, divided by n, is the y from which NextNu estimates the
      // degrees of freedom.
      y -= r * (psi + std::log(2.0 / (m.nu + m.at(m.delta, i, j))) - u) / m.n;
    }
    // An empty slot has no mean to move to: it dies.
    if (!(sumH > 0.0)) {
      m.kill(j);
      continue;
    }
    for (int a = 0; a < m.d; ++a) {
      s.mean[std::size_t(a)] = sumX[std::size_t(a)] / sumH;
      for (int b = 0; b < m.d; ++b) s.cov[std::size_t(a)][std::size_t(b)] = sumC[std::size_t(a)][std::size_t(b)] / sumH;
    }
  }
  return y;
}

double NextNu(double y) {
  const double t = y + std::log(y) - 1.0;
  // Outside the approximation's domain the data are as good as Gaussian.
  if (!(y > 0.0) || !(t > 0.0)) return 100.0;
  // Closed-form approximation in place of a root search: y = 1.02 gives t of about 0.0398 and nu
  // of about 50.3. The cap of 100 applies here as well.
  const double nu = 2.0 / t + 0.0416 * (1.0 + Erf(0.6594 * std::log(2.1971 / t)));
  return std::isfinite(nu) ? std::min(nu, 100.0) : 100.0;
}

// Higher is better here: the log-likelihood minus a penalty that depends on the number of live
// slots and their weights. Needs at least one live slot, or the logarithm of an empty mixture is
// taken.
double MessageLength(Model& m, int N) {
  double l0 = 0.0;
  for (int i = 0; i < m.n; ++i) l0 += std::log(Mixture(m, i));
  const double n12 = m.n / 12.0;
  double sumLogW = 0.0;
  for (const Slot& s : m.slots)
    if (s.weight > 0.0) sumLogW += std::log(s.weight * n12);
  const double k = m.live;
  return l0 - (k * std::log(n12) + N * sumLogW + k * (N + 1)) / 2;
}

void Seed(Model& m) {
  ClassifierScratch scratch;
  std::vector<double> x(static_cast<std::size_t>(m.n)), y(static_cast<std::size_t>(m.n)), z(static_cast<std::size_t>(m.n));
  for (int i = 0; i < m.n; ++i) {
    x[std::size_t(i)] = m.x[std::size_t(i)][0];
    y[std::size_t(i)] = m.x[std::size_t(i)][1];
    z[std::size_t(i)] = m.x[std::size_t(i)][2];
  }
  const bool threeD = m.d == 3;
  // Fewer spikes than slots seed one centre per spike.
  SeedCentresPlusPlus(scratch, x.data(), y.data(), z.data(), m.n, K, threeD);
  AssignNearestCentres(scratch, x.data(), y.data(), z.data(), threeD, 1, m.n, nullptr);
  std::array<int, K> members{};
  for (int l : scratch.labels)
    if (l >= 0) ++members[std::size_t(l)];
  // Counted before the weights are set, since each occupied slot starts with 1 / live. Slots
  // without members or without a centre keep weight 0 and are dead from the start.
  m.live = int(std::count_if(members.begin(), members.end(), [](int c) { return c > 0; }));
  for (int j = 0; j < scratch.centreCount; ++j) {
    Slot& s = m.slots[std::size_t(j)];
    s.mean = scratch.centres[std::size_t(j)];
    s.weight = members[std::size_t(j)] > 0 ? 1.0 / m.live : 0.0;
  }
  // Unit covariances make the first inversion succeed for each slot.
  for (Slot& s : m.slots)
    for (int a = 0; a < 3; ++a) s.cov[std::size_t(a)][std::size_t(a)] = 1.0;
}

int FreeParameters(const Model& m, float mult) {
  // Mean plus symmetric covariance, times the multiplier: in 2D 2 + 3 = 5, times 5 gives 25, and
  // in 3D 9 gives 45.
  int N = int(double(m.d + m.d * (m.d + 1) / 2) * double(mult));
  // Lowers N when the penalty would use up all points: 100 points, 8 slots and N 25 leave 0, so N
  // becomes 200 / 8 - 1 = 24 and leaves 4. Divides by live, so Seed must have run.
  if (m.n - double(m.live) * N / 2 <= 0) N = std::max(2, 2 * m.n / m.live - 1);
  return N;
}

void Remember(Best& best, Model& m, double length) {
  best.found = true;
  best.length = length;
  for (int j = 0; j < K; ++j) {
    best.weights[std::size_t(j)] = m.slots[std::size_t(j)].weight;
    best.means[std::size_t(j)] = m.slots[std::size_t(j)].mean;
  }
  // r and u come from the expectation step of the last iteration, before its update of weights and
  // means. Values of dead slots may be old, but their weight of 0 hides them.
  best.r = m.r;
  best.u = m.u;
}

void KillWeakest(Model& m) {
  int weakest = -1;
  for (int j = 0; j < K; ++j)
    if (m.alive(j) && (weakest < 0 || m.slots[std::size_t(j)].weight < m.slots[std::size_t(weakest)].weight))
      weakest = j;
  if (weakest >= 0) m.kill(weakest);
}

Best Fit(Model& m, int N) {
  Best best;
  // The first Expectation reads f and delta, so they must be filled before the loop.
  Densities(m);
  int iterations = 0;
  bool havePrevious = false;
  double previousL = 0.0, previousNu = 0.0;
  while (m.live > 0) {
    double L = 0.0;
    bool converged = false;
    // The iteration count is shared by all refits, so the limit of 500 covers the whole call and
    // not each model size.
    while (!converged && iterations < kMaxIterations && m.live > 0) {
      ++iterations;
      Expectation(m);
      UpdateWeights(m, N);
      if (m.live == 0) break;
      const double y = Maximisation(m);
      m.nu = NextNu(y);
      Densities(m);
      L = MessageLength(m, N);
      converged = havePrevious && std::fabs(L - previousL) < 0.1 && std::fabs(m.nu - previousNu) < 0.01;
      havePrevious = true;
      previousL = L;
      previousNu = m.nu;
    }
    // Stops as soon as a smaller model is no better; the comparison also fails for a NaN length.
    // The earlier best stays in place.
    if (m.live == 0 || !(L > best.length)) break;
    Remember(best, m, L);
    // The remaining weights no longer sum to 1, which the next UpdateWeights corrects. The
    // densities of the surviving slots do not depend on the removed one and stay valid.
    KillWeakest(m);
    if (iterations >= kMaxIterations) break;
  }
  return best;
}

}  // namespace

bool UnitClassifierTDistEM::Classify(int nSpikes, std::span<std::uint8_t> spikes, int, const SeedPoint*, int) {
  if (nSpikes > kMaxSpikes) return false;
  SpikeBlock block;
  if (!SplitSpikes(nSpikes, spikes, block)) return false;
  if (!FeaturesReady(*this, block.channel, "T-Dist EM", true)) return false;
  Model m;
  m.n = nSpikes;
  m.d = m_bUse3D ? 3 : 2;
  const Points p = ComputePoints(*m_pFeatureSpace, block, m_bUse3D, kScale);
  m.x.resize(std::size_t(m.n));
  for (int i = 0; i < m.n; ++i)
    m.x[std::size_t(i)] = {p.x[std::size_t(i)], p.y[std::size_t(i)], m_bUse3D ? p.z[std::size_t(i)] : 0.0};
  for (auto* a : {&m.r, &m.u, &m.delta, &m.f}) a->assign(std::size_t(m.n) * K, 0.0);
  Seed(m);
  std::fill(m.r.begin(), m.r.end(), 0.1);
  std::fill(m.u.begin(), m.u.end(), 1.0);
  const Best best = Fit(m, FreeParameters(m, m_fDOFMult));

  // Live slots of the best model become units 1, 2, ... in slot order.
  std::array<int, K> unitOf{};
  int units = 0;
  for (int j = 0; j < K; ++j)
    if (best.found && best.weights[std::size_t(j)] > 0.0) unitOf[std::size_t(j)] = ++units;
  std::vector<std::uint8_t> labels(std::size_t(m.n), 0);
  for (int i = 0; i < m.n && best.found; ++i) {
    double bestR = 0.0;
    for (int j = 0; j < K; ++j) {
      const double r = best.r[std::size_t(i) * K + std::size_t(j)], u = best.u[std::size_t(i) * K + std::size_t(j)];
      // Skips dead slots and those too far away for the spike. At nu 50 and d 2 the limit of 0.01
      // is a squared distance of 5150; a spike beyond the limit for each live slot keeps label 0.
      if (unitOf[std::size_t(j)] == 0 || u < 0.01 || !(r > bestR)) continue;
      bestR = r;
      labels[std::size_t(i)] = std::uint8_t(unitOf[std::size_t(j)]);
    }
  }
  Publish(*this, block, labels, units);
  return true;
}
