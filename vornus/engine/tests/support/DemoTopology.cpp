/*
 * Turns a set of demo parameters into packets, feeds them to a state machine and saves the
 * collected state as a settings file. defineDemoTopology writes pools, devices, sources and
 * connections, and defineDemoSettings adds parameter values on top. settingsFileBytes runs the
 * first, or both, on a fresh state machine and serialises the result. Source ids are computed from
 * stage, lane and lane count, so both steps must get the same DemoTopology. Neither step calls
 * Check, so callers validate unusual parameters first.
 */
#include "support/DemoTopology.h"

#include "vornlib/packets/DataWriter.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/framework/DevSettings.h"

#include <cstdio>
#include <cstring>

namespace enginetest {

namespace {

namespace p = vdp_param;

constexpr std::uint16_t kKeyboardDevice = 3, kUserDataDevice = 12000;
constexpr std::uint16_t kEmuloDevice = 500, kHardwareDevice = 552, kSpikeDevice = 580, kFpDevice = 582,
                        kThresholdDevice = 600, kSortDevice = 700, kStereotrodes = 51, kTetrodes = 52;
constexpr int kSortMethodTemplates = 3;
constexpr float kUnitTolerance = 0.08f;
constexpr double kTimestampFreq = 40000.0;

void put(VDPStateMachine& m, const VdpBuffer& vdp) { m.Write(reinterpret_cast<const VDPHeader*>(vdp.data())); }

// The generator's keys that the demo sets: a 10 Hz square wave of ±0.25
// with noise of amplitude 0.05, or the replay of a .ddt file.
struct EmuloKeys : DevSettings {
  // Members are initialised before the body runs, the defaulted frequency and noise included, so
  // every address registered here already holds its final value. The path key is left out when
  // there is no file to replay.
  explicit EmuloKeys(const DemoTopology& t) : method(t.ddtPath.empty() ? 1 : 2), path(t.ddtPath) {
    RegisterInt("m_genMethod", &method);
    RegisterFloat("m_dSqWvFreq", &frequency);
    RegisterFloat("m_dNoiseAmpl", &noise);
    if (!path.empty()) RegisterString("m_strDDTPath", &path);
  }
  int method;
  float frequency = 10.0f;
  float noise = 0.05f;
  std::string path;
};

// The thresholder's default threshold: below the undershoot that follows a
// rising edge in the spike band (about -0.13 with the noise on top), well
// above the falling edge's -0.48.
struct CrestalKeys : DevSettings {
  explicit CrestalKeys(const DemoTopology& t) : threshold(t.threshold), rateLimit(t.rateLimit) {
    RegisterFloat("m_defaultThresh", &threshold);
    // With a limit of 0 the key is left out of the settings, which leaves the automatic limit in
    // force.
    if (rateLimit) RegisterInt("m_maxPerChanSpikeRate", &rateLimit);
  }
  float threshold;
  int rateLimit;
};

// A single lane keeps the bare name, such as "WB"; with several, lane 0 becomes "WB 1".
std::string laneName(const char* base, int lane, int lanes) {
  return lanes == 1 ? std::string(base) : std::string(base) + " " + std::to_string(lane + 1);
}

// Copies the floats in the host's byte order, 4 bytes each, so the 32-sample template becomes 128
// bytes.
std::vector<std::uint8_t> bytesOf(const std::vector<float>& v) {
  std::vector<std::uint8_t> b(4 * v.size());
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Appends each packet whole, taking its length from its own header, so the packets lie back to
// back. The out pointer must be set before the first Write.
struct ToBytes : DataWriter {
  std::vector<std::uint8_t>* out;
  bool Write(const VDPHeader* vdp) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    out->insert(out->end(), b, b + vdp::sizeBytes(vdp));
    return true;
  }
};

}  // namespace

// Rounds up: 512 channels need 1 source, 513 need (513 + 511) / 512 = 2. No channels still gives
// 1, so the result can serve as a lane count.
int DemoTopology::SourcesNeeded(std::uint16_t channels) {
  return channels == 0 ? 1 : (channels + kMaxChannelsPerSource - 1) / kMaxChannelsPerSource;
}

std::uint16_t DemoTopology::LaneChannels(int lane) const {
  // A lane beyond the list counts as empty instead of reading past its end.
  if (!laneChannels.empty()) return lane < int(laneChannels.size()) ? laneChannels[std::size_t(lane)] : 0;
  // The first lanes take the remainder: 10 channels over 4 lanes give 3, 3, 2 and 2. The lane
  // count must not be 0 here.
  const int base = channels / sourcesPerStage, extra = channels % sourcesPerStage;
  return std::uint16_t(base + (lane < extra ? 1 : 0));
}

// Sums the lanes before this one, so the channel ranges follow each other without gaps: lanes of
// 3, 3, 2 and 2 start at 1, 4, 7 and 9.
std::uint16_t DemoTopology::LaneFirstChannel(int lane) const {
  int first = 1;
  for (int i = 0; i < lane; ++i) first += LaneChannels(i);
  return std::uint16_t(first);
}

std::uint32_t DemoTopology::MainBlocks() const {
  if (mainPoolBlocks) return mainPoolBlocks;
  // Bytes a second into "Main": the spike band (and the wide band) at the
  // full rate, the field potentials at 1 kHz; spikes are few.
  const double perChannel = 4.0 * samplingRate * (widebandToMain ? 2 : 1) + 4.0 * 1000.0;
  // With the defaults this is 12 * 164000 * 32 = 62976000 bytes, or 3843.75 blocks; the 1024
  // blocks of headroom added below make 4867 after truncation.
  const double bytes = 12.0 * perChannel * channels;
  const double blocks = bytes / (16.0 * 1024.0) + 1024;
  // Compared as a double, so a very large flow meets the cap before the conversion to 32 bits
  // could overflow.
  return blocks > vdp::kMaxDataPoolDefSize ? vdp::kMaxDataPoolDefSize : std::uint32_t(blocks);
}

// Returns the first reason found, and the order matters: the lane count is known to be at least 1
// before LaneChannels divides by it, and explicit lane counts are verified before the loops rely
// on them.
std::string DemoTopology::Check() const {
  if (channels == 0) return "no channels";
  if (sourcesPerStage < 1 || sourcesPerStage > channels) return "sources per stage must be between 1 and the channel count";
  // Counted in int: FirstExtraSource wraps past 255.
  const int ids = (kStages + (trodality != 1 ? 1 : 0)) * sourcesPerStage + keyboardEvents + userData;
  // Trodes reserve one more id for every lane, even for lanes that keep single electrodes. With
  // trodes and both extra sources, 42 lanes need 6 * 42 + 2 = 254 ids and pass; 43 need 260 and
  // fail.
  if (ids > 255) return "more sources than source ids";
  if (trodality != 1 && trodality != 2 && trodality != 4) return "trodality must be 1, 2 or 4";
  if (trodality != 1 && (firstTrodeLane < 0 || firstTrodeLane >= sourcesPerStage))
    return "the first trode lane must be one of the lanes";
  // The difference is the number of trode lanes, so the stereotrodes may take up all of them but
  // cannot reach into the single-electrode lanes.
  if (stereotrodeLanes != 0 &&
      (trodality != 4 || stereotrodeLanes < 0 || stereotrodeLanes > sourcesPerStage - firstTrodeLane))
    return "stereotrode lanes go beside tetrode lanes, among the trode lanes";
  if (!laneChannels.empty()) {
    int sum = 0;
    for (const std::uint16_t n : laneChannels) sum += n;
    if (int(laneChannels.size()) != sourcesPerStage || sum != channels)
      return "lane channels must give every lane its count, summing to the channel count";
  }
  for (int lane = 0; lane < sourcesPerStage; ++lane) {
    if (LaneChannels(lane) == 0) return "every lane needs a channel";
    // Tested per lane, because a total that divides evenly is not enough: 12 tetrode channels over
    // 2 lanes give 6 each and fail, while 16 give 8 each and pass.
    if (LaneChannels(lane) % LaneTrodality(lane)) return "every source must hold whole trodes";
  }
  // Rejected when every lane is a trode lane. In a mixed layout defineDemoSettings gives templates
  // to the single-electrode lanes and skips the others.
  if (templateUnits && trodality != 1 && firstTrodeLane == 0) return "stored template units need single electrodes";
  if (head == kHardwareHead && samplingRate != 40000.0) return "the acquisition stand-in runs at 40 kHz only";
  if (head == kHardwareHead && !ddtPath.empty()) return "only Emulo replays a .ddt file";
  if (rateLimit < 0) return "a rate limit cannot be negative";
  // Comes last, so the message can name a workable lane count: 1200 channels in 2 lanes put 600 in
  // a source, and the advice is 3.
  for (int lane = 0; lane < sourcesPerStage; ++lane)
    if (LaneChannels(lane) > kMaxChannelsPerSource)
      return std::to_string(LaneChannels(lane)) + " channels in one source; at least " +
             std::to_string(SourcesNeeded(channels)) + " sources per stage are needed";
  return {};
}

// The deepest value stands at index 8, the first sample from the crossing on. The numbers are
// measured, not computed, so they do not follow a change to the generator's keys.
std::vector<float> demoUnitTemplate() {
  // Measured from the demo: the mean of the spikes Crestal cuts at the
  // falling edges (8 samples before the crossing, 24 from it on).
  return {0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    -0.481f, -0.409f, -0.383f,
          -0.343f, -0.312f, -0.260f, -0.231f, -0.193f, -0.167f, -0.144f, -0.116f, -0.091f, -0.066f, -0.046f,
          -0.026f, -0.001f, 0.022f,  0.036f,  0.040f,  0.054f,  0.072f,  0.078f,  0.101f,  0.105f};
}

// Writes each definition after those it refers to: the pool first, then devices before their
// sources, and connections once both ends exist. Keep that order when adding a stage or an extra
// source.
void defineDemoTopology(VDPStateMachine& m, const DemoTopology& t) {
  const int n = t.sourcesPerStage;
  put(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = t.MainBlocks(), .name = "Main"}).value());
  struct StageInfo {
    std::uint16_t device;
    const char* deviceName;
    const char* sourceName;
    std::uint8_t dataType;
    DemoTopology::Stage from;  // the stage feeding it (itself for none)
    bool toMain;
  };
  // Indexed by the Stage values, so the entries must stay in the order of that enum. Both
  // separators name the head as their feed, which is where the chain forks.
  const StageInfo stages[DemoTopology::kStages] = {
      {t.head == DemoTopology::kHardwareHead ? kHardwareDevice : kEmuloDevice,
       t.head == DemoTopology::kHardwareHead ? "Acquisition" : "Emulo", "WB", VDPTYPE_ANALOG_DEMUX_CONT,
       DemoTopology::kEmulo, t.widebandToMain},
      {kSpikeDevice, "Spike Divaro", "SPKC", VDPTYPE_ANALOG_DEMUX_CONT, DemoTopology::kEmulo, true},
      {kFpDevice, "FP Divaro", "FP", VDPTYPE_ANALOG_DEMUX_CONT, DemoTopology::kEmulo, true},
      {kThresholdDevice, "Thresholder", "Thresholded", VDPTYPE_SPIKE, DemoTopology::kSpikeBand, false},
      {kSortDevice, "Sorter", "SPK", VDPTYPE_SPIKE, DemoTopology::kThreshold, true},
  };
  for (int s = 0; s < DemoTopology::kStages; ++s) {
    const StageInfo& st = stages[s];
    put(m, vdp::buildDevDef({.numChannels = t.channels, .numParts = 1, .deviceId = st.device, .name = st.deviceName})
               .value());
    for (int lane = 0; lane < n; ++lane) {
      // Ids run stage by stage: with 2 lanes the head has 1 and 2, the spike band 3 and 4, and the
      // sorted spikes 9 and 10.
      const std::uint8_t id = t.Source(DemoTopology::Stage(s), lane);
      put(m, vdp::buildSrcDef({.sourceId = id, .deviceId = st.device, .dataType = st.dataType,
                               .physicalStartingChan = t.LaneFirstChannel(lane), .numChannels = t.LaneChannels(lane),
                               .name = laneName(st.sourceName, lane, n)})
                 .value());
    }
  }
  // Trodes come from the electrodes at the head of the chain: the server
  // finds the trodality there for every source below.
  if (t.trodality != 1) {
    const std::uint16_t device = t.trodality == 2 ? kStereotrodes : kTetrodes;
    put(m, vdp::buildDevDef({.numChannels = t.channels, .numParts = 1, .deviceId = device, .name = "Electrodes"})
               .value());
    // A second device is needed just for the mixed case. Check allows stereotrode lanes with
    // trodality 4 alone, so this device number is not defined twice.
    if (t.stereotrodeLanes > 0)
      put(m, vdp::buildDevDef(
                 {.numChannels = t.channels, .numParts = 1, .deviceId = kStereotrodes, .name = "Stereotrodes"})
                 .value());
    // Lanes before the first trode lane get no electrode source, and their reserved ids stay
    // unused. With 3 lanes and firstTrodeLane 1, id 16 is skipped, 17 and 18 are defined, and the
    // extra sources start at 19.
    for (int lane = t.firstTrodeLane; lane < n; ++lane) {
      const std::uint8_t id = t.ElectrodeSource(lane);
      const std::uint16_t laneDevice = t.LaneTrodality(lane) == 2 ? kStereotrodes : device;
      put(m, vdp::buildSrcDef({.sourceId = id, .deviceId = laneDevice, .dataType = VDPTYPE_ANALOG_DEMUX_CONT,
                               .physicalStartingChan = t.LaneFirstChannel(lane), .numChannels = t.LaneChannels(lane),
                               .name = laneName("Trodes", lane, n)})
                 .value());
      // Places the electrodes ahead of the head's source of the same lane, with equal channel
      // counts at both ends.
      put(m, vdp::buildSrcCxnDef({.startSourceId = id, .endSourceId = t.Source(DemoTopology::kEmulo, lane),
                                  .startNumChannels = t.LaneChannels(lane), .mappingFactor = 1,
                                  .endNumChannels = t.LaneChannels(lane), .channelMap = {}})
                 .value());
    }
  }
  struct Extra {
    std::uint8_t source;
    std::uint16_t device, channels;
    const char* deviceName;
    const char* sourceName;
    std::uint8_t dataType;
  };
  for (const Extra& e : {Extra{t.KeyboardSource(), kKeyboardDevice, 8, "Keyboard", "Keyboard", VDPTYPE_DIGITALBIT},
                         Extra{t.UserDataSource(), kUserDataDevice, 2, "User Data", "User Data",
                               VDPTYPE_NONSYNAPTRAVALUES}}) {
    // Source id 0 marks a device that is switched off. With one lane and no trodes the keyboard
    // gets id 6 and the user data 7, or 6 when it is alone.
    if (e.source == 0) continue;
    put(m, vdp::buildDevDef({.numChannels = e.channels, .numParts = 1, .deviceId = e.device, .name = e.deviceName})
               .value());
    put(m, vdp::buildSrcDef({.sourceId = e.source, .deviceId = e.device, .dataType = e.dataType,
                             .physicalStartingChan = 1, .numChannels = e.channels, .name = e.sourceName})
               .value());
    put(m, vdp::buildDataPoolCxnDef({.startSourceId = e.source, .endDataPoolId = 1}));
  }
  for (int s = 0; s < DemoTopology::kStages; ++s)
    for (int lane = 0; lane < n; ++lane) {
      const std::uint8_t id = t.Source(DemoTopology::Stage(s), lane);
      // The head names itself as its feed, so it gets no incoming connection here. Every other
      // stage is joined lane to lane.
      if (stages[s].from != DemoTopology::Stage(s))
        put(m, vdp::buildSrcCxnDef({.startSourceId = t.Source(stages[s].from, lane), .endSourceId = id,
                                    .startNumChannels = t.LaneChannels(lane), .mappingFactor = 1,
                                    .endNumChannels = t.LaneChannels(lane), .channelMap = {}})
                   .value());
      if (stages[s].toMain) put(m, vdp::buildDataPoolCxnDef({.startSourceId = id, .endDataPoolId = 1}));
    }

  // The generator's keys make sense for Emulo alone, so the acquisition head gets no device
  // settings. The thresholder gets its own with either head.
  if (t.head == DemoTopology::kEmuloHead) {
    EmuloKeys emulo(t);
    put(m, vdp::buildDevSettings({.deviceId = kEmuloDevice, .settings = emulo.ToXml()}).value());
  }
  CrestalKeys crestal(t);
  put(m, vdp::buildDevSettings({.deviceId = kThresholdDevice, .settings = crestal.ToXml()}).value());
}

