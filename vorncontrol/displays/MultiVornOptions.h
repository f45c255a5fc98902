#pragma once
// The MultiVorn pane's option record: the window settings in their exchange
// order, then the saved channel list. Values that come in from a file or the
// options page are brought into the ranges the display can use (see
// MultiVornSettings::Sanitise), so a hand-edited layout cannot make the
// spectrogram overrun its buffers or the layout divide by zero.

#include "vornui/core/OptionRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// One member per option key; the initialisers are the defaults.
struct MultiVornSettings {
  double m_autoMagInitialUpdateTime = 10.0;
  double m_autoMagFrac = 0.8;
  bool m_bRedoAutoMagWhenChanAdded = false;
  std::int32_t m_tickMode = 0;
  bool m_bFeatureCurrentChannel = false;
  bool m_bSelectedMovesToTop = false;
  bool m_bFitChansInWindow = false;
  bool m_bScopeRapidUpdate = true;
  bool m_bScopesFillColumn = true;
  bool m_bShowIndividualUnitScopes = true;
  bool m_bShowIndividualUnitTimelines = true;
  bool m_bShowScopes = true;
  bool m_bShowUnitSpikeCounts = true;
  bool m_bShowUnitCountsAsPercent = true;
  bool m_bShowUnitVariance = false;
  bool m_bTransparentLabels = false;
  float m_featuredHMult = 2.5f;
  std::int32_t m_rollingVarianceWindowLength = 50;
  std::int32_t m_scopeEraseInterval = 10;
  bool m_bShowUnitRow = false;
  bool m_bShowUnitCol = false;
  float m_varianceEnvelopeSigmas = 3.0f;
  std::int32_t m_envelopeShadePercent = 30;
  bool m_bRespondToMagChanges = true;
  float m_xSplitFrac = 0.25f;
  float m_rowHContMult = 1.5f;
  float m_rowHSpikeMult = 3.0f;
  float m_rowHEvtMult = 1.0f;
  double m_sweepWidthSecs = 5.0;
  bool m_bShowSlowContAsSpectrogram = false;
  std::int32_t m_oversample = 32;
  std::int32_t m_FFTSize = 512;
  float m_maxFreq = 200.0f;
  float m_minFreq = 5.0f;
  bool m_bFillSpectralGraph = true;

  // The limits of the options page and of the buffers behind them.
  static constexpr double kMinSweepSecs = 2.4, kMaxSweepSecs = 60.0;
  static constexpr std::int32_t kMinFFTSize = 128, kMaxFFTSize = 1024;
  static constexpr std::int32_t kMinOversample = 2, kMaxOversample = 128;
  static constexpr std::int32_t kMinVarianceWindow = 2, kMaxVarianceWindow = 1000;
  static constexpr float kMinEnvelopeSigmas = 0.5f, kMaxEnvelopeSigmas = 6.0f;
  static constexpr std::int32_t kMinShadePercent = 1, kMaxShadePercent = 100;
  static constexpr std::int32_t kMinEraseInterval = 0, kMaxEraseInterval = 7200;
  static constexpr double kMinAutoMagTime = 1.0, kMaxAutoMagTime = 300.0;
  static constexpr double kMinAutoMagFrac = 0.01, kMaxAutoMagFrac = 1.0;

  // Every value within its limits: ranges clamped (the FFT size to the
  // power of two at or below it), weights, factors and fractions that are
  // not positive and finite back to their defaults, a row arrangement of
  // both row and column to the row.
  void Sanitise();

  bool operator==(const MultiVornSettings&) const = default;
};

// A (source, channel) of the saved list.
struct MultiVornSavedChannel {
  std::uint8_t source = 0;
  std::uint16_t channel = 0;
  bool operator==(const MultiVornSavedChannel&) const = default;
};

class MultiVornOptions : public VornPaneOptions {
 public:
  static constexpr int kMaxSavedChannels = 2048;

  MultiVornOptions() { ClearSavedChannelList(); }

  // The toolbar keys, the settings, then (storing only while the window
  // gives its rows) the channel list. Loading sanitises the settings and
  // keeps only the pairs a row can be made of.
  void DoPropExchange(SettingsExchange& exchange) override;

  void ClearSavedChannelList();
  // The kept pairs, in order.
  std::vector<MultiVornSavedChannel> SavedChannels() const;

  MultiVornSettings m_settings;
  // Pairs 0 .. m_numItems - 1 of the arrays are the list.
  std::int32_t m_numItems = 0;
  std::array<std::int32_t, kMaxSavedChannels> m_sources{};
  std::array<std::int32_t, kMaxSavedChannels> m_chans{};

  // Set by the pane while its window exists: the rows in display order,
  // which storing writes in place of the arrays. Unset, nothing after the
  // settings is written.
  std::function<std::vector<MultiVornSavedChannel>()> m_windowChannels;
};
