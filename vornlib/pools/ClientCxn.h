#pragma once
// A cursor on a pool that copies the next whole VDPs into a caller's buffer;
// what the client program reads the server's pools with (through the handle
// API of ClientConnection.h). Used by one thread at a time.

#include "vornlib/packets/Vdp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class DataPool;

class ClientCxn {
 public:
  ClientCxn();
  ~ClientCxn();
  ClientCxn(const ClientCxn&) = delete;
  ClientCxn& operator=(const ClientCxn&) = delete;

  // A null name opens "Main". Never creates the pool; writes unless readOnly.
  // 0 on success, 1 on failure.
  int Open(const char* poolName, bool readOnly, bool startAtNewest);
  // The count of whole VDPs copied (0 when nothing is new or nothing fits);
  // -3 when the read lock timed out (the pool is then reopened, the cursor
  // kept); another negative result when the cursor had fallen behind the
  // oldest VDP held (it then moves to the newest).
  int GetNexVDPs(void* buffer, int maxCount, std::size_t maxBytes);
  // n when the last n VDPs are to be read again; 0 (no change) when the
  // cursor is below n.
  int Rewind(int n);
  bool IsWriter() const;
  // 1 when written. Exactly one VDP per call.
  int Write(const VDPHeader* vdps, int nNumVDPs);
  // The VDPs in order under one hold of the write lock, the readers woken
  // once at the end; how many were written (the rest did not fit or the
  // lock was not granted).
  int WriteBatch(const VDPHeader* const* vdps, int count);

  std::uint64_t GetCursor() const { return m_cursor; }
  // For tests: a lock time-out shorter than the default, kept across reopens.
  void SetLockTimeoutMs(int ms);

 private:
  bool openPool();
  void reopen();

  std::unique_ptr<DataPool> m_pool;
  std::uint64_t m_cursor = 0;
  std::string m_name;
  bool m_writer = false;
  int m_lockTimeoutMs = 0;
};
