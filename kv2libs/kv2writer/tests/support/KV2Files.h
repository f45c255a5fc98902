#pragma once
// Recordings written through the real write manager into a test's folder,
// and a window that keeps what the manager reports to it.

#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "support/KV2Recording.h"

#include <string>
#include <vector>

namespace kv2test {

class ReportsWindow : public IReportWindow {
 public:
  bool IsWindow() const override { return true; }
  bool PostMessage(int messageId, std::uintptr_t, std::unique_ptr<std::string> text) override {
    ids.push_back(messageId);
    texts.push_back(*text);
    return true;
  }
  std::vector<int> ids;
  std::vector<std::string> texts;
};

// Opens path, initialises it from machine, writes the packets and
// finalises; the reports are kept in window when one is given.
void WriteRecording(const std::string& path, const std::string& folder, VDPStateMachine& machine,
                    const std::vector<Bytes>& packets, ReportsWindow* window = nullptr);

}  // namespace kv2test
