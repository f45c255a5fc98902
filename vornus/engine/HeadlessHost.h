#pragma once
// The host of a server without a window (no display, tests): prompts are
// answered with their default and logged, progress and hints are logged or
// handed to listeners, and posted messages run on the thread of the Qt event
// loop that created it.

#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <QObject>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

class HeadlessHost : public QObject, public VornusHost {
 public:
  using HintListener = std::function<void(int hint, std::uint32_t argument)>;

  // On the thread that runs the event loop.
  HeadlessHost();
  ~HeadlessHost() override;

  VornusOptions& GetOptions() override { return m_options; }
  VornusColorOptions& GetColorOptions() override { return m_colors; }
  PromptAnswer Prompt(const std::string& text, PromptButtons buttons, PromptAnswer defaultAnswer) override;
  void BeginProgress(const char* text) override;
  void SetProgress(int percent) override;
  void EndProgress() override;
  void NotifyPanes(int hint, std::uint32_t argument) override;
  void PostNotify(int hint, std::uint8_t source, std::uint16_t channel) override;
  bool PostMessage(int id, std::uintptr_t wParam, std::intptr_t lParam) override;
  void SetMessageHandler(int id, MessageHandler handler) override;
  bool IsMainThread() const override;
  bool RunOnMainThread(std::function<void()> fn) override;

  // Main thread: sees every hint the panes would see.
  void AddHintListener(HintListener listener);

 protected:
  bool event(QEvent* e) override;

 private:
  std::thread::id m_mainThread;
  VornusOptions m_options;
  VornusColorOptions m_colors;
  std::mutex m_handlersLock;
  std::map<int, MessageHandler> m_handlers;
  std::vector<HintListener> m_hintListeners;
  int m_progressDepth = 0;
};
