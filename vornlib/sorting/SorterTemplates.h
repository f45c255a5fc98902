#pragma once
// Sort method 3: a spike belongs to the unit whose template waveform is
// nearest over the sort range, when the distance is within the unit's
// tolerance. One template per electrode and one tolerance per trode unit.

#include "vornlib/sorting/ElectrodeVdps.h"
#include "vornlib/sorting/UnitSorter.h"

class TemplateUnitInfo : public UnitInfo {
 public:
  TemplateUnitInfo(std::uint8_t sourceId, std::uint16_t firstChannel, std::uint8_t unit, int trodality = 1,
                   int samplesPerSpike = 0);

  // Templates (mean or median) and tolerance from m_spikes, trodality VDPs
  // per spike; false without members or samples to work on.
  bool ComputeFromSpikes() override;
  // Templates in one transaction, then the tolerance in a second.
  int SendDefinition(RequestSender& requester) const override;

  float GetTolerance() const;
  void SetToleranceValue(float tolerance);
  // Sizes the templates to the samples per spike in force.
  void SetSamplesPerSpike(int samples);

  ElectrodeVdps m_templates;
  VdpBuffer m_tolerance;
  std::int32_t m_nSamplesPerSpike;
};

class SorterTemplates : public UnitSorter<TemplateUnitInfo> {
 public:
  // Units compared in one classification.
  static constexpr int kMaxUnits = 63;

  explicit SorterTemplates(std::uint8_t sourceId);
  int Classify(std::span<std::uint8_t> spike) override;
  // Electrode ch's template of unit u from a UNIT_TEMPLATE payload, creating
  // the unit under the trode's first channel when missing. False for channel
  // 0 or a payload of fewer samples than the sorter's; true, nothing
  // changed, for unit 0, without samples per spike or while inactive.
  [[nodiscard]] bool SetTemplate(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);
  // A UNIT_SORT_TOLERANCE payload; false when it is shorter than a float or
  // there is no unit u.
  [[nodiscard]] bool SetTolerance(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);
};
