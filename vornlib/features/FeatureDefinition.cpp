/*
 * Maps numeric feature ids to display names and decides which ids may be computed. The ids fall
 * into separate ranges, and the name tables are indexed by the distance from the start of a range,
 * so tables and range constants must change together.
 */
#include "vornlib/features/FeatureDefinition.h"

#include <cstdio>

namespace {

constexpr unsigned kPeak = 1025, kNLEnergy = 1030, kTimestamp = 2000;
constexpr unsigned kFirstConstant = 3000, kLastConstant = 3006;
constexpr unsigned kSlice = 4000, kLastSlice = 5023;
constexpr unsigned kTemplate = 6000, kLastTemplate = 6254;

const char* const kAmplitudeNames[] = {"Peak", "Valley", "Peak-Valley", "Energy", "Sqrt(Energy)", "N.L. Energy"};
const char* const kConstantNames[] = {"Peak FWHM", "Valley FWHM", "Peak Tick", "Valley Tick",
                                      "Area",      "Peak-Val Ticks", "Val-Peak Ticks"};

// The format must take exactly one unsigned value. Text beyond 31 characters is cut off.
std::string Numbered(const char* format, unsigned n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

}  // namespace

bool IsPCAFeature(unsigned id) { return id >= 1 && id <= 1023; }

bool IsComputableFeature(unsigned id) {
  return IsPCAFeature(id) || (id >= kPeak && id <= kNLEnergy) || id == kTimestamp ||
         (id >= kFirstConstant && id <= kLastConstant) || (id > kSlice && id <= kLastSlice) ||
         (id > kTemplate && id <= kLastTemplate);
}

std::string GetFeatureName(unsigned id) {
  if (id == 0) return "N/A";
  if (id <= 1024) return Numbered("PC%u", id);
  if (id >= kPeak && id <= kNLEnergy) return kAmplitudeNames[id - kPeak];
  if (id == kTimestamp) return "Timestamp";
  if (id >= kFirstConstant && id <= kLastConstant) return kConstantNames[id - kFirstConstant];
  if (id == kSlice) return "Slice";
  // Naming reaches one id further than IsComputableFeature here, as it does for components and
  // templates: 5024 is called Slice@1024 but is not computable.
  if (id > kSlice && id <= kLastSlice + 1) return Numbered("Slice@%u", id - kSlice);
  if (id > kTemplate && id <= kLastTemplate + 1) return Numbered("Tmpl.Diff unit%u", id - kTemplate);
  return "Unknown";
}

std::string GetFeatureLabel(const FeatureDefinition& d) {
  const std::string name = GetFeatureName(d.m_wFeature);
  // Selector 0 stands for all electrodes and adds no suffix; feature 1025 with selector 2 gives
  // "Peak EL 2".
  if (d.m_wParam == 0) return name;
  char text[64];
  std::snprintf(text, sizeof text, "%s EL %d", name.c_str(), int(d.m_wParam));
  return text;
}
