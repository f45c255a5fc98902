#pragma once
// The application's handle on one VornNet bridge: serves every pool of the
// server (server mode) or joins one local pool to a remote server (client
// mode), stops either, and counts the peers.

#include <cstdint>
#include <memory>
#include <string>

class CVornusApp;
class DataPool;
class DataPoolNet;
class VornusHost;

class VornNetMgr {
 public:
  // The message id of notifications until the window sets its own.
  static constexpr int kDefaultNotifyMessage = 1024;

  VornNetMgr();
  ~VornNetMgr();
  VornNetMgr(const VornNetMgr&) = delete;
  VornNetMgr& operator=(const VornNetMgr&) = delete;

  // A new bridge in place of the current one, without a notify receiver.
  bool Create();
  // "Config" first, then every pool of the pool map in ascending id.
  bool ServeDataPools(std::uint16_t port, CVornusApp& app);
  bool Connect(const std::string& address, std::uint16_t port, DataPool* localPool, const char* remotePoolName);
  void Stop();
  int GetSubscriberCount();

  void SetNotify(VornusHost* window, int message);
  // The bridge's last notification (1 connected); 0 without a bridge.
  int GetConnectionState() const;
  DataPoolNet* GetNet() { return m_net.get(); }

 private:
  std::unique_ptr<DataPoolNet> m_net;
};
