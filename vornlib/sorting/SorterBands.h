#pragma once
// Sort method 4: a spike belongs to a unit when every sample of the sort
// range lies within the unit's band (a template with a tolerance per point);
// among such units the nearest wins.

#include "vornlib/sorting/ElectrodeVdps.h"
#include "vornlib/sorting/UnitSorter.h"

class BandsUnitInfo : public UnitInfo {
 public:
  BandsUnitInfo(std::uint8_t sourceId, std::uint16_t firstChannel, std::uint8_t unit, int trodality = 1,
                int samplesPerSpike = 0);

  // Centre (mean or median) and per-point tolerances from m_spikes.
  bool ComputeFromSpikes() override;
  // Templates in one transaction, then the point tolerances in a second.
  int SendDefinition(RequestSender& requester) const override;
  // Sizes templates and tolerances to the samples per spike in force.
  void SetSamplesPerSpike(int samples);

  ElectrodeVdps m_templates;
  ElectrodeVdps m_pointTolerances;
  std::int32_t m_nSamplesPerSpike;
};

class SorterBands : public UnitSorter<BandsUnitInfo> {
 public:
  static constexpr int kMaxUnits = 63;

  explicit SorterBands(std::uint8_t sourceId);
  int Classify(std::span<std::uint8_t> spike) override;
  // As SorterTemplates::SetTemplate.
  [[nodiscard]] bool SetBand(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);
  // Electrode ch's point tolerances of unit u of its trode. False for a
  // payload of fewer samples than the sorter's or no unit u.
  [[nodiscard]] bool SetPointTolerances(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);

 private:
  // Sum of squares, or a negative value when a point lies outside the band.
  double Distance(const BandsUnitInfo& r, const SpikeEvent& spike, SampleRange range) const;
};
