// LineUnitInfo::CreateUnitDefinitionsFromSpikeLists: lines across the mean
// waveform of each unit, as long as the spread of its member spikes.

#include "vornlib/sorting/LineUnitInfo.h"

#include "vornlib/features/MedianFinder.h"
#include "vornlib/sorting/MemberSpikes.h"
#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using Waveform = std::vector<float>;

// A candidate line in the normalised plane: x in -1..1, y the scaled samples.
struct Candidate {
  // The j given to Place, kept so that log messages can still name the line after others are
  // erased.
  int index;
  double x1, y1, x2, y2;
  double Length() const { return std::hypot(x1 - x2, y1 - y2); }
  // Folded into 0..pi/2 by the absolute values, so a rising and a falling line of equal steepness
  // have the same angle. The first branch avoids dividing by zero for a vertical line.
  double Angle() const {
    const double dx = std::abs(x2 - x1);
    return dx < 1e-6 ? std::numbers::pi / 2 : std::atan(std::abs(y2 - y1) / dx);
  }
};

// The per-computation tables: positions of the samples and of their midpoints.
struct Positions {
  // Maps sample 0 to -1 and sample s - 1 to 1, with neighbours 1/h apart; s must be at least 2 or
  // h is zero. For s = 6, h is 2.5, x runs -1, -0.6, -0.2, 0.2, 0.6, 1 and mid starts at -0.8.
  explicit Positions(int s) : h((s - 1) / 2.0), x(std::size_t(s)), mid(std::size_t(s)) {
    for (int i = 0; i < s; ++i) {
      x[std::size_t(i)] = (i - h) / h;
      mid[std::size_t(i)] = (i + 0.5 - h) / h;
    }
  }
  double h;
  std::vector<double> x, mid;
};

// The first s samples of each member VDP that holds them; others are left out.
std::vector<Waveform> MemberWaveforms(const LineUnitInfo& unit, int s) {
  std::vector<Waveform> out;
  for (std::span<const std::uint8_t> vdp : unit.m_spikes) {
    if (member_spikes::SampleCount(vdp) < s) continue;
    Waveform w(static_cast<std::size_t>(s));
    for (int k = 0; k < s; ++k) w[std::size_t(k)] = member_spikes::Sample(vdp, k);
    out.push_back(std::move(w));
  }
  return out;
}

// Needs at least one waveform, since the sum is divided by their number; the caller skips units
// without any.
Waveform Mean(const std::vector<Waveform>& waves, int s) {
  Waveform mu(std::size_t(s), 0.0f);
  for (const Waveform& w : waves)
    for (int k = 0; k < s; ++k) mu[std::size_t(k)] += w[std::size_t(k)];
  for (float& v : mu) v /= float(waves.size());
  return mu;
}

// Crossing of the line x + p y + c = 0 with the segment (xa, ya)-(xb, yb).
bool Intersect(double p, double c, double xa, double ya, double xb, double yb, double& x, double& y) {
  // The signs tell on which side of the line each end lies. Equal signs mean no crossing, while an
  // end exactly on the line gives a zero product and counts as one.
  const double fa = xa + p * ya + c, fb = xb + p * yb + c;
  if (fa * fb > 0) return false;
  const double m = (yb - ya) / (xb - xa);
  // With p near zero the line is vertical at x = -c, so only y has to be read off the segment.
  if (std::abs(p) < 1e-6) {
    x = -c;
    y = std::abs(m) < 1e-6 ? ya : ya + m * (x - xa);
    return true;
  }
  if (std::abs(m) < 1e-6) {
    y = ya;
    x = -(p * y + c);
    return true;
  }
  // Putting y = ya + m (x - xa) into the line equation leaves x multiplied by 1 + p m. That factor
  // vanishes when the line is parallel to the segment, hence the test before dividing.
  const double d = 1 + p * m;
  if (std::abs(d) < 1e-6) return false;
  x = (-c - p * ya + p * m * xa) / d;
  y = ya + m * (x - xa);
  return true;
}

