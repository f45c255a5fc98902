#pragma once
// The drop reports of the acquisition chain as the client reads them: how
// many reports, how many drops in all, and the kept fraction of the spike
// rate limiting (1.0 when nothing is limited).

#include "vornlib/packets/Vdp.h"

#include <cstdint>

class ErrVarMgr {
 public:
  // An ErrVar VDP, whole. One too short for its 32-bit value is left out.
  void Add(const VDPHeader& vdp);
  void ResetDrops() { m_uiReports = m_uiTotalDrops = 0; }
  void Reset() {
    ResetDrops();
    m_fKeptFraction = 1.0f;
  }

  std::uint32_t m_uiReports = 0;
  std::uint32_t m_uiTotalDrops = 0;
  float m_fKeptFraction = 1.0f;
};
