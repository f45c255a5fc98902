// Gains and thresholds proposed from a channel's peak histogram and sent
// through the application's requests: applied at once by a first analysis,
// tracked smoothly by later ones.

#include "vorncontrol/analysis/SampleSet.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/SourceChains.h"

#include <algorithm>
#include <cmath>

namespace {

// The failure codes lie outside what a proposal can be: a usable gain is above 0 and a computed
// threshold is clamped to -1..1, so callers tell -1 and -2 from results by comparison alone.
constexpr float kFailedGain = -1.0f;
constexpr float kFailedThreshold = -2.0f;
constexpr float kDisabledThreshold = -0.15f;
constexpr float kBelowMinimumThreshold = -0.99f;

// A proposal the gain stage can take: finite and above 0.
bool isUsableGain(float g) { return std::isfinite(g) && g > 0.0f; }

}  // namespace

// Only the factor comes from the histogram, so gain must be the one its samples were gathered
// under. A return of 0 means no proposal, which callers test with isUsableGain.
float SampleSet::ComputeAutoGain(std::uint16_t ch, float gain) {
  auto stores = LockStores();
  const CPeakHistogram& h = GetPeakHistogram(ch);
  // A reset histogram, or a divisor of 0, proposes nothing.
  if (!h.m_bValid) return 0.0f;
  float factor = 0.0f;
  // Algorithm 1 makes m_fAutoGainSigmas sigmas reach 1.0: 10 sigmas of 0.05 are 0.5, so the factor
  // is 2 and a gain of 100 becomes 200. Otherwise the larger peak is brought to the wanted
  // fraction: 0.8 with peaks of -0.4 and 0.2 also gives 2.
  if (m_pOptions->m_eGainAlgo == 1)
    factor = 1.0f / (m_pOptions->m_fAutoGainSigmas * h.m_fSigma);
  else
    factor = m_pOptions->m_fAutoGainPeakAmplFraction / std::max(std::fabs(h.m_fMin), std::fabs(h.m_fMax));
  const float proposed = factor * gain;
  return isUsableGain(proposed) ? proposed : 0.0f;
}

// Returns a multiple of sigma within -1..1. For the channel it was asked for, ApplyAutoThreshold
// takes 0 as "nothing proposed" and keeps the threshold in force.
float SampleSet::ComputeAutoThreshold(std::uint16_t ch) {
  auto stores = LockStores();
  const CPeakHistogram& h = GetPeakHistogram(ch);
  if (!h.m_bValid) return 0.0f;
  float t = h.m_fSigma * m_pOptions->m_fThreshSigmas;
  // Sign 1 negates the threshold, sign 2 only when the histogram's centre lies below 0.
  if (m_pOptions->m_iThreshSign == 1 || (m_pOptions->m_iThreshSign == 2 && h.m_fCentre < 0)) t = -t;
  t = std::clamp(t, -1.0f, 1.0f);
  // The minimum is a percentage of 1.0: at 5, a threshold of -0.03 is under 0.05 and gives way to
  // -0.99, near the end of the range, rather than one close to 0.
  if (m_pOptions->m_fMinThreshPct * 0.01f > std::fabs(t)) return kBelowMinimumThreshold;
  return t;
}

namespace {

const DeviceTypeInfo* deviceTypeOf(CVornControlApp& app, std::uint8_t source) {
  auto lock = app.GetStateMachine().Acquire();
  return GetSourceDeviceType(app.GetStateMachine().GetTopology(), source);
}

// Rounds down, so a device with fixed steps gets no more gain than was proposed.
float discreteGain(const DeviceTypeInfo& type, float value) {
  return type.gainMode == device_gain_mode::Discrete ? type.GetGainAtOrBelow(value) : value;
}

}  // namespace

