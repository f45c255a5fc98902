/*
 * Computes what the views draw and where, as plain values without touching GL. An axis range maps
 * data to the cube, and the resulting zero positions feed the wall lines, the zero axes and the
 * placing of names. The camera decides which walls stay, and those flags in turn decide which
 * names are placed. A placed text becomes a plane matrix, which is joined with the camera and
 * projection matrices into one painter transform. Nothing is kept between calls, so the results
 * depend on the arguments and, for text widths, on the font.
 */
#include "vornui/gl/OglScene.h"

#include "vornui/gl/OglCamera.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;
// Deeper inside than the wall lines at 0.999, so a name stands in front of the grid.
constexpr float kNameInset = 0.98f;  // names lie 0.02 inside their face
constexpr float kNameOffset = 0.05f;

}  // namespace

// With minimum 10 and half-range 5, the values 10, 15 and 20 land on -1, 0 and 1. A half-range
// that is zero, negative or not finite counts as 1, and a result that is not finite becomes 0.
// Values outside the range are not clamped.
float OglAxisRange::ToCube(double v) const {
  const double half = std::isfinite(halfRange) && halfRange > 0 ? halfRange : 1.0;
  const double c = (v - minimum) / half - 1.0;
  return std::isfinite(c) ? float(c) : 0.0f;
}

// --- walls ---

OglWallFlags WallsOffEyeSide(const OglCamera& camera) {
  const double a = camera.azimuth * kRadPerDeg, e = camera.elevation * kRadPerDeg, d = camera.distance;
  const double ex = camera.lookAt.x() - std::sin(a) * d;
  const double ey = camera.lookAt.y() + std::sin(e) * d;
  const double ez = camera.lookAt.z() + std::cos(a) * std::cos(e) * d;
  OglWallFlags walls;
  // All walls start as kept, and one is dropped only when the eye lies beyond its face; an eye
  // inside the cube keeps all six. At zero angles, distance 3 and a look-at point at the origin,
  // ez is 3 and only the +z wall goes.
  walls.fill(true);
  // Upside down the eye's x turns over.
  const bool overturned = camera.elevation > 90.0f && camera.elevation < 270.0f;
  const OglWall xLow = overturned ? kWallXPlus : kWallXMinus;
  const OglWall xHigh = overturned ? kWallXMinus : kWallXPlus;
  if (ex < -1) walls[xLow] = false;
  if (ex > 1) walls[xHigh] = false;
  if (ey < -1) walls[kWallFloor] = false;
  if (ey > 1) walls[kWallCeiling] = false;
  if (ez < -1) walls[kWallZMinus] = false;
  if (ez > 1) walls[kWallZPlus] = false;
  return walls;
}

OglWallFlags DrawnWalls(const OglWallFlags& offEyeSide, bool showWalls) {
  OglWallFlags drawn = offEyeSide;
  // The floor and ceiling keep their flags here, so they can be drawn even with the walls hidden.
  if (!showWalls) {
    for (OglWall side : {kWallXMinus, kWallXPlus, kWallZMinus, kWallZPlus}) drawn[side] = false;
  }
  return drawn;
}

QVector3D AxisZeroPositions(const std::array<OglAxisRange, 3>& ranges) {
  // A range that does not contain 0 gives a position outside the cube: minimum 10 with half-range
  // 5 gives -3.
  return {ranges[0].ToCube(0), ranges[1].ToCube(0), ranges[2].ToCube(0)};
}

