#pragma once
// What the message log control decides without a window: which rows it
// shows while following the log, pausing and resuming, the texts of its
// cells and of its saved or copied log, and the arguments it mails with.

#include "vornlib/base/VornLog.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornui {

// The control's following of new entries. Rows are ring slots: showing entry
// i gives i mod 2000 + 1 rows, so after a wrap the rows restart from the slot.
// Logging threads only say that something new is there; one such notice may
// stand for many entries, so the log's newest index is what is shown.
class LogFollower {
 public:
  enum class Toggle { Pause, Resume };

  // New entries reached the GUI thread and newest is the log's newest index:
  // the row count to show (the last row made visible), or none while paused.
  // After a pause request the list stops at the control's own pause entry,
  // however many entries came after it.
  std::optional<int> OnEntries(int newest);
  // The space bar or the Pause command; the control then logs its entry.
  Toggle TogglePause();
  // The index the control's own pause entry was stored under.
  void SetPauseEntry(int index) { m_pauseEntry = index; }

  bool paused() const { return m_paused; }
  bool pauseRequested() const { return m_pauseRequested; }
  bool resumeRequested() const { return m_resumeRequested; }

 private:
  bool m_paused = false;
  bool m_pauseRequested = false;
  bool m_resumeRequested = false;
  std::optional<int> m_pauseEntry;
};

// The entries the control logs itself when pausing and resuming.
inline constexpr const char* kLogPausedText = "****** Log is Paused, press space bar to resume";
inline constexpr const char* kLogResumingText = "****** Log Resuming";

// Columns: "Time", then "Code" when shown, then "Message".
int LogColumnCount(bool showCode);
std::string LogCellText(const VornLogEntry& entry, bool showCode, int column);
// One line of the saved text, ending in "\n".
std::string LogLine(const VornLogEntry& entry, bool showCode);
// Every kept entry, oldest first, one line each; each entry copied whole.
std::string BuildLogText(const VornLog& log, bool showCode);

// The mail body: the newest whole lines of text that fit in limit bytes (a
// single newest line longer than that is cut to its last limit bytes).
inline constexpr std::size_t kMailArgumentBytes = 128 * 1024;
std::string NewestLinesThatFit(std::string_view text, std::size_t limit = kMailArgumentBytes);
// An address the mail tool takes as its recipient and nothing else: not
// empty, no option ("-..."), no blanks or control characters, at most 254
// bytes.
bool IsUsableMailAddress(const std::string& address);
// The arguments of xdg-email: subject and body as options, then the address.
std::vector<std::string> MailLogArguments(const std::string& subject, std::string_view text,
                                          const std::string& address);


}  // namespace vornui
