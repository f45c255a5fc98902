#pragma once
// A thread that wakes whenever a pool has new VDPs (its reader event is set
// after every locked write, and once at start) and hands each new VDP, in
// sequence order, to OnVDP while it holds the pool's read lock. The server's
// request monitor, the device clients and the request channel build on it.
//
// OnVDP must not take the same pool's write lock: it would wait for itself
// until the lock time-out.

#include "vornlib/packets/DataReader.h"
#include "vornlib/base/VornThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class DataPool;

class DataPoolMonitor : public VornThread {
 public:
  // With startAtNewest only VDPs written after the pool was attached (here
  // or by Attach) are handed on; without it the first wake after attaching
  // hands on every VDP still held. Not started here.
  DataPoolMonitor(DataPool* pool, const char* threadName, bool startAtNewest);
  ~DataPoolMonitor() override;

  // False for no pool, a closed pool, or when no reader event can be had.
  // Reading starts as the constructor's startAtNewest says, each time.
  bool Attach(DataPool* pool);
  // Only VDPs written from now on are handed on. Any thread may call it.
  void SkipToEnd();

  // Ends the thread, with a log line, when the pool is closed (not when it
  // is replaced: the monitor then follows the new mapping), or when no pin
  // can be had.
  bool OnWake() override;
  virtual void OnVDP(const VDPHeader* vdp, DataReader& reader) = 0;

 protected:
  DataPool* GetPool() const { return m_pool.load(); }
  // From inside OnVDP: writes vdp (which must not point into the pool) into
  // the monitored pool with the pin let go, so the write never waits for
  // this monitor, then pins again from the next VDP on. Returns whether the
  // pin was taken again; *written (when given) whether the write went in.
  bool WriteUnpinned(const void* vdp, DataReader& reader, bool* written = nullptr);
  // The same for any work that writes into the monitored pool (a block under
  // its write lock, say): fn runs with the pin let go, which is taken again
  // from the cursor on (SkipToEnd inside fn moves it).
  bool RunUnpinned(DataReader& reader, const std::function<void()>& fn);
  // Sequence number of the VDP that OnVDP is handed; valid only inside OnVDP.
  std::uint64_t GetHandedSequence() const { return m_handed; }

 public:
  // VDPs that writers overwrote before this monitor was handed them (not
  // those it was told to skip). Each loss is also logged when it happens.
  std::uint64_t GetLostVDPs() const { return m_lost.load(std::memory_order_relaxed); }

 private:
  bool Reattach(DataPool& pool);
  bool OnClosedPool(const DataPool& pool);

  const bool m_startAtNewest;
  std::atomic<DataPool*> m_pool{nullptr};
  // The pool's generation this monitor's reader event belongs to.
  std::atomic<std::uint32_t> m_generation{0};
  std::string m_poolName;
  bool m_closedLogged = false;
  // Written by other threads through SkipToEnd while the thread reads it.
  std::atomic<std::uint64_t> m_cursor{0};
  std::atomic<bool> m_cursorValid{false};
  std::uint64_t m_handed = 0;
  std::atomic<std::uint64_t> m_lost{0};
};
