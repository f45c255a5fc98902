/*
 * Builds a whole recording set-up as an ordered list of byte vectors, one VDP each.
 * realisticConfiguration picks device codes by capability from the built-in table, then lists
 * definitions, connections and parameter values, mostly through the small cfg and cmd helpers here
 * and the builders in StateVdps.h. The cfg helpers address a source as a whole, the cmd helpers
 * one of its channels, where channel 0 stands for the source's channels together. Feed the list in
 * its order, since later values refine or replace earlier ones.
 */
#pragma once
// A realistic recording set-up as the VDPs that announce it: a wide-band
// source of 128 channels (1) on a gain device, a spike-band (2) and a
// field-potential (3) separator output, a thresholder (4) and a sorter (5),
// with their connections, channel maps and parameter values. Source 4's
// channel 5 is fed by upstream channel 37 (and 37 by 5); field-potential
// channel k is wide-band channel 4k.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/packets/VDPParameterIds.h"

#include "support/StateVdps.h"

#include <bit>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace testsupport {

// A device-type code of the built-in table that fits, so the set-up follows the table.
inline std::uint16_t deviceCodeWhere(const std::function<bool(const DeviceTypeInfo&)>& fits) {
  // The first fitting entry in table order wins. Code 0 is passed over because it is what this
  // function returns when nothing fits.
  for (const auto& e : DeviceTypeTable::Instance().Entries()) {
    if (e.code != 0 && fits(e)) return e.code;
  }
  // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with code 0.
  ADD_FAILURE() << "no device type fits";
  return 0;
}
// Each flag must match exactly: false demands that the capability is absent, not that it doesn't
// matter. So (false, false, false) finds a device with none of the three.
inline std::uint16_t deviceCodeWith(bool gain, bool thresholding, bool sorting) {
  return deviceCodeWhere([=](const DeviceTypeInfo& e) {
    return e.HasCapability(device_capability::Gain) == gain &&
           e.HasCapability(device_capability::Thresholding) == thresholding &&
           e.HasCapability(device_capability::Sorting) == sorting;
  });
}

// The value goes in as raw bytes of any length, which lets a test send one whose size differs from
// the parameter's usual one.
inline Bytes cmdBytes(std::uint8_t source, std::uint16_t channel, std::uint16_t param,
                      std::span<const std::uint8_t> value, std::uint8_t unit = 0) {
  return bytesOf(vdp::buildCmd({.sourceId = source, .parameterId = param, .unit = unit, .channel = channel}, value));
}
// The type of the argument sets the payload size, so write literals with care: 20.0f sends 4
// bytes, 31250.0 sends 8 and std::uint8_t(0) sends 1. T must be trivially copyable, as its memory
// is copied as it stands.
template <class T>
Bytes cmdOf(std::uint8_t source, std::uint16_t channel, std::uint16_t param, T value, std::uint8_t unit = 0) {
  std::uint8_t v[sizeof(T)];
  std::memcpy(v, &value, sizeof(T));
  return cmdBytes(source, channel, param, v, unit);
}
inline Bytes cmdText(std::uint8_t source, std::uint16_t channel, std::uint16_t param, const char* text) {
  return bytesOf(vdp::buildCmdText({.sourceId = source, .parameterId = param, .channel = channel}, text));
}
// The 64 bits are passed on unchanged; a double or a pair of words has to be packed first, as with
// vdp::cfgDouble or vdp::cfgWords.
inline Bytes cfgValue(std::uint8_t source, std::uint16_t param, std::uint64_t value) {
  return bytesOf(vdp::buildCfg({.sourceId = source, .parameterId = param, .value = value}));
}
// Packs the bit patterns of two floats, not their rounded values: -5.0f becomes the word
// 0xC0A00000. A parameter with a single float leaves b at 0.
inline Bytes cfgFloats(std::uint8_t source, std::uint16_t param, float a, float b = 0) {
  return cfgValue(source, param, vdp::cfgWords(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)));
}
// Builds the packet with its default value first, then writes the text over the payload; a text
// that SetString refuses fails the test.
inline Bytes cfgText(std::uint8_t source, std::uint16_t param, const char* text) {
  VdpBuffer b = vdp::buildCfg({.sourceId = source, .parameterId = param});
  EXPECT_TRUE(b.SetString(vdp_layout::kPayload, text).ok());
  return bytesOf(b);
}
// For values longer than the 8 bytes cfgValue carries. The packet grows in steps of 16 bytes while
// the length field counts the record's own 16-bit words: a 20-byte record gives 16 + 32 = 48 bytes
// and a length of 10.
inline Bytes cfgRecord(std::uint8_t source, std::uint16_t param, const Bytes& record) {
  Bytes b = cfgValue(source, param, 0);
  b.resize(16 + (record.size() + 15) / 16 * 16, 0);
  // The length cfgValue stored was for its own short payload, so it is replaced here.
  byteorder::storeLe16(&b[2], std::uint16_t(record.size() / 2));
  std::copy(record.begin(), record.end(), b.begin() + 16);
  return b;
}
// Bytes rise by 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. Different seeds make values that
// can be told apart in a comparison.
inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 7);
  return b;
}

