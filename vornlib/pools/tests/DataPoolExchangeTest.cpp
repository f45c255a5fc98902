// Two processes exchange a large stream through "Main": a writer helper and
// this process reading through ClientCxn, every VDP checked byte for byte.

#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Event.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Wait.h"

#include "support/ChildProcess.h"
#include "support/ExchangeSizes.h"
#include "support/PatternVdp.h"
#include "support/TestNamespace.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using testsupport::exchangeUnits;
using testsupport::patternSequence;

namespace {

constexpr std::uint32_t kCapacity = 4u << 20;  // units: 64 MiB
constexpr std::uint64_t kCount = 1'000'000;
constexpr int kStallMs = 30000;

class SkipCounter : public VornLogSubscriber {
 public:
  void OnMessage(int, const char*, int, const os::LocalTime*, const char* message, int, int) override {
    if (std::strcmp(message, "ClientCxn::GetNexVDPs is skipping data!") == 0) ++skips;
  }
  std::atomic<int> skips{0};
};

// Reads "Main" through a ClientCxn, waking on a reader event of its own,
// and checks each VDP: intact, of its expected size, in order.
class CheckingReader {
 public:
  explicit CheckingReader(DataPool& watch) : m_event(watch.CreateReaderEvent()), m_buffer(1 << 20) {}
  bool open() { return m_event && m_cxn.Open("Main", true, false) == 0; }

  // Reads what is there; false on a torn, misplaced or missized VDP.
  bool drain() {
    for (;;) {
      const int n = m_cxn.GetNexVDPs(m_buffer.data(), 4096, m_buffer.size());
      if (n == 0) return true;
      if (n < 0) {
        ++m_overruns;
        m_gapPending = true;
        continue;
      }
      if (!check(n)) return false;
    }
  }
  bool wait() { return os::waitForSingle(*m_event, kStallMs).kind == os::WaitResult::Kind::Signalled; }
  std::uint64_t next() const { return m_next; }
  int overruns() const { return m_overruns; }
  std::uint64_t received() const { return m_received; }
  std::uint64_t cursor() const { return m_cxn.GetCursor(); }

 private:
  bool check(int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* v = m_buffer.data() + at;
      const std::int64_t seq = patternSequence(v);
      if (seq < 0 || VDPUnits(vdp::lengthWords(v)) != exchangeUnits(std::uint64_t(seq))) return false;
      // After an overrun the stream resumes later on; otherwise without a gap.
      if (m_gapPending ? std::uint64_t(seq) < m_next : std::uint64_t(seq) != m_next) return false;
      m_gapPending = false;
      m_next = std::uint64_t(seq) + 1;
      ++m_received;
      at += vdp::sizeBytes(v);
    }
    return true;
  }

  std::unique_ptr<os::Event> m_event;
  ClientCxn m_cxn;
  std::vector<std::uint8_t> m_buffer;
  std::uint64_t m_next = 0;
  std::uint64_t m_received = 0;
  int m_overruns = 0;
  bool m_gapPending = false;
};

class DataPoolExchangeTest : public testsupport::NamespacedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_pool.Open("Main", kCapacity, true, true));
    m_log.AddSubscriber(&m_skips);
  }
  void TearDown() override { m_log.RemoveSubscriber(&m_skips); }

  VornLog m_log;
  SkipCounter m_skips;
  DataPool m_pool;
};

}  // namespace

TEST_F(DataPoolExchangeTest, ReaderPacingTheWriterSeesEveryVdpInOrderAndIntact) {
  auto word = os::SharedMemory::open("ExchangeRead", 64, os::SharedMemory::Mode::OpenOrCreate);
  auto readEvent = os::Event::createNamed("ExchangeReadE", os::Event::Reset::Auto, false);
  ASSERT_TRUE(word.ok());
  ASSERT_TRUE(readEvent.ok());
  std::atomic_ref<std::uint64_t> published(*static_cast<std::uint64_t*>(word->data()));
  CheckingReader reader(m_pool);
  ASSERT_TRUE(reader.open());
  testsupport::ChildProcess writer("pool_exchange_writer",
                                   {"paced", std::to_string(kCount), std::to_string(kCapacity)});
  ASSERT_EQ(writer.readLine(), "ready");
  while (reader.next() < kCount) {
    ASSERT_TRUE(reader.wait()) << "stalled at " << reader.next();
    ASSERT_TRUE(reader.drain()) << "bad VDP after " << reader.next();
    published.store(reader.cursor());
    ASSERT_TRUE(readEvent->set().ok());
  }
  EXPECT_EQ(writer.readLine(), "done");
  EXPECT_EQ(writer.waitExit(), 0);
  EXPECT_EQ(reader.received(), kCount);
  EXPECT_EQ(reader.overruns(), 0);
  EXPECT_EQ(m_skips.skips, 0);
}

// The reader is held back while the writer laps the pool, then reads along
// with a writer that does not wait for it.
TEST_F(DataPoolExchangeTest, ReaderHeldBackSeesTheOverrunAndResumesWithoutATornVdp) {
  constexpr std::uint64_t kLap = 100'000, kMore = 200'000;
  CheckingReader reader(m_pool);
  ASSERT_TRUE(reader.open());
  testsupport::ChildProcess writer("pool_exchange_writer",
                                   {"lap", std::to_string(kLap), std::to_string(kMore)});
  ASSERT_EQ(writer.readLine(), "ready");
  ASSERT_EQ(writer.readLine(), "lapped");
  ASSERT_GT(m_pool.GetFirst(), 0u) << "the writer did not lap the pool";
  ASSERT_TRUE(reader.drain());
  EXPECT_EQ(reader.overruns(), 1);
  EXPECT_EQ(m_skips.skips, 1);
  EXPECT_EQ(reader.next(), kLap);
  writer.writeLine("go");
  while (reader.next() < kLap + kMore) {
    ASSERT_TRUE(reader.wait()) << "stalled at " << reader.next();
    ASSERT_TRUE(reader.drain()) << "bad VDP after " << reader.next();
  }
  EXPECT_EQ(writer.readLine(), "done");
  EXPECT_EQ(writer.waitExit(), 0);
  EXPECT_EQ(m_skips.skips, reader.overruns());
}