void defineDemoSettings(VDPStateMachine& m, const DemoTopology& t) {
  const int n = t.sourcesPerStage;
  // The server's default resolution (25 us): a client refuses a file saved
  // at another.
  put(m, vdp::buildCfg({.sourceId = 0, .parameterId = p::TIMESTAMP_FREQ, .value = vdp::cfgDouble(kTimestampFreq)}));
  // The rate is set on the head's sources; the later stages get no rate of their own here.
  for (int lane = 0; lane < n; ++lane) {
    put(m, vdp::buildCfg({.sourceId = t.Source(DemoTopology::kEmulo, lane), .parameterId = p::SAMPLING_FREQ,
                          .value = vdp::cfgDouble(t.samplingRate)}));
  }
  // A client's load sends its default threshold first; the file's own comes after.
  for (int lane = 0; lane < n; ++lane) {
    // The same value that CrestalKeys puts into the device settings, sent here to each source as
    // the float's four raw bytes. Both come from t.threshold, so they agree.
    std::uint8_t threshold[4];
    std::memcpy(threshold, &t.threshold, sizeof threshold);
    put(m, vdp::buildCmd({.sourceId = t.Source(DemoTopology::kThreshold, lane), .parameterId = p::THRESHOLD},
                         threshold)
               .value());
  }
  // Without stored units the sort method is not written either.
  if (!t.templateUnits) return;
  const std::vector<std::uint8_t> wave = bytesOf(demoUnitTemplate());
  const std::vector<std::uint8_t> tolerance = bytesOf({kUnitTolerance});
  // The method number as a 4-byte little-endian integer, lowest byte first.
  std::uint8_t method[4] = {kSortMethodTemplates, 0, 0, 0};
  for (int lane = 0; lane < n; ++lane) {
    // The stored wave holds the 32 samples of one electrode, so lanes of stereotrodes or tetrodes
    // are passed over.
    if (t.LaneTrodality(lane) != 1) continue;
    const std::uint8_t id = t.Source(DemoTopology::kSorted, lane);
    put(m, vdp::buildCmd({.sourceId = id, .parameterId = p::SORT_METHOD}, method).value());
    // Channels count from 1 within each source, not across the system: with 32 channels in 2
    // lanes, the second lane's templates go to 1 to 16, although its first physical channel is 17.
    for (std::uint16_t c = 1; c <= t.LaneChannels(lane); ++c) {
      put(m, vdp::buildCmd({.sourceId = id, .parameterId = p::UNIT_TEMPLATE, .unit = 1, .channel = c}, wave).value());
      put(m, vdp::buildCmd({.sourceId = id, .parameterId = p::UNIT_SORT_TOLERANCE, .unit = 1, .channel = c}, tolerance)
                 .value());
    }
  }
}

