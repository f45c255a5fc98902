// Records under a file-size limit, so that writes fail as on a full disk.
// Arguments: the file, the folder for the temporary file, the limit in
// bytes, the scenario:
//   temp        non-data records until the temporary file passes the limit
//   checkpoint  data until a checkpoint's pages pass the limit
// Prints each report the window gets as "report: <text>", then "alive" and
// "finalized" once the manager has returned from Finalize.

#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "support/KV2Recording.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

using namespace kv2test;

namespace {

class PrintingWindow : public IReportWindow {
 public:
  bool IsWindow() const override { return true; }
  bool PostMessage(int, std::uintptr_t, std::unique_ptr<std::string> text) override {
    std::printf("report: %s\n", text->c_str());
    std::fflush(stdout);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string scenario = argv[4];
  std::signal(SIGXFSZ, SIG_IGN);
  VDPStateMachine machine;
  DefineRecordingState(machine, {.spikeChannels = 2, .analogChannels = 2});
  PrintingWindow window;
  // Ticks that move 20 s a call: every report is posted.
  std::uint32_t now = 0;
  KV2WriteManagerAxn manager(1065, &window, [&now] { return now += 20000; });
  if (!manager.OpenFile(argv[1]) || !manager.InitFile(machine, argv[2])) return 3;
  const rlimit limit{rlim_t(std::strtoull(argv[3], nullptr, 10)), RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
  manager.WriteVDP(H(RecordingAction(1000, 1)));
  if (scenario == "temp") {
    for (int i = 0; i < 2000; ++i) manager.WriteVDP(H(TimedCmd(kSpikes, 1, 200, 1000 + std::uint64_t(i), -0.1f)));
  } else {
    for (int i = 0; i < 20; ++i)
      manager.WriteVDP(H(Continuous(kContinuous, 2, 4000, 1000 + std::uint64_t(i) * 100000, Wave(8000, i))));
    std::printf(manager.Checkpoint() ? "checkpointed\n" : "checkpoint failed\n");
  }
  std::printf("alive\n");
  std::fflush(stdout);
  manager.Finalize();
  std::printf("finalized\n");
  return 0;
}
