/*
 * Moves a pane's settings and channel list between memory and a keyed store; for the settings the
 * same exchange calls serve loading and storing. Loading reads the settings first, brings them
 * into range, then fills the parallel source and channel arrays with the usable pairs. Storing
 * does not read those arrays: it asks the m_windowChannels callback for the rows and writes what
 * it returns, so a change on display does not reach the arrays. SavedChannels turns the arrays
 * back into typed pairs and checks them again.
 */
#include "vorncontrol/displays/MultiVornOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

namespace {

// NaN has to be caught before the clamp: it compares false with both limits, so std::clamp would
// hand it back unchanged. Infinity also goes to the fallback and not to the nearer limit. For the
// sweep width, 100 becomes 60 and 1 becomes 2.4, but infinity becomes the default 5.
template <typename T>
void ClampOrDefault(T& value, T low, T high, T fallback) {
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) {
      value = fallback;
      return;
    }
  }
  value = std::clamp(value, low, high);
}

// There is no upper limit here: a positive finite value passes however large it is.
template <typename T>
void PositiveOrDefault(T& value, T fallback) {
  if (!std::isfinite(value) || value <= 0) value = fallback;
}

// Comparing with n / 2 keeps the doubling from overflowing and stops at the last power that still
// fits: for 1000, p reaches 512 and stops because 512 > 500. Any n below 2 gives 1.
std::int32_t PowerOfTwoAtOrBelow(std::int32_t n) {
  std::int32_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

}  // namespace

void MultiVornSettings::Sanitise() {
  // A default-constructed record supplies the fallbacks, so the member initialisers stay the one
  // place where defaults are set.
  const MultiVornSettings d;
  ClampOrDefault(m_autoMagInitialUpdateTime, kMinAutoMagTime, kMaxAutoMagTime, d.m_autoMagInitialUpdateTime);
  ClampOrDefault(m_autoMagFrac, kMinAutoMagFrac, kMaxAutoMagFrac, d.m_autoMagFrac);
  PositiveOrDefault(m_featuredHMult, d.m_featuredHMult);
  m_rollingVarianceWindowLength = std::clamp(m_rollingVarianceWindowLength, kMinVarianceWindow, kMaxVarianceWindow);
  m_scopeEraseInterval = std::clamp(m_scopeEraseInterval, kMinEraseInterval, kMaxEraseInterval);
  if (m_bShowUnitRow) m_bShowUnitCol = false;
  ClampOrDefault(m_varianceEnvelopeSigmas, kMinEnvelopeSigmas, kMaxEnvelopeSigmas, d.m_varianceEnvelopeSigmas);
  m_envelopeShadePercent = std::clamp(m_envelopeShadePercent, kMinShadePercent, kMaxShadePercent);
  // Both ends are excluded, so 0 and 1 return to the default as well; a split at either end would
  // leave one side without width.
  if (!std::isfinite(m_xSplitFrac) || m_xSplitFrac <= 0 || m_xSplitFrac >= 1) m_xSplitFrac = d.m_xSplitFrac;
  PositiveOrDefault(m_rowHContMult, d.m_rowHContMult);
  PositiveOrDefault(m_rowHSpikeMult, d.m_rowHSpikeMult);
  PositiveOrDefault(m_rowHEvtMult, d.m_rowHEvtMult);
  ClampOrDefault(m_sweepWidthSecs, kMinSweepSecs, kMaxSweepSecs, d.m_sweepWidthSecs);
  m_oversample = std::clamp(m_oversample, kMinOversample, kMaxOversample);
  // Clamping comes first. Both limits are powers of two, so rounding down afterwards cannot fall
  // below the minimum: 700 gives 512, 5000 gives 1024 and 3 gives 128.
  m_FFTSize = PowerOfTwoAtOrBelow(std::clamp(m_FFTSize, kMinFFTSize, kMaxFFTSize));
  PositiveOrDefault(m_maxFreq, d.m_maxFreq);
  // Zero is a valid lower frequency, unlike the upper one, so only negative and non-finite values
  // are replaced.
  if (!std::isfinite(m_minFreq) || m_minFreq < 0) m_minFreq = d.m_minFreq;
}

