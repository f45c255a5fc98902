/*
 * Routes writer errors either into the start of a recording or to the frame, and queues them for
 * the GUI thread to stop the recording and show them.
 */
#include "vorncontrol/core/WriterReports.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/ClientFrame.h"

bool WriterReports::PostMessage(int, std::uintptr_t, std::unique_ptr<std::string> text) {
  if (text) Route(*text);
  return true;
}

void WriterReports::ReportError(const std::string& text) { Route(text); }

void WriterReports::Route(const std::string& text) {
  {
    // The lock ends before the frame is called, so that call never runs under it.
    std::lock_guard guard(m_lock);
    if (m_starting) {
      if (m_startError.empty()) m_startError = text;
      return;
    }
  }
  m_frame.ReportWriterError(text);
}

void WriterReports::BeginStart() {
  std::lock_guard guard(m_lock);
  m_starting = true;
  m_startError.clear();
}

std::string WriterReports::EndStart() {
  std::lock_guard guard(m_lock);
  m_starting = false;
  // The move may leave any text behind; BeginStart clears it before the next start.
  return std::move(m_startError);
}

void WriterErrorQueue::Push(const std::string& text) {
  std::lock_guard guard(m_lock);
  m_errors.push_back(text);
}

void WriterErrorQueue::HandleNext(CVornControlApp* app, ClientFrame& frame) {
  std::string text;
  {
    std::lock_guard guard(m_lock);
    if (m_errors.empty()) return;
    text = std::move(m_errors.front());
    m_errors.pop_front();
  }
  // The error is already off the queue here, so returning drops it.
  if (m_handling) return;
  m_handling = true;
  text += "\n\nRecording will be stopped.";
  if (app) app->OnStopRecording();
  frame.Ask({text, vornui::PromptButtons::Ok, vornui::PromptIcon::Error});
  m_handling = false;
}
