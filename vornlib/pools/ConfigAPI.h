#pragma once
// The request channel from any component to the server: a request VDP is
// written into the "Config" pool, and the caller waits until the instance's
// own monitor thread sees the server's reply (or the time-out passes). One
// request may be pending per instance; callers that share an instance
// between threads serialise their requests themselves.

#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpDefs.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class ChannelConnectionMap;
class DataPool;

class ConfigAPI : public DataPoolMonitor {
 public:
  static constexpr int kReplyAck = 0;
  static constexpr int kReplyRefused = -1;
  static constexpr int kNoReply = -2;

  // With no pool "Config" is opened and owned. timeoutPolls counts
  // milliseconds. The monitor thread is started here, also without a pool.
  ConfigAPI(DataPool* pool, int timeoutPolls);
  ~ConfigAPI() override;

  bool OpenConfigPool();

  // Builders: each returns 0 for an acknowledgement, -1 for a refusal, -2 when
  // no reply came in time or the request could not be written.
  int StartData();
  int StopData();
  int StartRecording();
  int StopRecording();
  int PauseRecording();
  int ResumeRecording();
  int RequestServerState();
  int RequestStateDump();
  int SetCfg(std::uint16_t parameter, std::uint8_t source, std::uint32_t valueA, std::uint32_t valueB);
  int SetCfgDouble(std::uint16_t parameter, std::uint8_t source, double value);
  int SendCmd(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint32_t value,
              std::uint8_t unit, std::uint8_t subtype);
  int SendCmdFloat(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, float value,
                   std::uint8_t unit);
  int SendCmdByte(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint8_t value,
                  std::uint8_t unit);
  int SendCmdString(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, const char* text,
                    std::uint8_t unit);
  // A Cmd request the caller built whole (any payload); its subtype is 10.
  int SendRequest(const VDPHeader* pVDP);

  // Definition requests of the server's own dialogs and editors: subtype 11
  // adds, 12 removes, 10 changes. A null name sends no payload at all. A pool
  // name that breaks the naming rule for outside names is not sent (-2).
  int RequestDevDef(std::uint16_t device, std::uint16_t parts, std::uint16_t numChannels, const char* name,
                    std::uint8_t subtype);
  int RequestSrcDef(std::uint8_t source, std::uint16_t device, std::uint8_t dataType, std::uint16_t numChannels,
                    std::uint16_t physicalStartingChan, const char* name, std::uint8_t subtype);
  int RequestDataPoolDef(std::uint8_t pool, std::uint32_t size, const char* name, std::uint8_t subtype);
  // With a map its entries form the payload; without one there is none.
  int RequestSrcCxnDef(std::uint8_t start, std::uint8_t end, std::uint16_t startNumChannels,
                       std::uint16_t endNumChannels, std::uint16_t mappingFactor, std::uint8_t dataType,
                       std::uint16_t configValue, const ChannelConnectionMap* map, std::uint8_t subtype);
  int RequestDataPoolCxnDef(std::uint8_t source, std::uint8_t pool, std::uint8_t subtype);
  int RemoveDevice(std::uint16_t device);
  int RemoveSource(std::uint8_t source);
  int RemoveDataPool(std::uint8_t pool);
  int RemoveSourceCxn(std::uint8_t start, std::uint8_t end);
  int RemoveDataPoolCxn(std::uint8_t source, std::uint8_t pool);

  // Written at once; no reply is awaited and nothing pending changes.
  bool BeginTransaction(std::uint8_t source, std::uint16_t channel);
  bool EndTransaction(std::uint8_t source, std::uint16_t channel, std::uint64_t value);

  // For builders elsewhere (the server's definition requests): start a
  // request of that type, fill GetRequestRecord(), then SendAndWait.
  void BeginRequest(std::uint8_t type);
  VdpBuffer& GetRequestRecord() { return m_request; }
  int SendAndWait();

  void OnVDP(const VDPHeader* vdp, DataReader& reader) override;

 private:
  int sendAndWait(const void* vdp);
  int sendDefinition(std::uint8_t type, os::Result<VdpBuffer, vdp::Error> built, bool withPayload);
  bool writeRequest(const void* vdp);
  bool isReply(const std::uint8_t* vdp) const;
  int finish(int result);

  DataPool* m_pool = nullptr;
  std::unique_ptr<DataPool> m_ownedPool;
  bool m_bOwnsPool = false;
  int m_timeoutPolls;
  VdpBuffer m_request;

  // Set by the caller's thread; read by the monitor thread while it matches.
  std::atomic<bool> m_bWaitingForReply{false};
  // Replies are taken only from later sequences than the request's own.
  std::atomic<std::uint64_t> m_requestSequence{0};
  int m_result = kNoReply;
  std::mutex m_replyLock;
  std::condition_variable m_replied;
};
