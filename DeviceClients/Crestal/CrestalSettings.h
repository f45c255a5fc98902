#pragma once
// The thresholder's settings, stored as XML in its device definition, and
// the rules of its settings dialog as plain functions (the dialog only moves
// values between these and its controls).

#include "vornus/engine/framework/DevSettings.h"

class CrestalSettings : public DevSettings {
 public:
  CrestalSettings();

  float m_defaultThresh = -0.15f;
  int m_timestampingMode = 0;
  bool m_bResampledAlignment = false;
  bool m_bEnableThrottling = true;
  int m_maxPerChanSpikeRate = 0;
  int m_throttlingIntervalSecs = 250;  // milliseconds, whatever the name says
  int m_RTZ = 0;
};

// The automatic mean per-channel rate limit (Hz) for a client with
// `spikeChannels` spike channels of the given trodality.
int GetDefaultMaxSpikeRate(int spikeChannels, int trodality);

// What the settings dialog shows and takes back.
struct CrestalDialogValues {
  float defaultThresh = -0.15f;
  int rtz = 0;
  int timestampingMode = 0;
  bool resampledAlignment = false;
  bool enableThrottling = true;
  int maxPerChanSpikeRate = 0;
  int intervalMs = 250;
};

CrestalDialogValues DialogValuesOf(const CrestalSettings& settings);
// Takes confirmed dialog values back: a default threshold outside -1 .. 1
// becomes -0.15, the rate is clamped to 20 .. 2000 Hz, the interval to
// 100 .. 1000 ms.
void ApplyDialogValues(CrestalSettings& settings, const CrestalDialogValues& values);
// True-peak alignment is offered only with a peak timestamping mode.
inline bool AlignmentOfferedFor(int timestampingMode) { return timestampingMode != 0; }
