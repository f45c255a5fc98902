#pragma once
// The frame's rules that need no window: hint arguments, where a floating
// pane goes, which theme a stored value means, docking-pane ids.

#include <cstdint>
#include <string>

namespace frame_rules {

// Source id in bits 16-23 (cut to its low byte), channel in bits 0-15.
constexpr std::uint32_t PackHint(int source, int channel) {
  return (std::uint32_t(source & 0xFF) << 16) | std::uint32_t(channel & 0xFFFF);
}
constexpr int HintSource(std::uint32_t argument) { return int((argument >> 16) & 0xFF); }
constexpr int HintChannel(std::uint32_t argument) { return int(argument & 0xFFFF); }

struct Rect {
  int left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

// A pane floated without a place of its own: centred on the frame's client
// area, 20 wider than its default size, its top kept at least 10 down.
Rect CentredFloatingRect(int clientWidth, int clientHeight, int width, int height);

enum class Theme { KorvanBlue = 2, IcyGrey = 4, KorvanBlueVista = 6 };
// 6 and 2 are themselves; every other value is "Icy Grey".
Theme ThemeForValue(int value);
const char* ThemeName(Theme theme);
int ThemeCommand(Theme theme);

// Docking-pane ids are 100 + the pane counter.
constexpr std::uint32_t kFirstPaneId = 100;

}  // namespace frame_rules