// Sends one gain for ch, or for a ganged trode the smallest its enabled electrodes propose. The
// other electrodes' proposals also scale from gain, so it should be in force on the whole trode.
// Returns the gain as sent, after rounding to the device's steps, or kFailedGain with nothing
// sent.
float SampleSet::ApplyAutoGain(std::uint16_t ch, float gain) {
  if (m_idGainSrc == 0) {
    VORN_LOG(0, "WARNING - nonsense gain source ID : %d", int(m_idGainSrc));
    return kFailedGain;
  }
  const DeviceTypeInfo* type = deviceTypeOf(m_app, m_idGainSrc);
  if (type == nullptr) {
    VORN_LOG(0, "WARNING - no device for gain source ID : %d", int(m_idGainSrc));
    return kFailedGain;
  }
  // A channel without a valid histogram, or whose proposal has no finite
  // value (all samples 0, a sigma of 0), proposes nothing.
  auto propose = [&](std::uint16_t c, float& out) {
    if (!IsEnabledOnDigitizer(c)) return false;
    out = ComputeAutoGain(c, gain);
    return isUsableGain(out);
  };
  // Stays 1 when neither ch nor an electrode ganged with it is enabled; that gain is then sent.
  float value = 1.0f;
  bool counted = false;
  if (IsEnabledOnDigitizer(ch)) {
    counted = propose(ch, value);
    if (!counted) value = 1.0f;
  }
  const bool ganged = m_iTrodality > 1 && m_app.GetFrame().Options().m_bGangTrodes;
  bool anyEnabled = IsEnabledOnDigitizer(ch);
  if (ganged) {
    const std::uint16_t first = FirstOfTrode(ch);
    // Channels count from 1, and the last trode may be cut short: one starting at 5 of 6 channels
    // covers 5 and 6.
    for (int i = 0; i < m_iTrodality && first + i <= m_pOptions->m_wNumChannels; ++i) {
      const auto k = std::uint16_t(first + i);
      anyEnabled |= IsEnabledOnDigitizer(k);
      float v = 0;
      if (!propose(k, v)) continue;
      // The smallest proposal wins, so no electrode is driven past its own: 200, 150 and 180 give
      // 150. Meeting ch again here changes nothing.
      value = counted ? std::min(v, value) : v;
      counted = true;
    }
  }
  // Enabled channels that all failed to propose: nothing is sent.
  if (anyEnabled && !counted) return kFailedGain;
  value = discreteGain(*type, value);
  m_app.SetGainAndThreshold(m_idGainSrc, ch, value, m_idSorterSrc, m_idThresholderSrc, m_idFilteringSrc,
                            m_idDigitizingSrc, true, true, true);
  return value;
}

// Moves the gain in force towards the proposal and sends it. A proposal of 0 fails before anything
// is sent.
float SampleSet::TrackGain(std::uint16_t ch, float previous, float proposed) {
  const DeviceTypeInfo* type = deviceTypeOf(m_app, m_idGainSrc);
  if (m_idGainSrc == 0 || type == nullptr) {
    VORN_LOG(0, "WARNING - no device for gain source ID : %d", int(m_idGainSrc));
    return kFailedGain;
  }
  if (!isUsableGain(proposed)) return kFailedGain;
  float value = proposed;
  if (m_pOptions->m_eTrackGainMode == 0) {
    // Within the tolerance the gain in force stays.
    if (std::fabs(proposed - previous) < m_pOptions->m_fTrackGainSmoothingTol) return previous;
    const float w = m_pOptions->m_fTrackGainSmoothingWeight;
    // The weight belongs to the old gain: at 0.75, a previous 100 and a proposed 200 give 125.
    // Modes other than 0 send the proposal unsmoothed.
    value = (1 - w) * proposed + w * previous;
  }
  value = discreteGain(*type, value);
  m_app.SetGainAndThreshold(m_idGainSrc, ch, value, m_idSorterSrc, m_idThresholderSrc, 0, 0, true, true, false);
  return value;
}

