#pragma once
// The host of a server without a window (no display, tests): prompts are
// answered with their default and logged, progress and hints are logged or
// handed to listeners, and posted messages run on the thread of the Qt event
// loop that created it.

#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <QObject>

#include <atomic>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

class VornusDeviceClientIF;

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
  // Where the warnings of VornNet notifications go (the window would log
  // them through the same services).
  void SetServices(VornusDeviceClientIF* services) { m_services = services; }

 protected:
  bool event(QEvent* e) override;

 private:
  // What the window's network status does with a VornNet notification.
  void OnVornNetNotify(int code);


 private:
  std::thread::id m_mainThread;
  VornusOptions m_options;
  VornusColorOptions m_colors;
  std::mutex m_handlersLock;
  std::map<int, MessageHandler> m_handlers;
  std::vector<HintListener> m_hintListeners;
  int m_progressDepth = 0;
  std::atomic<VornusDeviceClientIF*> m_services{nullptr};
};