// Source 4's inputs: upstream channel s feeds channel s, but 5 and 37 are crossed.
inline std::vector<vdp::ChannelMapEntry> crossedMap() {
  // Each entry holds the upstream channel first and the channel it feeds second, so the crossing
  // shows as {5, 37} and {37, 5}.
  std::vector<vdp::ChannelMapEntry> map;
  for (std::uint16_t s = 1; s <= 128; ++s)
    map.push_back({s, std::uint16_t(s == 5 ? 37 : s == 37 ? 5 : s)});
  return map;
}
inline std::vector<vdp::ChannelMapEntry> everyFourthMap() {
  std::vector<vdp::ChannelMapEntry> map;
  // k = 1 gives {4, 1} and k = 32 gives {128, 32}, so the map ends exactly at the upstream
  // source's last channel.
  for (std::uint16_t k = 1; k <= 32; ++k) map.push_back({std::uint16_t(4 * k), k});
  return map;
}

inline std::vector<Bytes> realisticConfiguration() {
  namespace p = vdp_param;
  // Looked up by capability, so the codes follow the table. If a lookup fails, the list is still
  // built, with code 0 for that device.
  const std::uint16_t gainDev = deviceCodeWith(true, false, false);
  const std::uint16_t separatorDev = deviceCodeWith(false, false, false);
  const std::uint16_t thresholdDev = deviceCodeWith(false, true, false);
  const std::uint16_t sorterDev = deviceCodeWith(false, false, true);
  // Connections with an explicit map pass a mapping factor of 0, those without one pass 1. Some
  // values are there for their size: channel 9 of source 2 gets 50 bytes of filter parameters
  // where channel 0 gets 112, and channel 9 of source 4 gets a 2-byte threshold where the others
  // get a 4-byte float. Unit tolerances are set for units 3, 0 and 1 on different channels, the
  // same units answersFor asks about.
  return {
      devDef(gainDev, 128, "headstage"), devDef(separatorDev, 128, "separator"), devDef(thresholdDev, 128, "thr"),
      devDef(sorterDev, 128, "sorter"), devSettings(sorterDev),
      srcDef(1, gainDev, 128, "wide band"), srcDef(2, separatorDev, 128, "spikes"),
      srcDef(3, separatorDev, 32, "field potentials"), srcDef(4, thresholdDev, 128, "thresholded", 0, VDPTYPE_SPIKE),
      srcDef(5, sorterDev, 128, "sorted", 0, VDPTYPE_SPIKE),
      srcCxn(1, 2, 128, 128, 1), srcCxn(1, 3, 128, 32, 0, everyFourthMap()), srcCxn(2, 4, 128, 128, 0, crossedMap()),
      srcCxn(4, 5, 128, 128, 1),
      poolDef(1), poolCxn(3, 1), poolCxn(4, 1), poolCxn(5, 1), dispInfo(1, 4),
      bytesOf(vdp::buildServerState(7)),
      cfgValue(1, p::TIMESTAMP_FREQ, vdp::cfgDouble(30000.0)),
      cfgValue(1, p::SAMPLING_FREQ, vdp::cfgDouble(30000.0)),
      cfgValue(3, p::SAMPLING_FREQ, vdp::cfgDouble(1000.0)),
      cfgFloats(1, p::ADCINPUT_VOLTAGE_RANGE, -5.0f, 5.0f),
      cfgRecord(1, p::CHAN_MAPPING, pattern(16, 1)),
      cfgText(1, p::CHANMAP_FILENAME, "probe.map"),
      cfgText(3, p::CHANNEL_NAME, "FP%02d"),
      cfgFloats(4, p::THRESHOLD, -0.25f),
      cfgFloats(5, p::UNIT_SORT_TOLERANCE, 0.2f),
      // Channel 0 first: a channel-0 value replaces the source's other channels.
      cmdOf(1, 0, p::GAIN, 20.0f), cmdOf(1, 37, p::GAIN, 50.0f),
      cmdOf(1, 37, p::SAMPLING_FREQ, 31250.0),
      cmdText(1, 0, p::CHANNEL_NAME, "WB%d"), cmdText(2, 3, p::CHANNEL_NAME, "Fixed"),
      cmdOf(1, 12, p::ENABLE, std::uint8_t(0)),
      cmdOf(2, 0, p::FILTER, std::uint8_t(3)),
      cmdBytes(2, 0, p::FILTER_PARAMS, pattern(112, 9)), cmdBytes(2, 9, p::FILTER_PARAMS, pattern(50, 2)),
      cmdOf(2, 4, p::REFERENCE, std::int32_t(2)), cmdBytes(2, 0, p::REFERENCE_DEF, pattern(2052, 5)),
      cmdOf(4, 0, p::THRESHOLD, -0.2f), cmdOf(4, 7, p::THRESHOLD, -0.3f),
      cmdBytes(4, 9, p::THRESHOLD, pattern(2, 0)),
      cmdOf(4, 0, p::SAMPLES_PER_VDP, std::int32_t(48)), cmdOf(4, 0, p::SORT_RANGE_START, std::int32_t(3)),
      cmdOf(5, 0, p::SORT_METHOD, std::int32_t(2)), cmdOf(5, 3, p::SORT_MAX_UNITS, std::int32_t(4)),
      cmdOf(5, 0, p::SORT_RANGE_END, std::int32_t(20)),
      cmdOf(5, 0, p::UNIT_SORT_TOLERANCE, 0.5f, 3), cmdOf(5, 2, p::UNIT_SORT_TOLERANCE, 0.3f),
      cmdOf(5, 4, p::UNIT_SORT_TOLERANCE, 0.7f, 1),
      cmdOf(5, 0, p::SORT_QUALITY_J3, 1.5f), cmdOf(5, 0, p::SORT_ADAPTIVE_ENABLE, std::uint8_t(1)),
      var(5, 1, p::SORT_QUALITY_J3, 1), summary(5, 1, p::SORT_QUALITY_J3), summary(5, 2, p::SORT_QUALITY_J3),
  };
}

}  // namespace testsupport
