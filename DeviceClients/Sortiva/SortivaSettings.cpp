/*
 * Ties four settings members to the keys they are stored under, and judges adaptive intervals
 * given as text or as dialog values. Both ways end in IsValidAdaptiveInterval, so a typed text and
 * a filled struct meet the same limits, both bounds included.
 */
#include "DeviceClients/Sortiva/SortivaSettings.h"

#include <cmath>
#include <cstdlib>

SortivaSettings::SortivaSettings() {
  SetRoot("/Settings");
  RegisterBool("m_bLog", &m_bLog);
  RegisterInt("m_polygonOverlapMode", &m_polygonOverlapMode);
  RegisterFloat("m_minAdaptiveSortIntervalGlobal", &m_minAdaptiveSortIntervalGlobal);
  RegisterFloat("m_minAdaptiveSortIntervalPerChan", &m_minAdaptiveSortIntervalPerChan);
}

bool IsValidAdaptiveInterval(float v) {
  return std::isfinite(v) && v >= kMinAdaptiveInterval && v <= kMaxAdaptiveInterval;
}

std::optional<float> ParseAdaptiveInterval(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const float v = std::strtof(begin, &end);
  if (end == begin) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  // Blanks may follow the number, other text may not: "5 secs" stops at the s and is refused.
  if (*end != '\0' || !IsValidAdaptiveInterval(v)) return std::nullopt;
  return v;
}

std::optional<std::string> CheckDialogValues(const SortivaDialogValues& values) {
  if (!IsValidAdaptiveInterval(values.minIntervalGlobal) || !IsValidAdaptiveInterval(values.minIntervalPerChan))
    return std::string("Please enter a number between 0.1 and 3600.");
  if (values.overlapMode != 0 && values.overlapMode != 1) return std::string("Please choose how overlapping contours are handled.");
  return std::nullopt;
}
