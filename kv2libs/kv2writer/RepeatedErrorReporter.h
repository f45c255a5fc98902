#pragma once
// Tells the user of an error through a window message, at most once within
// the interval: a failing recording would otherwise report every packet.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The window that receives the reports; the client's main frame posts them
// to itself as an event. The receiver owns the text.
class IReportWindow {
 public:
  virtual ~IReportWindow() = default;
  virtual bool IsWindow() const = 0;
  virtual bool PostMessage(int messageId, std::uintptr_t wParam, std::unique_ptr<std::string> text) = 0;
};

class RepeatedErrorReporter {
 public:
  using TickSource = std::function<std::uint32_t()>;

  // No window or message id 0: reports are only logged. ticks: milliseconds
  // of a monotonic clock (the system's tick count unless given).
  RepeatedErrorReporter(int messageId, IReportWindow* window, std::uint32_t intervalMs, TickSource ticks = {});
  virtual ~RepeatedErrorReporter() = default;

  void Report(const std::string& text);

 private:
  int m_messageId;
  IReportWindow* m_window;
  std::uint32_t m_lastPost = 0;
  bool m_posted = false;
  std::uint32_t m_intervalMs;
  TickSource m_ticks;
};
