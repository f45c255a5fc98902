/*
 * Turns the client's recording state, counters and cursor values into the short texts and colours
 * of the status bar, and checks a saved window placement. The functions compute from their
 * arguments alone, so the caller passes the time in and repeats the call to refresh a pane.
 * DropsPane is the exception: it remembers the last fraction and when it changed, and needs
 * regular calls for its text to expire.
 */
#include "vorncontrol/frame/StatusTexts.h"

#include <algorithm>
#include <cstdio>

namespace status_texts {

namespace {

constexpr double kMicroSign = 181;

std::uint32_t Component(std::uint32_t color, int shift) { return (color >> shift) & 0xFF; }

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The format must take the value first and then a %c for the sign. The sign is written as one byte
// and afterwards replaced by its two-byte UTF-8 form.
std::string FormatWithMicro(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value, char(int(kMicroSign)));
  // The micro sign as the user's text: UTF-8, not the Latin-1 byte.
  std::string s(text);
  const std::size_t at = s.find(char(int(kMicroSign)));
  if (at != std::string::npos) s.replace(at, 1, "\xC2\xB5");
  return s;
}

// Where a recording is not this client's own, its times are unknown.
bool HasOwnStart(const Recording& r) { return IsRecordingOrPaused(r.serverState) && r.start != 0; }

// Recording and paused have a colour of their own; any other state gives no value, which a pane
// shows as normal.
std::optional<std::uint32_t> RecordingColour(const Recording& r) {
  if (r.serverState == 8) return r.waitingForTimeOrigin ? kWaitingColor : kRecordingColor;
  if (r.serverState == 9) return kPausedColor;
  return std::nullopt;
}

}  // namespace

// t is the weight of a, so 1 gives a and 0 gives b. With components 255 and 0 and t 0.5, the
// result is 127.
std::uint32_t ColorBlend(std::uint32_t a, std::uint32_t b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const double ca = Component(a, shift), cb = Component(b, shift);
    out |= std::uint32_t(cb + (ca - cb) * t) << shift;
  }
  return out;
}

// Rgb(255, 128, 0) becomes Rgb(0, 127, 255); bits above the low 24 are dropped.
std::uint32_t ColorInvert(std::uint32_t color) {
  return Rgb(255 - Component(color, 0), 255 - Component(color, 8), 255 - Component(color, 16));
}

double AdvanceBlinkPhase(double phase) {
  phase += 0.05;
  return phase > 1.0 ? 0.0 : phase;
}

// The normal colour goes first because ColorBlend weights its first argument by the phase.
std::uint32_t BlinkColor(std::uint32_t highlight, std::uint32_t normal, double phase) {
  return ColorBlend(normal, highlight, phase);
}

bool IsRecordingOrPaused(int serverState) { return serverState == 8 || serverState == 9; }

Pane RecordingState(const Recording& r) {
  if (r.serverState == 8) return {r.waitingForTimeOrigin ? "Waiting..." : "Recording", RecordingColour(r)};
  if (r.serverState == 9) return {"Paused", kPausedColor};
  return {};
}

// While recording without a file name the text is empty, but the pane keeps the recording colour.
Pane DataFile(const Recording& r) {
  if (!IsRecordingOrPaused(r.serverState) || r.fileName.empty()) return {{}, RecordingColour(r)};
  return {r.fileName, RecordingColour(r)};
}

// Counts from the start without a break, so pauses are included, unlike in Recorded.
Pane Elapsed(const Recording& r, double now) {
  if (!HasOwnStart(r)) return {{}, RecordingColour(r)};
  return {FormatTimeSpan(now - r.start), RecordingColour(r)};
}

Pane Recorded(const Recording& r, double now) {
  if (!HasOwnStart(r)) return {{}, RecordingColour(r)};
  // Adds the running stretch to the earlier ones: with 60 s recorded before, a resume at 100 and
  // now 130, it gives 90 s. While paused it stands still at recordedBefore.
  const double seconds = r.serverState == 8 ? now - r.lastStartOrResume + r.recordedBefore : r.recordedBefore;
  return {FormatTimeSpan(seconds), RecordingColour(r)};
}

