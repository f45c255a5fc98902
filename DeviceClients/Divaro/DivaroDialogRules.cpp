/*
 * Translates between the stored filter settings and the values the three settings dialogs work
 * with, where poles, types and harmonics become positions in a list, and checks cutoffs entered
 * there. The From functions fill a dialog's values from the settings, and the To functions write
 * them back, so both directions must use the same first value and step. The write-back does no
 * range check of its own; spikeErrors and fpCheck take plain numbers and only return messages,
 * leaving it to the caller to act on them before storing.
 */
#include "DivaroDialogRules.h"

namespace divaro_dialog {

namespace {

// Searches the evenly spaced values first, first + step and so on; with first 2 and step 2, 8
// poles gives position 3, while 7 gives -1, meaning no selection.
int indexIn(int value, int first, int step, int count) {
  for (int i = 0; i < count; ++i)
    if (value == first + step * i) return i;
  return -1;
}

}  // namespace

// The counts 6, 3 and 5 must match the lengths of the name lists below, since a position found
// here selects the entry there.
int polesIndex(int poles) { return indexIn(poles, 2, 2, 6); }
int typeIndex(int type) { return indexIn(type, 1, 1, 3); }
int harmonicsIndex(int harmonics) { return indexIn(harmonics, 1, 1, 5); }

const std::vector<std::string>& typeNames() {
  static const std::vector<std::string> names{"Butterworth", "Bessel", "Elliptic"};
  return names;
}
const std::vector<std::string>& polesNames() {
  static const std::vector<std::string> names{"2", "4", "6", "8", "10", "12"};
  return names;
}
const std::vector<std::string>& harmonicsNames() {
  static const std::vector<std::string> names{"1", "2", "3", "4", "5"};
  return names;
}

// Drops the fraction, so 300.7 shows as 300 and is stored as 300 once the dialog values are
// written back.
int cutoffAsInteger(float hz) { return static_cast<int>(hz); }

SpikeValues spikeFrom(const DivaroSettings& s) {
  SpikeValues v;
  v.highpassFreq = cutoffAsInteger(s.m_highpassFreq);
  // One pole has no list entry and is shown as 2; writing the values back then stores 2.
  v.highpassPolesIndex = polesIndex(s.m_highpassPoles == 1 ? 2 : s.m_highpassPoles);
  v.highpassTypeIndex = typeIndex(s.m_highpassFilterType);
  v.lowpass = s.m_bSpikeLowpass;
  v.lowpassFreq = cutoffAsInteger(s.m_spikeLowpassFreq);
  v.lowpassPolesIndex = polesIndex(s.m_spikeLowpassPoles);
  v.lowpassTypeIndex = typeIndex(s.m_spikeLowpassFilterType);
  v.audioMode = s.m_audioMonitorMode;
  return v;
}

FpValues fpFrom(const DivaroSettings& s) {
  FpValues v;
  v.lowpassFreq = cutoffAsInteger(s.m_lowpassFreq);
  v.lowpassPolesIndex = polesIndex(s.m_lowpassPoles);
  v.lowpassTypeIndex = typeIndex(s.m_lowpassFilterType);
  v.downsampledRate = s.m_downsamplingRate;
  v.highpass = s.m_bEnableHighpassFilterFP;
  v.highpassFreq = s.m_highpassFreqFP;
  v.highpassPolesIndex = polesIndex(s.m_highpassPolesFP);
  v.highpassTypeIndex = typeIndex(s.m_highpassFilterTypeFP);
  v.powerLine = s.m_bEnablePLIFilterFP;
  // Any stored frequency other than 50 shows as 60 Hz, and fpTo then stores 60.
  v.fiftyHz = s.m_PLIFilterFreqFP == 50;
  v.harmonicsIndex = harmonicsIndex(s.m_PLINumHarmonicsFP);
  return v;
}

AiValues aiFrom(const DivaroSettings& s) {
  AiValues v;
  v.highpass = s.m_bEnableHighpassFilterAI;
  v.highpassFreq = cutoffAsInteger(s.m_highpassFreqAI);
  v.highpassPolesIndex = polesIndex(s.m_highpassPolesAI);
  v.highpassTypeIndex = typeIndex(s.m_highpassFilterTypeAI);
  v.lowpass = s.m_bEnableLowpassFilterAI;
  v.lowpassFreq = cutoffAsInteger(s.m_lowpassFreqAI);
  v.lowpassPolesIndex = polesIndex(s.m_lowpassPolesAI);
  v.lowpassTypeIndex = typeIndex(s.m_lowpassFilterTypeAI);
  return v;
}

namespace {
// Without a selection (-1) the stored value survives, even one the list cannot show.
void keepOrSet(int index, int first, int step, int& member) {
  if (index >= 0) member = first + step * index;
}
// Without a selection the result is 0, which is on none of the lists and so reads back as -1.
int orZero(int index, int first, int step) { return index >= 0 ? first + step * index : 0; }
}  // namespace

// The audio mode is not written here, so a caller must take a changed one from v itself.
void spikeTo(const SpikeValues& v, DivaroSettings& s) {
  s.m_highpassFreq = float(v.highpassFreq);
  keepOrSet(v.highpassPolesIndex, 2, 2, s.m_highpassPoles);
  keepOrSet(v.highpassTypeIndex, 1, 1, s.m_highpassFilterType);
  s.m_bSpikeLowpass = v.lowpass;
  s.m_spikeLowpassFreq = float(v.lowpassFreq);
  keepOrSet(v.lowpassPolesIndex, 2, 2, s.m_spikeLowpassPoles);
  keepOrSet(v.lowpassTypeIndex, 1, 1, s.m_spikeLowpassFilterType);
}

void fpTo(const FpValues& v, DivaroSettings& s) {
  s.m_lowpassFreq = float(v.lowpassFreq);
  s.m_lowpassPoles = orZero(v.lowpassPolesIndex, 2, 2);
  s.m_lowpassFilterType = orZero(v.lowpassTypeIndex, 1, 1);
  s.m_downsamplingRate = v.downsampledRate;
  s.m_bEnableHighpassFilterFP = v.highpass;
  s.m_highpassFreqFP = float(v.highpassFreq);
  s.m_highpassPolesFP = orZero(v.highpassPolesIndex, 2, 2);
  s.m_highpassFilterTypeFP = orZero(v.highpassTypeIndex, 1, 1);
  s.m_bEnablePLIFilterFP = v.powerLine;
  s.m_PLIFilterFreqFP = v.fiftyHz ? 50 : 60;
  s.m_PLINumHarmonicsFP = orZero(v.harmonicsIndex, 1, 1);
}

void aiTo(const AiValues& v, DivaroSettings& s) {
  s.m_bEnableHighpassFilterAI = v.highpass;
  s.m_highpassFreqAI = float(v.highpassFreq);
  keepOrSet(v.highpassPolesIndex, 2, 2, s.m_highpassPolesAI);
  keepOrSet(v.highpassTypeIndex, 1, 1, s.m_highpassFilterTypeAI);
  s.m_bEnableLowpassFilterAI = v.lowpass;
  s.m_lowpassFreqAI = float(v.lowpassFreq);
  keepOrSet(v.lowpassPolesIndex, 2, 2, s.m_lowpassPolesAI);
  keepOrSet(v.lowpassTypeIndex, 1, 1, s.m_lowpassFilterTypeAI);
}

// Every test runs, so one call can return several messages: 400 and 300 break both the lowpass
// range and the order.
std::vector<std::string> spikeErrors(int h, int l) {
  std::vector<std::string> errors;
  if (h < 50 || h > 10000) errors.push_back("Error: spike highpass cutoff frequency must be between 50 - 10000 Hz.");
  if (l < 500 || l > 10000) errors.push_back("Error: spike lowpass cutoff frequency must be between 500 - 10000 Hz.");
  if (h >= l)
    errors.push_back("Error: spike highpass cutoff frequency must be less than spike lowpass cutoff frequency.");
  return errors;
}

FpCheck fpCheck(int d, int l) {
  FpCheck c;
  if (d / 2 < l)
    c.warning = "Warning: Lowpass cutoff frequency should be less than half the downsampling rate, or aliasing may "
                "result.";
  // Computed in double to keep the fraction: a rate of 1050 gives 10.5 and rejects a cutoff of 10,
  // which integer division would accept.
  if (double(d) * 0.01 > double(l))
    c.error = "Error: lowpass cutoff frequency cannot be lower than than 1% of the downsampling rate.";
  return c;
}

}  // namespace divaro_dialog
