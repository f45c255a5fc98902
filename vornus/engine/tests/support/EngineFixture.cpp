/*
 * Runs an engine inside the test process and talks to it through its "Config" pool. The request
 * builders return whole packets as byte vectors, which ConfigProbe writes into the pool; replies
 * are found by copying the pool's packets out again and comparing header bytes. Waiting is done by
 * polling, with each poll rescanning from a position noted earlier. The fixture owns the temporary
 * folder, host, application and pools, and takes them down in dependency order.
 */
#include "support/EngineFixture.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornClock.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace enginetest {

namespace fs = std::filesystem;

Bytes cmdRequest(std::uint8_t source, std::uint16_t parameterId, std::uint16_t channel,
                 std::vector<std::uint8_t> payload, std::uint8_t subtype) {
  vdp::Cmd cmd;
  cmd.sourceId = source;
  cmd.parameterId = parameterId;
  cmd.channel = channel;
  cmd.subtype = subtype;
  auto vdp = vdp::buildCmd(cmd, payload);
  return {vdp->data(), vdp->data() + vdp->size()};
}

// The cast keeps the bit pattern, so -1 travels as four bytes of 0xFF.
Bytes cmdIntRequest(std::uint8_t source, std::uint16_t parameterId, std::uint16_t channel, std::int32_t value) {
  std::vector<std::uint8_t> payload(4);
  byteorder::storeLe32(payload.data(), static_cast<std::uint32_t>(value));
  return cmdRequest(source, parameterId, channel, payload);
}

Bytes cmdTextRequest(std::uint8_t source, std::uint16_t parameterId, std::uint16_t channel, const char* text) {
  vdp::Cmd cmd;
  cmd.sourceId = source;
  cmd.parameterId = parameterId;
  cmd.channel = channel;
  cmd.subtype = VDPSUBTYPE_REQ;
  auto vdp = vdp::buildCmdText(cmd, text);
  return {vdp->data(), vdp->data() + vdp->size()};
}

// The packets are joined without separators, since each one's header gives its size.
Bytes forwardRequest(std::uint8_t source, const std::vector<Bytes>& vdps) {
  Bytes payload;
  for (const Bytes& v : vdps) payload.insert(payload.end(), v.begin(), v.end());
  return cmdRequest(source, kForwardParam, 0, std::move(payload));
}

Bytes cfgRequest(std::uint8_t source, std::uint16_t parameterId) {
  vdp::Cfg cfg;
  cfg.sourceId = source;
  cfg.parameterId = parameterId;
  cfg.subtype = VDPSUBTYPE_REQ;
  auto vdp = vdp::buildCfg(cfg);
  return {vdp.data(), vdp.data() + vdp.size()};
}