namespace {

// Builds the state from scratch in a local state machine, so the bytes depend on the parameters
// and not on any running engine.
std::vector<std::uint8_t> settingsFileBytes(const DemoTopology& t, bool withSettings) {
  VDPStateMachine m;
  defineDemoTopology(m, t);
  if (withSettings) defineDemoSettings(m, t);
  std::vector<std::uint8_t> out;
  const VdpBuffer version = vdp::buildVersion();
  // The version packet has to lead the file; the writer below appends the state behind it.
  out.assign(version.data(), version.data() + version.size());
  ToBytes writer;
  writer.out = &out;
  // Held until the function returns, so it covers the whole collection.
  const auto hold = m.Acquire();
  const std::uint32_t kinds = StateCollector::kDevices | StateCollector::kSources | StateCollector::kDataPools;
  // The two kinds of file differ here: with settings the Cfg and Cmd values are collected, without
  // them the display information takes their place.
  m.GetCollector().WriteState(writer,
                              withSettings ? kinds | StateCollector::kCfgValues | StateCollector::kCmdValues
                                           : kinds | StateCollector::kDisplayInfo,
                              true, VDPSUBTYPE_ACK);
  return out;
}

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing can fail when buffered data is flushed, so its result counts too. It stands first in
  // the expression so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

std::vector<std::uint8_t> demoVrsBytes(const DemoTopology& t) { return settingsFileBytes(t, false); }

std::vector<std::uint8_t> demoVrcBytes(const DemoTopology& t) { return settingsFileBytes(t, true); }

bool writeDemoVrs(const std::string& path, const DemoTopology& t) { return writeBytes(path, demoVrsBytes(t)); }

bool writeDemoVrc(const std::string& path, const DemoTopology& t) { return writeBytes(path, demoVrcBytes(t)); }

// The match is case-sensitive and at the end of the path: "demo.vrs" gives "demo.vrc", while
// "demo" and "demo.VRS" just get ".vrc" appended.
std::string demoVrcPathFor(const std::string& vrsPath) {
  const std::string tail = ".vrs";
  if (vrsPath.size() >= tail.size() && vrsPath.compare(vrsPath.size() - tail.size(), tail.size(), tail) == 0)
    return vrsPath.substr(0, vrsPath.size() - tail.size()) + ".vrc";
  return vrsPath + ".vrc";
}

}  // namespace enginetest
