/*
 * Takes one write manager from open to finalize; a failed open or initialisation ends the call
 * before any packet is written.
 */
#include "support/KV2Files.h"

#include <gtest/gtest.h>

namespace kv2test {

void WriteRecording(const std::string& path, const std::string& folder, VDPStateMachine& machine,
                    const std::vector<Bytes>& packets, ReportsWindow* window) {
  KV2WriteManagerAxn manager(1065, window);
  ASSERT_TRUE(manager.OpenFile(path.c_str()));
  ASSERT_TRUE(manager.InitFile(machine, folder));
  for (const Bytes& b : packets) manager.WriteVDP(H(b));
  manager.Finalize();
}

}  // namespace kv2test
