#pragma once
// Sortiva's persistent settings and the rules of its settings dialog, kept
// apart from any widget so that they can be checked without a window.

#include "vornus/engine/framework/DevSettings.h"

#include <optional>
#include <string>

class SortivaSettings : public DevSettings {
 public:
  SortivaSettings();

  bool m_bLog = true;
  // 0 first hit wins (in order of unit definitions), 1 nearest contour centroid wins.
  int m_polygonOverlapMode = 1;
  float m_minAdaptiveSortIntervalGlobal = 0.5f;
  float m_minAdaptiveSortIntervalPerChan = 30.0f;
};

// What the dialog edits.
struct SortivaDialogValues {
  float minIntervalGlobal = 0.5f;
  float minIntervalPerChan = 30.0f;
  int overlapMode = 1;
};

inline constexpr float kMinAdaptiveInterval = 0.1f;
inline constexpr float kMaxAdaptiveInterval = 3600.0f;

bool IsValidAdaptiveInterval(float seconds);
// A text of an interval field as seconds: none when it is no number or lies
// outside 0.1 ... 3600.
std::optional<float> ParseAdaptiveInterval(const std::string& text);
// The message that refuses the dialog's values, or none when they are all valid.
std::optional<std::string> CheckDialogValues(const SortivaDialogValues& values);
