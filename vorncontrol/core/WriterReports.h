#pragma once
// Where the recording writers' errors go: to the frame, which stops the
// recording and shows them; while a recording is being started, to the
// start itself, which shows them and sends no request.

#include "kv2libs/kv2writer/RepeatedErrorReporter.h"
#include "vornlib/kvx/KvxErrorReporter.h"

#include <deque>
#include <mutex>
#include <string>

class ClientFrame;
class CVornControlApp;

class WriterReports : public IReportWindow, public KvxErrorReporter {
 public:
  explicit WriterReports(ClientFrame& frame) : m_frame(frame) {}

  bool IsWindow() const override { return true; }
  bool PostMessage(int messageId, std::uintptr_t wParam, std::unique_ptr<std::string> text) override;
  void ReportError(const std::string& text) override;

  // From now on errors are kept for the start, which takes them.
  void BeginStart();
  // The first error since BeginStart (empty: none); errors go to the frame
  // again.
  std::string EndStart();

 private:
  void Route(const std::string& text);

  ClientFrame& m_frame;
  std::mutex m_lock;
  bool m_starting = false;
  std::string m_startError;
};

// The writer errors a frame was told of, from any thread, handled on the GUI
// thread one at a time: the recording stops and the text shows.
class WriterErrorQueue {
 public:
  void Push(const std::string& text);
  // The oldest error, if any. One that comes while another is handled (the
  // stop pumps messages) is dropped: that recording is stopping already.
  void HandleNext(CVornControlApp* app, ClientFrame& frame);

 private:
  std::mutex m_lock;
  std::deque<std::string> m_errors;
  bool m_handling = false;
};
