// The walls, names, projections, text planes and print sizes of the OpenGL
// views, worked out by hand and checked against one another: a text plane
// lands where the projection puts its corners, the walls kept are never
// the eye's.

#include "vornui/gl/OglCamera.h"
#include "vornui/gl/OglScene.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cmath>
#include <numbers>

namespace {

// Absolute tolerance for scene coordinates, which mostly lie between -1 and 1. Comparisons in
// window pixels use wider ones of their own, 0.01 or 1e-3.
constexpr float kTol = 1e-4f;

// Text widths need a running QGuiApplication (offscreen).
class GuiEnvironment : public ::testing::Environment {
 public:
  // Both environment variables must be set before the QGuiApplication is constructed, because its
  // constructor picks and starts the platform plugin.
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static, so that the folder object outlives this function: the tests run after SetUp has
    // returned and still need the runtime directory.
    static testsupport::TempFolder runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    // QGuiApplication keeps a reference to argc and uses the argv strings for as long as it lives,
    // so all three must be static, not locals of SetUp.
    static int argc = 1;
    static char name[] = "vornui_gl_tests";
    static char* argv[] = {name, nullptr};
    // An application that already exists is kept, since Qt allows one per process. Nothing here
    // deletes the new one, so it stays until the process ends.
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
  }
};
// The initialiser does the work: it registers the environment before main runs the tests.
// Googletest takes ownership of the object, so it must not be deleted here.
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Angles are in degrees. With the look-at point at the origin, azimuth 0 puts the eye on +z,
// azimuth 270 on +x, and elevation 90 above the cube.
OglCamera Camera(float azimuth, float elevation, float distance, QVector3D lookAt = {}) {
  OglCamera c;
  c.azimuth = azimuth;
  c.elevation = elevation;
  c.distance = distance;
  c.lookAt = lookAt;
  return c;
}

// Compares each component on its own, so one wrong coordinate is reported by itself along with the
// text in `what`.
void ExpectNear(const QVector3D& got, const QVector3D& want, float tol, const std::string& what) {
  EXPECT_NEAR(got.x(), want.x(), tol) << what;
  EXPECT_NEAR(got.y(), want.y(), tol) << what;
  EXPECT_NEAR(got.z(), want.z(), tol) << what;
}

// --- walls ---

