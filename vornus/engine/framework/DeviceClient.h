#pragma once
// The base of every device client, built-in or plug-in: it owns the client's
// sources, watches "Config" for the requests addressed to them, routes each
// to an overridable handler, writes the reply, and gives every step of the
// control cycle a default. The same code is compiled into the server and
// into each plug-in, so the order of the virtual operations below is part of
// the boundary between them and never changes.
//
// Threads: the handlers (HandleVDP, HandleCommand, HandleConfig,
// AfterCommandReply, the transactions) run on the client's own monitor
// thread; the control-cycle operations on the server's main thread.

#include "vornlib/pools/DataPoolMonitor.h"
#include "vornus/engine/framework/LossCounters.h"
#include "vornus/engine/framework/VornusDeviceClientIF.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class DataPool;
class VDPStateMachine;

class DeviceClient : public DataPoolMonitor {
 public:
  // One source of the client; subclasses append their own fields.
  struct Source {
    Source(std::int32_t deviceType, std::uint8_t sourceId) : m_deviceType(deviceType), m_sourceId(sourceId) {}
    virtual ~Source() = default;
    std::int32_t m_deviceType;
    std::uint8_t m_sourceId;
    std::vector<DataPool*> m_outputPools;  // not owned; filled by Arm
  };

  // Throws VornAssertion for a null interface.
  DeviceClient(VornusDeviceClientIF* vornusIF, const char* name);
  ~DeviceClient() override;

  // The monitor's hand-over; routes to HandleVDP.
  void OnVDP(const VDPHeader* vdp, DataReader& reader) final;

  virtual bool HandleVDP(const VDPHeader* vdp, DataReader& reader);
  // Below 0 is failure; the manager keeps any other result.
  virtual std::int32_t Define(std::uint16_t deviceId, const char* settingsXml);
  virtual bool ReportDefaults();
  virtual bool Arm();
  virtual bool StartData();
  virtual bool StopData();
  virtual bool HasSettingsDialog(std::uint16_t deviceId);
  virtual bool CanEditSettingsWhileRunning(std::uint16_t deviceId);
  virtual bool ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId);
  // NUL-terminated text owned by the client, or null without settings.
  virtual const char* GetSettingsXml();
  virtual bool Shutdown();
  // The handlers get a copy of the request, sized as the request; they set
  // its subtype to the reply code and normally stamp its time.
  virtual bool HandleCommand(VDPHeader* request);
  virtual bool AfterCommandReply(VDPHeader* request);
  virtual bool HandleConfig(VDPHeader* request);
  virtual bool BeginTransaction(std::uint8_t sourceId, std::uint16_t code);
  virtual bool EndTransaction(std::uint8_t sourceId, std::uint16_t code, bool cancel, std::uint32_t valueA,
                              std::uint32_t valueB);
  virtual bool IsServerCode(std::uint16_t parameterId);
  virtual bool IsSourceOfDevice(std::uint16_t deviceId, std::uint8_t sourceId);
  virtual bool IsMySource(std::uint8_t sourceId);
  virtual bool ServesDevice(std::uint16_t deviceId);
  // Adds this client's losses since it was created: its own monitor's, its
  // refused writes, and (in the subclasses) those of its sources. False,
  // with nothing added, when it cannot tell now (sources being changed).
  // Any thread; appended last to keep the operations above in their places.
  virtual bool AddLosses(LossCounters& losses);

  void AddSource(Source* source);
  void RemoveAllSources();
  Source* FindSource(std::uint8_t sourceId);
  std::int64_t GetTimestamp();

  // Writes into a pool; a refusal is counted and logged, never silent.
  bool WriteCounted(DataPool* pool, const void* vdp);
  // Counts and logs a refusal of a write made some other way.
  void CountRefusedWrite(const DataPool* pool, std::uint64_t vdps = 1);

 protected:
  // Runs fn for every source the request addresses: the one named, or every
  // source of the client for source 0.
  template <class Fn>
  void ForEachAddressedSource(std::uint8_t sourceId, Fn fn) {
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* s : m_sources)
      if (sourceId == 0 || s->m_sourceId == sourceId) fn(*s);
  }
  // Runs fn for every source unless another thread holds the sources now
  // (then false): for readers on other threads that must never wait.
  template <class Fn>
  bool TryForEachSource(Fn fn) {
    std::unique_lock<std::recursive_mutex> g(m_csSources, std::try_to_lock);
    if (!g.owns_lock()) return false;
    for (Source* s : m_sources) fn(*s);
    return true;
  }
  // The topology's source ids, ascending, that this client serves.
  std::vector<std::uint8_t> MySourceIds();
  // Stamps the 48-bit time of a Cmd copy with the current timestamp.
  void StampReply(VDPHeader* request);

  VornusDeviceClientIF* m_pVornusIF;
  VDPStateMachine* m_pStateMachine;
  double m_dTimestampFreq = 1000000.0;
  std::vector<std::int32_t> m_servedDevices;
  std::vector<std::uint8_t> m_replyBuffer;
  std::vector<Source*> m_sources;
  std::recursive_mutex m_csSources;
  bool m_bInTransaction = false;
  bool m_bAutoAck = true;
  std::atomic<std::uint64_t> m_refusedWrites{0};

 private:
  bool RouteCmd(const VDPHeader* vdp, DataReader& reader);
  bool RouteCfg(const VDPHeader* vdp, DataReader& reader);
  void RouteTransaction(const VDPHeader* vdp);
  VDPHeader* CopyRequest(const VDPHeader* vdp);
};