void MultiVornOptions::DoPropExchange(SettingsExchange& x) {
  VornPaneOptions::DoPropExchange(x);
  MultiVornSettings& s = m_settings;
  // Each call passes the default of its own member from d. A new setting needs its member, a call
  // here and, if its range matters, a line in Sanitise.
  const MultiVornSettings d;
  x.ExchangeDouble("m_autoMagInitialUpdateTime", s.m_autoMagInitialUpdateTime, d.m_autoMagInitialUpdateTime);
  x.ExchangeDouble("m_autoMagFrac", s.m_autoMagFrac, d.m_autoMagFrac);
  x.ExchangeBool("m_bRedoAutoMagWhenChanAdded", s.m_bRedoAutoMagWhenChanAdded, d.m_bRedoAutoMagWhenChanAdded);
  x.ExchangeI32("m_tickMode", s.m_tickMode, d.m_tickMode);
  x.ExchangeBool("m_bFeatureCurrentChannel", s.m_bFeatureCurrentChannel, d.m_bFeatureCurrentChannel);
  x.ExchangeBool("m_bSelectedMovesToTop", s.m_bSelectedMovesToTop, d.m_bSelectedMovesToTop);
  x.ExchangeBool("m_bFitChansInWindow", s.m_bFitChansInWindow, d.m_bFitChansInWindow);
  x.ExchangeBool("m_bScopeRapidUpdate", s.m_bScopeRapidUpdate, d.m_bScopeRapidUpdate);
  x.ExchangeBool("m_bScopesFillColumn", s.m_bScopesFillColumn, d.m_bScopesFillColumn);
  x.ExchangeBool("m_bShowIndividualUnitScopes", s.m_bShowIndividualUnitScopes, d.m_bShowIndividualUnitScopes);
  x.ExchangeBool("m_bShowIndividualUnitTimelines", s.m_bShowIndividualUnitTimelines,
                 d.m_bShowIndividualUnitTimelines);
  x.ExchangeBool("m_bShowScopes", s.m_bShowScopes, d.m_bShowScopes);
  x.ExchangeBool("m_bShowUnitSpikeCounts", s.m_bShowUnitSpikeCounts, d.m_bShowUnitSpikeCounts);
  x.ExchangeBool("m_bShowUnitCountsAsPercent", s.m_bShowUnitCountsAsPercent, d.m_bShowUnitCountsAsPercent);
  x.ExchangeBool("m_bShowUnitVariance", s.m_bShowUnitVariance, d.m_bShowUnitVariance);
  x.ExchangeBool("m_bTransparentLabels", s.m_bTransparentLabels, d.m_bTransparentLabels);
  x.ExchangeFloat("m_featuredHMult", s.m_featuredHMult, d.m_featuredHMult);
  x.ExchangeI32("m_rollingVarianceWindowLength", s.m_rollingVarianceWindowLength, d.m_rollingVarianceWindowLength);
  x.ExchangeI32("m_scopeEraseInterval", s.m_scopeEraseInterval, d.m_scopeEraseInterval);
  x.ExchangeBool("m_bShowUnitRow", s.m_bShowUnitRow, d.m_bShowUnitRow);
  x.ExchangeBool("m_bShowUnitCol", s.m_bShowUnitCol, d.m_bShowUnitCol);
  x.ExchangeFloat("m_varianceEnvelopeSigmas", s.m_varianceEnvelopeSigmas, d.m_varianceEnvelopeSigmas);
  x.ExchangeI32("m_envelopeShadePercent", s.m_envelopeShadePercent, d.m_envelopeShadePercent);
  x.ExchangeBool("m_bRespondToMagChanges", s.m_bRespondToMagChanges, d.m_bRespondToMagChanges);
  x.ExchangeFloat("m_xSplitFrac", s.m_xSplitFrac, d.m_xSplitFrac);
  x.ExchangeFloat("m_rowHContMult", s.m_rowHContMult, d.m_rowHContMult);
  x.ExchangeFloat("m_rowHSpikeMult", s.m_rowHSpikeMult, d.m_rowHSpikeMult);
  x.ExchangeFloat("m_rowHEvtMult", s.m_rowHEvtMult, d.m_rowHEvtMult);
  x.ExchangeDouble("m_sweepWidthSecs", s.m_sweepWidthSecs, d.m_sweepWidthSecs);
  x.ExchangeBool("m_bShowSlowContAsSpectrogram", s.m_bShowSlowContAsSpectrogram, d.m_bShowSlowContAsSpectrogram);
  x.ExchangeI32("m_oversample", s.m_oversample, d.m_oversample);
  x.ExchangeI32("m_FFTSize", s.m_FFTSize, d.m_FFTSize);
  x.ExchangeFloat("m_maxFreq", s.m_maxFreq, d.m_maxFreq);
  x.ExchangeFloat("m_minFreq", s.m_minFreq, d.m_minFreq);
  x.ExchangeBool("m_bFillSpectralGraph", s.m_bFillSpectralGraph, d.m_bFillSpectralGraph);

  // The longest key, "m_sources2047", takes 14 bytes with its terminator, since both loops stop at
  // kMaxSavedChannels.
  char sourceKey[32], chanKey[32];
  if (x.IsLoading()) {
    // This waits until the last setting is exchanged, because values from the store are unchecked
    // up to this point.
    s.Sanitise();
    std::int32_t announced = 0;
    x.ExchangeI32("m_numItems", announced, 0);
    // Without this a shorter list would leave pairs of an earlier one behind it in the arrays.
    ClearSavedChannelList();
    // The record holds kMaxSavedChannels pairs: the excess is not read.
    const std::int32_t count = std::clamp(announced, 0, std::int32_t(kMaxSavedChannels));
    // Counts the accepted pairs apart from the index i of the keys, so rejected pairs leave no
    // gap. With three pairs announced and the second invalid, pairs 0 and 2 land in slots 0 and 1
    // and m_numItems becomes 2.
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      std::int32_t source = 0, channel = 0;
      std::snprintf(sourceKey, sizeof sourceKey, "m_sources%d", int(i));
      std::snprintf(chanKey, sizeof chanKey, "m_chans%d", int(i));
      x.ExchangeI32(sourceKey, source, 0);
      x.ExchangeI32(chanKey, channel, 0);
      // The upper limits are the largest values of the 8-bit source and 16-bit channel in
      // MultiVornSavedChannel, so the later narrowing loses nothing. Zero is refused for both.
      if (source < 1 || source > 255 || channel < 1 || channel > 65535) continue;
      m_sources[std::size_t(kept)] = source;
      m_chans[std::size_t(kept)] = channel;
      ++kept;
    }
    m_numItems = kept;
    return;
  }
  if (!m_windowChannels) return;
  std::vector<MultiVornSavedChannel> rows = m_windowChannels();
  // Rows past the capacity are dropped from the end, so the stored count never exceeds what
  // loading will read back.
  if (rows.size() > std::size_t(kMaxSavedChannels)) rows.resize(kMaxSavedChannels);
  std::int32_t count = std::int32_t(rows.size());
  x.ExchangeI32("m_numItems", count, 0);
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t source = rows[std::size_t(i)].source, channel = rows[std::size_t(i)].channel;
    std::snprintf(sourceKey, sizeof sourceKey, "m_sources%d", int(i));
    std::snprintf(chanKey, sizeof chanKey, "m_chans%d", int(i));
    x.ExchangeI32(sourceKey, source, 0);
    x.ExchangeI32(chanKey, channel, 0);
  }
}

// Zero is not a valid source or channel, so SavedChannels skips a cleared slot even if m_numItems
// covers it.
void MultiVornOptions::ClearSavedChannelList() {
  m_numItems = 0;
  m_sources.fill(0);
  m_chans.fill(0);
}

// The members are public and can be set without loading, so the count and every pair are checked
// again before they index the arrays or are narrowed.
std::vector<MultiVornSavedChannel> MultiVornOptions::SavedChannels() const {
  std::vector<MultiVornSavedChannel> list;
  const std::int32_t count = std::clamp(m_numItems, 0, std::int32_t(kMaxSavedChannels));
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t source = m_sources[std::size_t(i)], channel = m_chans[std::size_t(i)];
    if (source < 1 || source > 255 || channel < 1 || channel > 65535) continue;
    list.push_back({std::uint8_t(source), std::uint16_t(channel)});
  }
  return list;
}
