/*
 * Turns short argument lists into complete VDPs held as byte vectors. Most helpers fill a
 * builder's parameter struct and pass the outcome through bytesOf; summary lays its bytes out by
 * hand. hdr then gives a header view of such a vector, the form a DataWriter takes, and
 * RecordingWriter copies what it is handed back into vectors. Defaults cover the fields a test
 * doesn't care about.
 */
#pragma once
// Definition and parameter VDPs for the mirrored-state tests, built with the
// library's own builders, and a writer that keeps every VDP it is handed.

#include "vornlib/packets/DataWriter.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Copies the contents, so the result outlives the buffer it came from.
inline Bytes bytesOf(const VdpBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }
// For builders that return a result which may have failed. A failed build gives an empty vector
// and reports nothing, so a test that depends on the packet has to check for that.
template <class R>
Bytes bytesOf(const R& built) {
  return built.ok() ? bytesOf(built.value()) : Bytes{};
}
// A view, not a copy: it holds only while b lives and isn't resized, and b must contain at least a
// whole header.
inline const VDPHeader* hdr(const Bytes& b) { return reinterpret_cast<const VDPHeader*>(b.data()); }

// The subtype defaults to the acknowledged form; pass another to test how a different one is
// handled. The same goes for the other helpers that take a subtype.
inline Bytes devDef(std::uint16_t id, std::uint16_t channels = 16, const char* name = "dev",
                    std::uint8_t subtype = VDPSUBTYPE_ACK) {
  return bytesOf(vdp::buildDevDef({.numChannels = channels, .numParts = 1, .deviceId = id, .subtype = subtype,
                                   .name = name}));
}
// The data type defaults to continuous data; spike sources have to name theirs. The physical
// starting channel is fixed at 1.
inline Bytes srcDef(std::uint8_t id, std::uint16_t device, std::uint16_t channels = 16, const char* name = "src",
                    std::uint8_t subtype = VDPSUBTYPE_ACK, std::uint8_t dataType = VDPTYPE_ANALOG_DEMUX_CONT) {
  return bytesOf(vdp::buildSrcDef({.sourceId = id, .deviceId = device, .dataType = dataType, .subtype = subtype,
                                   .physicalStartingChan = 1, .numChannels = channels, .name = name}));
}
inline Bytes poolDef(std::uint8_t id, const char* name = "pool", std::uint8_t subtype = VDPSUBTYPE_ACK) {
  return bytesOf(vdp::buildDataPoolDef({.subtype = subtype, .dataPoolId = id, .size = 64, .name = name}));
}
// The two source ids come first, then the two channel counts: srcCxn(1, 3, 128, 32, ...) joins 128
// channels of source 1 to 32 of source 3. The map is taken by value so that it can be moved into
// the builder's parameters.
inline Bytes srcCxn(std::uint8_t start, std::uint8_t end, std::uint16_t startChannels = 16,
                    std::uint16_t endChannels = 16, std::uint16_t factor = 1,
                    std::vector<vdp::ChannelMapEntry> map = {}, std::uint8_t subtype = VDPSUBTYPE_ACK) {
  return bytesOf(vdp::buildSrcCxnDef({.subtype = subtype, .startSourceId = start, .endSourceId = end,
                                      .startNumChannels = startChannels, .mappingFactor = factor,
                                      .endNumChannels = endChannels, .channelMap = std::move(map)}));
}
// The channel count is fixed at 16, whatever count the source was defined with.
inline Bytes poolCxn(std::uint8_t source, std::uint8_t pool, std::uint8_t subtype = VDPSUBTYPE_ACK) {
  return bytesOf(vdp::buildDataPoolCxnDef(
      {.subtype = subtype, .startSourceId = source, .endDataPoolId = pool, .numChannels = 16}));
}
inline Bytes devSettings(std::uint16_t device, const char* xml = "<s/>") {
  return bytesOf(vdp::buildDevSettings({.deviceId = device, .settings = xml}));
}
// The four display bytes are fixed, so two packets differ only in the kind and keys.
inline Bytes dispInfo(std::uint8_t kind, std::uint16_t first, std::uint16_t second = 0) {
  return bytesOf(vdp::buildDispInfo({.objectKind = kind, .firstKey = first, .secondKey = second,
                                     .displayData = {1, 2, 3, 4}}));
}
// Carries one 32-bit word; a float has to be passed as its bit pattern.
inline Bytes cfg(std::uint8_t source, std::uint16_t param, std::uint32_t value = 0,
                 std::uint8_t subtype = VDPSUBTYPE_ACK) {
  return bytesOf(vdp::buildCfg({.sourceId = source, .parameterId = param, .subtype = subtype,
                                .value = vdp::cfgWords(value)}));
}
// The payload is 4 bytes whatever the parameter, with value's memory copied unchanged. Use cmdOf
// where the size of the value matters.
inline Bytes cmd(std::uint8_t source, std::uint16_t channel, std::uint16_t param, std::uint8_t unit = 0,
                 std::uint32_t value = 0, std::uint8_t subtype = VDPSUBTYPE_ACK) {
  std::uint8_t v[4];
  std::memcpy(v, &value, 4);
  return bytesOf(vdp::buildCmd(
      {.sourceId = source, .parameterId = param, .subtype = subtype, .unit = unit, .channel = channel}, v));
}
// Same 4-byte payload as cmd, but without a unit or subtype to choose.
inline Bytes var(std::uint8_t source, std::uint16_t channel, std::uint16_t param, std::uint32_t value = 0) {
  std::uint8_t v[4];
  std::memcpy(v, &value, 4);
  return bytesOf(vdp::buildVar({.sourceId = source, .parameterId = param, .channel = channel}, v));
}
// Summary (201): source at 1, parameter at 4, channel at 6; payloadBytes of value.
inline Bytes summary(std::uint8_t source, std::uint16_t channel, std::uint16_t param, std::size_t payloadBytes = 16) {
  // A 16-byte header plus the payload rounded up to whole 16-byte units; the value itself stays
  // zero.
  Bytes b(16 + (payloadBytes + 15) / 16 * 16, 0);
  b[0] = VDPTYPE_SUMMARY;
  b[1] = source;
  // Counts the payload before rounding: 20 bytes give a length of 10 words in a 48-byte packet.
  std::uint16_t words = std::uint16_t(payloadBytes / 2);
  std::memcpy(&b[2], &words, 2);
  std::memcpy(&b[4], &param, 2);
  std::memcpy(&b[6], &channel, 2);
  return b;
}

// Keeps a copy of every VDP written, whole by its own length.
class RecordingWriter : public DataWriter {
 public:
  // The length comes from the packet's own header, so that many bytes must be readable at vdp. The
  // copy lets the caller reuse its memory at once, and the result is true for each write.
  bool Write(const VDPHeader* vdp) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    vdps.emplace_back(b, b + vdp::sizeBytes(b));
    return true;
  }
  // Joins the packets in the order written, with nothing between them.
  Bytes Concatenated() const {
    Bytes all;
    for (const auto& v : vdps) all.insert(all.end(), v.begin(), v.end());
    return all;
  }
  // One entry per Write, in call order. No lock guards it, so reads and writes from different
  // threads need their own ordering.
  std::vector<Bytes> vdps;
};

}  // namespace testsupport