float SampleSet::ApplyAutoThreshold(std::uint16_t ch, float factor) {
  int kind = 0;
  {
    auto lock = Mirror().Acquire();
    kind = m_app.GetSourceKind(m_idThresholderSrc);
  }
  if (m_idThresholderSrc == 0 || kind != 1) {
    VORN_LOG(0, "WARNING - nonsense thresholder source ID : %d", int(m_idThresholderSrc));
    return kFailedThreshold;
  }
  // Sent, times factor, when no electrode considered below is enabled.
  float t = kDisabledThreshold;
  bool counted = false;
  if (IsEnabledOnDigitizer(ch)) {
    t = ComputeAutoThreshold(ch);
    if (t == 0.0f) t = Mirror().GetThreshold(m_idThresholderSrc, ch);
    counted = true;
  }
  if (m_iTrodality > 1 && m_app.GetFrame().Options().m_bGangTrodes) {
    const std::uint16_t first = FirstOfTrode(ch);
    for (int i = 0; i < m_iTrodality && first + i <= m_pOptions->m_wNumChannels; ++i) {
      const auto k = std::uint16_t(first + i);
      if (!IsEnabledOnDigitizer(k)) continue;
      const float v = ComputeAutoThreshold(k);
      // Of negative thresholds the maximum is the one nearest 0: -0.3 and -0.2 give -0.2, and the
      // -0.99 of an electrode below the minimum yields to either.
      t = counted ? std::max(v, t) : v;
      counted = true;
    }
  }
  m_app.SetThreshold(m_idThresholderSrc, ch, t * factor, false);
  return t * factor;
}

float SampleSet::TrackThreshold(std::uint16_t ch, float previous, float proposed) {
  float value = proposed;
  if (m_pOptions->m_eTrackThreshMode == 0) {
    if (std::fabs(proposed - previous) < m_pOptions->m_fTrackThreshSmoothingTol) return proposed;
    const float w = m_pOptions->m_fTrackThreshSmoothingWeight;
    // Weighted as in TrackGain: at 0.5, a previous -0.2 and a proposed -0.3 give -0.25.
    value = (1 - w) * proposed + w * previous;
  }
  m_app.SetThreshold(m_idThresholderSrc, ch, value, true);
  return value;
}

void SampleSet::RunAutoGain(std::uint16_t ch) {
  const std::uint16_t first = ch == 0 ? 1 : ch, last = ch == 0 ? m_pOptions->m_wNumChannels : ch;
  // Channel 0 stands for all channels, 1 to m_wNumChannels. The counter is wider than a channel
  // number, so a last channel of 65535 still ends the loop.
  for (std::uint32_t c = first; c <= last; ++c) {
    float g = Mirror().GetGain(m_idGainSrc, std::uint16_t(c));
    // The proposal is a multiple of this gain, so a 0 would make every proposal fail.
    if (g == 0) g = 1.0f;
    if (ApplyAutoGain(std::uint16_t(c), g) <= 0) VORN_LOG(0, "Auto gain failed for channel %d", int(c));
  }
}

void SampleSet::RunAutoThreshold(std::uint16_t ch) {
  const std::uint16_t first = ch == 0 ? 1 : ch, last = ch == 0 ? m_pOptions->m_wNumChannels : ch;
  for (std::uint32_t c = first; c <= last; ++c)
    if (ApplyAutoThreshold(std::uint16_t(c), 1.0f) <= -2.0f) VORN_LOG(0, "Auto threshold failed for channel %d", int(c));
}

// One tracking step for a channel: the gain comes first because the threshold depends on it, then
// both old and new values go into the history, whether or not they were sent.
void SampleSet::TrackChannel(std::uint16_t ch, float gain, float previousThreshold) {
  const float s = gain == 0 ? 1.0f : gain;
  float q = ComputeAutoGain(ch, s);
  if (m_pOptions->m_bDoAutoGainTracking) {
    q = TrackGain(ch, s, q);
    if (q < 0) VORN_LOG(0, "Gain tracking failed for channel %d", int(ch));
  }
  // No gain was proposed or sent: the threshold is not rescaled by it.
  if (!(q > 0)) q = s;
  // The histogram was gathered at gain s, and signals grow with the gain, so the threshold
  // follows: going from 100 to 125 turns -0.2 into -0.25.
  float t = ComputeAutoThreshold(ch) * (q / s);
  // An analysis being stopped sends no threshold but still records its entry.
  if (m_pOptions->m_bDoAutoThreshTracking && !IsAnalysisStopping()) t = TrackThreshold(ch, previousThreshold, t);
  AddHistoryEntry(ch, s, q, previousThreshold, t);
}
