/*
 * Ties the settings fields to their stored names and applies the value rules of the dialog.
 * DialogValuesOf copies the fields out, and ApplyDialogValues brings edited values back within
 * their limits.
 */
#include "CrestalSettings.h"

#include <algorithm>

CrestalSettings::CrestalSettings() {
  // Registration hands out the addresses of this object's members, so the object has to stay where
  // it was built.
  SetRoot("/Settings");
  RegisterFloat("m_defaultThresh", &m_defaultThresh);
  RegisterInt("m_timestampingMode", &m_timestampingMode);
  RegisterBool("m_bResampledAlignment", &m_bResampledAlignment);
  RegisterBool("m_bEnableThrottling", &m_bEnableThrottling);
  RegisterInt("m_maxPerChanSpikeRate", &m_maxPerChanSpikeRate);
  RegisterInt("m_throttlingIntervalSecs", &m_throttlingIntervalSecs);
  RegisterInt("m_RTZ", &m_RTZ);
}

int GetDefaultMaxSpikeRate(int n, int trodality) {
  if (n == 0) return 0;
  if (n >= 1 && n <= 48) return 1500;
  // Only these exact counts have a rate of their own: 64 channels give 1300, but 65 fall through
  // to 300, or to 200 for stereotrodes and larger groups.
  switch (n) {
    case 64: return 1300;
    case 96: return 900;
    case 128: return 600;
    case 192: return 450;
    case 256: return 300;
    default: return trodality < 2 ? 300 : 200;
  }
}

CrestalDialogValues DialogValuesOf(const CrestalSettings& s) {
  return {.defaultThresh = s.m_defaultThresh,
          .rtz = s.m_RTZ,
          .timestampingMode = s.m_timestampingMode,
          .resampledAlignment = s.m_bResampledAlignment,
          .enableThrottling = s.m_bEnableThrottling,
          .maxPerChanSpikeRate = s.m_maxPerChanSpikeRate,
          .intervalMs = s.m_throttlingIntervalSecs};
}

void ApplyDialogValues(CrestalSettings& s, const CrestalDialogValues& v) {
  // NaN passes both range tests, so the comparison with itself catches it.
  s.m_defaultThresh = v.defaultThresh < -1.0f || v.defaultThresh > 1.0f || v.defaultThresh != v.defaultThresh
                          ? -0.15f
                          : v.defaultThresh;
  s.m_RTZ = v.rtz;
  s.m_timestampingMode = v.timestampingMode;
  s.m_bResampledAlignment = v.resampledAlignment;
  s.m_bEnableThrottling = v.enableThrottling;
  // A confirmed 0 becomes 20, so the automatic rate is not worked out again afterwards.
  s.m_maxPerChanSpikeRate = std::clamp(v.maxPerChanSpikeRate, 20, 2000);
  s.m_throttlingIntervalSecs = std::clamp(v.intervalMs, 100, 1000);
}
