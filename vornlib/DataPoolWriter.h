#pragma once
// Holds a pool's write lock for its lifetime (on the stack): many VDPs written
// under one acquisition, the readers woken once at the end (or at Flush).

#include "vornlib/DataReader.h"
#include "vornlib/DataWriter.h"

class DataPool;
class DataPoolLock;

class DataPoolWriter : public DataWriter, public DataReader {
 public:
  explicit DataPoolWriter(DataPool& pool);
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
  DataPoolLock* m_lock;
  bool m_locked = false;
};
