#pragma once
// The unit records of every channel of one sorter or unit classifier. Entry
// 0 of a channel is the placeholder that stands for "unsorted"; units 1..N
// follow, each record numbered by its index. Every change holds m_lock, and so
// does every classification, so definitions may change on one thread while
// another sorts. GetUnit and GetNumUnits take no lock.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

template <class T>
class UnitMgr {
 public:
  UnitMgr() = default;
  virtual ~UnitMgr() = default;
  UnitMgr(const UnitMgr&) = delete;
  UnitMgr& operator=(const UnitMgr&) = delete;

  // Records minus the placeholder; -1 for no channel or an empty one.
  virtual int GetNumUnits(std::uint16_t ch) const {
    if (!IsChannel(ch) || m_units[ch].empty()) return -1;
    return int(m_units[ch].size()) - 1;
  }

  virtual void RemoveUnit(std::uint16_t ch, std::uint8_t u) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!IsChannel(ch) || u < 1 || u >= m_units[ch].size()) return;
    std::vector<T>& records = m_units[ch];
    records.erase(records.begin() + u);
    for (std::size_t k = u; k < records.size(); ++k) records[k].m_cUnit = std::uint8_t(k);
  }

  // Channel 0 clears the whole table.
  virtual void RemoveAllUnits(std::uint16_t ch) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (ch == 0) {
      m_units.clear();
      return;
    }
    if (IsChannel(ch)) m_units[ch].clear();
  }

  virtual T* GetUnit(std::uint16_t ch, std::uint8_t u) {
    if (!IsChannel(ch) || u == 0 || u >= m_units[ch].size()) return nullptr;
    return &m_units[ch][u];
  }

  // False when it replaced an existing record (or was refused: channel 0
  // belongs to no trode, and storing there would give it a table entry).
  virtual bool AddUnit(const T& unit) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::uint16_t ch = unit.m_wChannel;
    if (ch == 0) return false;
    if (m_units.size() <= ch) m_units.resize(std::size_t(ch) + 1);
    std::vector<T>& records = m_units[ch];
    if (unit.m_cUnit < records.size()) {
      records[unit.m_cUnit] = unit;
      return false;
    }
    while (records.size() < unit.m_cUnit) {
      T missing(unit.m_cSourceId, ch, std::uint8_t(records.size()));
      records.push_back(missing);
    }
    records.push_back(unit);
    return true;
  }

  // The records of a channel, placeholder first; empty for no channel. The
  // caller holds m_lock for as long as it uses them.
  std::span<T> Records(std::uint16_t ch) {
    if (!IsChannel(ch)) return {};
    return m_units[ch];
  }

  mutable std::recursive_mutex m_lock;
  std::vector<std::vector<T>> m_units;

 private:
  bool IsChannel(std::uint16_t ch) const { return ch != 0 && ch < m_units.size(); }
};
