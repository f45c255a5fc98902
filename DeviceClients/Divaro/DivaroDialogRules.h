#pragma once
// What the three settings dialogs show and accept, without widgets: the list
// contents and their mapping to settings, the conversions of the edits and
// the checks of the OK buttons. The Qt dialogs only display these values.

#include "DivaroSettings.h"

#include <string>
#include <vector>

namespace divaro_dialog {

// Poles lists hold 2, 4, ..., 12; type lists Butterworth, Bessel, Elliptic;
// the harmonics list 1 to 5. -1: the value is not in the list.
int polesIndex(int poles);
int typeIndex(int type);
int harmonicsIndex(int harmonics);
const std::vector<std::string>& typeNames();
const std::vector<std::string>& polesNames();
const std::vector<std::string>& harmonicsNames();

// A cutoff shown as a whole number: truncated toward zero.
int cutoffAsInteger(float hz);

struct SpikeValues {
  int highpassFreq = 0;  // as shown
  int highpassPolesIndex = -1;
  int highpassTypeIndex = -1;
  bool lowpass = false;
  int lowpassFreq = 0;
  int lowpassPolesIndex = -1;
  int lowpassTypeIndex = -1;
  int audioMode = 0;
};
struct FpValues {
  int lowpassFreq = 0;
  int lowpassPolesIndex = -1;
  int lowpassTypeIndex = -1;
  int downsampledRate = 0;
  bool highpass = false;
  double highpassFreq = 0;
  int highpassPolesIndex = -1;
  int highpassTypeIndex = -1;
  bool powerLine = false;
  bool fiftyHz = false;
  int harmonicsIndex = -1;
};
struct AiValues {
  bool highpass = false;
  int highpassFreq = 0;
  int highpassPolesIndex = -1;
  int highpassTypeIndex = -1;
  bool lowpass = false;
  int lowpassFreq = 0;
  int lowpassPolesIndex = -1;
  int lowpassTypeIndex = -1;
};

SpikeValues spikeFrom(const DivaroSettings& s);
FpValues fpFrom(const DivaroSettings& s);
AiValues aiFrom(const DivaroSettings& s);
// Stores confirmed values. An unselected list keeps the setting in the
// spike and AI dialogs; in the FP dialog it stores 0.
void spikeTo(const SpikeValues& v, DivaroSettings& s);
void fpTo(const FpValues& v, DivaroSettings& s);
void aiTo(const AiValues& v, DivaroSettings& s);

// The spike OK check: every message that applies, in order; OK closes only
// when there is none.
std::vector<std::string> spikeErrors(int highpass, int lowpass);

struct FpCheck {
  std::string warning;  // shown, then OK goes on
  std::string error;    // shown, the dialog stays open
};
FpCheck fpCheck(int downsampledRate, int lowpass);

}  // namespace divaro_dialog
