/*
 * Keeps a sorter's units in one store, filed under the first channel of a channel's group, and
 * answers the base class's virtual calls from it. Channel numbers are folded through FirstChannel
 * before they reach the store.
 */
#pragma once
// The unit bookkeeping that every sorter shares, over its own kind of record.

#include "vornlib/Sorter.h"
#include "vornlib/UnitMgr.h"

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
    // A unit of another record type fails the cast and is refused, not sliced.
    const T* record = dynamic_cast<const T*>(&unit);
    return record && m_units.AddUnit(*record);
  }

  // GetUnitInfo with the record's own type.
  T* Find(std::uint16_t ch, std::uint8_t u) {
    if (ch == 0) return nullptr;
    T* r = m_units.GetUnit(FirstChannel(ch), u);
    // The store answers for the group, so a record carrying another of its channels counts as not
    // found.
    return r && r->m_wChannel == ch && r->m_cUnit == u ? r : nullptr;
  }

  UnitMgr<T> m_units;

 protected:
  std::recursive_mutex& UnitLock() override { return m_units.m_lock; }
};