Pane FileSize(const Recording& r) {
  if (!IsRecordingOrPaused(r.serverState)) return {};
  return {FormatFileSize(r.fileBytes), RecordingColour(r)};
}

Pane Frames(const Recording& r) {
  if (!IsRecordingOrPaused(r.serverState)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "Frames: %u", r.frames);
  return {text, RecordingColour(r)};
}

Pane DisplayPaused(bool paused) { return paused ? Pane{"** Display Paused **", kPausedColor} : Pane{}; }

std::string FormatTimeSpan(double seconds) {
  // A negative span shows as zero. 90061 s gives 1:01:01:01, and 3661 s gives 01:01:01 without the
  // day.
  const long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
  const long long days = total / 86400;
  const int hours = int(total / 3600 % 24), minutes = int(total / 60 % 60), secs = int(total % 60);
  char text[48];
  if (days > 0)
    std::snprintf(text, sizeof text, "%lld:%02d:%02d:%02d", days, hours, minutes, secs);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, secs);
  return text;
}

// Units are decimal and kilobytes are cut, not rounded: 999 bytes give 000K and 1500000 give
// 1.50M.
std::string FormatFileSize(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000000ull)
    std::snprintf(text, sizeof text, "%.2fG", double(bytes) * 1e-9);
  else if (bytes >= 1000000ull)
    std::snprintf(text, sizeof text, "%.2fM", double(bytes) * 1e-6);
  else
    std::snprintf(text, sizeof text, "%03uK", unsigned(bytes / 1000));
  return text;
}

// The value is already in the unit; unit only picks the label, and any number but 0, 1 or 2 means
// microseconds.
std::string FormatTime(double value, int unit) {
  if (value == kBlank) return {};
  switch (unit) {
    case 0: return Format("t: %.3f min", value);
    case 1: return Format("t: %.3f sec", value);
    case 2: return Format("t: %.3f mSec", value);
    default: return FormatWithMicro("t: %.3f %cSec", value);
  }
}

std::string FormatVoltage(double value, int unit) {
  if (value == kBlank) return {};
  switch (unit) {
    case 0: return Format("V: %.2f V", value);
    case 1: return Format("V: %.2f mV", value);
    default: return FormatWithMicro("V: %.2f %cV", value);
  }
}

std::string FormatFrequency(double value) {
  if (value == kBlank) return {};
  return Format("f: %.1f Hz", double(float(value)));
}

// Drops take precedence and return before the fraction is looked at, so a fraction that changed
// meanwhile is noticed at the first call without drops. If it returns to 1 at 1000 ms, calls give
// no value until 3001 ms, when the pane is cleared.
std::optional<DropsPane::Change> DropsPane::Update(std::uint32_t drops, float keptFraction, std::uint64_t nowMs) {
  if (drops > 0) {
    char text[32];
    std::snprintf(text, sizeof text, "Drops : %u", drops);
    return Change{text, Colour::Keep};
  }
  // A return to 1 is a change too: the text stays 2001 ms after it.
  if (keptFraction != m_lastFraction) m_lastChangeMs = nowMs;
  std::optional<Change> change;
  if (keptFraction < 1.0f) {
    char text[32];
    // Adding 0.5 rounds to the nearest percent, so 0.999 shows as 100%.
    std::snprintf(text, sizeof text, "RateLimit: %d%%", int(keptFraction * 100.0f + 0.5f));
    change = Change{text, Colour::RateLimit};
  } else if (nowMs - m_lastChangeMs >= 2001) {
    change = Change{{}, Colour::Normal};
  }
  m_lastFraction = keptFraction;
  return change;
}

// The edge comparisons are strict, so a window of zero width or height is refused; a default
// Placement passes.
bool IsUsable(const Placement& p) {
  auto edge = [](int v) { return v >= 0 && v <= 8191; };
  return edge(p.left) && edge(p.top) && edge(p.right) && edge(p.bottom) && p.left < p.right && p.top < p.bottom &&
         p.showCmd <= 11;
}

}  // namespace status_texts
