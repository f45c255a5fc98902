/*
 * Links data pools over TCP: a server side listens and offers its pools, a client side connects
 * and joins one remote pool to one local pool. Each connection that is kept gets a subscriber with
 * its own thread, which runs a line-by-line handshake and then copies VDPs both ways between
 * socket and pool. VDPs that came from the peer are remembered by sequence number so that they are
 * not sent back. Settings shared by the threads sit behind m_configLock and the subscriber list
 * behind m_lock. Outcomes are posted to the notify window as codes.
 */
#include "vornus/engine/DataPoolNet.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Event.h"
#include "vornus/engine/VornusHost.h"

#include <algorithm>
#include <cstring>

namespace vornnet {

// Gives null for a code without a warning, kConnected among them.
const char* NotificationWarning(int code) {
  switch (code) {
    case kNegotiationFailed: return "VornNet negotiation has failed.";
    case kCannotSend: return "VornNet cannot send data to a recipient.";
    case kConnectionClosed: return "VornNet closed the connection.";
    case kVdpsLost: return "VornNet recipient lost some VDPs!";
    default: return nullptr;
  }
}

namespace {

// Integers separated by "." or ","; none when a part is empty, not decimal
// or too long to be a byte of a version or an id.
std::optional<std::vector<unsigned>> numberList(std::string_view text) {
  std::vector<unsigned> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find_first_of(".,", start), text.size());
    const std::string_view part = text.substr(start, end - start);
    // Nine digits at most keep the value within 999999999, which a 32-bit unsigned holds. A
    // separator at the end fails too: "1," leaves an empty last part.
    if (part.empty() || part.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    numbers.push_back(value);
    if (end == text.size()) return numbers;
    start = end + 1;
  }
}

}  // namespace

bool AcceptsVersionLine(std::string_view line) {
  if (!line.starts_with("VER ")) return false;
  const auto numbers = numberList(line.substr(4));
  if (!numbers || numbers->size() != 4) return false;
  const std::vector<unsigned> highest{1, 0, 0, 0};
  return !std::lexicographical_compare(highest.begin(), highest.end(), numbers->begin(), numbers->end());
}

std::optional<std::vector<std::uint8_t>> ParseSubscriptionLine(std::string_view line) {
  if (!line.starts_with("SUB ")) return std::nullopt;
  const std::string_view list = line.substr(4);
  // An empty list stands for all sources; ReceiveLine sets m_allSources from it.
  if (list == "*") return std::vector<std::uint8_t>{};
  const auto numbers = numberList(list);
  if (!numbers) return std::nullopt;
  std::vector<std::uint8_t> ids;
  for (unsigned n : *numbers) {
    // Refuses the whole line instead of cutting the id down: 256 would become 0.
    if (n > 255) return std::nullopt;
    ids.push_back(static_cast<std::uint8_t>(n));
  }
  return ids;
}

// Entries are single addresses or address/length networks. An entry that cannot be read is
// skipped, and reported through unread when given, while the rest still count. Empty text gives a
// filter without networks, which allows nobody.
PeerFilter PeerFilter::Parse(std::string_view text, std::vector<std::string>* unread) {
  PeerFilter filter;
  constexpr std::string_view kSeparators = ",; \t\r\n";
  for (std::size_t start = text.find_first_not_of(kSeparators); start != std::string_view::npos;
       start = text.find_first_not_of(kSeparators, start)) {
    const std::size_t end = std::min(text.find_first_of(kSeparators, start), text.size());
    const std::string_view entry = text.substr(start, end - start);
    start = end;
    const std::size_t slash = entry.find('/');
    const std::optional<std::uint32_t> address = os::parseIpv4(entry.substr(0, slash));
    int bits = 32;
    bool read = address.has_value();
    if (read && slash != std::string_view::npos) {
      const std::string_view length = entry.substr(slash + 1);
      read = !length.empty() && length.size() <= 2 &&
             std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (read) bits = std::stoi(std::string(length));
      read = read && bits <= 32;
    }
    if (!read) {
      if (unread) unread->emplace_back(entry);
      continue;
    }
    // A shift by 32 is undefined for a 32-bit value, so length 0 gets its mask by hand and matches
    // every address. Length 24 shifts by 8 and gives 0xFFFFFF00.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    // Bits beyond the length are cleared here, since Allows masks the peer's address before
    // comparing; left in, they would keep the network from ever matching.
    filter.m_networks.push_back({*address & mask, mask});
  }
  return filter;
}

