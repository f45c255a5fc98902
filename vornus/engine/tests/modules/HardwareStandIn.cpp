// Stands for the device-client module of an acquisition device (the
// hardware families 510, 550, 551, 552): each source writes continuous
// blocks (type 63) of its topology channel count into its output pools, at
// 40 kHz with contiguous timestamps, content as HardwareStandIn.h gives it.
// It acknowledges channel enables and refuses every other command.
// Installed by the tests under the module name of the device type, beside a
// test timing module of the family, so that the server sees a hardware
// system.

#include "modules/HardwareStandIn.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornThread.h"
#include "vornus/engine/framework/DeviceClientExports.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

namespace hw = hardware_standin;

class StandInClient;

struct StandInSource;

class StandInWorker : public VornThread {
 public:
  explicit StandInWorker(StandInSource* source) : VornThread("Hardware Stand-in Worker"), m_source(source) {}
  ~StandInWorker() override { StopAndWait(); }
  bool OnWake() override;

 private:
  StandInSource* m_source;
};

struct StandInSource : DeviceClient::Source {
  StandInSource(std::int32_t device, std::uint8_t id) : Source(device, id), m_worker(this) {}
  ~StandInSource() override { m_worker.SetWakeHandle(nullptr); }

  std::uint32_t m_channels = 0;
  std::uint32_t m_block = 0;       // samples per channel of a block
  std::uint64_t m_written = 0;     // samples per channel written since start
  double m_startSeconds = 0.0;
  double m_ticksPerSample = 25.0;  // at the default 1 MHz
  std::vector<std::uint8_t> m_vdp;
  StandInWorker m_worker;
};

// Writes every whole block that is due by the clock since start: a late
// wake-up catches up, so the stream keeps its rate.
bool StandInWorker::OnWake() {
  StandInSource& s = *m_source;
  if (s.m_block == 0 || s.m_outputPools.empty()) return true;
  const auto due = static_cast<std::uint64_t>((GetSeconds() - s.m_startSeconds) * hw::kRate);
  while (s.m_written + s.m_block <= due) {
    std::uint8_t* v = s.m_vdp.data();
    byteorder::storeLe64(v + vdp_layout::kTimestamp,
                         static_cast<std::uint64_t>(std::llround(double(s.m_written) * s.m_ticksPerSample)));
    auto* samples = v + vdp_layout::kPayload;
    for (std::uint32_t c = 1; c <= s.m_channels; ++c)
      for (std::uint32_t i = 0; i < s.m_block; ++i) {
        const float x = hw::sample(c, s.m_written + i);
        std::memcpy(samples, &x, 4);
        samples += 4;
      }
    for (DataPool* pool : s.m_outputPools) pool->WriteVDP(v);
    s.m_written += s.m_block;
  }
  return true;
}

class StandInClient : public DeviceClient {
 public:
  explicit StandInClient(VornusDeviceClientIF* vornusIF) : DeviceClient(vornusIF, "HardwareStandIn") {}
  ~StandInClient() override {
    Pause();
    RemoveAllSources();
  }

  std::int32_t Define(std::uint16_t deviceId, const char*) override {
    if (deviceId != 510 && deviceId != 550 && deviceId != 551 && deviceId != 552) return -1;
    m_servedDevices.push_back(deviceId);
    RemoveAllSources();
    Start();
    return 0;
  }

  bool ReportDefaults() override {
    RemoveAllSources();
    for (std::uint8_t id : MySourceIds()) AddSource(new StandInSource(m_servedDevices.front(), id));
    return true;
  }

  bool Arm() override {
    DeviceClient::Arm();
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* base : m_sources) {
      auto& s = static_cast<StandInSource&>(*base);
      {
        const auto hold = m_pStateMachine->Acquire();
        const TopologySource* t = m_pStateMachine->GetTopology().FindSource(s.m_sourceId);
        s.m_channels = t ? std::min<std::uint32_t>(t->numChannels, hw::kMaxChannels) : 0;
      }
      s.m_block = hw::samplesPerBlock(s.m_channels, 2 * vdp::kMaxLengthWords);
      s.m_ticksPerSample = m_dTimestampFreq / hw::kRate;
      const std::uint32_t payload = 4 * s.m_channels * s.m_block;
      s.m_vdp.assign(vdp_layout::kHeaderBytes + payload, 0);
      s.m_vdp[vdp_layout::kType] = VDPTYPE_ANALOG_DEMUX_CONT;
      s.m_vdp[vdp_layout::kSourceId] = s.m_sourceId;
      byteorder::storeLe16(s.m_vdp.data() + vdp_layout::kLengthWords, std::uint16_t(payload / 2));
      byteorder::storeLe16(s.m_vdp.data() + vdp_layout::kChannel, std::uint16_t(s.m_channels));
      byteorder::storeLe16(s.m_vdp.data() + vdp_layout::kCount, std::uint16_t(s.m_block));
    }
    return true;
  }

  bool StartData() override {
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* base : m_sources) {
      auto& s = static_cast<StandInSource&>(*base);
      s.m_written = 0;
      s.m_startSeconds = GetSeconds();
      s.m_worker.SetWakeHandle(CreatePeriodicTimer(10, 10));
      s.m_worker.Start();
    }
    return true;
  }

  bool StopData() override {
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* s : m_sources) static_cast<StandInSource&>(*s).m_worker.Pause();
    return true;
  }

  bool Shutdown() override {
    StopData();
    return DeviceClient::Shutdown();
  }

  // Channel enables are taken (the blocks keep carrying every channel, as a
  // card's do); everything else is refused.
  bool HandleCommand(VDPHeader* request) override {
    request->m_cSubType = request->m_wChannel == vdp_param::ENABLE ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK_NA;
    StampReply(request);
    return true;
  }
};

}  // namespace

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    return new StandInClient(vornusIF);
  } catch (...) {
    return nullptr;
  }
}
