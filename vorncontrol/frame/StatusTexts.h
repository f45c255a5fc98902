#pragma once
// The client frame's rules that need no window: the status bar's texts and
// colours, the blink of panes that need attention, the cursor readouts, the
// colour helpers of the grid windows and the saved window placement.

#include <cstdint>
#include <optional>
#include <string>

namespace status_texts {

// 24-bit colours, red in the low byte.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }
inline constexpr std::uint32_t kRecordingColor = Rgb(51, 255, 0);
inline constexpr std::uint32_t kWaitingColor = Rgb(255, 128, 0);
inline constexpr std::uint32_t kPausedColor = Rgb(240, 240, 0);
inline constexpr std::uint32_t kRateLimitColor = Rgb(255, 255, 0);
inline constexpr std::uint32_t kDropsHighlight = Rgb(255, 51, 0);
inline constexpr std::uint32_t kContSnapshotHighlight = Rgb(50, 50, 200);
inline constexpr std::uint32_t kSpikeSnapshotHighlight = Rgb(0, 240, 0);

// Per 8-bit component b + (a - b) * t, t clamped to 0..1, truncated.
std::uint32_t ColorBlend(std::uint32_t a, std::uint32_t b, double t);
std::uint32_t ColorInvert(std::uint32_t color);

// One blink step: the phase advances by 0.05 and wraps to 0 above 1; the
// colour goes from the highlight (0) back to the normal one (1).
double AdvanceBlinkPhase(double phase);
std::uint32_t BlinkColor(std::uint32_t highlight, std::uint32_t normal, double phase);

// What the recording panes show, as the client sees it.
struct Recording {
  int serverState = 0;  // 8 recording, 9 paused
  bool waitingForTimeOrigin = false;
  std::string fileName;
  // Seconds on the client's clock; a start of 0 means this client did not
  // start the recording it sees.
  double start = 0;
  double lastStartOrResume = 0;
  double recordedBefore = 0;
  std::uint64_t fileBytes = 0;
  std::uint32_t frames = 0;
};

struct Pane {
  std::string text;
  // Empty: the normal colour.
  std::optional<std::uint32_t> color;
  bool operator==(const Pane&) const = default;
};

bool IsRecordingOrPaused(int serverState);
Pane RecordingState(const Recording& r);
Pane DataFile(const Recording& r);
// Elapsed and recorded time at now (seconds, the clock of start).
Pane Elapsed(const Recording& r, double now);
Pane Recorded(const Recording& r, double now);
Pane FileSize(const Recording& r);
Pane Frames(const Recording& r);
Pane DisplayPaused(bool paused);

// "%H:%M:%S", or "%D:%H:%M:%S" from a day on.
std::string FormatTimeSpan(double seconds);
// "%.2fG", "%.2fM" or "%03uK".
std::string FormatFileSize(std::uint64_t bytes);

// Readouts; a value of -1e100 is blank and gives an empty text.
inline constexpr double kBlank = -1e100;
std::string FormatTime(double value, int unit);
std::string FormatVoltage(double value, int unit);
std::string FormatFrequency(double value);

// The drops pane: the drop count, else the spike rate limit, which stays
// shown for 2001 ms after the fraction returned to 1.
class DropsPane {
 public:
  enum class Colour { Keep, RateLimit, Normal };
  struct Change {
    std::string text;
    Colour colour = Colour::Keep;
    bool operator==(const Change&) const = default;
  };
  // drops, the kept fraction and the tick count in ms; no value leaves the
  // pane as it is.
  std::optional<Change> Update(std::uint32_t drops, float keptFraction, std::uint64_t nowMs);

 private:
  float m_lastFraction = 1.0f;
  std::uint64_t m_lastChangeMs = 0;
};

// The client's window placement as the profile's section "Window" keeps it.
struct Placement {
  int flags = 0;
  int showCmd = 1;
  int minX = 0, minY = 0, maxX = 0, maxY = 0;
  int left = 0, right = 800, top = 0, bottom = 600;
  bool operator==(const Placement&) const = default;
};
// A placement worth applying: each edge in 0..8191, left < right, top <
// bottom and showCmd at most 11.
bool IsUsable(const Placement& p);

}  // namespace status_texts
