#pragma once
// The frame without a window as auto-configure's tests run it: messages to
// the frame (32962 among them) go through its Qt queue to the application,
// and each 874 records the snapshot status it announces; the "Show
// Snapshot" toggle is a flag whose switch-off is counted.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/HeadlessFrame.h"

#include <QCoreApplication>

#include <mutex>
#include <vector>

namespace clienttest {

// The one Qt application of the test process.
inline void StartCoreApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

class AutoConfigFrame : public HeadlessFrame {
 public:
  void Attach(CVornControlApp* app) {
    m_app = app;
    SetApp(app);
  }
  // Analysis threads post 32962 too.
  void PostToFrame(int message) override {
    if (message == CVornControlApp::kMsgSnapshotStatusChanged && m_app != nullptr) {
      std::lock_guard g(m_lock);
      m_statuses.push_back(m_app->GetSnapshotStatus());
    }
    HeadlessFrame::PostToFrame(message);
  }
  bool IsShowingSnapshot() const override { return showingSnapshot; }
  void ShowLiveData() override {
    showingSnapshot = false;
    ++liveDataSwitches;
  }
  // The statuses 874 announced, in order.
  std::vector<int> Statuses() const {
    std::lock_guard g(m_lock);
    return m_statuses;
  }
  void ClearStatuses() {
    std::lock_guard g(m_lock);
    m_statuses.clear();
  }

  bool showingSnapshot = false;
  int liveDataSwitches = 0;

 private:
  CVornControlApp* m_app = nullptr;
  mutable std::mutex m_lock;
  std::vector<int> m_statuses;
};

}  // namespace clienttest
