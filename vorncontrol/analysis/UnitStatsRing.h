#pragma once
// The rings of a spike set's running statistics, one per trode: unit-rate
// entries (spikes per unit in the last seconds) and waveform-history entries
// (one per analysis of the trode). Both share one layout: fixed-size entries
// of an 8-byte header and data, appended under the writer section and then
// the reader section; displays read under the reader section. A full ring
// shows capacity - 1 entries, the slot at the write index being the next
// one written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class UnitStatsRing {
 public:
  static constexpr std::size_t kHeaderBytes = 8;

  // capacity of at least 1.
  UnitStatsRing(std::uint32_t capacity, std::size_t dataSize);
  UnitStatsRing(const UnitStatsRing&) = delete;
  UnitStatsRing& operator=(const UnitStatsRing&) = delete;

  std::uint32_t GetCapacity() const { return m_capacity; }
  std::size_t GetDataSize() const { return m_dataSize; }
  std::size_t GetStride() const { return m_dataSize + kHeaderBytes; }
  std::uint32_t GetOldestIndex() const { return m_oldest; }
  std::uint32_t GetWriteIndex() const { return m_write; }
  bool IsEmpty() const { return m_empty; }
  bool IsWrapped() const { return m_wrapped; }
  // Entries a reader walks from the oldest index.
  std::uint32_t GetEntryCount() const;
  // The ring slot of the i-th oldest of those.
  std::uint32_t SlotOf(std::uint32_t i) const { return (m_oldest + i) % m_capacity; }

  std::span<std::uint8_t> GetEntry(std::uint32_t slot);
  std::span<const std::uint8_t> GetEntry(std::uint32_t slot) const;
  // The slot before the write index; the first slot while empty.
  std::uint32_t GetNewestSlot() const;
  std::span<std::uint8_t> GetNewest() { return GetEntry(GetNewestSlot()); }
  std::span<const std::uint8_t> GetNewest() const { return GetEntry(GetNewestSlot()); }

  // Takes the slot at the write index and has fill write it while both
  // sections are held, so no reader sees a half-written entry.
  template <class Fill>
  std::span<std::uint8_t> Append(Fill&& fill) {
    std::scoped_lock lock(m_writerSection, m_readerSection);
    const std::span<std::uint8_t> entry = GetEntry(m_write);
    Advance();
    fill(entry);
    return entry;
  }

  std::mutex& WriterSection() { return m_writerSection; }
  std::mutex& ReaderSection() { return m_readerSection; }

 private:
  void Advance();

  std::uint32_t m_capacity;
  std::size_t m_dataSize;
  std::vector<std::uint8_t> m_entries;
  std::uint32_t m_oldest = 0;
  std::uint32_t m_write = 0;
  bool m_empty = true;
  bool m_wrapped = false;
  std::mutex m_writerSection;
  std::mutex m_readerSection;
};

// Little-endian fields of the entries, read and written by offset.
namespace unit_stats_layout {
constexpr std::size_t kTime = 0;        // f32, seconds since the client's first timestamp
constexpr std::size_t kUnits = 4;       // u16
constexpr std::size_t kSecondWord = 6;  // u16: window spike count, or values per unit
constexpr std::size_t kData = 8;

inline std::uint32_t Load32(std::span<const std::uint8_t> e, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, e.data() + off, 4);
  return v;
}
inline void Store32(std::span<std::uint8_t> e, std::size_t off, std::uint32_t v) { std::memcpy(e.data() + off, &v, 4); }
inline std::uint16_t Load16(std::span<const std::uint8_t> e, std::size_t off) {
  std::uint16_t v;
  std::memcpy(&v, e.data() + off, 2);
  return v;
}
inline void Store16(std::span<std::uint8_t> e, std::size_t off, std::uint16_t v) { std::memcpy(e.data() + off, &v, 2); }
inline float LoadFloat(std::span<const std::uint8_t> e, std::size_t off) {
  float v;
  std::memcpy(&v, e.data() + off, 4);
  return v;
}
inline void StoreFloat(std::span<std::uint8_t> e, std::size_t off, float v) { std::memcpy(e.data() + off, &v, 4); }
}  // namespace unit_stats_layout

