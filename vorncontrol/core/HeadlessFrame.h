#pragma once
// The client core's frame in a program without a window: it holds the
// option records, counts the hints that panes would have received, runs
// posted commands and the data timer on the Qt event loop of the thread
// that made it, and answers every message box with its default, logged.
// A writer's error stops the recording, as the window does.

#include "vorncontrol/core/ClientFrame.h"
#include "vorncontrol/core/WriterReports.h"

#include <QObject>

#include <functional>
#include <map>
#include <string>
#include <vector>

class CVornControlApp;
class QTimer;

// What the "Auto-Configuring..." window would show, where none can: its
// texts in order and the check box as the user would leave it; the window
// shows its first text in place of an empty one.
struct AutoConfigProgressRecord {
  static constexpr const char* kFirstText = "Please Wait...";

  void Show(const std::string& text) {
    open = true;
    ++shown;
    texts.push_back(text.empty() ? kFirstText : text);
  }
  void SetText(const std::string& text) {
    if (open) texts.push_back(text.empty() ? kFirstText : text);
  }
  bool Close() {
    open = false;
    ++closed;
    return doNotShowAgain;
  }

  bool open = false;
  int shown = 0;
  int closed = 0;
  std::vector<std::string> texts;
  bool doNotShowAgain = false;
};

class HeadlessFrame : public QObject, public ClientFrame {
 public:
  // On the thread that runs the event loop, once a QCoreApplication exists.
  HeadlessFrame();
  ~HeadlessFrame() override;
  HeadlessFrame(const HeadlessFrame&) = delete;
  HeadlessFrame& operator=(const HeadlessFrame&) = delete;

  // The application the commands go to; null detaches it.
  void SetApp(CVornControlApp* app);

  VornControlOptions& Options() override { return m_options; }
  VornControlVrcOptions& VrcOptions() override { return m_vrcOptions; }
  VornControlColorOptions& ColorOptions() override { return m_colorOptions; }
  void NotifyPanesExcept(int code, const void* sender, std::uint32_t argument) override;
  void PostNotify(int code, std::uint8_t source, std::uint16_t channel) override;
  void PostCommand(int commandId) override;
  void StartDataTimer(unsigned periodMs, std::function<void()> onTick) override;
  void PumpMessages() override;
  void RemoveInvalidPanes() override {}
  // No panes: there is no layout to make.
  bool HasSavedLayout() const override { return true; }
  void CreateViewLayout() override {}
  void ShowMainWindow() override {}
  bool OpenSettingsFile(const std::string& path) override;
  void PostToFrame(int message) override;
  vornui::PromptAnswer Ask(const vornui::PromptRequest& request) override;
  void ReportWriterError(const std::string& text) override;
  void SetStatusText(int, const std::string&) override {}

  // Hints of that code that panes would have received until now, posted
  // ones once delivered. GUI thread.
  int HintCount(int code) const;

  // --- Auto-configure's progress window, as a record --------------------
  void ShowAutoConfigProgress(const std::string& text) override { m_progress.Show(text); }
  void SetAutoConfigProgressText(const std::string& text) override { m_progress.SetText(text); }
  bool IsAutoConfigProgressOpen() const override { return m_progress.open; }
  bool CloseAutoConfigProgress() override { return m_progress.Close(); }
  AutoConfigProgressRecord& Progress() { return m_progress; }

 protected:
  bool event(QEvent* e) override;

 private:
  void RunCommand(int commandId);

  VornControlOptions m_options;
  VornControlVrcOptions m_vrcOptions;
  VornControlColorOptions m_colorOptions;
  CVornControlApp* m_pApp = nullptr;
  QTimer* m_pDataTimer;
  std::function<void()> m_onTick;
  std::map<int, int> m_hintCounts;
  WriterErrorQueue m_writerErrors;
  AutoConfigProgressRecord m_progress;
};
