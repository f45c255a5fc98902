// Test helper: the writing side of the pool exchange. Opens "Main" as a
// writer, says "ready" and writes pattern VDPs (sizes from exchangeUnits)
// from sequence 0 on; says "done" at the end.
//   pool_exchange_writer paced COUNT CAPACITY
//       never gets more than the pool's capacity ahead of the reader, which
//       publishes the VDPs it has read in the shared word "ExchangeRead" and
//       sets the event "ExchangeReadE" after each publish
//   pool_exchange_writer lap COUNT1 COUNT2
//       writes COUNT1 without waiting for anyone, says "lapped", waits for a
//       line on stdin, then writes COUNT2 more

#include "vornlib/pools/DataPool.h"
#include "vornlib/os/Event.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/Wait.h"
#include "vornlib/tests/support/ExchangeSizes.h"
#include "vornlib/tests/support/PatternVdp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kStallMs = 30000;

void say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

class Writer {
 public:
  explicit Writer(DataPool& pool) : m_pool(pool), m_buffer(vdp::kMaxBytes) {}
  bool write(std::uint64_t seq) {
    const std::uint32_t units = testsupport::exchangeUnits(seq);
    testsupport::fillPatternVdp(m_buffer.data(), seq, units);
    return m_pool.WriteVDP(m_buffer.data());
  }

 private:
  DataPool& m_pool;
  std::vector<std::uint8_t> m_buffer;
};

// Units the reader has not read yet, from its published count.
class Pacer {
 public:
  Pacer(std::atomic_ref<std::uint64_t> read, os::Event& readEvent, std::uint64_t capacity)
      : m_read(read), m_event(readEvent), m_capacity(capacity) {}
  // False when the reader stalls for good.
  bool roomFor(std::uint32_t units) {
    for (;;) {
      const std::uint64_t read = m_read.load();
      for (; m_readSeq < read; ++m_readSeq) m_unitsRead += testsupport::exchangeUnits(m_readSeq);
      if (m_unitsWritten - m_unitsRead + units + testsupport::kExchangeSlackUnits <= m_capacity) break;
      if (os::waitForSingle(m_event, kStallMs).kind != os::WaitResult::Kind::Signalled) return false;
    }
    m_unitsWritten += units;
    return true;
  }

 private:
  std::atomic_ref<std::uint64_t> m_read;
  os::Event& m_event;
  std::uint64_t m_capacity;
  std::uint64_t m_readSeq = 0;
  std::uint64_t m_unitsRead = 0;
  std::uint64_t m_unitsWritten = 0;
};

int paced(DataPool& pool, std::uint64_t count, std::uint64_t capacity) {
  auto word = os::SharedMemory::open("ExchangeRead", 0, os::SharedMemory::Mode::OpenExisting);
  auto event = os::Event::openNamed("ExchangeReadE");
  if (!word || !event) return 3;
  Pacer pacer(std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(word->data())), event.value(), capacity);
  Writer writer(pool);
  say("ready");
  for (std::uint64_t seq = 0; seq < count; ++seq) {
    if (!pacer.roomFor(testsupport::exchangeUnits(seq))) return 5;
    if (!writer.write(seq)) return 4;
  }
  say("done");
  return 0;
}

int lap(DataPool& pool, std::uint64_t first, std::uint64_t second) {
  Writer writer(pool);
  say("ready");
  std::uint64_t seq = 0;
  for (; seq < first; ++seq)
    if (!writer.write(seq)) return 4;
  say("lapped");
  std::string line;
  if (!std::getline(std::cin, line)) return 6;
  for (; seq < first + second; ++seq)
    if (!writer.write(seq)) return 4;
  say("done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::string mode = argv[1];
  const std::uint64_t a = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t b = std::strtoull(argv[3], nullptr, 10);
  DataPool pool;
  if (!pool.Open("Main", 0, false, true)) return 2;
  if (mode == "paced") return paced(pool, a, b);
  if (mode == "lap") return lap(pool, a, b);
  return 64;
}
