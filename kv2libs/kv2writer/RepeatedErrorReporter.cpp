/*
 * Report logs a message and posts a copy of it to the window, then notes the time, so that repeats
 * within the interval are dropped without a log line.
 */
#include "kv2libs/kv2writer/RepeatedErrorReporter.h"

#include "kv2libs/kv2writer/FILELog.h"
#include "vornlib/os/Clock.h"

RepeatedErrorReporter::RepeatedErrorReporter(int messageId, IReportWindow* window, std::uint32_t intervalMs,
                                             TickSource ticks)
    : m_messageId(messageId), m_window(window), m_intervalMs(intervalMs), m_ticks(std::move(ticks)) {
  if (!m_ticks) m_ticks = [] { return std::uint32_t(os::tickCountMs()); };
}

void RepeatedErrorReporter::Report(const std::string& text) {
  if (m_window == nullptr || m_messageId == 0) {
    FILE_LOG(logERROR) << "(no window) asked to report error '" << text << "'";
    return;
  }
  // The unsigned difference below survives the clock's wrap: a last post at 0xFFFFFFF0 and now
  // 0x10 give 32 ms.
  const std::uint32_t now = m_ticks();
  // The first report always goes out, however soon after the clock's zero.
  if (m_posted && std::uint32_t(now - m_lastPost) <= m_intervalMs) return;
  // Nothing is noted for a closed window, so the next report tries again.
  if (!m_window->IsWindow()) return;
  FILE_LOG(logERROR) << "posting message '" << text << "'";
  m_window->PostMessage(m_messageId, 0, std::make_unique<std::string>(text));
  m_lastPost = now;
  m_posted = true;
}
