#pragma once
// Turns the sort-parameter VDPs of one source into a configured sorter and
// feeds it that source's spikes. The client replays its stored parameters
// into one to rebuild the server's sorter; the sorting plug-in writes each
// request into one twice (checked while the reply is prepared, applied once
// the server has accepted it) and, with echo on, announces in "Config" the
// units that disappear or are renumbered.
//
// Any process can write sort parameters, so every payload is checked against
// its length and counts and a bad one is refused in the subtype byte (251 a
// channel or unit that is not there, 252 a value out of range); nothing is
// read past a VDP. The verdict is written into byte 6 of the VDP handed in.
// Takes no lock of its own: the owner serialises Write.

#include "vornlib/packets/DataWriter.h"
#include "vornlib/sorting/Sorter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

class DataPool;
class KV2StateMachine;

// What the parser needs of the server it runs in: where echoes go, and
// whether the server keeps a live state machine. The engine's device-client
// interface implements it.
class SortingServerAccess {
 public:
  virtual DataPool* GetConfigDataPool() = 0;
  virtual KV2StateMachine* GetStateMachine() = 0;

 protected:
  ~SortingServerAccess() = default;
};

class SorterVDPParser : public DataWriter {
 public:
  SorterVDPParser(std::recursive_mutex* ownerLock, std::uint8_t sourceId, std::uint16_t channelFilter);
  ~SorterVDPParser() override;
  SorterVDPParser(const SorterVDPParser&) = delete;
  SorterVDPParser& operator=(const SorterVDPParser&) = delete;

  // Always true. The VDP must be whole by its own length and writable; a
  // spike's further electrode VDPs follow it in memory.
  bool Write(const VDPHeader* vdp) override;
  // The same for the bytes of one VDP (a spike: its whole n-trode event);
  // nothing is read beyond them.
  bool Write(std::span<std::uint8_t> bytes);

  // Stored and passed to the current sorter. Refused (false, nothing
  // changed) outside 1..the sorter's limits; channels 0..kMaxChannels.
  [[nodiscard]] bool SetSamplesPerSpike(int n);
  [[nodiscard]] bool SetNumChannels(int n);
  [[nodiscard]] bool SetTrodality(int n);
  void ActivateSorter();
  void SetEcho(bool echo) { m_bEcho = echo; }
  // server may be null outside the reply phase.
  void SetReplyPhase(bool replyPhase, SortingServerAccess* server);

  Sorter* GetSorter() const { return m_pSorter.get(); }
  std::recursive_mutex* GetOwnerLock() const { return m_pOwnerLock; }
  // Requests refused since construction (251 or 252).
  std::uint64_t GetRefusedCount() const { return m_nRefused; }
  // Echoes that could not be written into "Config".
  std::uint64_t GetLostEchoCount() const { return m_nLostEchoes; }

 private:
  class Command;
  class EchoSender;

  void WriteCmd(Command& c);
  void WriteSpike(std::span<std::uint8_t> bytes);
  void DispatchSorterParameter(Command& c);
  void DispatchUnitParameter(Command& c);
  bool NeedsSorter() const;
  bool ChannelInRange(std::uint16_t ch) const;
  void Refuse(Command& c, std::uint8_t code);

  void SortMethod(Command& c);
  void ReplaceSorter(std::uint16_t method);
  void SortMaxUnits(Command& c);
  void Enable(Command& c);
  void FeatureSpaceDef(Command& c, bool trodal);
  void PointTolerances(Command& c);
  void Tolerance(Command& c);

  void UnitDefinition(Command& c);
  void RemoveUnitDefinition(Command& c, int n);
  void AddUnitDefinition(Command& c, int n);
  [[nodiscard]] bool ApplyDefinition(Command& c);
  [[nodiscard]] bool PayloadFits(const Command& c) const;

  void RemoveUnitsAbove(std::uint16_t ch, int keep);
  void EchoRemovedUnit(std::uint16_t ch, std::uint8_t unit);
  void EchoTolerances(std::uint16_t first, std::uint8_t unit);
  void EchoTemplateExtras(std::uint16_t ch, std::uint8_t u);
  void EchoDefinitionAs(std::uint16_t ch, std::uint8_t unit, std::uint8_t as);
  void EchoSortMaxUnits(std::uint16_t ch, int value);
  void EchoValue(VdpBuffer& b, std::uint16_t ch, std::uint8_t unit, std::uint8_t subtype);
  void WriteEcho(const std::uint8_t* vdp);
  bool Echoing() const { return m_bEcho && m_bReplyPhase; }
  bool RequestPhase() const { return m_bEcho && !m_bReplyPhase; }

  std::uint8_t m_cSourceId;
  std::uint16_t m_wChannelFilter;
  int m_nNumChannels = 0;
  int m_nSamplesPerSpike = 0;
  std::uint16_t m_wTrodality = 0;
  bool m_bEcho = false;
  std::recursive_mutex* m_pOwnerLock;
  SortingServerAccess* m_pServer = nullptr;
  std::unique_ptr<Sorter> m_pSorter;
  bool m_bReplyPhase = false;
  std::uint64_t m_nRefused = 0;
  std::uint64_t m_nLostEchoes = 0;
};
