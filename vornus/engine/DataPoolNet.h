#pragma once
// VornNet: joins a data pool of this server with the pool of the same name on
// another server over TCP. In server mode the bridge serves a set of pools
// and accepts peers; in client mode it connects one local pool to a remote
// server. Each connection is a Subscriber: a monitor of the joined pool that
// owns the socket, runs the text handshake, then streams the pool's new VDPs
// to the peer and writes the peer's VDPs into the pool, never sending back a
// VDP that came from the peer.
//
// A peer that stops reading never delays the pool's writers: the VDPs go
// through a bounded send queue of the subscriber (sent once per wake, one
// system call for many VDPs) that holds what the socket cannot take at
// once; when that overflows the peer is dropped and the loss is reported.
//
// A serving bridge listens on one address (the loopback unless told) and
// lets only the allowed peer addresses join; the rest are logged and closed
// before they may say a word, as are peers past the bound. A peer that does
// not finish its handshake, or leaves a VDP unfinished, for 10 s is dropped:
// each peer holds a thread and its descriptors.

#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/base/VornThread.h"
#include "vornlib/os/Socket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class DataPool;
class VornusHost;

namespace vornnet {

// Notification codes (wParam of the notify message; lParam the bridge).
inline constexpr int kConnected = 1;
inline constexpr int kNegotiationFailed = 2;
inline constexpr int kCannotSend = 3;
inline constexpr int kConnectionClosed = 4;
inline constexpr int kVdpsLost = 5;

// The warning a notification writes to the log; null for codes without one.
const char* NotificationWarning(int code);

// The handshake lines, as the serving side reads them (line without its
// CR LF). A version is accepted when it is not above 1.0.0.0.
bool AcceptsVersionLine(std::string_view line);
// Source ids of "SUB 1,2,3"; an empty list for "SUB *"; none when refused.
std::optional<std::vector<std::uint8_t>> ParseSubscriptionLine(std::string_view line);

// The peer addresses allowed to join: dotted addresses and networks
// ("192.168.10.0/24"), separated by commas, semicolons or blanks.
class PeerFilter {
 public:
  // Allows nobody.
  PeerFilter() = default;
  // Entries that cannot be read allow nobody; they are listed in unread.
  static PeerFilter Parse(std::string_view text, std::vector<std::string>* unread = nullptr);
  bool Allows(std::uint32_t address) const;
  bool Empty() const { return m_networks.empty(); }

 private:
  struct Network {
    std::uint32_t address;
    std::uint32_t mask;
  };
  std::vector<Network> m_networks;
};

inline constexpr const char* kLoopbackAddress = "127.0.0.1";

}  // namespace vornnet

class DataPoolNet : public VornThread {
 public:
  enum Mode { kIdle = 0, kServer = 1, kClient = 2 };
  static constexpr std::uint16_t kDefaultPort = 13524;
  static constexpr int kSocketBufferBytes = 127744;
  static constexpr std::size_t kMaxLineBytes = 1024;
  // A peer that does not answer must not hold a Stop for minutes.
  static constexpr int kConnectTimeoutMs = 10000;
  // What one peer may owe before it is dropped: a few seconds of a busy
  // stream of many channels.
  static constexpr std::size_t kDefaultSendQueueBytes = 16u << 20;
  // A joining server makes one connection for Config and one per pool.
  static constexpr std::size_t kDefaultMaxPeers = 64;
  // How long a peer may owe the rest of its handshake, or of a VDP.
  static constexpr std::chrono::milliseconds kStallTimeout{10000};

  class Subscriber;

  DataPoolNet(VornusHost* notifyWindow, int notifyMessage);
  ~DataPoolNet() override;

  void SetNotify(VornusHost* notifyWindow, int notifyMessage);
  // Port 0 lets the system choose one (GetPort tells which).
  bool Serve(std::uint16_t port, const std::vector<DataPool*>& pools);
  // remotePoolName null: the local pool's own name.
  bool Connect(const std::string& address, std::uint16_t port, DataPool* localPool, const char* remotePoolName);
  void Stop();
  int GetSubscriberCount();
  DataPool* FindPool(std::string_view name) const;

