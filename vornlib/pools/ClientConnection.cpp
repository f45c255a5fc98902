/*
 * Turns connections into opaque handles kept on one process-wide list. Opening makes sure the
 * server runs, opens the pool and lists the new connection. Reading, rewinding and writing look
 * the handle up and forward to the connection found, so a value that is not listed yields 0
 * without being dereferenced.
 */
#include "vornlib/pools/ClientConnection.h"

#include "vornlib/pools/ClientCxn.h"
#include "vornlib/base/ServerLauncher.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace {

class Registry {
 public:
  // Owns only what is still listed: closing takes a connection off the list before deleting it, so
  // nothing is deleted twice.
  ~Registry() {
    for (ClientCxn* c : m_list) delete c;
  }
  void Add(ClientCxn* c) {
    std::lock_guard guard(m_lock);
    m_list.push_back(c);
  }
  // Compares addresses only, so null or the value 1 can be looked up without touching memory
  // behind it.
  ClientCxn* Find(ClientCxnHandle handle) {
    std::lock_guard guard(m_lock);
    auto it = std::find(m_list.begin(), m_list.end(), static_cast<ClientCxn*>(handle));
    return it == m_list.end() ? nullptr : *it;
  }
  // False when the handle was not listed.
  bool Remove(ClientCxnHandle handle) {
    std::lock_guard guard(m_lock);
    const auto before = m_list.size();
    std::erase(m_list, static_cast<ClientCxn*>(handle));
    return m_list.size() != before;
  }

 private:
  std::mutex m_lock;
  std::vector<ClientCxn*> m_list;
};

// Built on first use, so it is torn down at exit before the log and the
// operating-system layer that closing a pool still uses.
Registry& registry() {
  static Registry r;
  return r;
}

ClientCxnHandle openWith(const char* poolName, bool readOnly, bool startAtNewest,
                         const std::function<bool()>& startServer) {
  if (!IsServerRunning() && !startServer()) return nullptr;
  // Reached only once the server runs. The 1 is never listed, so closing it gives -1 and reading
  // through it gives 0.
  if (!poolName) return reinterpret_cast<ClientCxnHandle>(1);
  auto cxn = std::make_unique<ClientCxn>();
  if (cxn->Open(poolName, readOnly, startAtNewest) != 0) return nullptr;
  // Listed before release(): if the list cannot grow and throws, cxn still owns the connection and
  // frees it.
  registry().Add(cxn.get());
  return cxn.release();
}

}  // namespace

ClientCxnHandle OpenClientConnection(const char* poolName, bool readOnly, bool startAtNewest) {
  return openWith(poolName, readOnly, startAtNewest, [] { return StartServer(); });
}

ClientCxnHandle OpenClientConnection(const char* poolName, bool readOnly, bool startAtNewest,
                                     const std::string& serverPath, std::chrono::milliseconds pause) {
  return openWith(poolName, readOnly, startAtNewest, [&] { return StartServer(serverPath, pause); });
}

int CloseClientConnection(ClientCxnHandle handle) {
  // Removal decides who deletes: a second close of the same handle finds nothing listed and stops
  // here.
  if (!registry().Remove(handle)) return -1;
  delete static_cast<ClientCxn*>(handle);
  return 0;
}

int ClientGetNextVDPs(ClientCxnHandle handle, void* buffer, int maxCount, std::size_t maxBytes) {
  ClientCxn* c = registry().Find(handle);
  return c ? c->GetNexVDPs(buffer, maxCount, maxBytes) : 0;
}

int ClientRewind(ClientCxnHandle handle, int n) {
  ClientCxn* c = registry().Find(handle);
  return c ? c->Rewind(n) : 0;
}

int ClientWriteVDPs(ClientCxnHandle handle, const VDPHeader* vdps, int count) {
  ClientCxn* c = registry().Find(handle);
  return c ? c->Write(vdps, count) : 0;
}
