// Writes a recording through the write manager and kills itself, as a
// client that dies mid-recording does. Arguments: the file, the folder for
// the temporary file, the scenario:
//   before-checkpoint  data, a checkpoint, more data with full pages, killed
//   after-checkpoint   data, a checkpoint, killed
//   over-long-index    10000 one-sample pages, a checkpoint, one more page, killed
// Prints "written" before it dies.

#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "support/KV2Recording.h"

#include <csignal>
#include <cstdio>
#include <string>

using namespace kv2test;

namespace {

bool write(KV2WriteManagerAxn& m, const Bytes& b) { return m.WriteVDP(H(b)); }

// 4000 samples of both continuous channels from tick t, a spike on each
// spike channel every 1000 ticks.
void block(KV2WriteManagerAxn& m, std::uint64_t t) {
  write(m, Continuous(kContinuous, 2, 4000, t, Wave(8000, int(t % 97))));
  for (std::uint64_t k = 0; k < 100; ++k)
    for (std::uint16_t c = 1; c <= 2; ++c)
      write(m, Spike(kSpikes, c, t + k * 1000 + c, std::uint8_t(k % 3), Wave(32, int(k + c))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string scenario = argv[3];
  VDPStateMachine machine;
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 2, .eventChannels = 1});
  KV2WriteManagerAxn manager(0);
  if (!manager.OpenFile(argv[1]) || !manager.InitFile(machine, argv[2])) return 3;
  write(manager, RecordingAction(1000000, 1));
  write(manager, TimedCmd(kSpikes, 1, 200, 1000500, -0.2f));
  std::uint64_t t = 1000000;
  if (scenario == "over-long-index") {
    // A gap after every sample: each sample is a page of its own.
    for (int i = 0; i < 10000; ++i, t += 100) write(manager, Continuous(kContinuous, 1, 1, t, {0.25f}));
    if (!manager.Checkpoint()) return 4;
    write(manager, Continuous(kContinuous, 1, 1, t, {0.5f}));
    t += 100;
    write(manager, Continuous(kContinuous, 1, 1, t, {0.5f}));
  } else {
    for (int i = 0; i < 40; ++i, t += 100000) block(manager, t);
    write(manager, Event(VDPTYPE_DIGITAL, kEvents, 1, t, 7));
    if (!manager.Checkpoint()) return 4;
    if (scenario == "before-checkpoint")
      for (int i = 0; i < 40; ++i, t += 100000) block(manager, t);
  }
  std::printf("written\n");
  std::fflush(stdout);
  std::raise(SIGKILL);
  return 0;
}