  int GetMode() const { return m_mode.load(); }
  int GetLastEvent() const { return m_lastEvent.load(); }
  std::uint16_t GetPort() const { return m_port.load(); }
  // Applies to peers that connect from now on.
  void SetSendQueueLimit(std::size_t bytes) { m_sendQueueLimit = bytes; }
  // Where the next Serve listens (default the loopback address).
  void SetListenAddress(const std::string& address);
  // Who may join from now on (default the loopback address only), and how
  // many peers are served at once (ended ones not counted).
  void SetAllowedPeers(vornnet::PeerFilter allowed);
  void SetMaxPeers(std::size_t peers) { m_maxPeers = peers; }

  bool OnWake() override;

 private:
  friend class Subscriber;
  void Notify(int code, bool store);
  void DeleteEndedSubscribers();
  void AddSubscriber(os::TcpSocket socket, std::string peer);
  void AcceptPeers();
  void CloseListener();

  mutable std::mutex m_configLock;  // pools, address, remote name, notify receiver
  std::vector<DataPool*> m_pools;
  std::atomic<int> m_mode{kIdle};
  VornusHost* m_notifyWindow;
  int m_notifyMessage;
  std::atomic<int> m_lastEvent{0};
  std::string m_remoteAddress;
  std::atomic<std::uint16_t> m_port{kDefaultPort};
  std::uint8_t m_allSources = 1;
  std::vector<std::uint8_t> m_subscription;
  std::string m_remotePoolName;
  os::TcpSocket m_socket;
  std::atomic<std::size_t> m_sendQueueLimit{kDefaultSendQueueBytes};
  std::string m_listenAddress{vornnet::kLoopbackAddress};
  vornnet::PeerFilter m_allowed = vornnet::PeerFilter::Parse(vornnet::kLoopbackAddress);
  std::atomic<std::size_t> m_maxPeers{kDefaultMaxPeers};
  std::mutex m_lock;  // the subscriber list
  std::list<Subscriber*> m_subscribers;
};

class DataPoolNet::Subscriber : public DataPoolMonitor {
 public:
  // Handshake states; 12 streams, 13 fails.
  enum HandshakeState { kServerFirst = 0, kClientFirst = 6, kStreaming = 12, kFailed = 13 };

  // peer: the peer's address, for the log.
  Subscriber(DataPoolNet& owner, os::TcpSocket socket, bool serverSide, std::string peer);
  ~Subscriber() override;

  bool OnWake() override;
  bool OnSignal(int number) override;
  void OnVDP(const VDPHeader* vdp, DataReader& reader) override;

  int GetHandshakeState() const { return m_state.load(); }

 private:
  enum class Read { Done, Wait, Closed };

  bool RunHandshake();
  Read ReceiveLine();
  Read ReceiveOk(bool& ok);
  bool Fail();
  bool Join(DataPool* pool);
  bool Receive();
  // False when the peer sent a VDP that is refused: the connection closes.
  bool WriteReceived();
  bool Send(const void* data, std::size_t size);
  bool Flush();
  void WantWrite(bool want);
  void CloseSocket();
  bool ClosedByPeer();
  void DropPeer(const char* why, int code);
  // Drops the peer once it has owed the rest of its handshake or of a VDP
  // for too long; false then.
  bool CheckStall();
  void NoteReceived();

  DataPoolNet& m_owner;
  os::TcpSocket m_socket;
  const std::string m_peer;
  int m_stallTimer = -1;
  // When the peer began to owe bytes; none while it owes nothing.
  std::optional<std::chrono::steady_clock::time_point> m_owingSince;
  int m_watch = -1;  // owned by the thread's wait list
  bool m_watchingWrite = false;
  std::uint8_t m_allSources;
  std::vector<std::uint8_t> m_subscription;
  std::string m_poolName;
  std::atomic<int> m_state;
  std::string m_failureReason;
  std::string m_line;
  std::vector<std::byte> m_received;
  std::size_t m_receivedStart = 0;
  std::set<std::uint64_t> m_receivedSequences;
  std::vector<std::byte> m_sendQueue;
  std::size_t m_sendStart = 0;
  std::size_t m_sendQueueLimit;
  bool m_first = true;
  std::uint64_t m_lastSent = 0;
  bool m_closed = false;
};
