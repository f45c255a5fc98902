// A device-client plug-in of the tests that feeds the on-line client
// interface: installed as "Emulo.so" it serves a 16-channel continuous
// source, as "Crestal.so" a spike source, as "DigitalInput.so" a 6-channel
// strobed event source. When data starts it writes the VDPs of
// TalvinenFeedData.h into its output pools, once.

#include "TalvinenFeedData.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/framework/DeviceClientExports.h"

namespace {

using namespace talvinenfeed;

class TalvinenFeedClient : public DeviceClient {
 public:
  explicit TalvinenFeedClient(VornusDeviceClientIF* vornusIF) : DeviceClient(vornusIF, "TalvinenFeed") {}
  ~TalvinenFeedClient() override { Pause(); }

  std::int32_t Define(std::uint16_t deviceId, const char*) override {
    m_servedDevices.push_back(deviceId);
    RemoveAllSources();
    Start();
    return 0;
  }

  bool ReportDefaults() override {
    RemoveAllSources();
    for (std::uint8_t id : MySourceIds()) {
      AddSource(new Source(m_servedDevices.front(), id));
      if (m_servedDevices.front() != kContinuousDevice) continue;
      // The rate is announced the way every client announces its defaults.
      const VdpBuffer rate = vdp::buildCfg(
          {.sourceId = id, .parameterId = vdp_param::SAMPLING_FREQ, .value = vdp::cfgDouble(kContinuousRate)});
      if (DataPool* config = m_pVornusIF->GetConfigDataPool()) config->WriteVDP(rate.data());
    }
    return true;
  }

  bool StartData() override {
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* s : m_sources) {
      std::vector<Bytes> vdps;
      switch (m_servedDevices.front()) {
        case kContinuousDevice:
          for (int b = 0; b < kContinuousBlocks; ++b) vdps.push_back(continuousVdp(b));
          break;
        case kSpikeDevice:
          for (int i = 0; i < kSpikes; ++i) vdps.push_back(spikeVdp(i));
          break;
        case kEventDevice:
          for (int e = 0; e < kStrobes; ++e) vdps.push_back(strobeVdp(e));
          break;
        default: break;
      }
      for (const Bytes& v : vdps)
        for (DataPool* pool : s->m_outputPools) pool->WriteVDP(v.data());
    }
    return true;
  }
};

}  // namespace

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    return new TalvinenFeedClient(vornusIF);
  } catch (...) {
    return nullptr;
  }
}
