#include "vorncontrol/analysis/UnitStatsRing.h"

#include <cassert>

UnitStatsRing::UnitStatsRing(std::uint32_t capacity, std::size_t dataSize)
    : m_capacity(capacity), m_dataSize(dataSize), m_entries(std::size_t(capacity) * (dataSize + kHeaderBytes), 0) {
  assert(capacity >= 1 && "a ring needs a slot");
}

std::uint32_t UnitStatsRing::GetEntryCount() const {
  if (m_empty) return 0;
  return m_wrapped ? m_capacity - 1 : m_write - m_oldest;
}

std::span<std::uint8_t> UnitStatsRing::GetEntry(std::uint32_t slot) {
  assert(slot < m_capacity && "slot past the ring");
  return std::span(m_entries).subspan(std::size_t(slot) * GetStride(), GetStride());
}

std::span<const std::uint8_t> UnitStatsRing::GetEntry(std::uint32_t slot) const {
  assert(slot < m_capacity && "slot past the ring");
  return std::span(m_entries).subspan(std::size_t(slot) * GetStride(), GetStride());
}

std::span<std::uint8_t> UnitStatsRing::GetNewest() {
  if (m_empty) return GetEntry(0);
  return GetEntry(m_write == 0 ? m_capacity - 1 : m_write - 1);
}

void UnitStatsRing::Advance() {
  if (++m_write == m_capacity) {
    m_write = 0;
    m_wrapped = true;
  }
  if (m_wrapped) m_oldest = (m_write + 1) % m_capacity;
  m_empty = false;
}

UnitRateRing::UnitRateRing(std::uint32_t capacity, std::uint16_t units)
    : UnitStatsRing(capacity, DataSizeFor(units)), m_units(units) {
  Append([](std::span<std::uint8_t>) {});
}

WaveformHistoryRing::WaveformHistoryRing(std::uint32_t capacity, std::uint16_t units, std::uint16_t valuesPerUnit)
    : UnitStatsRing(capacity, DataSizeFor(units, valuesPerUnit)), m_units(units), m_valuesPerUnit(valuesPerUnit) {}
