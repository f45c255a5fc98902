/*
 * Plain calculations with no window involved: the rectangle for a pane floated in the centre, and
 * the mapping from a stored theme value to its name and command id.
 */
#include "vornui/frame/FrameRules.h"

namespace frame_rules {

Rect CentredFloatingRect(int clientWidth, int clientHeight, int width, int height) {
  const int cx = clientWidth / 2;
  const int cy = clientHeight / 2;
  // A client of 1000 x 800 and a pane of 300 x 200 give half sizes 160 and 100, so the result is
  // 340, 300, 660, 500.
  const int halfWidth = (width + 20) >> 1;
  const int halfHeight = height >> 1;
  Rect r{cx - halfWidth, cy - halfHeight, cx + halfWidth, cy + halfHeight};
  // With a client height of 200 and a pane height of 300 the top would be -50; this sets top 10
  // and bottom 260.
  if (cy - halfHeight < 10) {
    r.top = 10;
    r.bottom = cy + halfHeight + 10;
  }
  return r;
}

Theme ThemeForValue(int value) {
  if (value == 6) return Theme::KorvanBlueVista;
  if (value == 2) return Theme::KorvanBlue;
  return Theme::IcyGrey;
}

const char* ThemeName(Theme theme) {
  switch (theme) {
    case Theme::KorvanBlue:
      return "Korvan Blue";
    case Theme::KorvanBlueVista:
      return "Korvan Blue Vista";
    case Theme::IcyGrey:
      return "Icy Grey";
  }
  // Reached by a value cast to Theme that is none of the enumerators.
  return "Icy Grey";
}

int ThemeCommand(Theme theme) {
  switch (theme) {
    case Theme::KorvanBlue:
      return 46010;
    case Theme::KorvanBlueVista:
      return 46062;
    case Theme::IcyGrey:
      return 46009;
  }
  return 46009;
}

}  // namespace frame_rules