OglWallGeometry WallGeometry(OglWall wall, const QVector3D& zero) {
  // The wall's fixed axis and side; the face spans the other two.
  const int fixed = wall == kWallXMinus || wall == kWallXPlus ? 0 : wall == kWallFloor || wall == kWallCeiling ? 1 : 2;
  const float side = wall == kWallXMinus || wall == kWallFloor || wall == kWallZMinus ? -1.0f : 1.0f;
  // The two free axes in rising order: Y and Z for an x wall, X and Z for floor and ceiling, X and
  // Y for a z wall.
  const int u = fixed == 0 ? 1 : 0, v = fixed == 2 ? 1 : 2;
  auto point = [&](float onFixed, float onU, float onV) {
    QVector3D p;
    p[fixed] = onFixed;
    p[u] = onU;
    p[v] = onV;
    return p;
  };
  // A line at `at` on axis `across`, running the whole face along the other.
  auto line = [&](int across, float at) {
    // Multiplying by the side pulls the line toward the cube's centre on either wall of a pair:
    // -0.999 or 0.999.
    const float inset = side * kOglLineInset;
    return across == u ? OglSegment{point(inset, at, -1), point(inset, at, 1)}
                       : OglSegment{point(inset, -1, at), point(inset, 1, at)};
  };
  OglWallGeometry g;
  // The corners go round the edge in order, so they can be drawn as one quad without crossing.
  g.face = {point(side, -1, -1), point(side, 1, -1), point(side, 1, 1), point(side, -1, 1)};
  // A side wall ends up with six grid lines, the floor and the ceiling with twelve each.
  for (int axis : {u, v}) {
    if (fixed != 1 && axis != 1) continue;  // side walls carry only the Y grid
    for (float at : kOglGridLines) g.grid.push_back(line(axis, at));
  }
  g.zeroLines = {line(u, zero[u]), line(v, zero[v])};
  return g;
}

std::array<OglSegment, 3> ZeroAxes(const QVector3D& zero) {
  const float x = zero.x(), y = zero.y(), z = zero.z();
  return {OglSegment{{-1, y, z}, {1, y, z}}, OglSegment{{x, 1, z}, {x, -1, z}}, OglSegment{{x, y, 1}, {x, y, -1}}};
}

// --- text ---

QFont OglTextFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(kOglFontPixels);
  font.setWeight(QFont::Normal);
  return font;
}

double GetTextWidth(const QString& text) {
  // Pixels over the font's pixel height: an advance of 25 pixels is 2.5 units, to be multiplied by
  // a text's size for its length in the scene.
  return QFontMetricsF(OglTextFont()).horizontalAdvance(text) / kOglFontPixels;
}

QMatrix4x4 TextPlaneMatrix(const QVector3D& at, float s, int orientation) {
  QMatrix4x4 m;
  // Returning before the translation means that such a text ignores its position and size too.
  if (orientation < kTextAboutY || orientation > kTextOnCeilingAlongZ) return m;
  m.translate(at);
  switch (orientation) {
    case kTextAboutY:
    case kTextAboutYMirrored: m.rotate(90, 0, 1, 0); break;
    case kTextFacing: break;
    case kTextAboutY180: m.rotate(180, 0, 1, 0); break;
    case kTextOnFloor:
    case kTextOnCeiling: m.rotate(-90, 1, 0, 0); break;
    case kTextOnFloorAlongZ:
    case kTextOnCeilingAlongZ:
      // The later rotation acts first: the baseline turns from +x to +y, then is laid down to
      // point along -z. Swapping the two calls would turn the text out of the floor plane.
      m.rotate(-90, 1, 0, 0);
      m.rotate(90, 0, 0, 1);
      break;
  }
  // The half that a negative scale mirrors is chosen by orientation: along the baseline the text
  // then runs toward +z instead of -z, and on the ceiling its upright direction turns over so that
  // it reads from below.
  const float sx = orientation == kTextAboutYMirrored ? -s : s;
  const float sy = orientation == kTextOnCeiling || orientation == kTextOnCeilingAlongZ ? -s : s;
  m.scale(sx, sy, s);
  return m;
}

