/*
 * Holds the rates, filter parameters, power-line and audio-monitor settings as plain members whose
 * initializers are the defaults.
 */
#pragma once
// The plug-in's persistent settings, one record for the three device types.

#include "vornus/engine/framework/DevSettings.h"

class DivaroSettings : public DevSettings {
 public:
  DivaroSettings();

  int m_version = 1;
  bool m_bLog = true;
  int m_inputSamplingRate = 40000;
  int m_inputSamplingRateAI = 1000;
  int m_downsamplingRate = 1000;
  // Lowpass members without a suffix are the field-potential ones, as spike and AI have their own.
  // There is no enable flag, just as the FP dialog has no checkbox for this filter.
  int m_lowpassFilterType = 2;
  int m_lowpassPoles = 4;
  float m_lowpassFreq = 200.0f;
  bool m_bSpikeLowpass = false;
  int m_spikeLowpassFilterType = 2;
  int m_spikeLowpassPoles = 2;
  float m_spikeLowpassFreq = 6000.0f;
  bool m_bEnableLowpassFilterAI = false;
  int m_lowpassFilterTypeAI = 2;
  int m_lowpassPolesAI = 2;
  float m_lowpassFreqAI = 250.0f;
  bool m_bEnableHighpassFilterFP = false;
  int m_highpassFilterTypeFP = 2;
  int m_highpassPolesFP = 2;
  float m_highpassFreqFP = 10.0f;
  // Highpass members without a suffix belong to the spike filter, since FP and AI have their own
  // sets; this filter has no enable flag either.
  int m_highpassFilterType = 2;
  int m_highpassPoles = 4;
  float m_highpassFreq = 300.0f;
  bool m_bEnableHighpassFilterAI = true;
  int m_highpassFilterTypeAI = 2;
  int m_highpassPolesAI = 2;
  float m_highpassFreqAI = 10.0f;
  bool m_bEnablePLIFilterFP = false;
  int m_PLIFilterFreqFP = 60;
  int m_PLINumHarmonicsFP = 1;
  bool m_PLIAdaptiveHarmonicsFP = false;
  int m_audioMonitorMode = 0;
};
