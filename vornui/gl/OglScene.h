#pragma once
// The OpenGL views' scene without a context: the unit cube of walls round
// the data, the names and points drawn on it, the projections, the text
// planes that a QPainter pass draws over the GL picture, and the size of
// the printed picture.

#include <QFont>
#include <QMatrix4x4>
#include <QString>
#include <QTransform>
#include <QVector3D>

#include <array>
#include <optional>
#include <vector>

class OglCamera;

// --- axes ---

// An axis range: v is drawn at (v - minimum) / halfRange - 1, so the data
// fill the cube -1 .. +1. A range without extent keeps the cube finite.
struct OglAxisRange {
  double minimum = 0;
  double halfRange = 1;
  float ToCube(double v) const;
};

// --- walls ---

enum OglWall : int { kWallXMinus, kWallXPlus, kWallFloor, kWallCeiling, kWallZMinus, kWallZPlus, kWallCount };
using OglWallFlags = std::array<bool, kWallCount>;

// Every wall but those on the eye's side.
OglWallFlags WallsOffEyeSide(const OglCamera& camera);
// Of those, the ones drawn: the four side walls only while walls are shown.
OglWallFlags DrawnWalls(const OglWallFlags& offEyeSide, bool showWalls);

// Where the grid lines lie on every axis, in cube coordinates.
inline constexpr std::array<float, 6> kOglGridLines{-1.0f, -0.6f, -0.2f, 0.2f, 0.6f, 1.0f};
// Lines on a wall lie this far inside its face, so they show over it.
inline constexpr float kOglLineInset = 0.999f;

struct OglSegment {
  QVector3D from, to;
  friend bool operator==(const OglSegment&, const OglSegment&) = default;
};

// The cube positions of the three axes' zero.
QVector3D AxisZeroPositions(const std::array<OglAxisRange, 3>& ranges);

// What one wall draws: its face, its grid lines (side walls the Y grid,
// floor and ceiling the X and Z grids) and the lines through the zero
// positions of its two axes.
struct OglWallGeometry {
  std::array<QVector3D, 4> face;
  std::vector<OglSegment> grid;
  std::array<OglSegment, 2> zeroLines;
};
OglWallGeometry WallGeometry(OglWall wall, const QVector3D& zero);

// The three dotted axes through the zero point, each across the cube.
std::array<OglSegment, 3> ZeroAxes(const QVector3D& zero);

// --- text ---

// How a text plane is turned (DrawText3D's orientation); any other value
// draws the text untransformed at the current origin.
enum OglTextOrientation : int {
  kTextAboutY = 0,             // on a wall x = const
  kTextAboutYMirrored = 1,
  kTextFacing = 2,             // on a wall z = const, read from +z
  kTextAboutY180 = 3,
  kTextOnFloor = 4,
  kTextOnFloorAlongZ = 5,
  kTextOnCeiling = 6,
  kTextOnCeilingAlongZ = 7,
};

// The text font: 10 pixels high; one font unit is its height.
inline constexpr int kOglFontPixels = 10;
QFont OglTextFont();
// The text's advance in font units (a QGuiApplication must run).
double GetTextWidth(const QString& text);

// Font units to scene: the translation, rotation and scale of orientation.
QMatrix4x4 TextPlaneMatrix(const QVector3D& at, float size, int orientation);

// Where a QPainter over the view draws a text plane: the projective map from
// the painter's coordinates of the 10-pixel font (origin on the baseline, y
// down) to the widget's pixels (y down). inFront is false when the text's
// origin lies behind the eye (the pass skips it).
struct OglTextTransform {
  QTransform transform;
  bool inFront = false;
};
// viewport: x, y, width, height as glViewport takes them; the widget is
// y + height pixels high.
using OglViewport = std::array<int, 4>;
OglTextTransform DrawText3DTransform(const QMatrix4x4& modelView, const QMatrix4x4& projection,
                                     const OglViewport& viewport, const QMatrix4x4& textPlane);

// --- projection ---

// The perspective of the views: field of view clamped to 30 .. 90 degrees,
// near plane 0.1, far plane 10; a client height of 0 gives aspect 1.
QMatrix4x4 PerspectiveProjection(double fieldOfViewDegrees, int clientWidth, int clientHeight);
// Pixels from (0, 0) to (width, height).
QMatrix4x4 Ortho2DProjection(int clientWidth, int clientHeight);

// Object to window coordinates as the GL pipeline places them (y up, depth
// 0 .. 1); nothing for a point with clip w of 0.
std::optional<QVector3D> ProjectPoint(const QVector3D& object, const QMatrix4x4& modelView,
                                      const QMatrix4x4& projection, const OglViewport& viewport);

// --- what stands on the walls ---

struct OglTextPlacement {
  QString text;
  QVector3D at;
  float size = 0;
  int orientation = kTextFacing;
  friend bool operator==(const OglTextPlacement&, const OglTextPlacement&) = default;
};

inline constexpr float kOglAxisNameSize = 0.13f;
inline constexpr float kOglLookAtArm = 0.02f;
inline constexpr float kOglLookAtTextSize = 0.006f;

// The axis names on the drawn walls; zero is the cube position of each
// axis's 0, names the X, Y and Z names (an empty name is not placed).
std::vector<OglTextPlacement> AxisNamePlacements(const OglWallFlags& drawn, const QVector3D& zero,
                                                 const std::array<QString, 3>& names);

// The look-at icon: three arms from the point along +x, +y and +z, with
// "+X", "+Y" and "+Z" at their ends.
struct OglLookAtIcon {
  QVector3D origin;
  std::array<QVector3D, 3> ends;
  std::array<OglTextPlacement, 3> labels;
};
OglLookAtIcon LookAtIcon(const QVector3D& lookAt);

// --- colours ---

struct OglColor {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const OglColor&, const OglColor&) = default;
};
struct OglColors {
  std::array<OglColor, 27> units;
  OglColor background, zeroAxes, text, sideWalls, floor, gridLines, lookAt, invalid;
};
OglColors DefaultOglColors();

// --- printing ---

inline constexpr long long kOglPrintBytes = 0x2000000;  // 24-bit picture, at most 32 MiB

// The printed picture: the client area's aspect filling the page's width or
// height, halved until width x height x 3 bytes fit; nothing (0 x 0) for a
// zero-size view or page.
struct OglPrintSize {
  int width = 0;
  int height = 0;
  double scale = 1;  // halved with the picture
  int pixelsPerMetre = 0;
  friend bool operator==(const OglPrintSize&, const OglPrintSize&) = default;
};
OglPrintSize PrintPictureSize(int pageWidth, int pageHeight, int pixelsPerInch, int clientWidth, int clientHeight);
