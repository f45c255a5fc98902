#pragma once
// The OpenGL views' camera: two angles, a distance and a look-at point, the
// mouse, wheel and key operations that change them and the automatic
// rotation. No widget: the view passes its events in and repaints when told.

#include <QMatrix4x4>
#include <QVector3D>

// What the view's mouse buttons chose; derived views use values above 4.
enum OglMouseMode : int {
  kOglMouseNone = 0,
  kOglMouseRotate = 1,
  kOglMouseZoom = 2,
  kOglMousePan = 3,
  kOglMouseSight = 4,  // along the line of sight
};

// What a key did: the view requests a repaint (without erasing) or passes
// the key on to default handling.
enum class OglKeyResult { Repaint, Default };

class OglCamera {
 public:
  static constexpr float kMinDistance = 0.1f;
  static constexpr float kMaxDistance = 8.0f;
  static constexpr float kCreatedDistance = 1.6f;
  static constexpr float kResetDistance = 3.0f;
  static constexpr int kAutoRotateMs = 10;

  QVector3D lookAt{0, 0, 0};
  float distance = kCreatedDistance;
  float azimuth = 0;    // degrees, 0 .. 360
  float elevation = 0;  // degrees, 0 .. 360
  float prevElevation = 0;
  float prevAzimuth = 0;
  float elevationStep = 0;
  float azimuthStep = 0;

  int lastX = 0;
  int lastY = 0;
  int mouseMode = kOglMouseNone;
  int moveCounter = 0;

  bool autoRotate = false;
  int autoRotateTimerId = 0;  // the view's timer; 0 when none runs
  bool fullRedrawNeeded = false;

  void ResetView();

  // World to eye: the eye looks from `distance` in front of the look-at
  // point, turned by elevation about X after azimuth about Y.
  QMatrix4x4 ModelView() const;

  // One mouse move to (x, y) over a client area of width x height; true when
  // the move acted (the view repaints without erasing).
  bool OnMouseMoveRotate(int x, int y, int width, int height);
  // The wheel's delta as the window system gives it (120 a notch).
  void OnMouseWheel(int delta);
  OglKeyResult OnKeyDown(int key);
  // One automatic-rotation tick; true when the view repaints (with erasing).
  bool OnTimer();
  // Returns the timer the view must kill, 0 when none ran.
  int StopAutoRotate();

  static float Wrap360(float degrees);
};
