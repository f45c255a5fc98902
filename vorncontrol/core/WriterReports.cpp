#include "vorncontrol/core/WriterReports.h"

#include "vorncontrol/core/ClientFrame.h"

bool WriterReports::PostMessage(int, std::uintptr_t, std::unique_ptr<std::string> text) {
  if (text) Route(*text);
  return true;
}

void WriterReports::ReportError(const std::string& text) { Route(text); }

void WriterReports::Route(const std::string& text) {
  {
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
  return std::move(m_startError);
}