// Signed distance of the crossing nearest the centre, if any is accepted.
bool CrossingDistance(const Waveform& w, const Positions& pos, int i0, double x0, double y0, double p,
                      double& d) {
  // This c makes the line pass through (x0, y0). Its direction is (p, -1), perpendicular to a
  // waveform of slope p.
  const double c = -(p * y0 + x0), width = 1.0 / pos.h;
  double best = 1e6;
  bool found = false;
  // Tries the five segments around the centre, reading samples i0 - 2 to i0 + 3, all of which must
  // exist. Place and the loop bound in CreateUnitDefinitionsFromSpikeLists see to that.
  for (int s = i0 - 2; s <= i0 + 2; ++s) {
    double x, y;
    const auto a = std::size_t(s), b = std::size_t(s + 1);
    if (!Intersect(p, c, pos.x[a], w[a], pos.x[b], w[b], x, y)) continue;
    // A steep waveform can meet the normal far from the centre; crossings more than 2.5 sample
    // steps away in x are not counted.
    if (std::abs(x - x0) > 2.5 * width) continue;
    const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
    if (r2 >= best) continue;
    best = r2;
    d = y < y0 ? -std::sqrt(r2) : std::sqrt(r2);
    found = true;
  }
  return found;
}

double HalfLength(std::vector<float>& d, double m, bool fromSpread, bool robust) {
  // Otherwise there are three measures. Without fromSpread it is the largest absolute distance and
  // m is unused: -0.3, 0.1 and 0.2 give 0.3. With it, the result is m times either a median-based
  // spread or the standard deviation.
  if (d.empty()) return 0.0;  // no member spike crosses the normal
  if (!fromSpread) {
    double lo = 100000, hi = 0;
    for (float v : d) lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
    return std::max(std::abs(lo), std::abs(hi));
  }
  if (robust) {
    MedianFinder mf;
    const float med = mf.Median(d);
    // Overwrites the caller's distances with their deviations from the median. The factor 1.4826
    // brings the median deviation to the scale of a standard deviation for normally distributed
    // data.
    for (float& v : d) v = std::abs(v - med);
    return m * 1.4826 * mf.Median(d);
  }
  double sum = 0, sq = 0;
  for (float v : d) sum += v, sq += double(v) * v;
  const double n = double(d.size()), var = sq / n - (sum / n) * (sum / n);
  // Rounding can push the variance of nearly equal distances slightly below zero, which the square
  // root must not see.
  return m * std::sqrt(std::max(var, 0.0));
}

struct Settings {
  double m;
  bool fromSpread, robust;
};

Candidate Place(const std::vector<Waveform>& waves, const Waveform& mu, const Positions& pos, int j,
                const Settings& set, double scale) {
  const auto a = std::size_t(j + 2), b = std::size_t(j + 3);
  // The centre is the midpoint of the mean waveform between samples j + 2 and j + 3. Samples lie
  // 1/h apart in x, so multiplying their difference by h gives the slope p.
  const double x0 = pos.mid[a], y0 = (mu[a] + mu[b]) / 2.0, p = (mu[b] - mu[a]) * pos.h;
  // Works out as j + 2, because h (x0 + 1) is j + 2.5; the half absorbs rounding. CrossingDistance
  // therefore reads samples j to j + 5.
  const int i0 = int(std::trunc(pos.h * (x0 + 1)));
  std::vector<float> dist;
  for (const Waveform& w : waves) {
    double d;
    if (CrossingDistance(w, pos, i0, x0, y0, p, d)) dist.push_back(float(d));
  }
  // The extra two percent puts the farthest crossing just inside the line when the length comes
  // from the extremes. Without any crossing g is zero and the candidate shrinks to a point.
  const double g = HalfLength(dist, set.m, set.fromSpread, set.robust) * 1.02;
  Candidate cand{j, x0, y0 - g, x0, y0 + g};
  if (std::abs(p) >= 1e-4) {
    // Steps g along the unit vector (p, -1) r to either side of the centre. For p = 1, r is about
    // 0.707 and each end moves 0.707 g in both x and y. A nearly flat mean keeps the vertical line
    // set above.
    const double r = 1 / std::sqrt(p * p + 1);
    cand = {j, x0 + g * p * r, y0 - g * r, x0 - g * p * r, y0 + g * r};
  }
  if (cand.x1 > cand.x2) cand = {j, cand.x2, cand.y2, cand.x1, cand.y1};
  // Returns y to the units of the samples while x stays in -1..1, so the culling compares lengths
  // and angles in this mixed plane.
  cand.y1 *= scale;
  cand.y2 *= scale;
  return cand;
}

