/*
 * Computes and checks the numbers of the shared mappings without creating or holding a mapping
 * itself. MakeRingHeader fixes the ring's size, NextWriteIndex and RecordOffset then lead a writer
 * from record to record, and WriteRecordHead and DecodeRecord are each other's counterpart. The
 * extended part turns channel numbers into offsets.
 */
#include "vornus/engine/TalvinenLayout.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace talvinen {

std::uint32_t MicrosecondsPerTick(double timestampRate) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(timestampRate > 0)) return 0;
  const double us = 1000000.0 / timestampRate;
  // A rate of 30000 gives 33.3 and is stored as 33; the upper bound is tested first because
  // converting a larger double would be undefined.
  return us >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(us);
}

std::optional<RingHeader> MakeRingHeader(std::uint32_t sizeMB, double timestampRate, std::int32_t spikeChannels,
                                         std::int32_t eventChannels, std::int32_t contChannels) {
  // A megabyte is 1000000 bytes here: 1 MB holds 7812 whole records, and the mapping takes 999936
  // + 1147732 = 2147668 bytes. The 64-bit arithmetic lets an oversized request be refused instead
  // of wrapping.
  const std::uint64_t records = std::uint64_t(sizeMB) * 1000000 / kRecordBytes;
  const std::uint64_t size = records * kRecordBytes + kParamBytes;
  if (records == 0 || size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  RingHeader h;
  auto set = [&](std::size_t offset, std::uint32_t v) { h.words[offset / 4] = v; };
  set(header::kMagic, header::kMagicValue);
  set(header::kParamSize, kParamBytes);
  set(header::kUsPerTick, MicrosecondsPerTick(timestampRate));
  set(header::kRecordSize, kRecordBytes);
  set(header::kRecordCount, static_cast<std::uint32_t>(records));
  set(header::kRingStart, kRingOffset);
  set(header::kMappingSize, static_cast<std::uint32_t>(size));
  set(header::kSpikeChannels, static_cast<std::uint32_t>(spikeChannels));
  set(header::kEventChannels, static_cast<std::uint32_t>(eventChannels + 3));
  set(header::kContChannels, static_cast<std::uint32_t>(contChannels + 1));
  return h;
}

RingHeader ReadRingHeader(const std::uint8_t* mapping) {
  RingHeader h;
  for (int i = 0; i < kHeaderWords; ++i) h.words[i] = byteorder::loadLe32(mapping + 4 * i);
  return h;
}

std::int32_t NextWriteIndex(std::int32_t index) {
  return index < 0 || index == std::numeric_limits<std::int32_t>::max() ? 0 : index + 1;
}

std::size_t RecordOffset(std::int32_t index, std::uint32_t records) {
  // The index keeps counting past the ring's end: with 7812 records, index 7813 falls on slot 1,
  // at byte 1147860.
  return kRingOffset + kRecordBytes * (static_cast<std::uint32_t>(index) % records);
}

std::int16_t ScaleSample(float value, float fullScale) {
  // The range is tested before the cast, which would be undefined for values that do not fit.
  const float scaled = std::trunc(value * fullScale);
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(scaled);
}

void WriteRecordHead(std::uint8_t* r, std::uint8_t kind, std::uint64_t timestamp, std::int16_t channel,
                     std::int16_t unit, std::uint8_t sampleCount) {
  r[0] = kind;
  r[1] = 1;
  r[2] = 0;
  // Bits 32 to 39 go here and the low 32 into bytes 4 to 7; higher bits are lost.
  r[3] = static_cast<std::uint8_t>(timestamp >> 32);
  byteorder::storeLe32(r + 4, static_cast<std::uint32_t>(timestamp));
  byteorder::storeLe16(r + 8, static_cast<std::uint16_t>(channel));
  byteorder::storeLe16(r + 10, static_cast<std::uint16_t>(unit));
  r[12] = 1;
  r[13] = 1;
  r[14] = 0;
  r[15] = sampleCount;
}

RingRecord DecodeRecord(const std::uint8_t* r) {
  RingRecord d;
  d.kind = r[0];
  d.timestamp = std::uint64_t(r[3]) << 32 | byteorder::loadLe32(r + 4);
  d.channel = static_cast<std::int16_t>(byteorder::loadLe16(r + 8));
  d.unit = static_cast<std::int16_t>(byteorder::loadLe16(r + 10));
  d.sampleCount = r[15];
  if (d.kind == kSpikeRecord || d.kind == kContinuousRecord) {
    // The count byte can say up to 255, but 16 + 2 * 56 already reaches the record's end at 128.
    const int n = d.sampleCount < kMaxRecordSamples ? d.sampleCount : kMaxRecordSamples;
    for (int i = 0; i < n; ++i) d.samples.push_back(static_cast<std::int16_t>(byteorder::loadLe16(r + 16 + 2 * i)));
  }
  return d;
}

namespace extended {

namespace {
// Numbers start at 0, so count itself is already outside.
std::optional<std::size_t> inTable(int n, int count, std::size_t base, std::size_t bytes) {
  if (n < 0 || n >= count) return std::nullopt;
  return base + bytes * std::size_t(n);
}
}  // namespace

std::optional<std::size_t> SpikeChannel(int c) { return inTable(c, kSpikeCount, kSpikeChannels, kSpikeBytes); }
std::optional<std::size_t> ContChannel(int k) { return inTable(k, kContCount, kContChannels, kContBytes); }
std::optional<std::size_t> EventChannel(int e) { return inTable(e, kEventCount, kEventChannels, kEventBytes); }

std::uint32_t RunState(int serverState) {
  // Negative states count as stopped too, while states above 9 give 0.
  if (serverState <= 6) return 1;
  switch (serverState) {
    case 7: return 2;
    case 8: return 3;
    case 9: return 4;
    default: return 0;
  }
}

}  // namespace extended

}  // namespace talvinen
