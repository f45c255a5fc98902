// Processes that die while they hold the server's pools: readers of "Main"
// killed while they read along, one of them while its pin holds the writers
// off the newest VDPs, and a requester killed inside its request with the
// write lock of "Config". A reader that runs throughout sees acquisition go
// on without a break; the requests of a client go through again, and a
// client that connects afterwards reads on, past the point where "Main"
// wraps over the dead pin.

#include "DemoSystem.h"
#include "vornlib/pools/DataPoolReader.h"

namespace {

using namespace systemtest;

TEST_F(DemoSystem, ProcessesKilledHoldingThePoolsLeaveAcquisitionWhole) {
  enginetest::DemoTopology demo;
  // 16 MiB: at about 5 MB/s the ring wraps every 3 s, so the writers come
  // back to where the killed reader pinned it while the test runs.
  demo.mainPoolBlocks = 1024;
  ASSERT_NO_FATAL_FAILURE(StartServer(demo));
  auto witness = StartReader();
  ASSERT_NO_FATAL_FAILURE(StartData());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // A client-like reader killed while it reads along.
  auto doomed = StartReader();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  doomed.kill(SIGKILL);

  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ChildProcess pinned("pool_holder", {"Main", "pin"});
  ASSERT_EQ(pinned.readLine(20000), "holding");
  const std::uint64_t floor = main.GetVDPsWritten();  // the pin lies at or below
  pinned.kill(SIGKILL);

  ChildProcess requester("pool_holder", {"Config", "write"});
  ASSERT_EQ(requester.readLine(20000), "holding");
  requester.kill(SIGKILL);
  EXPECT_EQ(m_api->RequestServerState(), ConfigAPI::kReplyAck) << "requests after the dead requester\n"
                                                              << m_log->Tail();

  auto second = StartReader();
  // Until the writers have dropped the dead reader's floor: "Main" wrapped
  // over the pin.
  EXPECT_TRUE(enginetest::waitFor(
      [&] {
        DataPoolReader held(main);  // the counters as one write leaves them
        return held.GetFirst() > floor;
      },
      30000))
      << "Main still holds sequence " << floor << "\n"
      << m_log->Tail();
  const std::uint64_t written = StopData();

  const ReaderReport w = StopReader(witness);
  ExpectWhole(w, written, "the reader that ran throughout");
  const ReaderReport s = StopReader(second);
  ExpectWhole(s, written, "the reader that connected afterwards");
  const ReaderReport::Record* spikes = s.Find("spikes", m_demo.Source(enginetest::DemoTopology::kSorted, 0));
  ASSERT_NE(spikes, nullptr) << s.text;
  EXPECT_GT(spikes->U("unit1"), 0u) << s.text;

  ShutDown();
}

}  // namespace
