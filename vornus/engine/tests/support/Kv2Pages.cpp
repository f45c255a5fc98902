/*
 * Builds recordings in memory as byte vectors. The page builders pack samples or events into a
 * payload, let page() wrap it in a record, then fill in the header fields that depend on the
 * packet type. recordingBytes() joins such records behind the fixed header records and at the end
 * goes back to write the areas' positions into the index. spikeSecondRecording() runs that whole
 * path on one prepared set of definitions and spikes.
 */
#include "support/Kv2Pages.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <bit>

namespace kv2pages {

namespace kv2 = testsupport::kv2;

KV2Record page(std::string name, std::uint8_t type, std::uint8_t source, std::uint16_t channel,
               const std::vector<std::uint8_t>& payload) {
  // The size is passed in 16-bit words, so the payload needs an even byte count: 30 bytes give 15
  // words.
  KV2Record r = kv2::record(std::move(name), type, std::uint16_t(payload.size() / 2));
  r.bytes[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(r.bytes.data() + vdp_layout::kChannel, channel);
  std::copy(payload.begin(), payload.end(), r.bytes.begin() + vdp_layout::kPayload);
  return r;
}

KV2Record spikePage(std::uint8_t source, std::uint16_t channel, std::uint16_t samples, const std::vector<Spike>& spikes) {
  const std::size_t n = spikes.size();
  // A spike takes 8 bytes of time, 2 of unit and 2 per sample, but the payload is stored by
  // column: all times, then all units, then all waveforms. With 100 spikes of 4 samples it is 1800
  // bytes, the units begin at 800 and the waveforms at 1000.
  std::vector<std::uint8_t> pl(n * (samples + 5) * 2);
  for (std::size_t i = 0; i < n; ++i) {
    byteorder::storeLe64(pl.data() + 8 * i, std::uint64_t(spikes[i].time));
    byteorder::storeLe16(pl.data() + 8 * n + 2 * i, spikes[i].unit);
    // Each wave must hold at least this many samples; further ones are ignored.
    for (std::size_t k = 0; k < samples; ++k)
      byteorder::storeLe16(pl.data() + 10 * n + 2 * (samples * i + k), std::uint16_t(spikes[i].wave[k]));
  }
  KV2Record r = page("SpikePage", VDPTYPE_SPIKECHANWAVELONGVALUESSHORT, source, channel, pl);
  byteorder::storeLe16(r.bytes.data() + 6, samples);
  byteorder::storeLe16(r.bytes.data() + 8, std::uint16_t(n));
  return r;
}

KV2Record analogPage(std::uint8_t source, std::uint16_t channel, std::int64_t first,
                     const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> pl(samples.size() * 2);
  for (std::size_t k = 0; k < samples.size(); ++k) byteorder::storeLe16(pl.data() + 2 * k, std::uint16_t(samples[k]));
  KV2Record r = page("AnalogPage", VDPTYPE_ANALOG_DEMUX_VALUES_SHORT, source, channel, pl);
  byteorder::storeLe16(r.bytes.data() + 6, std::uint16_t(samples.size()));
  byteorder::storeLe64(r.bytes.data() + 8, std::uint64_t(first));
  return r;
}

KV2Record eventPage(std::uint8_t type, std::uint8_t source, std::uint16_t channel,
                    const std::vector<std::pair<std::int64_t, std::uint16_t>>& events) {
  const std::size_t n = events.size();
  std::vector<std::uint8_t> pl(10 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // Times come first and values after them: with 3 events the values begin at byte 24 of 30.
    byteorder::storeLe64(pl.data() + 8 * i, std::uint64_t(events[i].first));
    byteorder::storeLe16(pl.data() + 8 * n + 2 * i, events[i].second);
  }
  KV2Record r = page(type == VDPTYPE_STARTSTOPTSTHENVALUES ? "StartStopPage" : "EventPage", type, source, channel, pl);
  byteorder::storeLe16(r.bytes.data() + 6, std::uint16_t(n));
  return r;
}

std::vector<std::uint8_t> recordingBytes(double rate, std::uint8_t spikeSource, const std::vector<KV2Record>& dump,
                                         const std::vector<KV2Record>& pages, const std::vector<KV2Record>& nonData) {
  std::vector<KV2Record> header = {kv2::version(), kv2::fileIndex(), kv2::fileHeader(),
                                   kv2::spikeChannelHeader(spikeSource, 1)};
  // Indexes 2 and 3 are the file header and the spike channel header in the list above, so its
  // order matters; the 16 skips the packet header. The rate is stored as the bits of the double.
  byteorder::storeLe64(header[2].bytes.data() + 16 + 376, std::bit_cast<std::uint64_t>(rate));
  byteorder::storeLe32(header[3].bytes.data() + 16 + 2192, 1);
  header.push_back(kv2::dumpMarker("DumpBegin", true));
  header.insert(header.end(), dump.begin(), dump.end());
  header.push_back(kv2::dumpMarker("DumpEnd", false));

  std::vector<std::uint8_t> out;
  auto append = [&](const std::vector<KV2Record>& rs) {
    for (const KV2Record& r : rs) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  };
  append(header);
  // An area's position is the output size just before it is appended. With no nonData, that area
  // and the index share one position.
  const std::uint64_t dataBegin = out.size();
  append(pages);
  const std::uint64_t nonDataBegin = out.size();
  append(nonData);
  const std::uint64_t indexBegin = out.size();
  append({kv2::plain("SpikeIndex", VDPTYPE_SPIKECHANNELINDEX, spikeSource, 1)});
  // Taken only after the last append, since growing the vector can move its bytes.
  std::uint8_t* index = out.data() + 16 + 16;  // the FileIndex's payload
  byteorder::storeLe64(index + 0, dataBegin - 16 * 2);
  byteorder::storeLe64(index + 8, dataBegin);
  byteorder::storeLe64(index + 16, nonDataBegin);
  byteorder::storeLe64(index + 24, indexBegin);
  return out;
}

std::vector<std::uint8_t> spikeSecondRecording(double rate, std::uint8_t source, std::uint32_t poolBlocks) {
  auto record = [](std::string name, const VdpBuffer& b) {
    return KV2Record{std::move(name), {b.data(), b.data() + b.size()}};
  };
  const std::vector<KV2Record> dump = {
      record("DevDef", vdp::buildDevDef({.numChannels = 1, .numParts = 1, .deviceId = 600, .name = "Spikes"}).value()),
      record("SrcDef", vdp::buildSrcDef({.sourceId = source, .deviceId = 600, .dataType = VDPTYPE_SPIKE,
                                         .physicalStartingChan = 1, .numChannels = 1, .name = "SPK"})
                           .value()),
      record("DataPoolDef", vdp::buildDataPoolDef({.dataPoolId = 1, .size = poolBlocks, .name = "Main"}).value()),
      record("DataPoolCxnDef", vdp::buildDataPoolCxnDef({.startSourceId = source, .endDataPoolId = 1})),
      record("TimestampFreq", vdp::buildCfg({.parameterId = vdp_param::TIMESTAMP_FREQ, .value = vdp::cfgDouble(rate)}))};
  std::vector<Spike> spikes;
  // The integer division comes first: a rate of 24414.0625 gives steps of 244, from 0 to 24156, so
  // the last spike stays within the second. The four wave values match the sample count given to
  // spikePage() below.
  for (int i = 0; i < 100; ++i) spikes.push_back({std::int64_t(rate) / 100 * i, 1, {1000, -1000, 0, 500}});
  const std::vector<KV2Record> pages = {eventPage(VDPTYPE_STARTSTOPTSTHENVALUES, 0, 0, {{0, VDPSTARTSTOP_START}}),
                                        spikePage(source, 1, 4, spikes)};
  return recordingBytes(rate, source, dump, pages);
}

}  // namespace kv2pages
