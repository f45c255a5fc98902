// Test helper: stands in for whoever answers requests on "Config". Monitors
// the pool and answers the next request as told by a line on stdin, saying
// "armed" once told and "answered" once it has answered (or chosen not to):
//   reply S          a copy of the request with subtype S
//   none             nothing
//   late S           like reply, but says "seen" and waits for a line first
//   echo S           like reply, but first says "request HEX" with the
//                    request's bytes as they arrived
//   raw HEX [HEX..]  these VDPs, in order, whatever the request was

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/tests/support/HexText.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t subtypeOffset(std::uint8_t type) {
  switch (type) {
    case VDPTYPE_DEVDEF: return 10;
    case VDPTYPE_SRCDEF: return 9;
    case VDPTYPE_DATAPOOLDEF:
    case VDPTYPE_SRCCXNDEF:
    case VDPTYPE_DATAPOOLCXNDEF: return 4;
    default: return 6;
  }
}

bool isRequest(const std::uint8_t* v) {
  const std::uint8_t s = v[subtypeOffset(v[0])];
  return s >= VDPSUBTYPE_REQ && s <= VDPSUBTYPE_REMREQ;
}

// Hands copies of the requests to the main thread, which answers them: the
// monitor holds the read lock and must not write.
class Requests : public DataPoolMonitor {
 public:
  explicit Requests(DataPool& pool) : DataPoolMonitor(&pool, "responder", true) {}
  ~Requests() override { StopAndWait(); }

  void OnVDP(const VDPHeader* vdp, DataReader&) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    if (!isRequest(b)) return;
    std::lock_guard guard(m_lock);
    // What it wrote itself may look like a request (the tests' candidates).
    if (m_own.erase(GetHandedSequence())) return;
    m_queue.emplace_back(b, b + vdp::sizeBytes(b));
    m_arrived.notify_one();
  }
  Bytes next() {
    std::unique_lock lock(m_lock);
    m_arrived.wait(lock, [this] { return !m_queue.empty(); });
    Bytes b = std::move(m_queue.front());
    m_queue.pop_front();
    return b;
  }
  bool write(DataPool& pool, const Bytes& vdp) {
    DataPoolWriter writer(pool);
    std::lock_guard guard(m_lock);
    m_own.insert(pool.GetVDPsWritten());
    return writer.Write(reinterpret_cast<const VDPHeader*>(vdp.data()));
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::deque<Bytes> m_queue;
  std::set<std::uint64_t> m_own;
};

Bytes fromHex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}


void say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

}  // namespace

int main() {
  DataPool pool;
  if (!pool.Open("Config", 0, false, true)) return 2;
  Requests requests(pool);
  requests.Start();
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    say("armed");
    Bytes request = requests.next();
    std::vector<Bytes> answers;
    if (what == "echo") say(("request " + testsupport::hexText(request)).c_str());
    if (what == "reply" || what == "late" || what == "echo") {
      int subtype = 0;
      in >> subtype;
      request[subtypeOffset(request[0])] = std::uint8_t(subtype);
      answers.push_back(request);
    }
    for (std::string hex; what == "raw" && in >> hex;) answers.push_back(fromHex(hex));
    if (what == "late") {
      say("seen");
      if (!std::getline(std::cin, line)) return 6;
    }
    for (const Bytes& a : answers)
      if (!requests.write(pool, a)) return 4;
    say("answered");
  }
  return 0;
}