bool PeerFilter::Allows(std::uint32_t address) const {
  return std::any_of(m_networks.begin(), m_networks.end(),
                     [&](const Network& n) { return (address & n.mask) == n.address; });
}

}  // namespace vornnet

namespace {

constexpr std::string_view kOk = "OK\r\n";
// Bytes taken from the socket per receive, and what may wait for the pool's
// write lock before the socket is left to fill (the peer then waits).
constexpr std::size_t kReceiveChunk = 64 * 1024;
constexpr std::size_t kMaxReceivedBytes = 4u << 20;
// Queued VDPs are sent once this much waits, even in the middle of a wake.
constexpr std::size_t kFlushBytes = 256 * 1024;
// How often a subscriber looks whether its peer stalled.
constexpr std::uint32_t kStallCheckMs = 500;

std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  if (line.ends_with('\n')) return line.substr(0, line.size() - 1);
  return line;
}

// Drops the consumed front of a buffer once it outweighs what is left.
void compact(std::vector<std::byte>& buffer, std::size_t& start) {
  // Waits until the consumed part is at least as large as the rest, so the bytes moved never
  // exceed those dropped: with 100 bytes, a start of 40 stays and a start of 50 erases.
  if (start == 0) return;
  if (start == buffer.size()) {
    buffer.clear();
    start = 0;
  } else if (start >= buffer.size() - start) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    start = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// DataPoolNet

DataPoolNet::DataPoolNet(VornusHost* notifyWindow, int notifyMessage)
    : VornThread(nullptr), m_notifyWindow(notifyWindow), m_notifyMessage(notifyMessage) {}

// Stop ends the subscribers, which hold a reference to this object, before the thread itself is
// waited for.
DataPoolNet::~DataPoolNet() {
  Stop();
  StopAndWait();
  CloseListener();
}

void DataPoolNet::SetNotify(VornusHost* notifyWindow, int notifyMessage) {
  std::lock_guard g(m_configLock);
  m_notifyWindow = notifyWindow;
  m_notifyMessage = notifyMessage;
}

// Called from subscriber threads as well, so the window and message are copied under the lock and
// the post is made outside it. With store false the code is posted but m_lastEvent keeps its
// earlier value.
void DataPoolNet::Notify(int code, bool store) {
  if (store) m_lastEvent = code;
  VornusHost* window = nullptr;
  int message = 0;
  {
    std::lock_guard g(m_configLock);
    window = m_notifyWindow;
    message = m_notifyMessage;
  }
  if (window) window->PostMessage(message, static_cast<std::uintptr_t>(code), reinterpret_cast<std::intptr_t>(this));
}

bool DataPoolNet::Serve(std::uint16_t port, const std::vector<DataPool*>& pools) {
  if (GetMode() != kIdle) Stop();
  if (pools.empty()) return false;
  {
    std::lock_guard g(m_configLock);
    m_remoteAddress.clear();
    m_pools = pools;
    m_allSources = 1;
    m_subscription.clear();
  }
  m_mode = kServer;
  m_port = port;
  CloseListener();
  std::string address;
  {
    std::lock_guard g(m_configLock);
    address = m_listenAddress;
  }
  auto listener = os::TcpSocket::listen(address, port, 3, kSocketBufferBytes);
  if (!listener) return false;
  m_socket = std::move(listener.value());
  m_port = m_socket.localPort();
  auto watch = os::watchSocket(m_socket);
  if (!watch) {
    CloseListener();
    return false;
  }
  SetWakeHandle(WaitHandle::Of(std::move(watch.value()), os::kReadable));
  Start();
  return true;
}

bool DataPoolNet::Connect(const std::string& address, std::uint16_t port, DataPool* localPool,
                          const char* remotePoolName) {
  if (GetMode() != kIdle) Stop();
  if (address.empty() || !localPool) return false;
  {
    std::lock_guard g(m_configLock);
    m_remoteAddress = address;
    m_pools = {localPool};
    m_allSources = 1;
    m_subscription.clear();
    m_remotePoolName = remotePoolName ? remotePoolName : localPool->GetName();
  }
  m_mode = kClient;
  m_port = port;
  // The event starts signalled, so the thread wakes at once and OnWake makes the connection there;
  // the caller is not held up by the connect timeout.
  auto now = os::Event::create(os::Event::Reset::Auto, true);
  if (!now) return false;
  SetWakeHandle(WaitHandle::Of(std::move(now.value())));
  Start();
  return true;
}

// The order counts: the thread is paused before the list is taken, as a later AddSubscriber would
// put in an entry that this call does not delete. Subscribers go before the pool list is cleared,
// since they look pools up in it.
void DataPoolNet::Stop() {
  Pause();
  std::list<Subscriber*> subscribers;
  {
    std::lock_guard g(m_lock);
    // Swapped out so that the deletes, which wait for each subscriber's thread, run without
    // m_lock.
    subscribers.swap(m_subscribers);
  }
  for (Subscriber* s : subscribers) delete s;
  // Nobody accepts any more: peers that knock are refused, not left waiting.
  SetWakeHandle(nullptr);
  CloseListener();
  {
    std::lock_guard g(m_configLock);
    m_remoteAddress.clear();
    m_pools.clear();
  }
  m_mode = kIdle;
  m_port = 0;
  m_lastEvent = 0;
}

void DataPoolNet::SetListenAddress(const std::string& address) {
  std::lock_guard g(m_configLock);
  m_listenAddress = address;
}

void DataPoolNet::SetAllowedPeers(vornnet::PeerFilter allowed) {
  std::lock_guard g(m_configLock);
  m_allowed = std::move(allowed);
}

void DataPoolNet::CloseListener() { m_socket.shutdownAndClose(); }

// A subscriber cannot delete itself, as its destructor waits for its own thread; ended ones stay
// listed until an accept, a connect or a count runs this.
void DataPoolNet::DeleteEndedSubscribers() {
  std::list<Subscriber*> ended;
  {
    std::lock_guard g(m_lock);
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
      if ((*it)->GetExitCode() != kExitStillActive) {
        ended.push_back(*it);
        it = m_subscribers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Subscriber* s : ended) delete s;
}

int DataPoolNet::GetSubscriberCount() {
  DeleteEndedSubscribers();
  std::lock_guard g(m_lock);
  return static_cast<int>(m_subscribers.size());
}

DataPool* DataPoolNet::FindPool(std::string_view name) const {
  std::lock_guard g(m_configLock);
  for (DataPool* pool : m_pools)
    if (pool && pool->GetName() == name) return pool;
  return nullptr;
}

void DataPoolNet::AddSubscriber(os::TcpSocket socket, std::string peer) {
  // The subscriber's constructor takes m_configLock while m_lock is held here, so code that holds
  // m_configLock must not go on to take m_lock.
  std::lock_guard g(m_lock);
  m_subscribers.push_back(new Subscriber(*this, std::move(socket), GetMode() == kServer, std::move(peer)));
}

void DataPoolNet::AcceptPeers() {
  // Ended subscribers are cleared out first, so they do not use up places under the peer limit.
  DeleteEndedSubscribers();
  while (std::optional<os::TcpSocket> peer = m_socket.accept()) {
    const std::optional<std::uint32_t> address = peer->peerAddress();
    const std::string text = address ? os::ipv4Text(*address) : "of unknown address";
    bool allowed = false;
    {
      std::lock_guard g(m_configLock);
      allowed = address && m_allowed.Allows(*address);
    }
    // Closed before the handshake: a refused peer learns nothing of the pools.
    if (!allowed) {
      VORN_LOG(0, "VornNet refuses the peer %s: its address is not allowed to join", text.c_str());
      peer->shutdownAndClose();
      continue;
    }
    std::size_t peers = 0;
    {
      std::lock_guard g(m_lock);
      peers = m_subscribers.size();
    }
    if (peers >= m_maxPeers.load()) {
      VORN_LOG(0, "VornNet refuses the peer %s: it serves %zu peers, as many as it takes", text.c_str(), peers);
      peer->shutdownAndClose();
      continue;
    }
    (void)peer->setNoDelay(true);
    AddSubscriber(std::move(*peer), text);
  }
}

bool DataPoolNet::OnWake() {
  if (GetMode() == kServer) {
    AcceptPeers();
    return true;
  }
  if (GetMode() != kClient) return true;
  // The address is copied so that the connect, which can take until its timeout, runs without the
  // lock.
  std::string address;
  {
    std::lock_guard g(m_configLock);
    address = m_remoteAddress;
  }
  auto connected = os::TcpSocket::connect(address, m_port.load(), kSocketBufferBytes, kConnectTimeoutMs);
  if (!connected) {
    VORN_LOG(0, "VornNet cannot connect to %s:%u (%s)", address.c_str(), unsigned(m_port.load()),
             os::toString(connected.error()));
    return true;
  }
  (void)connected->setNoDelay(true);
  DeleteEndedSubscribers();
  AddSubscriber(std::move(connected.value()), address);
  return true;
}

// ---------------------------------------------------------------------------
// DataPoolNet::Subscriber

DataPoolNet::Subscriber::Subscriber(DataPoolNet& owner, os::TcpSocket socket, bool serverSide, std::string peer)
    : DataPoolMonitor(nullptr, "VornNet Subscriber", true),
      m_owner(owner),
      m_socket(std::move(socket)),
      m_peer(std::move(peer)),
      m_owingSince(std::chrono::steady_clock::now()),
      m_state(serverSide ? kServerFirst : kClientFirst),
      m_sendQueueLimit(owner.m_sendQueueLimit.load()) {
  // The pool's own stream never waits for this thread to spin.
  SetWaitSpin(0);
  {
    // The subscriber works on its own copies: on the server side the peer's SUB line replaces them
    // without touching the owner's.
    std::lock_guard g(owner.m_configLock);
    m_allSources = owner.m_allSources;
    m_subscription = owner.m_subscription;
    if (!serverSide) m_poolName = owner.m_remotePoolName;
  }
  auto watch = m_socket.setNonBlocking() ? os::watchSocket(m_socket) : os::Result<os::Fd, os::SocketError>(
                                                                            os::Unexpected{os::SocketError::Failed});
  if (!watch) {
    VORN_LOG(0, "VornNet cannot watch a new connection; it is closed");
    CloseSocket();
    StopAndWait();  // never started: it counts as ended
    return;
  }
  // Only the number is kept, for WantWrite; ownership of the descriptor goes to the wait handle
  // below.
  m_watch = watch->get();
  // The connecting side speaks first: writability starts its handshake.
  if (!serverSide) WantWrite(true);
  WaitHandlePtr handle = WaitHandle::Of(std::move(watch.value()), os::kReadable);
  AddWaitHandle(handle);
  // A peer that goes silent sends no event: a timer looks at it.
  WaitHandlePtr timer = CreatePeriodicTimer(kStallCheckMs, kStallCheckMs);
  m_stallTimer = AddWaitHandle(timer);
  if (m_stallTimer < 0) {
    VORN_LOG(0, "VornNet cannot time a new connection; it is closed");
    CloseSocket();
    StopAndWait();
    return;
  }
  Start();
}

DataPoolNet::Subscriber::~Subscriber() {
  StopAndWait();
  CloseSocket();
}

// m_closed is what the other methods test: Send, Flush, Receive and OnVDP do nothing more once it
// is set.
void DataPoolNet::Subscriber::CloseSocket() {
  m_socket.shutdownAndClose();
  m_closed = true;
}

bool DataPoolNet::Subscriber::OnSignal(int number) {
  if (!CheckStall()) return false;
  // Signal 2 is treated as the socket's; for any other the stall check is all there is to do.
  if (number != 2) return true;
  if (m_state.load() != kStreaming) return RunHandshake();
  // Flush runs first in case the signal means room to send; a failed flush has closed the socket,
  // so nothing is received.
  return Flush() && Receive();
}

bool DataPoolNet::Subscriber::CheckStall() {
  if (m_closed) return false;
  // m_owingSince is set at construction and cleared by Join, so one time limit covers the whole
  // handshake. Without a value the peer owes nothing and may stay silent for as long as it likes.
  if (!m_owingSince || std::chrono::steady_clock::now() - *m_owingSince < kStallTimeout) return true;
  DropPeer(m_state.load() == kStreaming ? "it left a VDP unfinished for 10 s"
                                        : "it did not finish its handshake within 10 s",
           vornnet::kConnectionClosed);
  return false;
}

bool DataPoolNet::Subscriber::OnWake() {
  if (m_closed) return false;
  // A busy pool keeps this handle first: the timer may never get its turn.
  if (!CheckStall()) return false;
  if (!DataPoolMonitor::OnWake()) {
    // The pool was closed, or cannot be read: the peer must see the end.
    if (!m_closed) DropPeer("its pool cannot be read", vornnet::kConnectionClosed);
    return false;
  }
  if (m_closed) return false;
  // A busy pool keeps the wake handle signalled, and the lowest signalled
  // handle wins the wait: the socket is served here as well.
  return Flush() && Receive();
}

// --- handshake --------------------------------------------------------------

bool DataPoolNet::Subscriber::RunHandshake() {
  // Sends what an earlier step left queued. On a client's first signal the queue is empty, so this
  // just ends the watch for writability that got the handshake going.
  if (!Flush()) return false;
  // A server subscriber goes through states 0 to 5, reading a line at even ones and answering at
  // odd ones; a client goes through 6 to 11, sending at even ones and awaiting OK at odd ones. The
  // loop runs until the socket has nothing more to read, and the state and m_line carry the
  // progress over to the next signal. A good server run is VER, OK, SUB, OK, DPL, join, OK.
  for (;;) {
    switch (m_state.load()) {
      case 0:
      case 2:
      case 4: {
        const Read r = ReceiveLine();
        if (r == Read::Closed) return ClosedByPeer();
        if (r == Read::Wait) return true;
        if (m_state.load() == kFailed) return Fail();
        break;
      }
      case 1:
      case 3:
        if (!Send(kOk.data(), kOk.size())) return false;
        m_state = m_state.load() + 1;
        break;
      case 5: {
        // Joined before the answer: whatever is written once the peer
        // knows it is connected reaches it.
        if (!Join(m_owner.FindPool(m_poolName))) return false;
        return Send(kOk.data(), kOk.size());
      }
      case 6: {
        static constexpr std::string_view kVersion = "VER 1.0.0.0\r\n";
        if (!Send(kVersion.data(), kVersion.size())) return false;
        m_state = 7;
        break;
      }
      case 7:
      case 9:
      case 11: {
        bool ok = false;
        const Read r = ReceiveOk(ok);
        if (r == Read::Closed) return ClosedByPeer();
        if (r == Read::Wait) return true;
        if (!ok) {
          m_failureReason.clear();
          m_state = kFailed;
          return Fail();
        }
        if (m_state.load() == 11) {
          DataPool* pool = nullptr;
          {
            std::lock_guard g(m_owner.m_configLock);
            if (!m_owner.m_pools.empty()) pool = m_owner.m_pools.front();
          }
          return Join(pool);
        }
        m_state = m_state.load() + 1;
        break;
      }
      case 8: {
        std::string line = "SUB ";
        // An empty list is sent as "*", the form that ParseSubscriptionLine reads back as an empty
        // list.
        if (m_subscription.empty()) {
          line += "*";
        } else {
          for (std::size_t i = 0; i < m_subscription.size(); ++i)
            line += (i ? "," : "") + std::to_string(m_subscription[i]);
        }
        line += "\r\n";
        if (!Send(line.data(), line.size())) return false;
        m_state = 9;
        break;
      }
      case 10: {
        const std::string line = "DPL " + m_poolName + "\r\n";
        if (!Send(line.data(), line.size())) return false;
        m_state = 11;
        break;
      }
      case kStreaming:
        return Flush() && Receive();
      default:
        return Fail();
    }
  }
}

DataPoolNet::Subscriber::Read DataPoolNet::Subscriber::ReceiveLine() {
  // One byte at a time: what follows the line is not the handshake's.
  while (m_line.size() <= kMaxLineBytes && (m_line.empty() || m_line.back() != '\n')) {
    char c = 0;
    const os::SocketIo io = m_socket.receive(&c, 1);
    // The part read so far stays in m_line, and the next signal goes on from there.
    if (io.status == os::SocketIo::Status::WouldBlock) return Read::Wait;
    if (io.status != os::SocketIo::Status::Ok) return Read::Closed;
    m_line.push_back(c);
  }
  const int state = m_state.load();
  // The loop reads at most kMaxLineBytes + 1 bytes, so a peer that never ends its line is refused
  // here.
  if (m_line.size() > kMaxLineBytes) {
    m_line.clear();
    m_failureReason = "input is too long";
    m_state = kFailed;
    return Read::Done;
  }
  const std::string_view line = withoutLineEnd(m_line);
  // Failure is the default, and each branch sets its reason before testing; next moves on only
  // when the line is accepted.
  int next = kFailed;
  if (state == 0) {
    m_failureReason = "version is not supported";
    if (vornnet::AcceptsVersionLine(line)) next = 1;
  } else if (state == 2) {
    m_failureReason = "empty subscription list";
    // "SUB " alone, with its line end, is not longer than 6 bytes.
    if (m_line.size() > 6) {
      if (auto ids = vornnet::ParseSubscriptionLine(line)) {
        m_subscription = std::move(*ids);
        m_allSources = m_subscription.empty() ? 1 : 0;
        next = 3;
      }
    }
  } else if (!line.starts_with("DPL ")) {
    m_failureReason = "wrong command";
  } else {
    m_failureReason = "can't find requested data pool";
    m_poolName = std::string(line.substr(4));
    // Only checks that the pool exists; state 5 looks it up again for the join.
    if (m_owner.FindPool(m_poolName)) next = 5;
  }
  m_line.clear();
  m_state = next;
  return Read::Done;
}

DataPoolNet::Subscriber::Read DataPoolNet::Subscriber::ReceiveOk(bool& ok) {
  // Taken as they come (a socket that stays readable would spin the thread)
  // but never past the four bytes of the answer.
  while (m_line.size() < kOk.size()) {
    char reply[4] = {};
    const os::SocketIo io = m_socket.receive(reply, kOk.size() - m_line.size());
    if (io.status == os::SocketIo::Status::WouldBlock) return Read::Wait;
    if (io.status != os::SocketIo::Status::Ok) return Read::Closed;
    m_line.append(reply, io.bytes);
  }
  // Compared after exactly four bytes, so a FAIL answer is recognised by its first word and its
  // reason stays unread.
  ok = m_line == kOk;
  m_line.clear();
  return Read::Done;
}

// The line is sent once and directly, whatever the outcome, as the socket is closed right after
// and nothing queued would go out.
bool DataPoolNet::Subscriber::Fail() {
  const std::string line = "FAIL " + m_failureReason + "\r\n";
  (void)m_socket.send(line.data(), line.size());
  CloseSocket();
  m_owner.Notify(vornnet::kNegotiationFailed, true);
  return false;
}

bool DataPoolNet::Subscriber::Join(DataPool* pool) {
  if (!pool || !Attach(pool)) {
    // The pool was closed between the request and the join.
    VORN_LOG(0, "VornNet cannot join the pool '%s'", m_poolName.c_str());
    m_failureReason = "can't find requested data pool";
    m_state = kFailed;
    return Fail();
  }
  SkipToEnd();
  m_state = kStreaming;
  m_owingSince.reset();
  m_owner.Notify(vornnet::kConnected, true);
  return true;
}

bool DataPoolNet::Subscriber::ClosedByPeer() {
  CloseSocket();
  m_owner.Notify(vornnet::kConnectionClosed, true);
  return false;
}

void DataPoolNet::Subscriber::DropPeer(const char* why, int code) {
  if (m_poolName.empty()) VORN_LOG(0, "VornNet drops the peer %s: %s", m_peer.c_str(), why);
  else VORN_LOG(0, "VornNet drops the peer %s of pool '%s': %s", m_peer.c_str(), m_poolName.c_str(), why);
  CloseSocket();
  m_sendQueue.clear();
  m_sendStart = 0;
  // Lost VDPs are posted but not stored as the last event.
  m_owner.Notify(code, code != vornnet::kVdpsLost);
}

// --- streaming ---------------------------------------------------------------

bool DataPoolNet::Subscriber::Receive() {
  if (m_closed) return false;
  bool peerClosed = false;
  // The limit is tested before each chunk, so the backlog can pass 4 MiB by less than one 64 KiB
  // chunk. Once it is reached, only WriteReceived can make room.
  while (m_received.size() - m_receivedStart < kMaxReceivedBytes) {
    const std::size_t had = m_received.size();
    m_received.resize(had + kReceiveChunk);
    const os::SocketIo io = m_socket.receive(m_received.data() + had, kReceiveChunk);
    m_received.resize(had + io.bytes);
    if (io.status == os::SocketIo::Status::WouldBlock) break;
    if (io.status != os::SocketIo::Status::Ok) {
      peerClosed = true;
      break;
    }
  }
  // Runs before the close is handled, so whole VDPs that came just ahead of it can still reach the
  // pool.
  if (!WriteReceived()) {
    DropPeer("it sent a VDP longer than any pool takes", vornnet::kConnectionClosed);
    return false;
  }
  NoteReceived();
  if (peerClosed) return ClosedByPeer();
  return true;
}

bool DataPoolNet::Subscriber::WriteReceived() {
  DataPool* pool = GetPool();
  if (!pool || m_received.size() - m_receivedStart < vdp_layout::kUnitBytes) return true;
  {
    DataPoolWriter writer(*pool);
    // Without the lock the bytes wait for the next event.
    if (!writer.IsLocked()) return true;
    while (m_received.size() - m_receivedStart >= vdp_layout::kUnitBytes) {
      // Every VDP is a whole number of units: the buffer's start stays
      // aligned for the header.
      const std::byte* vdp = m_received.data() + m_receivedStart;
      // Checked as soon as the length can be read, so an oversized VDP ends the connection without
      // waiting for its bytes.
      if (vdp::lengthWords(vdp) > vdp::kMaxLengthWords) return false;
      const std::size_t size = vdp::sizeBytes(vdp);
      if (m_received.size() - m_receivedStart < size) break;
      // Read under the writer's lock, the pool's count belongs to the VDP just written; OnVDP
      // looks for it to avoid an echo. A VDP that the pool does not take is passed over.
      if (writer.Write(reinterpret_cast<const VDPHeader*>(vdp))) m_receivedSequences.insert(pool->GetVDPsWritten());
      m_receivedStart += size;
    }
  }
  compact(m_received, m_receivedStart);
  return true;
}

void DataPoolNet::Subscriber::NoteReceived() {
  // With less than one unit the length cannot be read yet, so the rest counts as unfinished;
  // testing that first keeps sizeBytes from reading a header that is not all there.
  const std::size_t left = m_received.size() - m_receivedStart;
  // Whole VDPs that wait for the pool's lock are not owed by the peer.
  const bool owing = left > 0 && (left < vdp_layout::kUnitBytes ||
                                  left < vdp::sizeBytes(m_received.data() + m_receivedStart));
  if (!owing) m_owingSince.reset();
  else if (!m_owingSince) m_owingSince = std::chrono::steady_clock::now();
}

void DataPoolNet::Subscriber::OnVDP(const VDPHeader* vdp, DataReader&) {
  if (m_closed) return;
  const std::uint64_t sequence = GetHandedSequence() + 1;
  // A jump from 7 to 10 means that 8 and 9 were missed; the window is told and the stream goes on.
  // The first VDP has no predecessor to compare with.
  if (!m_first && sequence != m_lastSent + 1) m_owner.Notify(vornnet::kVdpsLost, false);
  m_first = false;
  m_lastSent = sequence;
  // Numbers below this one can no longer come round: the pool went past them.
  m_receivedSequences.erase(m_receivedSequences.begin(), m_receivedSequences.lower_bound(sequence));
  if (!m_receivedSequences.empty() && *m_receivedSequences.begin() == sequence) {
    m_receivedSequences.erase(m_receivedSequences.begin());
    return;  // it came from the peer
  }
  // Copied, and sent once per wake or per flush batch: a system call per
  // VDP would cost more than the copy of many.
  const auto* bytes = reinterpret_cast<const std::byte*>(vdp);
  m_sendQueue.insert(m_sendQueue.end(), bytes, bytes + vdp::sizeBytes(vdp));
  if (m_sendQueue.size() - m_sendStart >= kFlushBytes && !Flush()) return;
  // The queue grows while the peer reads more slowly than the pool fills; past the limit the whole
  // connection is given up.
  if (m_sendQueue.size() - m_sendStart > m_sendQueueLimit) {
    VORN_LOG(0, "VornNet recipient of pool '%s' stopped reading: %zu bytes of VDPs are lost", m_poolName.c_str(),
             m_sendQueue.size() - m_sendStart);
    DropPeer("its send queue overflowed", vornnet::kVdpsLost);
  }
}

bool DataPoolNet::Subscriber::Send(const void* data, std::size_t size) {
  if (m_closed) return false;
  const auto* bytes = static_cast<const std::byte*>(data);
  std::size_t sent = 0;
  // Bytes may go straight out only when nothing is queued, or they would overtake what waits. If
  // the socket takes 3 of 10 bytes, the other 7 are queued for Flush to send once there is room.
  if (m_sendStart == m_sendQueue.size()) {
    // Nothing waits: straight out.
    const os::SocketIo io = m_socket.send(bytes, size);
    if (io.status == os::SocketIo::Status::Ok) sent = io.bytes;
    else if (io.status != os::SocketIo::Status::WouldBlock) {
      DropPeer("a send failed", vornnet::kCannotSend);
      return false;
    }
  }
  if (sent < size) {
    m_sendQueue.insert(m_sendQueue.end(), bytes + sent, bytes + size);
    WantWrite(true);
  }
  return true;
}

bool DataPoolNet::Subscriber::Flush() {
  if (m_closed) return false;
  while (m_sendStart < m_sendQueue.size()) {
    const os::SocketIo io = m_socket.send(m_sendQueue.data() + m_sendStart, m_sendQueue.size() - m_sendStart);
    if (io.status == os::SocketIo::Status::WouldBlock) break;
    if (io.status != os::SocketIo::Status::Ok) {
      DropPeer("a send failed", vornnet::kCannotSend);
      return false;
    }
    m_sendStart += io.bytes;
  }
  compact(m_sendQueue, m_sendStart);
  // Watched only while something waits: a socket with room would keep signalling and spin the
  // thread.
  WantWrite(m_sendStart < m_sendQueue.size());
  return true;
}

void DataPoolNet::Subscriber::WantWrite(bool want) {
  // Does nothing when the watch is already as wanted, since Flush calls this on each pass. The
  // flag follows only a successful change, so a failed one is tried again on the next call.
  if (want == m_watchingWrite || m_watch < 0) return;
  if (os::setSocketWatch(m_watch, m_socket, want)) m_watchingWrite = want;
}