void CullShort(std::vector<Candidate>& c) {
  // The mean is taken once, before anything is erased, so the threshold does not drift. Lengths 1,
  // 1 and 0.05 average 0.68, and the last falls below 0.068 and goes; culling stops once two lines
  // remain.
  double mean = 0;
  for (const Candidate& k : c) mean += k.Length();
  mean /= double(c.size());
  for (std::size_t i = 0; i < c.size() && c.size() > 2;) {
    if (c[i].Length() < 0.1 * mean) c.erase(c.begin() + std::ptrdiff_t(i));
    else ++i;
  }
}

bool YRangesOverlap(const Candidate& a, const Candidate& b) {
  return std::max(std::min(a.y1, a.y2), std::min(b.y1, b.y2)) <= std::min(std::max(a.y1, a.y2), std::max(b.y1, b.y2));
}

// Neighbours of nearly the same direction and length say the same thing.
void CullParallel(std::vector<Candidate>& c, int unit) {
  const double deg = 180 / std::numbers::pi;
  for (std::size_t i = 0; i + 1 < c.size();) {
    const Candidate &a = c[i], &b = c[i + 1];
    if (!YRangesOverlap(a, b) || std::abs(a.Angle() - b.Angle()) >= std::numbers::pi / 6) {
      ++i;
      continue;
    }
    VORN_LOG(0, "unit %d: lines %d, %d: angles = %f, %f\n", unit, a.index, b.index, a.Angle() * deg,
             b.Angle() * deg);
    const double la = a.Length(), lb = b.Length();
    // Lengths 10 and 5 are too different and both lines stay; with 10 and 7 the shorter goes, and
    // on a tie the later one.
    if (std::min(la, lb) <= 0.6 * std::max(la, lb)) {
      ++i;
      continue;
    }
    // The index stays put after an erase, so the survivor is next compared with its new right-hand
    // neighbour. The logging comes first because erasing invalidates the references a and b.
    if (la < lb) {
      VORN_LOG(0, ">> unit %d: CULL line %d: lengths = %f, %f\n", unit, a.index, la, lb);
      c.erase(c.begin() + std::ptrdiff_t(i));
    } else {
      VORN_LOG(0, ">> unit %d: CULL next line %d: length = %f\n", unit, b.index, lb);
      c.erase(c.begin() + std::ptrdiff_t(i + 1));
    }
  }
}

}  // namespace

bool LineUnitInfo::CreateUnitDefinitionsFromSpikeLists(std::span<LineUnitInfo> units) const {
  const int s = m_nSamplesPerSpike;
  if (s < kMinPlacementSamples || units.empty()) return false;
  const Settings set{std::clamp(double(units[0].m_fLineMultiplier), 0.5, 6.0), units[0].m_bLineFromSpread,
                     units[0].m_bLineRobust};
  // All waveforms are gathered before any line is placed, because the scale is the largest
  // absolute sample over every unit.
  std::vector<std::vector<Waveform>> waves;
  float scale = 0.0f;
  for (const LineUnitInfo& u : units) {
    waves.push_back(MemberWaveforms(u, s));
    for (const Waveform& w : waves.back())
      for (float v : w) scale = std::max(scale, std::abs(v));
  }
  if (!(scale > 0.0f)) scale = 1.0f;  // all-zero waveforms: nothing to scale
  const Positions pos(s);
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (waves[u].empty()) {
      // Left as it was; the units after it are still placed.
      VORN_LOG(0, "****** empty unitinfo in LineUnitInfo::CreateUnitDefinitionsFromSpikeLists *******\n");
      continue;
    }
    for (Waveform& w : waves[u])
      for (float& v : w) v /= scale;
    const Waveform mu = Mean(waves[u], s);
    std::vector<Candidate> cand;
    // The last j is s - 6, so that sample j + 5 still exists: 32 samples give 27 candidates, and 6
    // give exactly one.
    for (int j = 0; j <= s - 6; ++j) cand.push_back(Place(waves[u], mu, pos, j, set, scale));
    CullShort(cand);
    CullParallel(cand, units[u].m_cUnit);
    units[u].m_lines.clear();
    // Undoes the mapping of Positions, taking -1 to sample 0 and 1 to sample s - 1; with 32
    // samples, x = 0 becomes 15.5.
    for (const Candidate& c : cand)
      units[u].m_lines.push_back({float((c.x1 + 1) * pos.h), float(c.y1), float((c.x2 + 1) * pos.h), float(c.y2)});
    units[u].m_nLineCount = std::int32_t(units[u].m_lines.size());
  }
  return true;
}