TEST(OglWalls, TheWallsOnTheEyesSideAreLeftOut) {
  constexpr bool T = true, F = false;
  struct Case {
    const char* name;
    // The eye stands `distance` from the look-at point. For "from a corner" (315, 45, 4) it is 4 *
    // sin 45 = 2.83 up and 2.83 out, which splits into x = 2 and z = 2, so x+, ceiling and z+ all
    // drop out.
    float azimuth, elevation, distance;
    // Wall choice depends on the eye's position, not only on the angles: with the look-at point at
    // x = 2 and azimuth 0 the eye is at (2, 0, 3), beyond both x+ and z+.
    QVector3D lookAt;
    OglWallFlags expected;  // x-, x+, floor, ceiling, z-, z+
  } cases[] = {
      {"in front", 0, 0, 3, {}, {T, T, T, T, T, F}},
      {"behind", 180, 0, 3, {}, {T, T, T, T, F, T}},
      {"eye beyond x = +1", 270, 0, 3, {}, {T, F, T, T, T, T}},
      {"eye beyond x = -1", 90, 0, 3, {}, {F, T, T, T, T, T}},
      {"upside down swaps the x walls", 270, 180, 3, {}, {F, T, T, T, T, T}},
      {"from above", 0, 90, 3, {}, {T, T, T, F, T, T}},
      {"from below", 0, 270, 3, {}, {T, T, F, T, T, T}},
      {"eye inside the cube", 45, 30, 0.5f, {}, {T, T, T, T, T, T}},
      {"look-at point moved right", 0, 0, 3, {2, 0, 0}, {T, F, T, T, T, F}},
      {"from a corner", 315, 45, 4, {}, {T, F, T, F, T, F}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WallsOffEyeSide(Camera(c.azimuth, c.elevation, c.distance, c.lookAt)), c.expected) << c.name;
}

// Wherever the camera stands, no wall kept has the eye (the model-view's
// origin) outside it.
TEST(OglWalls, NoWallKeptHasTheEyeBeyondIt) {
  for (float azimuth = 0; azimuth < 360; azimuth += 15) {
    for (float elevation : {0.0f, 20.0f, 45.0f, 89.0f, 90.0f, 270.0f, 300.0f, 340.0f}) {
      for (float distance : {0.5f, 1.6f, 3.0f, 8.0f}) {
        // The look-at point is off centre on every axis, so the eye's distances to opposite walls
        // differ and a mix-up of two walls is less likely to cancel out.
        const OglCamera camera = Camera(azimuth, elevation, distance, {0.3f, -0.2f, 0.1f});
        // The model-view takes scene points to eye space, where the eye is the origin. Mapping the
        // origin through the inverse therefore gives the eye's place in the scene.
        const QVector3D eye = camera.ModelView().inverted().map(QVector3D(0, 0, 0));
        const OglWallFlags kept = WallsOffEyeSide(camera);
        // The entries must stand in the order of the wall indices: x-, x+, floor, ceiling, z-, z+.
        // The comparisons are strict, so an eye exactly in a wall's plane does not count as beyond
        // it.
        const bool beyond[kWallCount] = {eye.x() < -1, eye.x() > 1, eye.y() < -1,
                                         eye.y() > 1,  eye.z() < -1, eye.z() > 1};
        // This holds in one direction only: a wall dropped without need goes unnoticed here. The
        // table of fixed cameras above covers that side by naming the walls that must stay.
        for (int w = 0; w < kWallCount; ++w)
          EXPECT_FALSE(kept[w] && beyond[w]) << "wall " << w << " at " << azimuth << "/" << elevation << " d "
                                             << distance;
      }
    }
  }
}

TEST(OglWalls, HiddenWallsLeaveOnlyFloorAndCeiling) {
  OglWallFlags all;
  all.fill(true);
  EXPECT_EQ(DrawnWalls(all, true), all);
  // Passing false clears the four side walls and leaves floor and ceiling as they were.
  EXPECT_EQ(DrawnWalls(all, false), (OglWallFlags{false, false, true, true, false, false}));
  OglWallFlags noCeiling = all;
  // Hiding the side walls must not switch a wall back on: a ceiling already left out for the eye's
  // sake stays out.
  noCeiling[kWallCeiling] = false;
  EXPECT_EQ(DrawnWalls(noCeiling, false), (OglWallFlags{false, false, true, false, false, false}));
}

TEST(OglWalls, EachWallsFaceGridAndZeroLines) {
  // Three different coordinates, so that a zero line placed by the wrong axis shows up as a wrong
  // value.
  const QVector3D zero(0.2f, -0.4f, 0.6f);
  struct Case {
    OglWall wall;
    int fixed;  // the axis the face is fixed on
    float side;
    // Axes are numbered x = 0, y = 1, z = 2. Side walls carry grid lines for y alone, floor and
    // ceiling for both x and z.
    std::vector<int> gridAxes;  // axes whose grid the wall carries
    // The two axes that lie in the face, in the order in which zeroLines holds their lines.
    std::array<int, 2> zeroAxes;
  } cases[] = {
      {kWallXMinus, 0, -1, {1}, {1, 2}},   {kWallXPlus, 0, 1, {1}, {1, 2}},
      {kWallFloor, 1, -1, {0, 2}, {0, 2}}, {kWallCeiling, 1, 1, {0, 2}, {0, 2}},
      {kWallZMinus, 2, -1, {1}, {0, 1}},   {kWallZPlus, 2, 1, {1}, {0, 1}},
  };
  for (const Case& c : cases) {
    const OglWallGeometry g = WallGeometry(c.wall, zero);
    const std::string what = "wall " + std::to_string(c.wall);
    for (const QVector3D& corner : g.face) {
      EXPECT_EQ(corner[c.fixed], c.side) << what;
      // Every coordinate of a corner is 1 or -1, so together with the fixed side the face spans
      // the full cube side.
      for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(std::abs(corner[axis]), 1.0f) << what;
    }
    // A segment at one coordinate of `axis`, across the face along the other.
    auto expectAcross = [&](const OglSegment& s, int axis, float at) {
      // The axis numbers add up to 3, so this is the one left over: on the floor (fixed 1) a line
      // at an x coordinate (axis 0) runs along 3 - 1 - 0 = 2, the z axis. It needs `axis` to
      // differ from the fixed axis.
      const int along = 3 - c.fixed - axis;
      // Lines lie slightly inside the face, at 0.999 instead of 1, so that they do not share its
      // plane.
      EXPECT_EQ(s.from[c.fixed], c.side * kOglLineInset) << what;
      EXPECT_EQ(s.to[c.fixed], c.side * kOglLineInset) << what;
      EXPECT_EQ(s.from[axis], at) << what;
      EXPECT_EQ(s.to[axis], at) << what;
      // The length alone is checked here, so either end may come first. The two floor segments
      // written out below pin the direction.
      EXPECT_EQ(std::abs(s.to[along] - s.from[along]), 2.0f) << what;
    };
    // Must be an ASSERT: the loop below picks the axis by i / 6, and a longer grid would read past
    // the end of gridAxes.
    ASSERT_EQ(g.grid.size(), 6 * c.gridAxes.size()) << what;
    for (std::size_t i = 0; i < g.grid.size(); ++i) expectAcross(g.grid[i], c.gridAxes[i / 6], kOglGridLines[i % 6]);
    for (int i = 0; i < 2; ++i) expectAcross(g.zeroLines[i], c.zeroAxes[i], zero[c.zeroAxes[i]]);
  }
  const OglWallGeometry floor = WallGeometry(kWallFloor, zero);
  EXPECT_EQ(floor.grid[1], (OglSegment{{-0.6f, -0.999f, -1}, {-0.6f, -0.999f, 1}}));
  EXPECT_EQ(floor.zeroLines[1], (OglSegment{{-1, -0.999f, 0.6f}, {1, -0.999f, 0.6f}}));
}

TEST(OglWalls, ZeroAxesCrossTheCubeThroughTheZeroPoint) {
  // Each range is a minimum and half its extent, and zero lands at (0 - minimum) / half - 1: x
  // gives 10 / 20 - 1 = -0.5, y gives 0 / 5 - 1 = -1, z gives 2 / 1 - 1 = 1.
  const QVector3D zero = AxisZeroPositions({OglAxisRange{-10, 20}, OglAxisRange{0, 5}, OglAxisRange{-2, 1}});
  ExpectNear(zero, {-0.5f, -1, 1}, kTol, "zero");
  const auto axes = ZeroAxes(zero);
  // Each axis varies one coordinate over the whole cube and takes the other two from the zero
  // point. The x axis runs from -1 to 1, while y and z run from 1 to -1.
  EXPECT_EQ(axes[0], (OglSegment{{-1, -1, 1}, {1, -1, 1}}));
  EXPECT_EQ(axes[1], (OglSegment{{-0.5f, 1, 1}, {-0.5f, -1, 1}}));
  EXPECT_EQ(axes[2], (OglSegment{{-0.5f, -1, 1}, {-0.5f, -1, -1}}));
}

TEST(OglAxes, ValuesFillTheCubeAndAnEmptyRangeStaysFinite) {
  struct Case {
    OglAxisRange range;
    double value;
    // The result is (value - minimum) / halfRange - 1 and is not clamped: for {20, 10} the value 0
    // gives -20 / 10 - 1 = -3, outside the cube.
    float expected;
  } cases[] = {
      {{0, 5}, 0, -1},    {{0, 5}, 10, 1},    {{0, 5}, 5, 0},  {{-100, 100}, 0, 0}, {{20, 10}, 0, -3},
      {{0, 0}, 0, -1},    {{0, -2}, 1, 0},    {{0, NAN}, 1, 0},  // a range without extent counts as 1
      {{NAN, 1}, 0, 0},  // nothing usable: the middle
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.range.ToCube(c.value), c.expected, kTol) << c.range.minimum << " / " << c.range.halfRange;
  // The bound is a little over 1 because repeated adding of 0.4 may overshoot slightly, and the
  // last step, 1, must still run. The value passed in is the inverse of ToCube, so the step itself
  // has to come back.
  for (double step = -1; step <= 1.0001; step += 0.4) {
    const OglAxisRange range{-3, 7.5};
    EXPECT_NEAR(range.ToCube(-3 + (step + 1) * 7.5), step, kTol);
  }
}

// --- text planes ---

TEST(OglText, EachOrientationTurnsTheTextPlaneAsTheWallsNeed) {
  // The text's direction, its up and where its origin lies, at size 2.
  struct Case {
    // An int rather than an enum type, because the last two rows pass values outside the known
    // orientations. For those, position and size are ignored and the matrix leaves points
    // unchanged.
    int orientation;
    QVector3D direction, up, origin;
  } cases[] = {
      {kTextAboutY, {0, 0, -2}, {0, 2, 0}, {1, 2, 3}},
      {kTextAboutYMirrored, {0, 0, 2}, {0, 2, 0}, {1, 2, 3}},
      {kTextFacing, {2, 0, 0}, {0, 2, 0}, {1, 2, 3}},
      {kTextAboutY180, {-2, 0, 0}, {0, 2, 0}, {1, 2, 3}},
      {kTextOnFloor, {2, 0, 0}, {0, 0, -2}, {1, 2, 3}},
      {kTextOnFloorAlongZ, {0, 0, -2}, {-2, 0, 0}, {1, 2, 3}},
      {kTextOnCeiling, {2, 0, 0}, {0, 0, 2}, {1, 2, 3}},
      {kTextOnCeilingAlongZ, {0, 0, -2}, {2, 0, 0}, {1, 2, 3}},
      {8, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},  // untransformed at the current origin
      {-1, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const QMatrix4x4 m = TextPlaneMatrix({1, 2, 3}, 2, c.orientation);
    const std::string what = "orientation " + std::to_string(c.orientation);
    // mapVector leaves out the translation, so the result shows the turn and the size (length 2),
    // while map below shows where the origin goes.
    ExpectNear(m.mapVector({1, 0, 0}), c.direction, kTol, what + " direction");
    ExpectNear(m.mapVector({0, 1, 0}), c.up, kTol, what + " up");
    ExpectNear(m.map({0, 0, 0}), c.origin, kTol, what + " origin");
  }
}

TEST(OglText, WidthIsTheAdvanceOfTheTenPixelFontInFontUnits) {
  EXPECT_EQ(GetTextWidth(QString()), 0);
  const double x = GetTextWidth("X"), xyz = GetTextWidth("XYZ");
  // The bounds are wide because the font found, and so the exact advance, differs between
  // machines.
  EXPECT_GT(x, 0.3);  // a capital is some tenths of the font's height
  EXPECT_LT(x, 1.2);
  // 0.15 of a font height is 1.5 pixels of the ten-pixel font, which leaves room for kerning and
  // rounding between the letters.
  EXPECT_NEAR(xyz, x + GetTextWidth("Y") + GetTextWidth("Z"), 0.15);
  EXPECT_GT(GetTextWidth("Channel 12"), GetTextWidth("Channel"));
}

struct View {
  OglCamera camera;
  OglViewport viewport;
  QMatrix4x4 projection;
};
// The projection is built from the same width and height as the viewport. The two must agree, or
// the aspect ratio would be off and pixel positions would not match the hand-computed ones.
View MakeView(float azimuth, float elevation, float distance, int width, int height, QVector3D lookAt = {}) {
  return {Camera(azimuth, elevation, distance, lookAt), {0, 0, width, height},
          PerspectiveProjection(45, width, height)};
}

// Hand-computed: from 3 units away through a 45-degree field of view, a
// scene unit at the look-at point is 150 / tan(22.5) / 3 pixels across in a
// 300-pixel-high view.
TEST(OglText, ACameraFacingTextSpansItsWidthTimesItsSize) {
  const View v = MakeView(0, 0, 3, 400, 300);
  const QString text = "Synaptra";
  const float size = 0.13f;
  const auto t = DrawText3DTransform(v.camera.ModelView(), v.projection, v.viewport,
                                     TextPlaneMatrix({0, 0, 0}, size, kTextFacing));
  ASSERT_TRUE(t.inFront);
  const QPointF start = t.transform.map(QPointF(0, 0));
  // Text widths are in font heights, while the painter draws the font ten pixels high, hence the
  // factor kOglFontPixels.
  const QPointF end = t.transform.map(QPointF(GetTextWidth(text) * kOglFontPixels, 0));
  // That is 150 / 0.4142 / 3 = 120.7 pixels per scene unit, so a text of size 0.13 stands about
  // 15.7 pixels high.
  const double pixelsPerUnit = 150 / std::tan(22.5 * std::numbers::pi / 180) / 3;
  EXPECT_NEAR(start.x(), 200, 0.01);
  EXPECT_NEAR(start.y(), 150, 0.01);
  EXPECT_NEAR(end.x() - start.x(), GetTextWidth(text) * size * pixelsPerUnit, 0.01);
  EXPECT_NEAR(end.y(), 150, 0.01);
  // The font's top (10 painter pixels up) stands one size above the baseline.
  const QPointF top = t.transform.map(QPointF(0, -kOglFontPixels));
  // Painter y grows downwards, so the top has the smaller y and the difference is positive.
  EXPECT_NEAR(start.y() - top.y(), size * pixelsPerUnit, 0.01);
}

// Every painter point of a text plane lands where the projection puts the
// scene point it stands for (y turned down), for every orientation and
// camera: so mirrored and turned texts keep their orientation.
TEST(OglText, ThePaintersTransformAgreesWithTheProjection) {
  const View views[] = {MakeView(0, 0, 3, 400, 300), MakeView(35, 20, 2.5f, 640, 480, {0.1f, 0.2f, -0.1f}),
                        MakeView(250, 300, 4, 300, 500), MakeView(120, 80, 1.6f, 512, 512)};
  // Points on, above and below the baseline and to the left of the start, so that a flipped or
  // sheared axis cannot pass.
  const QPointF painterPoints[] = {{0, 0}, {10, 0}, {0, -10}, {23, 4}, {-7, -13}};
  for (const View& v : views) {
    const QMatrix4x4 mv = v.camera.ModelView();
    for (int orientation = 0; orientation <= 8; ++orientation) {
      const QMatrix4x4 plane = TextPlaneMatrix({0.3f, -0.4f, 0.2f}, 0.13f, orientation);
      const auto t = DrawText3DTransform(mv, v.projection, v.viewport, plane);
      if (orientation == 8) continue;  // a font unit a scene unit: largely off screen
      ASSERT_TRUE(t.inFront);
      for (const QPointF& p : painterPoints) {
        // From painter pixels to the text plane: divide by ten and turn y up. The point (23, 4),
        // four pixels below the baseline, becomes (2.3, -0.4, 0).
        const QVector3D scene = plane.map(QVector3D(float(p.x() / kOglFontPixels), float(-p.y() / kOglFontPixels), 0));
        const auto window = ProjectPoint(scene, mv, v.projection, v.viewport);
        ASSERT_TRUE(window);
        const QPointF mapped = t.transform.map(p);
        EXPECT_NEAR(mapped.x(), window->x(), 0.01) << "orientation " << orientation;
        // ProjectPoint counts y from the bottom of the window, the painter from the top, so the
        // window's y is taken from the height. That is enough because these viewports start at 0.
        EXPECT_NEAR(mapped.y(), v.viewport[3] - window->y(), 0.01) << "orientation " << orientation;
      }
    }
  }
}

TEST(OglText, TextBehindTheEyeIsNotInFront) {
  const View v = MakeView(0, 0, 3, 400, 300);
  // The eye is at z = 3 looking towards -z, so a text at z = 5 lies two units behind it.
  const auto t = DrawText3DTransform(v.camera.ModelView(), v.projection, v.viewport,
                                     TextPlaneMatrix({0, 0, 5}, 0.13f, kTextFacing));
  EXPECT_FALSE(t.inFront);
}

// --- projection ---

TEST(OglProject, HandComputedPoints) {
  // With an identity model-view the points are already in eye space: the eye is at the origin and
  // looks along -z.
  const QMatrix4x4 identity;
  struct Case {
    const char* name;
    QMatrix4x4 projection;
    OglViewport viewport;
    // The result is x and y in pixels and a depth from 0 at the near plane to 1 at the far plane.
    // For (1, 0, -2) at 90 degrees the half width at distance 2 is 2, so x is 100 + 1 / 2 * 100 =
    // 150. With planes at 0.1 and 10, the depth is 10 * 1.9 / (2 * 9.9) = 0.9596.
    QVector3D object, expected;
  } cases[] = {
      {"ortho pixels", Ortho2DProjection(640, 480), {0, 0, 640, 480}, {10, 20, 0}, {10, 20, 0.5f}},
      {"ortho corner", Ortho2DProjection(640, 480), {0, 0, 640, 480}, {640, 480, 0}, {640, 480, 0.5f}},
      {"on the axis", PerspectiveProjection(90, 200, 200), {0, 0, 200, 200}, {0, 0, -1}, {100, 100, 0.9090909f}},
      {"off the axis", PerspectiveProjection(90, 200, 200), {0, 0, 200, 200}, {1, 0, -2}, {150, 100, 0.9595960f}},
      {"wide view", PerspectiveProjection(90, 400, 200), {0, 0, 400, 200}, {1, 1, -2}, {250, 150, 0.9595960f}},
      {"viewport offset", PerspectiveProjection(90, 200, 200), {10, 20, 200, 200}, {1, 0, -2}, {160, 120, 0.9595960f}},
      {"near plane", PerspectiveProjection(90, 200, 200), {0, 0, 200, 200}, {0, 0, -0.1f}, {100, 100, 0}},
      {"far plane", PerspectiveProjection(90, 200, 200), {0, 0, 200, 200}, {0, 0, -10}, {100, 100, 1}},
  };
  for (const Case& c : cases) {
    const auto got = ProjectPoint(c.object, identity, c.projection, c.viewport);
    ASSERT_TRUE(got) << c.name;
    ExpectNear(*got, c.expected, 1e-3f, c.name);
  }
  // At z = 0 the perspective divisor is 0, so ProjectPoint returns an empty result. Callers have
  // to test it before use, as the ASSERT in the loop does.
  EXPECT_FALSE(ProjectPoint({1, 1, 0}, identity, PerspectiveProjection(90, 200, 200), {0, 0, 200, 200}))
      << "a point in the eye's plane has no window position";
}

TEST(OglProject, TheCamerasLookAtPointIsTheViewsCentre) {
  // Camera angles and look-at point are arbitrary: whatever they are, the point looked at must
  // fall on the middle of the 640 x 480 view.
  const View v = MakeView(130, 40, 2.5f, 640, 480, {0.5f, -0.25f, 0.75f});
  const auto centre = ProjectPoint(v.camera.lookAt, v.camera.ModelView(), v.projection, v.viewport);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x(), 320, 1e-3);
  EXPECT_NEAR(centre->y(), 240, 1e-3);
}

TEST(OglProject, TheFieldOfViewIsClampedAndAFlatViewIsSquare) {
  auto same = [](const QMatrix4x4& a, const QMatrix4x4& b) { return qFuzzyCompare(a, b); };
  // Angles are held between 30 and 90 degrees, and NaN falls back to 45. A height of 0 gives the
  // aspect ratio of a square instead of a division by zero.
  EXPECT_TRUE(same(PerspectiveProjection(10, 100, 100), PerspectiveProjection(30, 100, 100)));
  EXPECT_TRUE(same(PerspectiveProjection(120, 100, 100), PerspectiveProjection(90, 100, 100)));
  EXPECT_TRUE(same(PerspectiveProjection(NAN, 100, 100), PerspectiveProjection(45, 100, 100)));
  EXPECT_TRUE(same(PerspectiveProjection(45, 300, 0), PerspectiveProjection(45, 100, 100)));
  // The counter-check: a real 3:1 view must differ from a square one, which shows that the
  // comparison can tell aspect ratios apart.
  EXPECT_FALSE(same(PerspectiveProjection(45, 300, 100), PerspectiveProjection(45, 100, 100)));
}

// --- what stands on the walls ---

TEST(OglNames, EachDrawnWallCarriesItsNameTurnedToIt) {
  OglWallFlags all;
  all.fill(true);
  const QVector3D zero(0.2f, 0.0f, -0.3f);
  const auto placed = AxisNamePlacements(all, zero, {"X", "Y", "Z"});
  // Name widths in scene units. They depend on the font, so the expected positions are computed
  // from them instead of being written as numbers.
  const float wx = float(GetTextWidth("X")) * kOglAxisNameSize, wz = float(GetTextWidth("Z")) * kOglAxisNameSize;
  // Names stand 0.02 inside their wall and 0.05 beside the zero line: with zero z at -0.3, Y on
  // the x walls is at -0.35 and -0.25. The order is part of the expectation: the four side walls
  // first, then floor and ceiling.
  const std::vector<OglTextPlacement> expected{
      {"Y", {-0.98f, 0.5f, -0.35f}, 0.13f, kTextAboutY},
      {"Y", {0.98f, 0.5f, -0.25f}, 0.13f, kTextAboutYMirrored},
      {"Y", {0.25f, 0.5f, -0.98f}, 0.13f, kTextFacing},
      {"Y", {0.15f, 0.5f, 0.98f}, 0.13f, kTextAboutY180},
      {"X", {-0.5f - wx / 2, -0.98f, -0.35f}, 0.13f, kTextOnFloor},
      {"Z", {0.15f, -0.98f, wz / 2 + 0.5f}, 0.13f, kTextOnFloorAlongZ},
      {"X", {-0.5f - wx / 2, 0.98f, -0.25f}, 0.13f, kTextOnCeiling},
      {"Z", {0.25f, 0.98f, wz / 2 + 0.5f}, 0.13f, kTextOnCeilingAlongZ},
  };
  ASSERT_EQ(placed.size(), expected.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(placed[i].text, expected[i].text) << i;
    EXPECT_EQ(placed[i].orientation, expected[i].orientation) << i;
    EXPECT_EQ(placed[i].size, expected[i].size) << i;
    ExpectNear(placed[i].at, expected[i].at, kTol, "name " + std::to_string(i));
  }
}

// On floor and ceiling a name stands centred on the half of its axis away
// from the zero axis.
TEST(OglNames, FloorNamesAreCentredAwayFromTheZeroAxes) {
  OglWallFlags floorOnly{false, false, true, false, false, false};
  struct Case {
    QVector3D zero;
    // A zero point above 0 sends the name to the half centred on -0.5. One at 0 or below sends it
    // to +0.5, so the middle counts with the negative side.
    float xCentre, zCentre;
  } cases[] = {{{0.4f, 0, 0.4f}, -0.5f, -0.5f}, {{-0.4f, 0, -0.4f}, 0.5f, 0.5f}, {{0, 0, 0}, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    const auto placed = AxisNamePlacements(floorOnly, c.zero, {"Time", "Y", "Amplitude"});
    // The floor carries the x and z names only, so "Y" is not among them.
    ASSERT_EQ(placed.size(), 2u);
    for (const OglTextPlacement& p : placed) {
      const QMatrix4x4 plane = TextPlaneMatrix(p.at, p.size, p.orientation);
      // A placement gives the start of the text, not its middle. Half the width along the
      // baseline, mapped through the text plane, gives the middle whichever way the text runs.
      const QVector3D mid = plane.map(QVector3D(float(GetTextWidth(p.text)) / 2, 0, 0));
      if (p.text == "Time") EXPECT_NEAR(mid.x(), c.xCentre, kTol);
      else EXPECT_NEAR(mid.z(), c.zCentre, kTol);
      EXPECT_NEAR(mid.y(), -0.98f, kTol);
    }
  }
}

TEST(OglNames, HiddenNamesAndWallsPlaceNothing) {
  OglWallFlags none{};
  EXPECT_TRUE(AxisNamePlacements(none, {}, {"X", "Y", "Z"}).empty());
  OglWallFlags all;
  all.fill(true);
  EXPECT_TRUE(AxisNamePlacements(all, {}, {"", "", ""}).empty());
  const auto onlyY = AxisNamePlacements(all, {}, {"", "Y", ""});
  // One Y for each of the four side walls. Floor and ceiling carry only the names left empty here,
  // and an empty name places nothing.
  EXPECT_EQ(onlyY.size(), 4u);
  for (const auto& p : onlyY) EXPECT_EQ(p.text, "Y");
}

TEST(OglNames, TheLookAtIconsArmsAndLabels) {
  // Each arm runs 0.02 from the look-at point in the positive direction of its axis, so x goes
  // from 0.1 to 0.12. The labels sit exactly on the arm ends.
  const OglLookAtIcon icon = LookAtIcon({0.1f, 0.2f, 0.3f});
  ExpectNear(icon.origin, {0.1f, 0.2f, 0.3f}, kTol, "origin");
  ExpectNear(icon.ends[0], {0.12f, 0.2f, 0.3f}, kTol, "+x");
  ExpectNear(icon.ends[1], {0.1f, 0.22f, 0.3f}, kTol, "+y");
  ExpectNear(icon.ends[2], {0.1f, 0.2f, 0.32f}, kTol, "+z");
  const char* labels[] = {"+X", "+Y", "+Z"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(icon.labels[i].text, labels[i]);
    EXPECT_EQ(icon.labels[i].at, icon.ends[i]);
    EXPECT_EQ(icon.labels[i].size, kOglLookAtTextSize);
  }
}

TEST(OglColorSet, TheDefaults) {
  const OglColors c = DefaultOglColors();
  // Channels run from 0 to 1 and are written as byte values over 255.
  const OglColor teal{20 / 255.0f, 120 / 255.0f, 150 / 255.0f}, grey{155 / 255.0f, 155 / 255.0f, 155 / 255.0f};
  for (const OglColor& unit : c.units) EXPECT_EQ(unit, teal);
  EXPECT_EQ(c.background, (OglColor{0, 0, 0}));
  EXPECT_EQ(c.zeroAxes, teal);
  EXPECT_EQ(c.text, (OglColor{1, 1, 1}));
  EXPECT_EQ(c.sideWalls, grey);
  EXPECT_EQ(c.floor, grey);
  EXPECT_EQ(c.gridLines, (OglColor{1, 55 / 255.0f, 55 / 255.0f}));
  EXPECT_EQ(c.lookAt, (OglColor{55 / 255.0f, 55 / 255.0f, 1}));
  EXPECT_EQ(c.invalid, (OglColor{55 / 255.0f, 55 / 255.0f, 55 / 255.0f}));
}

// --- printing ---

TEST(OglPrint, ThePictureFillsThePageAndFitsIn32MiB) {
  struct Case {
    const char* name;
    int pageW, pageH, ppi, clientW, clientH;
    // The picture takes the view's shape at the largest size the page holds, then both sides are
    // halved until three bytes per pixel fit the limit. 4800 x 4800 needs 69,120,000 bytes, over
    // 33,554,432, and 2400 x 2400 needs 17,280,000, so the scale is 0.5. A side that comes out at
    // 0 pixels, as for the sliver, gives an empty size.
    OglPrintSize expected;
  } cases[] = {
      {"square view, tall page: halved once", 4800, 6600, 600, 500, 500, {2400, 2400, 0.5, 11833}},
      {"wide view fills the width", 1000, 800, 100, 400, 200, {1000, 500, 1, 3944}},
      {"tall view fills the height, halved", 6600, 4800, 600, 300, 600, {1200, 2400, 0.5, 11833}},
      {"just fits", 4096, 2730, 300, 4096, 2730, {4096, 2730, 1, 11833}},
      {"a huge page, halved often", 100000, 100000, 1200, 1, 1, {3125, 3125, 1.0 / 32, 1479}},
      {"zero-size view", 4800, 6600, 600, 0, 300, {}},
      {"zero-size page", 0, 6600, 600, 300, 300, {}},
      {"a sliver too thin to print", 100, 100, 100, 100000, 1, {}},
  };
  for (const Case& c : cases) {
    const OglPrintSize got = PrintPictureSize(c.pageW, c.pageH, c.ppi, c.clientW, c.clientH);
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.width << " x " << got.height << " scale " << got.scale
                               << " ppm " << got.pixelsPerMetre;
    // Widened before multiplying, so that a size far too large fails the check instead of
    // overflowing int.
    EXPECT_LE(static_cast<long long>(got.width) * got.height * 3, kOglPrintBytes) << c.name;
  }
}

}  // namespace
