#pragma once
// Where the about box puts its version line, icon and build line below the
// banner: the version centred, and the icon and build line as one centred
// group on the line under it. Plain numbers, so the rule is tested as a table.

namespace about_layout {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Input {
  int clientWidth = 0;     // W
  int bannerHeight = 0;    // B
  int versionHeight = 0;   // h, the version line's height before it is placed
  int versionWidth = 0;    // v, of its text
  int buildWidth = 0;      // b, of its text
  int iconWidth = 0;
  int iconHeight = 0;
  int buildHeight = 0;     // L
};

struct Placement {
  Rect version, icon, build;
};

inline Placement Place(const Input& in) {
  const int W = in.clientWidth, B = in.bannerHeight, h = in.versionHeight, b = in.buildWidth;
  const int I = in.iconWidth, J = in.iconHeight, L = in.buildHeight;
  Placement p;
  p.version = {(W - in.versionWidth) / 2, 2 * h + B, in.versionWidth, static_cast<int>(1.5 * h)};
  p.icon = {static_cast<int>(((W - b) - 0.25 * I) * 0.5), 4 * h + B, I, J};
  p.build = {static_cast<int>((W - b - I) / 2 + 1.75 * I), static_cast<int>(4 * h + B + 0.5 * J - 0.5 * L), b, L};
  return p;
}

}  // namespace about_layout
