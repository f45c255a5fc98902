// The camera's drags, wheel, keys and automatic rotation, checked against
// numbers worked out by hand and against the model-view they give.

#include "vornui/gl/OglCamera.h"

#include <gtest/gtest.h>

#include <Qt>

#include <cmath>
#include <numbers>

namespace {

// Angles and positions pass through float and trigonometry, so they are compared within this
// margin; values that are merely copied or reset are compared exactly.
constexpr float kTol = 1e-4f;

// A drag in one mode: the press point, then the moves.
OglCamera DragFrom(OglCamera camera, int mode, int x0, int y0) {
  // Sets up only the press; the tests make the moves themselves. With the counter at 0, the first
  // move is skipped in each mode except zoom.
  camera.mouseMode = mode;
  camera.lastX = x0;
  camera.lastY = y0;
  camera.moveCounter = 0;
  return camera;
}

// The steps are thousandths, so 120 adds 0.12. The cases near 0.1 and 8 overshoot on purpose and
// must stop at the bound, as must those that start on it.
TEST(OglCameraWheel, ChangesTheDistanceByADeltaInThousandthsWithinItsBounds) {
  struct Case {
    float start;
    int delta;
    float expected;
  } cases[] = {
      {3.0f, 120, 3.12f},  {3.0f, -120, 2.88f}, {7.95f, 120, 8.0f}, {0.15f, -120, 0.1f},
      {3.0f, 0xFF88, 2.88f},  // the delta as the window system's unsigned word: -120
      {8.0f, 2400, 8.0f},  {0.1f, -2400, 0.1f},
  };
  for (const Case& c : cases) {
    OglCamera camera;
    camera.distance = c.start;
    camera.OnMouseWheel(c.delta);
    EXPECT_NEAR(camera.distance, c.expected, kTol) << c.start << " + " << c.delta;
  }
}

TEST(OglCameraRotate, ActsOnEverySecondMoveWithTheMovementOfBoth) {
  OglCamera camera = DragFrom(OglCamera{}, kOglMouseRotate, 100, 100);
  EXPECT_FALSE(camera.OnMouseMoveRotate(110, 105, 360, 360));
  EXPECT_EQ(camera.elevation, 0);
  EXPECT_EQ(camera.azimuth, 0);
  EXPECT_EQ(camera.lastX, 100);  // a skipped move does nothing at all
  // The client area is 360 pixels each way, so a pixel is a degree. The movement counts from the
  // press at (100, 100), not from the skipped move: 20 across and 10 down.
  EXPECT_TRUE(camera.OnMouseMoveRotate(120, 110, 360, 360));
  EXPECT_NEAR(camera.elevation, 10, kTol);
  EXPECT_NEAR(camera.azimuth, 20, kTol);
  EXPECT_EQ(camera.lastX, 120);
  EXPECT_EQ(camera.lastY, 110);
  // Without the reset after an acting move, this third move would act as well.
  EXPECT_FALSE(camera.OnMouseMoveRotate(130, 110, 360, 360));  // the counter restarted
}

TEST(OglCameraRotate, AnglesWrapAndTheCameraStopsAtThePoles) {
  struct Case {
    float elevation, azimuth, lookAtY;
    int dx, dy;  // over a 360 x 360 client area: a pixel is a degree
    float expectedElevation, expectedAzimuth;
  } cases[] = {
      {0, 0, 0, 0, 30, 30, 0},
      {10, 0, 0, 0, -30, 340, 0},
      {80, 0, 0, 0, 20, 90, 0},      // past the north pole: the eye is above the look-at height
      {280, 0, 0, 0, -20, 270, 0},   // past the south pole
      {80, 0, -5, 0, 20, 270, 0},    // a look-at point far below puts the eye below it
      {0, 350, 0, 20, 0, 0, 10},
      {0, 10, 0, -20, 0, 0, 350},
      {0, 0, 0, 720, 0, 0, 0},       // several turns in one drag
  };
  // The pole cases depend on the height lookAt.y + sin(elevation) * distance. From 80 plus 20 it
  // is about 2.95 with the look-at point at 0, so the elevation stops at 90; with the look-at
  // point at -5 it is about -2.05, so it stops at 270.
  for (const Case& c : cases) {
    OglCamera camera;
    camera.elevation = c.elevation;
    camera.azimuth = c.azimuth;
    camera.lookAt.setY(c.lookAtY);
    camera.distance = 3;
    camera = DragFrom(camera, kOglMouseRotate, 0, 0);
    // A move to the press point uses up the skipped turn, so the next move acts with exactly dx
    // and dy.
    camera.OnMouseMoveRotate(0, 0, 360, 360);
    ASSERT_TRUE(camera.OnMouseMoveRotate(c.dx, c.dy, 360, 360));
    EXPECT_NEAR(camera.elevation, c.expectedElevation, kTol) << c.elevation << " + " << c.dy;
    EXPECT_NEAR(camera.azimuth, c.expectedAzimuth, kTol) << c.azimuth << " + " << c.dx;
    // The angles from before the drag are stored unchanged, also when the new elevation was
    // stopped at a pole; automatic rotation later takes its step from them.
    EXPECT_EQ(camera.prevElevation, c.elevation);
    EXPECT_EQ(camera.prevAzimuth, c.azimuth);
  }
}

TEST(OglCameraZoom, ActsOnEveryMoveWithinTheDistanceBounds) {
  struct Case {
    float start;
    int dy;
    float expected;
  } cases[] = {{3, 36, 2.8f}, {3, -36, 3.2f}, {0.2f, 360, 0.1f}, {7.9f, -360, 8}};
  for (const Case& c : cases) {
    OglCamera camera;
    camera.distance = c.start;
    camera = DragFrom(camera, kOglMouseZoom, 50, 50);
    // One move is enough, as zoom skips none. Only the height matters: 36 of 360 pixels is a
    // tenth, which takes 0.2 off the distance. A drag down comes nearer, a drag up goes away.
    ASSERT_TRUE(camera.OnMouseMoveRotate(50, 50 + c.dy, 100, 360));
    EXPECT_NEAR(camera.distance, c.expected, kTol) << c.start << " dy " << c.dy;
  }
}

// A pan moves the look-at point in the screen's plane by the drag's share
// of the client area, and a move along the line of sight moves it toward
// the eye, whatever the camera's angles: in eye coordinates the change is
// (-dx / W, dy / H, 0) and (0, 0, dy / H).
TEST(OglCameraPan, MovesTheLookAtPointInTheScreenPlaneOrAlongTheLineOfSight) {
  // The pairs include tilted, overturned and pole positions, so a wrong sign or a swapped sine and
  // cosine shows up in at least one of them.
  const float angles[][2] = {{0, 0}, {30, 0}, {0, 45}, {120, 60}, {250, 300}, {90, 90}};
  for (const auto& [azimuth, elevation] : angles) {
    for (int mode : {kOglMousePan, kOglMouseSight}) {
      OglCamera camera;
      camera.azimuth = azimuth;
      camera.elevation = elevation;
      camera.distance = 3;
      camera.lookAt = QVector3D(0.2f, -0.1f, 0.3f);
      const QVector3D before = camera.lookAt;
      // Neither mode changes the angles, so the matrix from before the drag still turns the
      // difference into eye axes. mapVector leaves out the translation, which would otherwise be
      // added to the difference.
      const QMatrix4x4 rotation = camera.ModelView();
      camera = DragFrom(camera, mode, 100, 100);
      EXPECT_FALSE(camera.OnMouseMoveRotate(110, 100, 400, 200));
      // From the press this is 40 across and 20 down in a 400 x 200 area, so both shares are 0.1.
      // The different width and height would reveal a division by the wrong one.
      ASSERT_TRUE(camera.OnMouseMoveRotate(140, 120, 400, 200));
      const QVector3D inEye = rotation.mapVector(camera.lookAt - before);
      const QVector3D expected = mode == kOglMousePan ? QVector3D(-40.0f / 400, 20.0f / 200, 0)
                                                      : QVector3D(0, 0, 20.0f / 200);
      EXPECT_NEAR(inEye.x(), expected.x(), kTol) << azimuth << "/" << elevation << " mode " << mode;
      EXPECT_NEAR(inEye.y(), expected.y(), kTol) << azimuth << "/" << elevation << " mode " << mode;
      EXPECT_NEAR(inEye.z(), expected.z(), kTol) << azimuth << "/" << elevation << " mode " << mode;
    }
  }
}

TEST(OglCameraMouse, ModeNoneAndTheDerivedViewsModesLeaveTheCamera) {
  for (int mode : {int(kOglMouseNone), 5, -1}) {
    OglCamera camera = DragFrom(OglCamera{}, mode, 0, 0);
    // Three moves, so that the result cannot come from the skipping of every second move alone.
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(camera.OnMouseMoveRotate(10 * i, 10 * i, 100, 100));
    EXPECT_EQ(camera.lookAt, QVector3D(0, 0, 0));
    EXPECT_EQ(camera.distance, OglCamera::kCreatedDistance);
    // The last point stays too, so a derived view's own mode can keep using it.
    EXPECT_EQ(camera.lastX, 0);
  }
}

TEST(OglCameraMouse, AZeroSizeClientAreaKeepsTheCameraFinite) {
  for (int mode : {kOglMouseRotate, kOglMouseZoom, kOglMousePan, kOglMouseSight}) {
    OglCamera camera = DragFrom(OglCamera{}, mode, 0, 0);
    camera.OnMouseMoveRotate(5, 5, 0, 0);
    // The second move is the one that acts in the modes that skip. A zero extent counts as one
    // pixel, so the rotation is 3600 degrees and wraps to 0, while the zoom stops at its bound.
    camera.OnMouseMoveRotate(10, 10, 0, 0);
    EXPECT_TRUE(std::isfinite(camera.elevation) && std::isfinite(camera.azimuth) && std::isfinite(camera.distance));
    EXPECT_TRUE(std::isfinite(camera.lookAt.x()) && std::isfinite(camera.lookAt.y()) &&
                std::isfinite(camera.lookAt.z()));
  }
}

TEST(OglCameraModelView, PutsTheLookAtPointAheadAndTheEyeAtTheOrigin) {
  const float cameras[][4] = {{0, 0, 3, 0}, {90, 0, 2, 1}, {30, 45, 1.6f, -1}, {200, 300, 5, 0.5f}};
  for (const auto& [azimuth, elevation, distance, shift] : cameras) {
    OglCamera camera;
    camera.azimuth = azimuth;
    camera.elevation = elevation;
    camera.distance = distance;
    // Three different coordinates, so that a missing or misplaced look-at translation cannot
    // cancel out.
    camera.lookAt = QVector3D(shift, -shift, 2 * shift);
    const QMatrix4x4 mv = camera.ModelView();
    const QVector3D ahead = mv.map(camera.lookAt);
    // Whatever the angles, the look-at point must lie straight ahead on the eye's -z axis, at the
    // camera's distance.
    EXPECT_NEAR(ahead.x(), 0, kTol);
    EXPECT_NEAR(ahead.y(), 0, kTol);
    EXPECT_NEAR(ahead.z(), -distance, kTol);
    // The eye: from the look-at point toward the viewer.
    const double a = azimuth * std::numbers::pi / 180, e = elevation * std::numbers::pi / 180;
    const QVector3D eye = camera.lookAt + distance * QVector3D(float(-std::sin(a) * std::cos(e)), float(std::sin(e)),
                                                               float(std::cos(a) * std::cos(e)));
    // The margin is wider here because the length gathers the rounding errors of all three
    // coordinates.
    EXPECT_NEAR(mv.map(eye).length(), 0, 1e-3f) << azimuth << "/" << elevation;
  }
}

TEST(OglCameraKeys, ResetSpaceAndTheAutomaticRotationKey) {
  // Each value is moved away from its reset value first, so that a field the reset forgot would
  // fail its check.
  OglCamera camera;
  camera.azimuth = 40;
  camera.elevation = 20;
  camera.distance = 6;
  camera.lookAt = QVector3D(1, 2, 3);
  camera.ResetView();
  EXPECT_EQ(camera.azimuth, 0);
  EXPECT_EQ(camera.elevation, 0);
  // The reset distance, not the 1.6 a new camera starts with.
  EXPECT_EQ(camera.distance, 3.0f);
  EXPECT_EQ(camera.lookAt, QVector3D(0, 0, 0));
  EXPECT_TRUE(camera.fullRedrawNeeded);

  // Cleared so that the next check shows Space setting it, not the reset before.
  camera.fullRedrawNeeded = false;
  EXPECT_EQ(camera.OnKeyDown(Qt::Key_Space), OglKeyResult::Repaint);
  EXPECT_TRUE(camera.fullRedrawNeeded);
  EXPECT_EQ(camera.OnKeyDown(Qt::Key_A), OglKeyResult::Repaint);
  EXPECT_TRUE(camera.autoRotate);
  // The small letter has another code than Key_A and must toggle the same flag, here back to off.
  EXPECT_EQ(camera.OnKeyDown('a'), OglKeyResult::Repaint);
  EXPECT_FALSE(camera.autoRotate);
  EXPECT_EQ(camera.OnKeyDown(Qt::Key_X), OglKeyResult::Default);
}

TEST(OglCameraAutoRotate, KeepsTurningByTheLastRotationStepUntilAKey) {
  OglCamera camera;
  camera.distance = 3;
  camera.elevation = 0;
  camera.azimuth = 330;
  camera = DragFrom(camera, kOglMouseRotate, 0, 0);
  // Uses up the skipped turn; the drag that follows then leaves 0 and 330 as the former angles and
  // 5 and 350 as the current ones.
  camera.OnMouseMoveRotate(0, 0, 360, 360);
  ASSERT_TRUE(camera.OnMouseMoveRotate(20, 5, 360, 360));  // a step of 5 up and 20 round
  ASSERT_NEAR(camera.azimuth, 350, kTol);
  camera.autoRotate = true;
  // The number stands in for a timer of the view; the tick itself looks only at autoRotate.
  camera.autoRotateTimerId = 7;
  // The first tick finds no step and derives it: 5 - 0 and 350 - 330. It then adds 5 and 20 once
  // more.
  ASSERT_TRUE(camera.OnTimer());
  EXPECT_NEAR(camera.elevation, 10, kTol);
  EXPECT_NEAR(camera.azimuth, 10, kTol);  // 350 + 20
  // The elevation step is no longer 0, so the stored steps are used again instead of being derived
  // from the wrapped azimuth.
  ASSERT_TRUE(camera.OnTimer());
  EXPECT_NEAR(camera.elevation, 15, kTol);
  EXPECT_NEAR(camera.azimuth, 30, kTol);

  // Any key stops it: the timer to kill is handed back once.
  EXPECT_EQ(camera.OnKeyDown(Qt::Key_X), OglKeyResult::Default);
  // The stop comes before the key is looked at, so even a key the camera does not know ends the
  // rotation.
  EXPECT_EQ(camera.autoRotateTimerId, 0);
  EXPECT_EQ(camera.elevationStep, 0);
  EXPECT_EQ(camera.azimuthStep, 0);
  // A second stop gives 0, so the view has no timer to kill twice.
  EXPECT_EQ(camera.StopAutoRotate(), 0);

  // Stopping leaves this flag as it was; with it off, a tick that still arrives must not turn the
  // camera.
  camera.autoRotate = false;
  const float azimuth = camera.azimuth;
  EXPECT_FALSE(camera.OnTimer());
  EXPECT_EQ(camera.azimuth, azimuth);
}

TEST(OglCameraAutoRotate, StopHandsBackTheRunningTimer) {
  OglCamera camera;
  camera.autoRotateTimerId = 12;
  camera.elevationStep = 3;
  camera.azimuthStep = 4;
  // The id is read before it is cleared; in the other order the view would get 0 and its timer
  // would go on.
  EXPECT_EQ(camera.StopAutoRotate(), 12);
  EXPECT_EQ(camera.autoRotateTimerId, 0);
  // With the steps cleared, the next start takes its step from the latest drag instead of
  // repeating the old one.
  EXPECT_EQ(camera.elevationStep, 0);
  EXPECT_EQ(camera.azimuthStep, 0);
}

}  // namespace
