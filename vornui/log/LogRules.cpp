/*
 * Turns the log's newest index into a row count, and log entries into cell texts, text lines and
 * mail arguments, without touching a widget. TogglePause only records a request; the next
 * OnEntries call carries it out, so a pause or resume takes effect when a notice arrives. Cells
 * and lines share shownMessage, so a debug entry reads the same in the list and in the saved text.
 */
#include "vornui/log/LogRules.h"

#include "vornlib/base/ProgramPaths.h"

#include <algorithm>

namespace vornui {

std::optional<int> LogFollower::OnEntries(int newest) {
  if (m_resumeRequested) {
    m_paused = false;
    m_resumeRequested = false;
  } else if (m_paused) {
    return std::nullopt;
  }
  int shown = newest;
  // The pause entry itself is still shown; following stops after it.
  if (m_pauseRequested) {
    // Entries may have been stored after the pause entry: with pause entry 3 and newest 9, index 3
    // is shown, which gives 4 rows.
    if (m_pauseEntry) shown = std::min(shown, *m_pauseEntry);
    m_paused = true;
    m_pauseRequested = false;
    m_pauseEntry.reset();
  }
  // An empty log has newest -1 and gives 0 rows; index 1999 gives 2000 rows and index 2000 gives
  // 1.
  return shown < 0 ? 0 : shown % VornLog::size + 1;
}

LogFollower::Toggle LogFollower::TogglePause() {
  if (m_paused) {
    m_resumeRequested = true;
    return Toggle::Resume;
  }
  m_pauseRequested = true;
  // An index left from an earlier request must not limit this pause; until SetPauseEntry is
  // called, the pause stops at the newest entry.
  m_pauseEntry.reset();
  return Toggle::Pause;
}

int LogColumnCount(bool showCode) { return showCode ? 3 : 2; }

namespace {

std::string shownMessage(const VornLogEntry& e) {
  return e.level == 1 ? std::string("*DEBUG* ") + e.message : std::string(e.message);
}

}  // namespace

std::string LogCellText(const VornLogEntry& entry, bool showCode, int column) {
  if (column == 0) return entry.time;
  if (showCode && column == 1) return entry.code;
  if (column == LogColumnCount(showCode) - 1) return shownMessage(entry);
  return {};
}

std::string LogLine(const VornLogEntry& entry, bool showCode) {
  std::string line = entry.time;
  line += ' ';
  if (showCode) {
    line += entry.code;
    line += ' ';
  }
  line += shownMessage(entry);
  line += '\n';
  return line;
}

std::string BuildLogText(const VornLog& log, bool showCode) {
  int newest = log.newest.load();
  std::string text;
  std::vector<VornLogEntry> chunk;
  // In chunks, so the loggers never wait for the whole ring to be copied.
  constexpr int kChunk = 100;
  // With newest 2499 the first index is 500, so 2000 entries are read; with newest -1 the loop
  // does not run and the text is empty.
  for (int first = std::max(0, newest - (VornLog::size - 1)); first <= newest; first += kChunk) {
    chunk.clear();
    log.CopyEntries(first, std::min(newest, first + kChunk - 1), chunk);
    for (const auto& e : chunk) text += LogLine(e, showCode);
  }
  return text;
}

std::string NewestLinesThatFit(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t start = text.size() - limit;
  // Start at a line's beginning: after the first newline at or past start - 1.
  std::size_t nl = text.find('\n', start - 1);
  // A newline that ends the text has no line after it; starting there would give an empty body, so
  // the cut inside the last line stands.
  if (nl != std::string_view::npos && nl + 1 < text.size()) start = nl + 1;
  return std::string(text.substr(start));
}

bool IsUsableMailAddress(const std::string& address) {
  if (address.empty() || address.size() > 254 || address[0] == '-') return false;
  // Unsigned, so that bytes from 0x80 up are not taken for negative values and refused as control
  // characters.
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

std::vector<std::string> MailLogArguments(const std::string& subject, std::string_view text,
                                          const std::string& address) {
  return {"--utf8", "--subject", subject, "--body", NewestLinesThatFit(text), address};
}

}  // namespace vornui