OglTextTransform DrawText3DTransform(const QMatrix4x4& modelView, const QMatrix4x4& projection,
                                     const OglViewport& viewport, const QMatrix4x4& textPlane) {
  // The viewport's y is not needed: it raises the GL position and the widget's height by the same
  // amount, so it cancels when y is flipped.
  const float vx = float(viewport[0]), vw = float(viewport[2]), vh = float(viewport[3]);
  // Clip coordinates to widget pixels, y down: the widget is y + height high.
  const QMatrix4x4 window(vw / 2, 0, 0, vx + vw / 2,
                          0, -vh / 2, 0, vh / 2,
                          0, 0, 1, 0,
                          0, 0, 0, 1);
  // Painter pixels of the 10-pixel font to font units, y up.
  const float unit = 1.0f / kOglFontPixels;
  const QMatrix4x4 font(unit, 0, 0, 0,
                        0, -unit, 0, 0,
                        0, 0, 1, 0,
                        0, 0, 0, 1);
  // Read from the right: painter pixels, font units, scene, eye, clip, then widget pixels. The
  // division by w is left to QTransform.
  const QMatrix4x4 t = window * projection * modelView * textPlane * font;
  OglTextTransform out;
  // QTransform multiplies row vectors, so the matrix goes in transposed. The z column drops out
  // because the text lies at z = 0, and the z row because a painter has no depth.
  out.transform = QTransform(t(0, 0), t(1, 0), t(3, 0), t(0, 1), t(1, 1), t(3, 1), t(0, 3), t(1, 3), t(3, 3));
  // This element is the clip w of the text's origin alone; other parts of a long text may lie on
  // the other side of the eye.
  out.inFront = t(3, 3) > 0;
  return out;
}

// --- projection ---

QMatrix4x4 PerspectiveProjection(double fieldOfViewDegrees, int clientWidth, int clientHeight) {
  // The finiteness test comes first because clamp would let a NaN through into the matrix.
  const double fov = std::isfinite(fieldOfViewDegrees) ? std::clamp(fieldOfViewDegrees, 30.0, 90.0) : 45.0;
  const double aspect = clientHeight == 0 ? 1.0 : double(clientWidth) / clientHeight;
  QMatrix4x4 m;
  m.perspective(float(fov), float(aspect), 0.1f, 10.0f);
  return m;
}

QMatrix4x4 Ortho2DProjection(int clientWidth, int clientHeight) {
  QMatrix4x4 m;
  m.ortho(0, float(clientWidth), 0, float(clientHeight), -1, 1);
  return m;
}

std::optional<QVector3D> ProjectPoint(const QVector3D& object, const QMatrix4x4& modelView,
                                      const QMatrix4x4& projection, const OglViewport& viewport) {
  const double in[4] = {object.x(), object.y(), object.z(), 1.0};
  double eye[4], clip[4];
  for (int r = 0; r < 4; ++r) {
    eye[r] = 0;
    for (int c = 0; c < 4; ++c) eye[r] += double(modelView(r, c)) * in[c];
  }
  for (int r = 0; r < 4; ++r) {
    clip[r] = 0;
    for (int c = 0; c < 4; ++c) clip[r] += double(projection(r, c)) * eye[c];
  }
  // Only a w of exactly 0 is refused, as it cannot be divided by. A point behind a perspective eye
  // has a negative w and still gets a position.
  if (clip[3] == 0.0) return std::nullopt;
  const double nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
  return QVector3D(float(viewport[0] + viewport[2] * (nx + 1) / 2), float(viewport[1] + viewport[3] * (ny + 1) / 2),
                   float((nz + 1) / 2));
}

// --- what stands on the walls ---

