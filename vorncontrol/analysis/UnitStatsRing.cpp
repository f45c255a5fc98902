/*
 * Keeps fixed-size statistics entries in one flat byte buffer used as a ring. Writers fill the
 * slot at m_write and Advance then moves the indices, from which the count and newest slot are
 * derived. The rate ring can also be rebuilt with another capacity or unit count, keeping its
 * history.
 */
#include "vorncontrol/analysis/UnitStatsRing.h"

#include <algorithm>
#include <cassert>

UnitStatsRing::UnitStatsRing(std::uint32_t capacity, std::size_t dataSize)
    : m_capacity(capacity), m_dataSize(dataSize), m_entries(std::size_t(capacity) * (dataSize + kHeaderBytes), 0) {
  assert(capacity >= 1 && "a ring needs a slot");
}

std::uint32_t UnitStatsRing::GetEntryCount() const {
  if (m_empty) return 0;
  // After wrapping, the slot at m_write is next to be overwritten and is not counted: capacity 4
  // shows at most 3 entries.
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

std::uint32_t UnitStatsRing::GetNewestSlot() const {
  if (m_empty) return 0;
  return m_write == 0 ? m_capacity - 1 : m_write - 1;
}

void UnitStatsRing::Advance() {
  if (++m_write == m_capacity) {
    m_write = 0;
    m_wrapped = true;
  }
  // Skips the slot about to be reused. With capacity 4, the fourth call gives m_write 0 and
  // m_oldest 1.
  if (m_wrapped) m_oldest = (m_write + 1) % m_capacity;
  m_empty = false;
}

UnitRateRing::UnitRateRing(std::uint32_t capacity, std::uint16_t units)
    : UnitStatsRing(capacity, DataSizeFor(units)), m_units(units) {
  Append([](std::span<std::uint8_t>) {});
}

// Appends nothing, so CopiedFrom puts no blank entry ahead of the copied history.
UnitRateRing::UnitRateRing(std::uint32_t capacity, std::uint16_t units, Empty)
    : UnitStatsRing(capacity, DataSizeFor(units)), m_units(units) {}

std::unique_ptr<UnitRateRing> UnitRateRing::CopiedFrom(const UnitRateRing& old, std::uint32_t capacity,
                                                       std::uint16_t units) {
  std::unique_ptr<UnitRateRing> ring(new UnitRateRing(capacity, units, Empty{}));
  // Oldest first, so a smaller ring overwrites the oldest entries and keeps the latest.
  for (std::uint32_t i = 0; i < old.GetEntryCount(); ++i) ring->AppendCopy(old.GetEntry(old.SlotOf(i)), old.m_units);
  // A ring of one slot shows no entry, but its newest one is still the latest rates.
  if (ring->IsEmpty()) ring->AppendCopy(old.GetNewest(), old.m_units);
  return ring;
}

void UnitRateRing::AppendCopy(std::span<const std::uint8_t> from, std::uint16_t fromUnits) {
  namespace layout = unit_stats_layout;
  const int kept = std::min(fromUnits, m_units);
  Append([&](std::span<std::uint8_t> to) {
    // Must precede the stores; units the source lacks keep 0xFF bytes.
    std::fill(to.begin() + layout::kData, to.end(), 0xFF);
    layout::StoreFloat(to, layout::kTime, layout::LoadFloat(from, layout::kTime));
    layout::Store16(to, layout::kUnits, m_units);
    layout::Store16(to, layout::kSecondWord, layout::Load16(from, layout::kSecondWord));
    // The bound is inclusive: going from 2 units to 4 copies indices 0 to 2. ShortOffset depends
    // on the unit count, so each side uses its own.
    for (int u = 0; u <= kept; ++u) {
      layout::Store32(to, CountOffset(u), layout::Load32(from, CountOffset(u)));
      layout::Store32(to, ShortOffset(m_units, u), layout::Load32(from, ShortOffset(fromUnits, u)));
    }
  });
}

// Unlike the public rate ring constructor, this appends no first entry.
WaveformHistoryRing::WaveformHistoryRing(std::uint32_t capacity, std::uint16_t units, std::uint16_t valuesPerUnit)
    : UnitStatsRing(capacity, DataSizeFor(units, valuesPerUnit)), m_units(units), m_valuesPerUnit(valuesPerUnit) {}
