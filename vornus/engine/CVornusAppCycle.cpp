// The control cycle of the application: Define, Arm, StartData, StopData,
// recording, the pools, the timing hooks and the defaults of the sources.

#include "vornus/engine/CVornusApp.h"

#include "vornlib/base/FormatText.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/files/ChannelMapFile.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/IdRenumbering.h"
#include "vornlib/state/SourceChains.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornClock.h"
#include "vornus/engine/CPlaybackMgr.h"
#include "vornus/engine/CStatsMgr.h"
#include "vornus/engine/CTalvinenServerMgr.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/ConfigPoolSender.h"
#include "vornus/engine/DeviceMgr.h"
#include "vornus/engine/StateMgr.h"
#include "vornus/engine/VornNetMgr.h"
#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace p = vdp_param;

namespace {

// Arm numbers its private pools upward from here without gaps, so ids 130 to 255 leave room for
// 126 of them.
constexpr std::uint8_t kFirstPrivatePool = 130;
// Ids up to and including this one are renumbered by CompactSharedPoolIds and may not carry a
// private pool's name; higher ids keep their number.
constexpr std::uint8_t kLastSharedPoolId = 128;
// Has to stay the beginning of the name Arm formats for its private pools, or IsReservedPoolName
// no longer protects those names.
constexpr std::string_view kPrivatePoolPrefix = "Private DataPool, src ";

// Binary megabytes: 1572864 bytes give 1.5.
double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

void writeCfg(VDPStateMachine& machine, std::uint8_t source, std::uint16_t parameter, std::uint64_t value) {
  const VdpBuffer cfg = vdp::buildCfg({.sourceId = source, .parameterId = parameter, .value = value});
  machine.Write(reinterpret_cast<const VDPHeader*>(cfg.data()));
}

// Packs the bit patterns, not converted numbers: -2.5f travels as 0xC0200000. The first argument
// goes into the first word, so the low end of a range comes first.
std::uint64_t floatPair(float a, float b) {
  return vdp::cfgWords(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b));
}

// The caller must hold the state machine, since the topology is searched in place.
bool hasDevice(const VornTopology& topology, std::uint16_t id) { return topology.FindDevice(id) != nullptr; }

// A copy of one pool's definition, so that Define can let go of the state machine before it
// creates the pools.
struct PoolToCreate {
  std::uint8_t id;
  std::string name;
  std::uint32_t blocks;
};

// Tees every VDP to two writers (the live state and the document's).
class TeeWriter : public DataWriter {
 public:
  // Neither writer is owned; both must outlive this object. The second may be null, and then only
  // the first is written.
  TeeWriter(DataWriter& a, DataWriter* b) : m_a(a), m_b(b) {}
  // The second writer gets the packet even when the first one failed, so one failure does not
  // starve the other. The result is true only if both took it.
  bool Write(const VDPHeader* vdp) override {
    const bool ok = m_a.Write(vdp);
    return (m_b ? m_b->Write(vdp) : true) && ok;
  }

 private:
  DataWriter& m_a;
  DataWriter* m_b;
};

}  // namespace

// "Config" is refused for any id, the private prefix only for shared ids: "Private DataPool, src 3
// to 4" is reserved for pool 5 but allowed for pool 130.
bool IsReservedPoolName(std::uint8_t poolId, std::string_view name) {
  return name == "Config" || (poolId <= kLastSharedPoolId && name.starts_with(kPrivatePoolPrefix));
}

// Returns an empty text when the pools fit or when no figures can be had, otherwise the reason to
// show. releasedBytes is what the pool being replaced gives back, so a pool can be reopened at its
// own size even when little memory is free.
std::string CVornusApp::PoolMemoryRefusal(std::uint64_t askedBytes, std::uint64_t releasedBytes) {
  // Without figures the backing itself is the only check left.
  const std::optional<os::BackingMemory> memory = m_memoryProbe ? m_memoryProbe() : std::nullopt;
  if (!memory || os::fitsBackingMemory(askedBytes, releasedBytes, *memory)) return {};
  return FormatText(
      "The data pools need %.2f MB, more than the memory available to back them: %.2f MB free for shared memory, "
      "%.2f MB of memory available (%.2f MB usable for pools)",
      megabytes(askedBytes), megabytes(memory->shmFree), megabytes(memory->available),
      megabytes(os::backableBytes(*memory, releasedBytes)));
}

// Counts mapped sizes, which pool_layout derives from the data capacity, and leaves out pools that
// are in the map but closed.
std::uint64_t CVornusApp::HeldPoolBytes() {
  std::shared_lock g(m_poolLock);
  std::uint64_t bytes = 0;
  for (const auto& [id, pool] : m_pools)
    if (pool->IsOpen()) bytes += pool_layout::mappingSize(pool->GetTotals().dataCapacity);
  return bytes;
}

// Id 0 stands for pool 1, as in CreateDataPool. A pool that is absent or closed holds nothing and
// gives 0, so no memory is credited for it.
std::uint64_t CVornusApp::HeldPoolBytes(std::uint8_t poolId) {
  std::shared_lock g(m_poolLock);
  const auto it = m_pools.find(poolId == 0 ? 1 : poolId);
  if (it == m_pools.end() || !it->second->IsOpen()) return 0;
  return pool_layout::mappingSize(it->second->GetTotals().dataCapacity);
}

// A pool may keep its own name, and pool 131 may take the name pool 130 still has. The name of an
// open shared pool is refused to both private and other shared pools.
bool CVornusApp::IsPoolNameTaken(std::uint8_t poolId, const std::string& name) {
  if (poolId == 0) poolId = 1;
  if (IsReservedPoolName(poolId, name)) return true;
  std::shared_lock g(m_poolLock);
  // Arm names its private pools after their connections; when the
  // connections change, one may take a name another private pool gives up
  // in the same Arm.
  const bool privatePool = poolId > kLastSharedPoolId;
  for (const auto& [id, pool] : m_pools)
    if (id != poolId && !(privatePool && id > kLastSharedPoolId) && pool->IsOpen() && pool->GetName() == name)
      return true;
  return false;
}