// The condition is tested before the clock, so it runs at least once even with a time-out of 0. A
// slow condition can overrun the limit, as it is not interrupted.
bool waitFor(const std::function<bool()>& fn, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!fn()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<Bytes> ofKind(const std::vector<Bytes>& vdps, std::uint8_t type, std::uint8_t source) {
  std::vector<Bytes> out;
  for (const Bytes& v : vdps)
    if (v[0] == type && v[1] == source) out.push_back(v);
  return out;
}

std::vector<Bytes> poolVdps(DataPool& pool, std::uint64_t after) {
  std::vector<Bytes> out;
  DataPoolReader reader(pool);
  // Starts at the later of the requested position and the first one the reader offers, so a
  // position that is too old does not end the scan at once.
  for (std::uint64_t s = std::max(after, reader.GetFirst());; ++s) {
    const VDPHeader* v = reader.GetVDP(s);
    if (!v) break;
    const auto* b = reinterpret_cast<const std::uint8_t*>(v);
    out.emplace_back(b, b + vdp::sizeBytes(v));
  }
  return out;
}

// Each poll scans again from `after`, so take that position before triggering the change. An
// earlier announcement of the same state from that point on would satisfy the wait.
bool waitForServerState(DataPool& config, std::uint64_t after, std::uint32_t state, int timeoutMs) {
  return waitFor(
      [&] {
        for (const Bytes& v : poolVdps(config, after))
          if (v[0] == VDPTYPE_CFG && byteorder::loadLe16(&v[4]) == vdp::kVornusStateParam && v[6] == VDPSUBTYPE_ACK &&
              byteorder::loadLe32(&v[8]) == state)
            return true;
        return false;
      },
      timeoutMs);
}

namespace {

// A reply repeats the request's type, source and parameter id and carries a reply subtype. A Cmd
// must also agree in the three bytes from offset 7, which are not compared for a Cfg.
bool sameRequest(const Bytes& reply, const Bytes& request) {
  return reply[0] == request[0] && reply[1] == request[1] && std::memcmp(&reply[4], &request[4], 2) == 0 &&
         vdp::isReplySubtype(reply[6]) && (reply[0] != VDPTYPE_CMD || std::memcmp(&reply[7], &request[7], 3) == 0);
}

}  // namespace

std::vector<Bytes> ConfigProbe::Collect(std::uint64_t after, std::uint8_t type) {
  std::vector<Bytes> out;
  for (Bytes& v : poolVdps(m_pool, after))
    if (v[0] == type) out.push_back(std::move(v));
  return out;
}

std::vector<Bytes> ConfigProbe::Ask(const Bytes& request, std::uint8_t sentinel, int sentinelReplies) {
  // Noted before writing, so that a quick reply cannot fall ahead of the scan. The sentinel then
  // replaces a fixed wait: a request that nobody answers is settled as soon as the sentinel's
  // answer arrives.
  const std::uint64_t start = m_pool.GetVDPsWritten();
  m_pool.WriteVDP(request.data());
  const Bytes probe = cmdTextRequest(sentinel, vdp_param::CHANNEL_NAME, 0xBEEF, "probe");
  m_pool.WriteVDP(probe.data());
  std::vector<Bytes> replies;
  waitFor([&] {
    // Every poll reads the pool again from the start position, so results of the previous pass
    // must go or they would be returned twice.
    replies.clear();
    int seen = 0;
    bool requestSeen = false;
    bool probeSeen = false;
    for (Bytes& v : poolVdps(m_pool, start)) {
      // The request and the probe themselves, when they look like replies.
      if (!requestSeen && v == request) {
        requestSeen = true;
        continue;
      }
      // Skips the first exact copy, the one written above; a later packet with the same bytes is a
      // genuine answer and counts.
      if (!probeSeen && v == probe) {
        probeSeen = true;
        continue;
      }
      // Replies are gathered until the last awaited sentinel answer. With sentinelReplies of 2,
      // one that arrives between the two answers is still included.
      if (sameRequest(v, probe))
        ++seen;
      else if (seen < sentinelReplies && sameRequest(v, request))
        replies.push_back(std::move(v));
    }
    return seen >= sentinelReplies;
  });
  // After a time-out this holds what the last pass found, so an empty result does not tell silence
  // from a missing sentinel answer.
  return replies;
}

EngineFixture::EngineFixture() {
  // Static because QCoreApplication keeps referring to argc and argv for as long as it exists.
  static int argc = 1;
  static char name[] = "vornus_engine_tests";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object per process, so the first fixture creates it and later ones
  // reuse it. It is not deleted with the fixture.
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  InitHighResTimer();
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/synaptra-engine-XXXXXX";
  m_folder = ::mkdtemp(pattern);
  m_pluginFolder = m_folder + "/DeviceClients";
  fs::create_directory(m_pluginFolder);
  // Sets the mode to exactly 0700, whatever the umask made of it at creation.
  fs::permissions(m_pluginFolder, fs::perms::owner_all, fs::perm_options::replace);
  m_host = std::make_unique<HeadlessHost>();
  m_app = std::make_unique<CVornusApp>(*m_host, m_pluginFolder);
  m_app->GetClock().SetRate(40000.0);
  auto config = std::make_unique<DataPool>();
  EXPECT_TRUE(config->Open("Config", 65536, true, true));
  auto main = std::make_unique<DataPool>();
  EXPECT_TRUE(main->Open("Main", 65536, true, true));
  m_app->SetConfigDataPool(std::move(config));
  m_app->SetDataPool(1, std::move(main));
  for (std::uint8_t s = 1; s <= 4; ++s) m_app->AddOutputPool(s, 1);
  // Comes after the pools are handed over, since the probe keeps a reference to the application's
  // "Config" pool.
  m_probe = std::make_unique<ConfigProbe>(Config());
}

EngineFixture::~EngineFixture() {
  // The application was built on the host, so it goes first. The folder follows once the engine is
  // gone, and the error code keeps a failed removal from throwing out of the destructor.
  m_app.reset();
  m_host.reset();
  std::error_code ec;
  fs::remove_all(m_folder, ec);
}

void EngineFixture::InitWithSmallPools() {
  VornusOptions& o = m_host->GetOptions();
  // Counted in blocks of 1024 units, so 64 equals the 65536 units with which the constructor opens
  // its pools.
  o.m_ulConfigPoolSize = 64;
  o.m_ulDefaultPoolSize = 64;
  m_app->InitVornus();
}

void EngineFixture::InstallModule(const std::string& built, const std::string& as) {
  const std::string target = m_pluginFolder + "/" + as;
  // A new file, never one rewritten in place: the old one may still be mapped.
  fs::remove(target);
  fs::copy_file(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/" + built, target, fs::copy_options::overwrite_existing);
  // copy_file carries over the permissions of the built module, so they are replaced with
  // owner-only access.
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace enginetest
