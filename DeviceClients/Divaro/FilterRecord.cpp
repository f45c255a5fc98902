/*
 * Converts between the raw filter record and the FilterRecord struct. Read and Bytes use the same
 * offset constants and go through byte-order helpers, so the result does not depend on the host.
 * Neither checks ranges: types, poles and cutoffs pass through as they are.
 */
#include "FilterRecord.h"

#include "vornlib/base/ByteOrder.h"

#include <bit>

namespace fr = filter_record;

std::optional<FilterRecord> FilterRecord::Read(std::span<const std::uint8_t> bytes) {
  // The one length check covers every load below, the last of which ends at byte 48.
  if (bytes.size() < fr::kBytes) return std::nullopt;
  const std::uint8_t* b = bytes.data();
  auto i32 = [&](std::size_t o) { return std::int32_t(byteorder::loadLe32(b + o)); };
  // Reinterprets the bits, it does not convert the number: 0x43960000 becomes 300.0f.
  auto f32 = [&](std::size_t o) { return std::bit_cast<float>(byteorder::loadLe32(b + o)); };
  FilterRecord r;
  // Any nonzero value enables; Bytes writes it back as 1, so a flag of 5 does not survive a round
  // trip.
  r.highpassEnable = i32(fr::kHighpassEnable) != 0;
  r.highpassType = i32(fr::kHighpassType);
  r.highpassPoles = i32(fr::kHighpassPoles);
  r.highpassCutoff = f32(fr::kHighpassCutoff);
  r.lowpassEnable = i32(fr::kLowpassEnable) != 0;
  r.lowpassType = i32(fr::kLowpassType);
  r.lowpassPoles = i32(fr::kLowpassPoles);
  r.lowpassCutoff = f32(fr::kLowpassCutoff);
  r.powerLineEnable = i32(fr::kPowerLineEnable) != 0;
  r.powerLineFreq = i32(fr::kPowerLineFreq);
  r.powerLineHarmonics = i32(fr::kPowerLineHarmonics);
  r.powerLineAdaptive = i32(fr::kPowerLineAdaptive) != 0;
  return r;
}

std::array<std::uint8_t, fr::kBytes> FilterRecord::Bytes() const {
  // The zero fill matters: bytes 48 to 111 are not written below.
  std::array<std::uint8_t, fr::kBytes> b{};
  auto i32 = [&](std::size_t o, std::int32_t v) { byteorder::storeLe32(b.data() + o, std::uint32_t(v)); };
  auto f32 = [&](std::size_t o, float v) { byteorder::storeLe32(b.data() + o, std::bit_cast<std::uint32_t>(v)); };
  i32(fr::kHighpassEnable, highpassEnable);
  i32(fr::kHighpassType, highpassType);
  i32(fr::kHighpassPoles, highpassPoles);
  f32(fr::kHighpassCutoff, highpassCutoff);
  i32(fr::kLowpassEnable, lowpassEnable);
  i32(fr::kLowpassType, lowpassType);
  i32(fr::kLowpassPoles, lowpassPoles);
  f32(fr::kLowpassCutoff, lowpassCutoff);
  i32(fr::kPowerLineEnable, powerLineEnable);
  i32(fr::kPowerLineFreq, powerLineFreq);
  i32(fr::kPowerLineHarmonics, powerLineHarmonics);
  i32(fr::kPowerLineAdaptive, powerLineAdaptive);
  return b;
}