std::vector<OglTextPlacement> AxisNamePlacements(const OglWallFlags& drawn, const QVector3D& zero,
                                                 const std::array<QString, 3>& names) {
  const QString &xName = names[0], &yName = names[1], &zName = names[2];
  const float zx = zero.x(), zz = zero.z();
  std::vector<OglTextPlacement> out;
  auto place = [&](const QString& text, QVector3D at, int orientation) {
    if (!text.isEmpty()) out.push_back({text, at, kOglAxisNameSize, orientation});
  };
  auto width = [](const QString& text) { return float(GetTextWidth(text)) * kOglAxisNameSize; };
  // The Y names start beside the zero axis and read away from it, so the sign of the offset
  // follows each orientation's reading direction.
  if (drawn[kWallXMinus]) place(yName, {-kNameInset, 0.5f, zz - kNameOffset}, kTextAboutY);
  if (drawn[kWallXPlus]) place(yName, {kNameInset, 0.5f, zz + kNameOffset}, kTextAboutYMirrored);
  if (drawn[kWallZMinus]) place(yName, {zx + kNameOffset, 0.5f, -kNameInset}, kTextFacing);
  if (drawn[kWallZPlus]) place(yName, {zx - kNameOffset, 0.5f, kNameInset}, kTextAboutY180);
  // Floor and ceiling: the X name centred on the half away from the zero
  // axis, the Z name likewise along z.
  const float xAt = (zx > 0 ? -0.5f : 0.5f) - width(xName) / 2;
  // The Z name runs toward -z, so it starts half its width above the centre: at 0.6 for the same
  // numbers.
  const float zAt = width(zName) / 2 + (zz > 0 ? -0.5f : 0.5f);
  if (drawn[kWallFloor]) {
    place(xName, {xAt, -kNameInset, zz - kNameOffset}, kTextOnFloor);
    place(zName, {zx - kNameOffset, -kNameInset, zAt}, kTextOnFloorAlongZ);
  }
  if (drawn[kWallCeiling]) {
    place(xName, {xAt, kNameInset, zz + kNameOffset}, kTextOnCeiling);
    place(zName, {zx + kNameOffset, kNameInset, zAt}, kTextOnCeilingAlongZ);
  }
  return out;
}

OglLookAtIcon LookAtIcon(const QVector3D& lookAt) {
  OglLookAtIcon icon;
  icon.origin = lookAt;
  const std::array<QString, 3> labels{QStringLiteral("+X"), QStringLiteral("+Y"), QStringLiteral("+Z")};
  for (int i = 0; i < 3; ++i) {
    // The vector starts as zero, so setting one component gives an arm along that axis alone.
    QVector3D arm;
    arm[i] = kOglLookAtArm;
    icon.ends[i] = lookAt + arm;
    icon.labels[i] = {labels[i], icon.ends[i], kOglLookAtTextSize, kTextFacing};
  }
  return icon;
}

// --- colours ---

OglColors DefaultOglColors() {
  auto rgb = [](int r, int g, int b) { return OglColor{r / 255.0f, g / 255.0f, b / 255.0f}; };
  OglColors c;
  c.units.fill(rgb(20, 120, 150));
  c.background = rgb(0, 0, 0);
  c.zeroAxes = rgb(20, 120, 150);
  c.text = rgb(255, 255, 255);
  c.sideWalls = rgb(155, 155, 155);
  c.floor = rgb(155, 155, 155);
  c.gridLines = rgb(255, 55, 55);
  c.lookAt = rgb(55, 55, 255);
  c.invalid = rgb(55, 55, 55);
  return c;
}

// --- printing ---

OglPrintSize PrintPictureSize(int pageWidth, int pageHeight, int pixelsPerInch, int clientWidth, int clientHeight) {
  // Also keeps the divisions below from meeting a zero client size.
  if (pageWidth <= 0 || pageHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) return {};
  const long long pw = pageWidth, ph = pageHeight, cw = clientWidth, ch = clientHeight;
  long long w = 0, h = 0;
  // Compares the page's and the view's aspects by cross-multiplying, without rounding. A 2000 x
  // 3000 page and an 800 x 600 view give 1,200,000 < 2,400,000, so the width is filled and the
  // picture is 2000 x 1500.
  if (pw * ch < ph * cw) {
    w = pw;
    h = pw * ch / cw;
  } else {
    h = ph;
    w = ph * cw / ch;
  }
  double scale = 1;
  // 8000 x 6000 needs 144,000,000 bytes and is halved twice, to 2000 x 1500 with scale 0.25; 4000
  // x 3000 is still too big at 36,000,000.
  while (w * h * 3 > kOglPrintBytes) {
    w /= 2;
    h /= 2;
    scale /= 2;
  }
  // A very flat view can round to nothing: 1000 x 1 on a 10 x 10 page gives height 0.
  if (w <= 0 || h <= 0) return {};
  // The density shrinks with the scale, so a halved picture keeps its size on paper.
  return {int(w), int(h), scale, int(std::trunc(scale * pixelsPerInch * 39.444444))};
}
