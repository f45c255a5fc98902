#pragma once
// The unit bookkeeping that every sorter shares, over its own kind of record.

#include "vornlib/sorting/Sorter.h"
#include "vornlib/sorting/UnitMgr.h"

template <class T>
class UnitSorter : public Sorter {
 public:
  using Sorter::Sorter;

  int GetNumUnits(std::uint16_t ch) override {
    if (ch == 0) return 0;
    return m_units.GetNumUnits(FirstChannel(ch));
  }
  void RemoveUnit(std::uint16_t ch, std::uint8_t u) override {
    if (ch != 0) m_units.RemoveUnit(FirstChannel(ch), u);
  }
  void RemoveAllUnits(std::uint16_t ch) override { m_units.RemoveAllUnits(FirstChannel(ch)); }
  UnitInfo* GetUnitInfo(std::uint16_t ch, std::uint8_t u) override { return Find(ch, u); }
  bool AddUnit(const UnitInfo& unit) override {
    const T* record = dynamic_cast<const T*>(&unit);
    return record && m_units.AddUnit(*record);
  }

  // GetUnitInfo with the record's own type.
  T* Find(std::uint16_t ch, std::uint8_t u) {
    if (ch == 0) return nullptr;
    T* r = m_units.GetUnit(FirstChannel(ch), u);
    return r && r->m_wChannel == ch && r->m_cUnit == u ? r : nullptr;
  }

  UnitMgr<T> m_units;

 protected:
  std::recursive_mutex& UnitLock() override { return m_units.m_lock; }

  // One electrode's waveform of a unit that holds one per electrode
  // (templates, bands): the unit is made when new, and sized from the samples
  // per spike in force, which may have grown since it was made.
  bool SetElectrodeWaveform(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
    if (ch == 0) return false;
    const int sps = m_nSamplesPerSpike;
    if (sps < 1 || !m_bActive || u == 0) return true;
    if (payload.size() < 4 * std::size_t(sps)) return false;
    const std::uint16_t first = FirstChannel(ch);
    std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
    if (GetNumUnits(first) < u && !AddUnit(T(m_cSourceId, first, u, m_nTrodality, sps))) return true;
    T* r = Find(first, u);
    if (!r) return true;
    r->SetSamplesPerSpike(sps);
    return r->m_templates.SetFromPayload(ch - first, payload);
  }
};
