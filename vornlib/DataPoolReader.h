#pragma once
// Holds a pool's read lock for its lifetime (on the stack) and offers the
// pool's VDPs in place, valid while it lives.

#include "vornlib/DataReader.h"

class DataPool;
class DataPoolLock;

class DataPoolReader : public DataReader {
 public:
  explicit DataPoolReader(DataPool& pool);
  ~DataPoolReader() override;
  DataPoolReader(const DataPoolReader&) = delete;
  DataPoolReader& operator=(const DataPoolReader&) = delete;

  // Whether the read lock was granted.
  bool IsLocked() const { return m_locked; }

  bool IsFile() override { return false; }
  std::uint64_t GetFirst() override;
  int GetCount() override;
  const VDPHeader* GetVDP(std::uint64_t sequence) override;

 private:
  DataPool& m_pool;
  DataPoolLock* m_lock;
  bool m_locked = false;
};