// An empty function switches the check off: PoolMemoryRefusal then has no figures and refuses
// nothing.
void CVornusApp::SetBackingMemoryProbe(std::function<std::optional<os::BackingMemory>()> probe) {
  m_memoryProbe = std::move(probe);
}

// Rebuilds the whole system in a fixed order: stop what runs, empty the state, refill it from the
// document, then the network, devices, pools, statistics and on-line clients, and last the stored
// settings. Each stage reads what the earlier ones put into the state or the pools, so the stages
// cannot be swapped freely.
bool CVornusApp::Define(bool recreateConfigPool) {
  LogMessage("Defining system... ");
  m_host.BeginProgress(nullptr);
  m_host.SetProgress(5);
  m_host.NotifyPanes(vornus_hint::kDefineBegins, 0);
  // Above this state, devices and managers may be working with the state and pools that are about
  // to be replaced, so they are stopped first, the devices before the managers.
  if (GetServerState() > vornus_state::kInitialized) {
    m_deviceMgr->ShutdownAll();
    if (m_statsMgr) m_statsMgr->Pause();
    if (m_stateMgr) m_stateMgr->Stop();
    if (m_netMgr) m_netMgr->Stop();
    if (m_talvinen) m_talvinen->Stop();
  }
  ClaimOwnerToken(0, 0);
  m_stateMachine->Clear();
  if (recreateConfigPool) {
    const std::uint32_t units = ConfigPoolUnits(m_host.GetOptions());
    DataPool* held = GetConfigDataPool();
    // The open Config pool is replaced by the new one, so its mapping is credited against the
    // request; a missing or closed one counts as 0.
    const std::uint64_t heldBytes = held && held->IsOpen() ? pool_layout::mappingSize(held->GetTotals().dataCapacity) : 0;
    if (const std::string refusal = PoolMemoryRefusal(pool_layout::mappingSize(units), heldBytes); !refusal.empty()) {
      LogWarning(refusal.c_str());
      FatalError("Cannot initialize Config Data Pool!");
    }
    // Reopened in place: clients still watch it until they are removed below.
    if (DataPool* config = GetConfigDataPool()) {
      if (!config->Reopen("Config", units)) FatalError("Cannot initialize Config Data Pool!");
    } else {
      auto fresh = std::make_unique<DataPool>();
      if (!fresh->Open("Config", units, true, true)) FatalError("Cannot initialize Config Data Pool!");
      SetConfigDataPool(std::move(fresh));
    }
    LogMessage(FormatText("Opened Config Data Pool - size %u packets (%.2f Kb)", units, units * 16.0 / 1024).c_str());
  }
  // The state has already been emptied at this point, so a Define without a document does not
  // bring the former definition back.
  if (!m_document) {
    m_host.EndProgress();
    return false;
  }
  ResetVornNet();
  // In mode 2 the document supplies neither the definition here nor the stored settings further
  // down.
  if (m_networkMode.load() != 2) {
    // The document is locked before the state machine, here and in the playback branch below.
    // Taking them in the opposite order elsewhere could deadlock.
    const auto docHold = m_document->Acquire();
    const auto hold = m_stateMachine->Acquire();
    m_document->GetCollector().WriteState(*m_stateMachine,
                                          StateCollector::kDevices | StateCollector::kSources |
                                              StateCollector::kDataPools | StateCollector::kDisplayInfo,
                                          true, VDPSUBTYPE_ACK);
  }
  if (m_stateMgr) m_stateMgr->Start(m_stateMachine.get(), GetConfigDataPool());
  if (!DefineNetClient()) return false;

  m_host.SetProgress(15);
  // The clients go before m_closedPools is cleared: RemoveDataPool parks pools there because a
  // client may still have a pointer to one, and clearing the list destroys them.
  m_deviceMgr->RemoveAllClients();
  {
    std::unique_lock g(m_poolLock);
    m_closedPools.clear();
  }
  // Only mode 0 without playback asks for real clients; otherwise DefineDevices is called with
  // false.
  const bool createClients = m_networkMode.load() == 0 && !m_playback;
  if (m_deviceMgr->DefineDevices(m_stateMachine.get(), createClients) != 0) {
    LogWarning("Device define failed!");
    SetServerState(vornus_state::kDefineError);
    m_host.EndProgress();
    return false;
  }

  m_host.SetProgress(30);
  LogMessage("Creating Data Pools");
  std::vector<PoolToCreate> pools;
  {
    // The definitions are copied out under the hold, and the pools are then created without it, so
    // the state machine is not blocked while memory is being mapped.
    const auto hold = m_stateMachine->Acquire();
    for (const auto& [id, pool] : m_stateMachine->GetTopology().DataPools()) pools.push_back({id, pool->name, pool->size});
  }
  RemoveAllDataPools();
  if (!pools.empty()) {
    for (const PoolToCreate& pool : pools)
      CreateDataPool(pool.id, pool.name, DataPoolUnits(m_host.GetOptions(), pool.blocks), true);
  } else {
    // A definition without pools still gets pool 1, "Main". It is requested through the Config
    // pool instead of being created by a direct call.
    ConfigAPI api(GetConfigDataPool(), 20000);
    if (api.RequestDataPoolDef(1, m_host.GetOptions().m_ulDefaultPoolSize, "Main", VDPSUBTYPE_ADDREQ) != 0)
      FatalError("Failed to create default Main data pool!");
    SetServerState(vornus_state::kInitialized);
  }

  if (!StartVornNet()) return false;
  // Begins only after the pools were replaced, because the statistics keep reading pool 1 through
  // the pointer they get here.
  if (m_statsMgr) m_statsMgr->Begin(GetDataPool(1), GetConfigDataPool());
  bool hasSources = false;
  {
    const auto hold = m_stateMachine->Acquire();
    hasSources = !m_stateMachine->GetTopology().Sources().empty();
  }
  if (hasSources) {
    // The system's defaults are reported before the devices' own and before the on-line clients
    // are created, as those build their mappings from the state. Playback skips both reports.
    if (!m_playback && ReportSystemDefaults()) m_deviceMgr->ReportDefaultsAll();
    SetServerState(vornus_state::kDefined);
  } else {
    SetServerState(vornus_state::kDefinedWithoutSources);
  }
  if (m_host.GetOptions().m_bServerEmulEnabled2)
    CreateOnlineClients();
  else
    ShowMessage("Warning: Online client support DISABLED");

  LogMessage("Define completed.");
  m_host.PostNotify(vornus_hint::kServerStateChanged, 0, 0);
  m_host.NotifyPanes(vornus_hint::kDefineCompleted, 0);
  m_host.NotifyPanes(vornus_hint::kTopologyChanged, 0);

  if (m_playback) {
    {
      // Playback has no clients to answer requests, so the document's values are written into the
      // state as acknowledged ones. That has to come before SetRateFromState, which reads the
      // state.
      const auto docHold = m_document->Acquire();
      const auto hold = m_stateMachine->Acquire();
      m_document->GetCollector().WriteState(*m_stateMachine, StateCollector::kCfgValues | StateCollector::kCmdValues,
                                            true, VDPSUBTYPE_ACK);
    }
    if (!m_playback->SetRateFromState(*m_stateMachine)) {
      m_host.EndProgress();
      return false;
    }
  } else if (m_networkMode.load() != 2) {
    // The stored settings go to the clients as requests, in one block.
    if (DataPool* config = GetConfigDataPool()) {
      DataPoolWriter writer(*config);
      // The writer keeps the Config pool locked until the end of this scope, so no other writer's
      // packets fall between the settings. Without the lock nothing is sent and Define goes on.
      if (writer.IsLocked()) {
        const auto docHold = m_document->Acquire();
        m_document->GetCollector().WriteState(writer, StateCollector::kCfgValues | StateCollector::kCmdValues, false,
                                              VDPSUBTYPE_REQ);
      }
    }
  }
  if (m_stateMgr) {
    m_stateMgr->ReportState();
    m_stateMgr->DumpState();
  }
  // A false result does not fail Define: the hooks are then empty, and RecordingCommand works
  // without the hardware lines.
  BindTimingHelpers();
  // The chassis only matters to hardware devices; without any, a message
  // that the chassis is missing would send the operator looking for it.
  const int family = GetHardwareFamily();
  if (family != kHardwareNone && family != kHardwareEmulo) GetChassisBoards(0, nullptr, nullptr, 0, nullptr);
  if (family == kHardwareVoltara) {
    LogMessage("Initializing Voltara...\n");
    m_host.PostNotify(vornus_hint::kServerStateChanged, 0, 0);
    // Blocks the calling thread for 80 steps of 100 ms, eight seconds in all. The progress runs
    // from 50 at the first step to 99 at the last, where 7900 * 0.00625 is 49.375 and is cut to
    // 49.
    for (int ms = 0; ms < 8000; ms += 100) {
      m_host.SetProgress(50 + static_cast<int>(ms * 0.00625));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    LogMessage("Initialization complete\n");
  } else {
    m_host.SetProgress(100);
  }
  m_host.EndProgress();
  return true;
}

// Opens a pool under the given id or replaces the one that is there, and returns it, or null on
// failure. The map owns the pool, so the caller must not delete it. A replaced pool keeps its
// object, which is why pointers handed out earlier stay usable after a resize.
DataPool* CVornusApp::CreateDataPool(std::uint8_t poolId, const std::string& name, std::uint32_t units,
                                     bool fatalOnFailure) {
  if (poolId == 0) poolId = 1;
  // Refused before anything is closed: the pool that is there stays.
  std::string refusal;
  if (IsPoolNameTaken(poolId, name))
    refusal = FormatText("Data Pool name '%s' is taken by another pool", name.c_str());
  else
    refusal = PoolMemoryRefusal(pool_layout::mappingSize(units), HeldPoolBytes(poolId));
  if (!refusal.empty()) {
    LogWarning(FormatText("Cannot create Data Pool '%s' of %u packets: %s", name.c_str(), units, refusal.c_str()).c_str());
    if (fatalOnFailure) FatalError("Cannot initialize Data Pool!");
    return nullptr;
  }
  // The statistics read "Main" without a lock: never while it is replaced.
  const bool measured = poolId == 1 && m_statsMgr && m_statsMgr->PauseIfRunning();
  DataPool* pool = GetDataPool(poolId);
  bool ok = false;
  if (pool) {
    LogMessage(FormatText("Replacing existing Data Pool id %d", poolId).c_str());
    // In place: its writers, readers, monitors, the on-line clients' feed and
    // VornNet follow the new mapping.
    ok = pool->Reopen(name, units);
  } else {
    auto fresh = std::make_unique<DataPool>();
    ok = fresh->Open(name, units, true, true);
    if (ok) {
      // Taken before the move below, which leaves fresh empty. The map's lock is needed only for
      // the insertion, not for the opening above.
      pool = fresh.get();
      std::unique_lock g(m_poolLock);
      m_pools[poolId] = std::move(fresh);
    }
  }
  if (!ok) {
    if (fatalOnFailure) FatalError("Cannot initialize Data Pool!");
    LogWarning(FormatText("Cannot create Data Pool '%s' of %u packets", name.c_str(), units).c_str());
    // A replaced pool that could not be opened again is closed: out of the map.
    if (pool) RemoveDataPool(poolId);
    return nullptr;
  }
  // A packet takes 16 bytes here: 65536 packets are reported as 1.00 Mb.
  LogMessage(FormatText("Opened Data Pool '%s' - size %u packets (%.2f Mb)", name.c_str(), units, units * 16.0 / 1048576)
                 .c_str());
  // Restarted only if they were running before. During Define they are already paused, and Define
  // begins them itself once all the pools exist.
  if (measured) m_statsMgr->Begin(pool, GetConfigDataPool());
  return pool;
}

// Takes the pool out of the map, closes it and parks the object. An id that is not in the map is
// ignored; 0 is not turned into 1 here, unlike in CreateDataPool.
void CVornusApp::RemoveDataPool(std::uint8_t poolId) {
  if (poolId == 1 && m_statsMgr) m_statsMgr->PauseIfRunning();
  std::unique_ptr<DataPool> pool;
  {
    std::unique_lock g(m_poolLock);
    const auto it = m_pools.find(poolId);
    if (it == m_pools.end()) return;
    // Once the entry is erased no lookup in the map finds the pool, so the close below only has to
    // wait for users who already have it.
    pool = std::move(it->second);
    m_pools.erase(it);
  }
  // Outside the map's lock: the close waits for the pool's users, who may
  // look pools up meanwhile.
  if (!pool->Close()) LogWarning(FormatText("Data Pool id %d was still in use when it was removed", poolId).c_str());
  // Kept instead of destroyed, even after a close that did not succeed, because pointers to the
  // object may still be around. Define frees the list once the clients are gone.
  std::unique_lock g(m_poolLock);
  m_closedPools.push_back(std::move(pool));
}

// Closes the gaps in the shared ids and keeps their order: pools 1, 3, 5 and 130 become 1, 2, 3
// and 130. The outputs are rewritten under the same lock, so that both maps agree on the new
// numbers.
void CVornusApp::CompactSharedPoolIds() {
  std::unique_lock g(m_poolLock);
  std::map<std::uint8_t, std::uint8_t> renumbered;
  std::uint8_t next = 1;
  for (const auto& [id, pool] : m_pools)
    if (id <= kLastSharedPoolId) renumbered[id] = next++;
  // Filled as a second map, so that a pool moving to a lower id cannot overwrite an entry that has
  // not been moved yet.
  std::map<std::uint8_t, std::unique_ptr<DataPool>> pools;
  for (auto& [id, pool] : m_pools) pools[id <= kLastSharedPoolId ? renumbered[id] : id] = std::move(pool);
  m_pools = std::move(pools);
  std::multimap<std::uint8_t, std::uint8_t> outputs;
  for (const auto& [source, id] : m_outputMap) {
    // With the ids above, an output to pool 3 becomes one to pool 2, and an output to pool 2,
    // which is not in the map, is dropped.
    if (id > kLastSharedPoolId) outputs.emplace(source, id);
    else if (const auto it = renumbered.find(id); it != renumbered.end()) outputs.emplace(source, it->second);
  }
  m_outputMap = std::move(outputs);
}

// Gives each connection whose source produces data a private pool, links sources to their pools,
// and then arms the devices. With playback it only sets the state. Whatever the outcome, the state
// tells it: kArmed or kBadConfiguration.
bool CVornusApp::Arm() {
  if (m_playback) {
    SetServerState(vornus_state::kArmed);
    return true;
  }
  // StartData calls Arm with this lock already held, so the mutex has to be a recursive one.
  std::lock_guard cycle(m_cycleLock);
  LogMessage("Arming...");
  // The links between sources and pools are built again from the current connections below, so
  // entries of the last Arm must not remain.
  ClearPoolMaps();
  // Values copied from a connection, for use after the hold on the topology has ended. A
  // connection whose source type is unknown or produces nothing gets produces = false.
  struct Link {
    std::uint8_t from, to;
    bool produces;
  };
  std::vector<Link> links;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> poolLinks;
  {
    const auto hold = m_stateMachine->Acquire();
    const VornTopology& topology = m_stateMachine->GetTopology();
    for (const auto& [key, cxn] : topology.SourceConnections()) {
      const DeviceTypeInfo* type = GetSourceDeviceType(topology, cxn->start->id);
      links.push_back({cxn->start->id, cxn->end->id, type && !type->producedDataTypes.empty()});
    }
    for (const auto& [key, cxn] : topology.PoolConnections()) poolLinks.emplace_back(cxn->source->id, cxn->pool->id);
  }
  bool ok = true;
  int privatePools = 0;
  for (const Link& link : links) {
    // A skipped link uses up no id, so the private ids stay consecutive, and the clean-up below
    // depends on that.
    if (!link.produces) continue;
    // Pool ids are bytes: one more private pool would wrap onto "Main".
    const int id = kFirstPrivatePool + privatePools;
    // The sum is kept as an int so that this test can work: as a byte, 256 would become 0, which
    // CreateDataPool takes for pool 1. The break leaves ok false, and ArmAll is then not called.
    if (id > 255) {
      LogWarning("Too many source connections: no pool id is left for a private pool");
      ShowMessage("Error: too many source connections; the system cannot be armed.");
      ok = false;
      break;
    }
    const PrivatePoolSize size = PrivatePoolUnits(m_host.GetOptions());
    if (size.raised) LogMessage("******* WARNING: poolsize too small, forcing to 32 MB ********");
    const std::string name = FormatText("Private DataPool, src %d to %d", link.from, link.to);
    // A connection that is still there keeps its pool as it is: a client
    // that stays armed from the last Arm (some arm only once a cycle) goes
    // on writing and reading it, and nothing in it is lost.
    const DataPool* kept = GetDataPool(static_cast<std::uint8_t>(id));
    // All four must match for a pool to be kept. A changed pool size in the options, for example,
    // fails the capacity test, and the pool is reopened at the new size.
    if (!kept || !kept->IsOpen() || kept->GetName() != name || kept->GetTotals().dataCapacity != size.units)
      CreateDataPool(static_cast<std::uint8_t>(id), name, size.units, true);
    ++privatePools;
    // The sending source writes into the pool the receiving one reads, so both ends get the same
    // id. A source with several connections gets one output pool for each.
    AddOutputPool(link.from, static_cast<std::uint8_t>(id));
    SetInputPool(link.to, static_cast<std::uint8_t>(id));
  }
  // Connections that went take their pools with them.
  std::vector<std::uint8_t> unused;
  {
    // The ids are collected first because RemoveDataPool takes this lock exclusively and erases
    // from the map. If the last Arm made 130 to 133 and two links are left, 132 and 133 go.
    std::shared_lock g(m_poolLock);
    for (const auto& [id, pool] : m_pools)
      if (id >= kFirstPrivatePool + privatePools) unused.push_back(id);
  }
  for (std::uint8_t id : unused) RemoveDataPool(id);
  for (const auto& [source, pool] : poolLinks) AddOutputPool(source, pool);
  // After a failure above, ArmAll is not tried at all, and the state becomes kBadConfiguration.
  if (ok && m_deviceMgr->ArmAll() == 0) {
    SetServerState(vornus_state::kArmed);
    LogMessage("Synaptra Server Armed!");
  } else {
    ok = false;
    SetServerState(vornus_state::kBadConfiguration);
    LogWarning("Arming failed!");
  }
  if (m_stateMgr) m_stateMgr->ReportState();
  m_host.PostNotify(vornus_hint::kServerStateChanged, 0, 0);
  return ok;
}

// Arms if needed, starts the playback or the devices, and then sets the clock going. It returns
// true when data runs, but also for a call made while another start is under way.
bool CVornusApp::StartData() {
  // The flag is tested before the lock because a recursive mutex would let a second call on the
  // same thread through. Each later return must clear it, or all following starts would be
  // ignored.
  if (m_startGuard.exchange(true)) {
    LogMessage("Already starting, redundant StartData ignored");
    return true;
  }
  std::lock_guard cycle(m_cycleLock);
  // Also arms again when the system is armed already, so connections changed since then are taken
  // in. The result is not needed: the next test reads it from the state, and it also refuses a
  // start while data is already running.
  if (GetServerState() <= vornus_state::kArmed) Arm();
  if (GetServerState() != vornus_state::kArmed) {
    LogMessage("Cannot start data - not yet configed!");
    m_startGuard = false;
    return false;
  }
  LogMessage("Data Starting");
  // Held before anything starts, so the clock stands at zero until the common start below.
  m_clock.HoldAtZero();
  if (m_talvinen) m_talvinen->OnDataStarting();
  if (m_playback) {
    m_playback->Restart();
  } else if (m_deviceMgr->StartAll() != 0) {
    LogWarning("Start Failed!");
    m_startGuard = false;
    return false;
  }
  // Time zero is the moment after every client started.
  m_clock.Start(GetSeconds());
  SetServerState(vornus_state::kStarted);
  if (m_stateMgr) m_stateMgr->ReportState();
  m_host.PostNotify(vornus_hint::kServerStateChanged, 0, 0);
  if (m_talvinen) m_talvinen->ResetPulseTime();
  m_startGuard = false;
  return true;
}

// Goes back to kArmed, not further, so the next StartData arms anew and runs. If a device fails to
// stop, the state stays as it was and nobody is told of a stop.
bool CVornusApp::StopData() {
  LogMessage("Data Stopping");
  if (m_playback) {
    m_playback->Stop();
  } else if (m_deviceMgr->StopAll() != 0) {
    LogWarning("Stop Failed!");
    return false;
  }
  SetServerState(vornus_state::kArmed);
  if (m_statsMgr) m_statsMgr->LogLosses("at Data Stop");
  if (m_stateMgr) m_stateMgr->ReportState();
  m_host.PostNotify(vornus_hint::kServerStateChanged, 0, 0);
  if (m_talvinen) m_talvinen->OnDataStopped();
  return true;
}

void CVornusApp::CreateOnlineClients() {
  // A reference: the limits set below change the host's options themselves and stay in force after
  // this call.
  VornusOptions& options = m_host.GetOptions();
  const int channels = CountHardwareChannels();
  // Both limits are exclusive: 255 channels, or 256 channels at a rate of 2000, bring no question.
  // The option is lowered to 1000 only on a Yes.
  if (channels > 255 && options.m_maxContRate > 2000 &&
      m_host.Prompt("Would you like to only send continuous data with a sampling rate of 1 kHz or less to clients? "
                    "Sending high-sample-rate continuous data to clients may reduce system performance at high "
                    "channel counts.",
                    PromptButtons::YesNo, PromptAnswer::No) == PromptAnswer::Yes)
    options.m_maxContRate = 1000;
  // 288 channels still keep the low latency; 289 lose it without a question.
  if (channels > 288) {
    options.m_bMinimizeClientLatency = false;
    LogMessage("WARNING: Minimize Client Latency was automatically disabled (too many channels).");
  }
  if (!m_talvinen) return;
  // The clients' announced defaults (rates, names) must be in the state the
  // mappings are built from.
  if (m_stateMgr) m_stateMgr->WaitUntilRead(GetConfigDataPool(), 5000);
  // A failure here only costs the on-line clients: the operator is warned, and Define carries on.
  if (m_talvinen->Create(m_stateMachine.get(), GetConfigDataPool(), options.m_uiServerEmulMMFSize2,
                         options.m_maxContRate, options.m_bMinimizeClientLatency, options.m_clientDataWidth) != 0) {
    ShowMessage("Warning: Failed to create Client Manager. Please restart Server.");
    return;
  }
  // Subscribed before the start, so that "Main" is already among the feeds when the manager begins
  // to run.
  m_talvinen->AddSubscriber(GetDataPool(1));
  m_talvinen->Start();
}

// Actions are 0 stop, 1 start, 2 pause and 3 resume. Any other number changes neither the lines
// nor the state and still returns true. Without timing hooks the state changes all the same.
bool CVornusApp::RecordingCommand(int action, std::int64_t requestTimestamp) {
  // Only while data runs: elsewhere a stop would claim state 7 with no data.
  const int state = GetServerState();
  // A range test, so the running and recording states must keep consecutive values between
  // kStarted and kRecordingPaused.
  if (state < vornus_state::kStarted || state > vornus_state::kRecordingPaused) {
    LogWarning(FormatText("Recording command %d refused: data is not running (state %d)", action, state).c_str());
    return false;
  }
  if (m_talvinen) m_talvinen->OnRecordingCommand(action, requestTimestamp);
  const TimingHooks& h = m_hooks;
  // Prefers the hook that takes both times. With only the older one the server's time is dropped,
  // and with neither nothing happens.
  auto timeZero = [&](std::uint64_t hardware, std::uint64_t server) {
    if (h.recordingTimeZero2)
      h.recordingTimeZero2(hardware, server);
    else if (h.recordingTimeZero)
      h.recordingTimeZero(hardware);
  };
  switch (action) {
    case 0:
      // A stop lowers both lines and sets both time zeros back to 0.
      if (h.recAndPauseLines) {
        h.recAndPauseLines(0, 0);
        timeZero(0, 0);
      }
      LogMessage("Stop recording");
      SetServerState(vornus_state::kStarted);
      // Posted as a message, so the saving is not done inside this call. It needs both a recording
      // path and the option.
      if (!GetRecordingPath().empty() && m_host.GetOptions().m_bAutoSaveVrs)
        m_host.PostMessage(vornus_msg::kAutosaveVrs);
      break;
    case 1:
      // The lines are switched first, and the value that call returns is the hardware's time zero;
      // the server's time is that of the request.
      if (h.recAndPauseLines) timeZero(h.recAndPauseLines(1, 0), static_cast<std::uint64_t>(requestTimestamp));
      LogMessage("Start recording");
      SetServerState(vornus_state::kRecording);
      break;
    case 2:
      // The recording line stays up during a pause and only the pause line is added. Time zero is
      // left alone.
      if (h.recAndPauseLines) h.recAndPauseLines(1, 1);
      LogMessage("Pause recording");
      SetServerState(vornus_state::kRecordingPaused);
      break;
    case 3:
      // Unlike a start, a resume passes 0 as the server's time; the hardware's time comes from the
      // line change again.
      if (h.recAndPauseLines) timeZero(h.recAndPauseLines(1, 0), 0);
      LogMessage("Resume recording");
      SetServerState(vornus_state::kRecording);
      break;
    default:
      break;
  }
  return true;
}

// Loads the timing module that fits the hardware and fills m_hooks from it. True also covers the
// cases where no module is needed. When it fails after the reset below, the hooks stay empty and
// the clock has no hardware counter.
bool CVornusApp::BindTimingHelpers() {
  if (!m_deviceMgr) return false;
  // The hooks and the clock's counter point into the loaded modules, so they are dropped before
  // the modules close. In the other order a call in between would jump into unloaded code.
  m_hooks = TimingHooks{};
  m_clock.BindHardwareCounter(nullptr);
  m_timingModule.close();
  m_videoModule.close();
  const int family = GetHardwareFamily();
  if (family == kHardwareEmulo) return true;
  bool q = false, v = false, k = false, video = false;
  {
    const auto hold = m_stateMachine->Acquire();
    const VornTopology& t = m_stateMachine->GetTopology();
    q = hasDevice(t, 510);
    v = hasDevice(t, 550) || hasDevice(t, 551);
    k = hasDevice(t, 552);
    video = hasDevice(t, 11010);
  }
  // A family binds its own module only when its device is there; without a
  // family the devices present choose one.
  int timingFamily = family;
  switch (family) {
    case kHardwareQuellon:
      if (!q) return false;
      break;
    case kHardwareVoltara:
      if (!v) return false;
      break;
    case kHardwareKestraVoltara:
      if (!k) return false;
      break;
    default:
      // Checked in a fixed order, so with devices 510 and 552 both present the Quellon module is
      // chosen.
      timingFamily = q ? kHardwareQuellon : v ? kHardwareVoltara : k ? kHardwareKestraVoltara : kHardwareNone;
      break;
  }
  const char* module = TimingModuleOfFamily(timingFamily);
  if (!module) return true;
  // On failure it tells the operator and leaves the target module untouched.
  auto loadModule = [&](const char* name, os::Module& into) {
    auto m = os::Module::open(m_mainFolder + "/" + name, os::Module::Check::Safety);
    if (!m) {
      ShowMessage(FormatText("Fatal error: could not load '%s'.", name));
      return false;
    }
    into = std::move(*m);
    return true;
  };
  // A missing symbol becomes null instead of an error, so that the required ones can be checked
  // together afterwards.
  auto bind = [](os::Module& m, const char* name) -> void* {
    auto sym = m.symbol(name);
    return sym ? *sym : nullptr;
  };
  if (!loadModule(module, m_timingModule)) return false;
  // Filled locally and copied to m_hooks only at the very end, so a partly bound set never comes
  // into use.
  TimingHooks hooks;
  hooks.setLine = bind(m_timingModule, "SetTIMLine");
  hooks.recAndPauseLines = reinterpret_cast<TimingHooks::RecAndPauseLines>(bind(m_timingModule, "SetTIMRecAndPauseLines"));
  hooks.currentTimestamp = reinterpret_cast<ServerClock::HardwareCounter>(bind(m_timingModule, "GetCurrentTIMTimestamp"));
  hooks.haltAndResetClock = reinterpret_cast<TimingHooks::ResetClock>(bind(m_timingModule, "HaltAndResetTIMClock"));
  // These four are all required; with one missing, the module is closed before the pointers into
  // it are given up.
  if (!hooks.setLine || !hooks.recAndPauseLines || !hooks.currentTimestamp || !hooks.haltAndResetClock) {
    m_timingModule.close();
    return false;
  }
  hooks.currentTimestamp();
  // Decided by the devices present, not by the family chosen: with 510 and 550 together the clock
  // is not reset.
  if (!v && !k) hooks.haltAndResetClock();
  if (video) {
    if (!loadModule("Vidorama.so", m_videoModule)) return false;
    hooks.recordingTimeZero = reinterpret_cast<TimingHooks::TimeZero>(bind(m_videoModule, "SetRecordingTimeZero"));
    hooks.recordingTimeZero2 = reinterpret_cast<TimingHooks::TimeZero2>(bind(m_videoModule, "SetRecordingTimeZero2"));
    hooks.pulseOut = bind(m_timingModule, "TIMPulseOut");
    // The two-argument time zero is not required, since RecordingCommand falls back to the other
    // one.
    if (!hooks.recordingTimeZero || !hooks.pulseOut) {
      m_videoModule.close();
      m_timingModule.close();
      return false;
    }
  }
  m_hooks = hooks;
  m_clock.BindHardwareCounter(hooks.currentTimestamp);
  return true;
}

// Writes the timestamp frequency, then the channel mapping, then the defaults of each source in
// the chains. Problems with the mapping or with a single source are shown but do not change the
// result, which is always true.
bool CVornusApp::ReportSystemDefaults() {
  writeCfg(*m_stateMachine, 0, p::TIMESTAMP_FREQ, vdp::cfgDouble(ApplyTimestampResolution()));
  VornusOptions& options = m_host.GetOptions();
  if (CountHardwareChannels() > 0 && !options.m_mappingFileName.empty()) {
    const std::string path = options.m_mappingFileName;
    LogMessage(FormatText("Loading channel mapping file '%s'\n", path.c_str()).c_str());
    // The services only point to this sender, so it has to live until the parsing is done.
    ConfigPoolSender sender(GetConfigDataPool());
    ChannelMapServices services;
    services.channelCount = CountHardwareChannels();
    services.hardwareFamily = GetHardwareFamily();
    services.showMessage = [this](const std::string& text) { ShowMessage(text); };
    services.requests = &sender;
    if (ParseChannelMapFile(nullptr, path, services) != 0) {
      ShowMessage(FormatText("There was an error loading the channel mapping file '%s'. Channel mapping has been "
                         "temporarily disabled.",
                         path.c_str()));
      ClearChannelMapping();
    } else {
      vdp::Cmd cmd;
      cmd.parameterId = p::CHANMAP_FILENAME;
      if (auto vdp = vdp::buildCmdText(cmd, path.c_str())) {
        // The length counts 16-bit words and includes the closing zero, rounded up: "abc" gives (3
        // + 2) / 2 = 2 words, "abcd" gives 3.
        byteorder::storeLe16(vdp->data() + vdp_layout::kLengthWords, static_cast<std::uint16_t>((path.size() + 2) / 2));
        m_stateMachine->Write(reinterpret_cast<const VDPHeader*>(vdp->data()));
      }
    }
  }
  // The chains hold plain source ids, so they stay usable after the hold ends;
  // ReportSourceDefaults takes its own hold for each source.
  SourceChainList chains;
  {
    const auto hold = m_stateMachine->Acquire();
    BuildSourceChains(m_stateMachine->GetTopology(), chains);
  }
  for (const SourceChain& chain : chains)
    for (std::uint8_t source : chain) ReportSourceDefaults(source);
  return true;
}

// Writes the settings a source starts with, taken from its device type or from the types above it
// in the chain. The hold lasts for the whole call because the type and topology pointers are used
// throughout. It returns false when no input range is found; trodality and gain may have been
// written by then, but no sampling values.
bool CVornusApp::ReportSourceDefaults(std::uint8_t sourceId) {
  const auto hold = m_stateMachine->Acquire();
  const VornTopology& topology = m_stateMachine->GetTopology();
  const DeviceTypeInfo* own = GetSourceDeviceType(topology, sourceId);
  std::vector<std::uint8_t> upstream;
  GetUpstreamSources(topology, upstream, sourceId);
  // The source itself, then up the chain: the first whose type has it.
  auto find = [&](int capability) -> std::pair<const DeviceTypeInfo*, std::uint8_t> {
    // The source's own type wins even when one further up has the capability too. If none has it,
    // the null type makes the caller skip that setting.
    if (own && own->HasCapability(capability)) return {own, sourceId};
    for (std::uint8_t s : upstream)
      if (const DeviceTypeInfo* t = GetSourceDeviceType(topology, s); t && t->HasCapability(capability)) return {t, s};
    return {nullptr, 0};
  };
  if (auto [t, from] = find(device_capability::Trodality); t) {
    LogMessage(FormatText("Found trodality of %d on Source %d, from Source %d", t->trodality, sourceId, from).c_str());
    writeCfg(*m_stateMachine, sourceId, p::TRODALITY, vdp::cfgWords(t->trodality));
  }
  // The gain is not looked for up the chain: only the source's own type can supply it.
  if (own && own->HasCapability(device_capability::Gain)) {
    LogMessage(FormatText("Found default gain of %f on Source %d, from Source %d", own->defaultGain, sourceId, sourceId).c_str());
    writeCfg(*m_stateMachine, sourceId, p::GAIN, vdp::cfgWords(std::bit_cast<std::uint32_t>(own->defaultGain)));
  }
  if (auto [t, from] = find(device_capability::Digitizing); t) {
    float low = t->voltageRange.low;
    float high = t->voltageRange.high;
    // The range of a converter without one of its own comes from the
    // hardware present (the shared table is not changed).
    if (low == 0 && high == 0 && (t->code == 530 || t->code == 531 || t->code == 533)) {
      if (hasDevice(topology, 510)) {
        low = -2.5f;
        high = 2.5f;
      } else if (hasDevice(topology, 550) || hasDevice(topology, 551) || hasDevice(topology, 552)) {
        low = -5.0f;
        high = 5.0f;
      }
    }
    // Only two zeros mean "no range"; one from 0 to 5 is accepted.
    if (low == 0 && high == 0) {
      ShowMessage(FormatText("Error: A valid input range was not found for source %d.", sourceId));
      return false;
    }
    LogMessage(FormatText("Found voltage range of %f to %f for Source %d, from Source %d", low, high, sourceId, from).c_str());
    writeCfg(*m_stateMachine, sourceId, p::ADCINPUT_VOLTAGE_RANGE, floatPair(low, high));
    // A type without a positive rate falls back to 40000.
    const double rate = t->defaultRate > 0 ? t->defaultRate : 40000.0;
    LogMessage(FormatText("Found default digitization freq of %f for Source %d, from Source %d", rate, sourceId, from).c_str());
    writeCfg(*m_stateMachine, sourceId, p::SAMPLING_FREQ, vdp::cfgDouble(rate));
  }
  if (auto [t, from] = find(device_capability::Thresholding); t) {
    LogMessage(FormatText("Found default samples per VDP of %d on Source %d, from Source %d", 32, sourceId, from).c_str());
    // Fixed values, not taken from the type: 32 samples per packet, 8 of them before the
    // threshold.
    writeCfg(*m_stateMachine, sourceId, p::SAMPLES_PER_VDP, vdp::cfgWords(32));
    writeCfg(*m_stateMachine, sourceId, p::PRETHRESHOLD_SAMPLES, vdp::cfgWords(8));
  }
  return true;
}

// The settings go into the live state and the document's together, so the two do not drift apart;
// without a document only the live state gets them.
void CVornusApp::CollectDevSettings() {
  TeeWriter both(*m_stateMachine, m_document ? &m_document->GetStateMachine() : nullptr);
  m_deviceMgr->GetDevSettings(both);
}

// Keeps the current source only if it belongs to the new device, and otherwise clears it to 0, so
// that the pair never names a source of another device.
void CVornusApp::SetCurrentDevice(std::uint16_t deviceId) {
  m_currentDevice = deviceId;
  if (m_currentSource != 0) {
    const auto hold = m_stateMachine->Acquire();
    const TopologySource* s = m_stateMachine->GetTopology().FindSource(m_currentSource);
    if (!s || !s->device || s->device->id != deviceId) m_currentSource = 0;
  }
  LogMessage(FormatText("Current Device is %d, current Source is %d", m_currentDevice, m_currentSource).c_str());
  m_host.NotifyPanes(vornus_hint::kCurrentDeviceChanged, deviceId);
}

// The counterpart of SetCurrentDevice: here the device follows the source. With 0, or with a
// source that is unknown or has no device, the current device stays as it is.
void CVornusApp::SetCurrentSource(std::uint8_t sourceId) {
  m_currentSource = sourceId;
  if (sourceId != 0) {
    const auto hold = m_stateMachine->Acquire();
    if (const TopologySource* s = m_stateMachine->GetTopology().FindSource(sourceId); s && s->device)
      m_currentDevice = s->device->id;
  }
  LogMessage(FormatText("Current Device is %d, current Source is %d", m_currentDevice, m_currentSource).c_str());
  m_host.NotifyPanes(vornus_hint::kCurrentSourceChanged, sourceId);
}

// Numbers the sources by their place among the connections of the first pool: sources 5, 2 and 9
// become 1, 2 and 3. Sources not connected to that pool get no new number here.
void CVornusApp::RenumberSources() {
  {
    const auto hold = m_stateMachine->Acquire();
    VornTopology& topology = m_stateMachine->GetTopology();
    std::vector<id_renumbering::Pair> pairs;
    if (!topology.DataPools().empty()) {
      const TopologyDataPool& first = *topology.DataPools().begin()->second;
      std::uint8_t next = 1;
      for (const TopologyPoolConnection* c : first.connections) pairs.emplace_back(c->source->id, next++);
    }
    if (!pairs.empty()) {
      // The whole list is passed at once because old and new numbers can overlap. The topology and
      // the collector must get the same pairs under one hold, or stored values would end up with
      // the wrong source.
      topology.RemapSourceIds(pairs);
      m_stateMachine->GetCollector().RemapSourceIds(pairs);
    }
  }
  if (m_stateMgr) m_stateMgr->DumpState();
  if (m_document) {
    m_host.PostMessage(vornus_msg::kSetModified, 1, 0);
    m_host.NotifyPanes(vornus_hint::kTopologyChanged, 0);
  }
}

// The file is opened in a local object first and becomes the playback only on success. A failure
// also drops the playback that was there, so the system is then back to live operation.
bool CVornusApp::OpenPlaybackFile(const std::string& path) {
  auto playback = std::make_unique<CPlaybackMgr>(*this);
  LogMessage(FormatText("Taking definition from file : %s", path.c_str()).c_str());
  if (!playback->Open(path)) {
    LogWarning("Cannot open file");
    m_playback.reset();
    return false;
  }
  m_playback = std::move(playback);
  return true;
}

// With m_playback empty, Define, Arm, StartData and StopData take their device branches again.
void CVornusApp::DeletePlayback() { m_playback.reset(); }

void CVornusApp::SetRecordingPath(const std::string& path) {
  std::lock_guard<std::mutex> g(m_recordingPathLock);
  m_recordingPath = path;
}

// Returns a copy made under the lock, so the caller never reads the string while SetRecordingPath
// is changing it.
std::string CVornusApp::GetRecordingPath() const {
  std::lock_guard<std::mutex> g(m_recordingPathLock);
  return m_recordingPath;
}
