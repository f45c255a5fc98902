#pragma once
// One Cmd VDP per electrode of a trode unit, a float per sample: template and
// band definitions are kept in the form in which they are sent and echoed.
// Each VDP is sized from the samples per spike in force when it was last
// set, and readers ask it how many samples it holds.

#include "vornlib/base/FloatBytes.h"
#include "vornlib/packets/Vdp.h"

#include <array>
#include <cstdint>
#include <span>

class ElectrodeVdps {
 public:
  static constexpr int kElectrodes = 4;

  ElectrodeVdps(std::uint16_t parameterId, std::uint8_t sourceId, std::uint16_t firstChannel, std::uint8_t unit,
                int samples);

  int Samples(int j) const { return int(vdp::lengthWords(m_vdps[std::size_t(j)].data()) / 2); }
  float At(int j, int k) const;
  // Electrode j's floats, Samples(j) of them.
  FloatBytes Floats(int j) const {
    return FloatBytes(m_vdps[std::size_t(j)].data() + vdp_layout::kPayload, Samples(j));
  }
  // Sizes every VDP to samples floats, keeping the values that fit.
  void Resize(int samples);
  // Electrode j's floats from payload bytes; refused when they are fewer than
  // the VDP holds.
  [[nodiscard]] bool SetFromPayload(int j, std::span<const std::uint8_t> payload);
  void Set(int j, std::span<const float> values);
  void Fill(int j, float value);
  // Electrode j's VDP with the record's current numbering.
  VdpBuffer Request(int j, std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit) const;

 private:
  std::uint16_t m_wParameterId;
  std::array<VdpBuffer, kElectrodes> m_vdps;
};