// Unit-rate entry, 8 + 8 (U + 1) bytes: time, U, spikes in the window, then
// U + 1 spike counts (units 0..U), then U + 1 short-interval counts. A count
// of all ones means none (a unit the entry was not counted for).
class UnitRateRing : public UnitStatsRing {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Made with one zeroed entry, so there is always a newest one.
  UnitRateRing(std::uint32_t capacity, std::uint16_t units);
  // A ring for another unit count holding old's entries, oldest first: the
  // counts of units old lacks read all ones, units beyond the new count drop.
  static std::unique_ptr<UnitRateRing> CopiedFrom(const UnitRateRing& old, std::uint32_t capacity,
                                                  std::uint16_t units);
  std::uint16_t GetUnitCount() const { return m_units; }

  static std::size_t DataSizeFor(std::uint16_t units) { return 8u * (std::size_t(units) + 1); }
  static std::size_t CountOffset(int unit) { return unit_stats_layout::kData + 4u * unit; }
  static std::size_t ShortOffset(std::uint16_t units, int unit) {
    return unit_stats_layout::kData + 4u * (std::size_t(units) + 1 + unit);
  }

 private:
  struct Empty {};
  UnitRateRing(std::uint32_t capacity, std::uint16_t units, Empty);
  void AppendCopy(std::span<const std::uint8_t> from, std::uint16_t fromUnits);

  std::uint16_t m_units;
};

// Reading one unit-rate entry.
struct UnitRateEntry {
  std::span<const std::uint8_t> bytes;

  float Time() const { return unit_stats_layout::LoadFloat(bytes, unit_stats_layout::kTime); }
  std::uint16_t Units() const { return unit_stats_layout::Load16(bytes, unit_stats_layout::kUnits); }
  std::uint16_t WindowCount() const { return unit_stats_layout::Load16(bytes, unit_stats_layout::kSecondWord); }
  std::uint32_t Count(int unit) const { return unit_stats_layout::Load32(bytes, UnitRateRing::CountOffset(unit)); }
  std::uint32_t ShortCount(int unit) const {
    return unit_stats_layout::Load32(bytes, UnitRateRing::ShortOffset(Units(), unit));
  }
};

// Waveform-history entry, 8 + S (L + 1) 4 bytes: time, S unit slots, L
// values per unit (trodality x samples per spike), then one 32-bit word per
// unit 1..S (0: no mean waveform), then the S mean waveforms of L floats.
class WaveformHistoryRing : public UnitStatsRing {
 public:
  WaveformHistoryRing(std::uint32_t capacity, std::uint16_t units, std::uint16_t valuesPerUnit);
  std::uint16_t GetUnitCount() const { return m_units; }
  std::uint16_t GetValuesPerUnit() const { return m_valuesPerUnit; }

  static std::size_t DataSizeFor(std::uint16_t units, std::uint16_t valuesPerUnit) {
    return 4u * std::size_t(units) * (std::size_t(valuesPerUnit) + 1);
  }
  // Units 1..S.
  static std::size_t UnitWordOffset(int unit) { return unit_stats_layout::kData + 4u * (unit - 1); }
  static std::size_t WaveformOffset(std::uint16_t units, std::uint16_t valuesPerUnit, int unit) {
    return unit_stats_layout::kData + 4u * (std::size_t(units) + std::size_t(unit - 1) * valuesPerUnit);
  }

 private:
  std::uint16_t m_units;
  std::uint16_t m_valuesPerUnit;
};

// Filling one waveform-history entry (what the analysis writes per unit).
struct WaveformHistoryEntry {
  std::span<std::uint8_t> bytes;
  std::uint16_t units;
  std::uint16_t valuesPerUnit;

  void SetUnitWord(int unit, std::uint32_t value) {
    unit_stats_layout::Store32(bytes, WaveformHistoryRing::UnitWordOffset(unit), value);
  }
  void SetValue(int unit, int i, float v) {
    unit_stats_layout::StoreFloat(bytes, WaveformHistoryRing::WaveformOffset(units, valuesPerUnit, unit) + 4u * i, v);
  }
};
