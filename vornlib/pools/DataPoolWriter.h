#pragma once
// Holds a pool's write lock for its lifetime (on the stack): many VDPs written
// under one acquisition, the readers woken once at the end (or at Flush).

#include "vornlib/packets/DataReader.h"
#include "vornlib/packets/DataWriter.h"

class DataPool;
class DataPoolLock;

class DataPoolWriter : public DataWriter, public DataReader {
 public:
  // Without notifyAtEnd the readers are woken only by Flush (or a later
  // writer): for a writer that batches its wake-ups.
  explicit DataPoolWriter(DataPool& pool, bool notifyAtEnd = true);
  ~DataPoolWriter() override;
  DataPoolWriter(const DataPoolWriter&) = delete;
  DataPoolWriter& operator=(const DataPoolWriter&) = delete;

  // Whether the write lock was granted.
  bool IsLocked() const { return m_locked; }

  bool Write(const VDPHeader* vdp) override;
  void Flush() override;

  bool IsFile() override { return false; }
  std::uint64_t GetFirst() override;
  int GetCount() override;
  const VDPHeader* GetVDP(std::uint64_t sequence) override;

 private:
  bool canWrite() const;

  DataPool& m_pool;
  DataPoolLock* m_lock = nullptr;
  bool m_notifyAtEnd;
  // The write lock, and with it this writer's use of the pool's mapping.
  bool m_locked = false;
};
